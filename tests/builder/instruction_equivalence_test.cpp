// Functions of random ARM and Thumb instructions (builder/tests/instruction_cases.py), run by
// the interpreter and by the game libraries the builder made of them (registers in locals, and
// registers kept in the processor model), with an interrupt arriving part of the way through:
// every register, flag, byte of memory, callback and cycle count must come out the same.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "platform/platform.h"
#include "runtime/game_library.h"
#include "runtime/runtime.h"

namespace orvane {
namespace {

// The program's bytes are seen at this address. Each range check subtracts kLoad first, so an
// address below it wraps to a huge unsigned value and one `<` tests both ends.
constexpr u32 kLoad = 0x02000000;
// Used as the return address of both calls in run, the case's entry and the idle function.
constexpr u32 kReturn = 0x02000000;  // the entry's first call: never reached
// Every address outside the code and the interrupt stack folds into scratch modulo this size. For
// example, the stack pointer 0x0218F000 lands at scratch offset 0xF000.
constexpr u32 kScratchSize = 0x10000;
// Only 32-bit accesses see this word. A read answers the interrupt count, and a write stores the
// value and calls acknowledge, which clears the pending interrupt. Byte and halfword accesses go
// to scratch like any other address.
constexpr u32 kInterruptWord = 0x5A5A5A58;  // counts interrupts; a store acknowledges one
// The interrupt handler's stack has memory of its own: what it holds depends on when the
// interrupt came, which translated code decides otherwise than the interpreter.
constexpr u32 kIrqStack = 0x7F000100;
// The stack's bytes are the 0x100 below kIrqStack. The banked IRQ stack pointer starts at
// kIrqStack and grows down into them. They are outside scratch, so the outcome never compares
// them.
constexpr u32 kIrqStackSize = 0x100;

// A file that cannot be opened gives an empty vector, because the stream iterators start at end.
std::vector<u8> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The program's bytes, read-only, and 64 KiB of memory that every other address lands in.
class CaseBus final : public runtime::Bus {
public:
    // The bus keeps a reference to code, so that vector must outlive it. run passes the static
    // code_.
    explicit CaseBus(const std::vector<u8>& code) : code_(code), scratch_(kScratchSize) {}

    // Code bytes come straight from code_. Every other address goes through place, which never
    // returns null outside the code range.
    u32 read8(u32 address) override {
        if (address - kLoad < code_.size()) return code_[address - kLoad];
        return *byte(address);
    }
    // Aligns down and assembles two bytes little-endian, so a halfword can straddle the end of the
    // code into scratch.
    u32 read16(u32 address) override {
        address &= ~1u;
        return read8(address) | (read8(address + 1) << 8);
    }
    // The alignment comes before the comparison, so a read at 0x5A5A5A5B also answers the
    // interrupt count.
    u32 read32(u32 address) override {
        address &= ~3u;
        if (address == kInterruptWord) return interrupts;
        return read16(address) | (read16(address + 2) << 16);
    }
    void write8(u32 address, u32 value) override { store(address, value, 1); }
    void write16(u32 address, u32 value) override { store(address & ~1u, value, 2); }
    // A store to the interrupt word never reaches memory; it only changes the count and
    // acknowledges.
    void write32(u32 address, u32 value) override {
        address &= ~3u;
        if (address == kInterruptWord) {
            interrupts = value;
            acknowledge();
            return;
        }
        store(address, value, 4);
    }
    bool is_memory(u32) override { return true; }
    // Scratch memory is plain, so that both the fast paths and the callbacks are compared;
    // the program's pages are not (stores there are dropped).
    u8* plain_page(u32 page_address, bool) override {
        if (page_address - kLoad < code_.size()) return nullptr;
        return &scratch_[page_address % kScratchSize];
    }

    std::vector<u8>& scratch() { return scratch_; }
    // The last value the code wrote to kInterruptWord; run appends it to the compared log.
    u32 interrupts = 0;
    // Replaced in run by a call that clears the runtime's pending interrupt.
    std::function<void()> acknowledge = [] {};

private:
    const u8* byte(u32 address) const { return const_cast<CaseBus*>(this)->place(address); }
    // Null means the byte is read-only code. The interrupt-stack window is checked before the
    // scratch fallback, so those addresses never alias scratch.
    u8* place(u32 address) {
        if (address - kLoad < code_.size()) return nullptr;
        if (address - (kIrqStack - kIrqStackSize) < kIrqStackSize)
            return &irq_stack_[address - (kIrqStack - kIrqStackSize)];
        return &scratch_[address % kScratchSize];
    }
    // Writes each byte on its own, little-endian, so a store overlapping the code keeps only its
    // bytes outside it.
    void store(u32 address, u32 value, int size) {
        for (int i = 0; i < size; ++i) {
            if (u8* at = place(address + i)) *at = static_cast<u8>(value >> (8 * i));
        }
    }

    const std::vector<u8>& code_;
    std::vector<u8> scratch_;
    u8 irq_stack_[kIrqStackSize] = {};
};

// Records what the code asked of the console.
class CaseSystem final : public runtime::System {
public:
    // Changes r0 and r1 as a function of the call number, so a translation that loses or misorders
    // a call shows up in the registers as well as in the log. It returns return_address unchanged,
    // so execution resumes after the instruction.
    u32 swi(ProcessorModel* state, u32 number, u32 return_address) override {
        log << "swi " << number << " " << return_address << "\n";
        depths.push_back(state->depth);
        state->r[0] = state->r[0] * 0x9E3779B9u + number;
        state->r[1] += 1;
        return return_address;
    }
    // Mixes all five operands into the result, so a wrong operand in either run gives a different
    // register value.
    u32 coprocessor_read(ProcessorModel*, u32 coprocessor, u32 opcode1, u32 crn, u32 crm,
                         u32 opcode2) override {
        log << "mrc " << coprocessor << opcode1 << crn << crm << opcode2 << "\n";
        return (coprocessor << 28) ^ (opcode1 * 0x01010101u) ^ (crn << 12) ^ (crm << 4) ^ opcode2;
    }
    void coprocessor_write(ProcessorModel*, u32 coprocessor, u32 opcode1, u32 crn, u32 crm,
                           u32 opcode2, u32 value) override {
        log << "mcr " << coprocessor << opcode1 << crn << crm << opcode2 << " " << value << "\n";
    }
    void report(ProcessorModel*, u32 address, std::string_view text) override {
        log << "report " << address << " " << text << "\n";
    }
    u32 vector_base() override { return vectors; }
    // The deadline is when the interrupt arrives.
    void catch_up() override { raise(); }

    std::ostringstream log;
    std::vector<u32> depths;  // the call depth at each software interrupt
    u32 vectors = 0;
    std::function<void()> raise = [] {};
};

// Everything run hands back for comparing an interpreted run with a translated one.
struct Outcome {
    game::ProcessorModel model;
    std::vector<u8> scratch;
    u64 cycles = 0;
    std::string log;
    std::vector<u32> swi_depths;
    runtime::RuntimeCounters counters;
};

// Keeps the opened library alongside its table, so the table's pointers stay valid until
// TearDownTestSuite clears the list.
struct Library {
    platform::DynamicLibrary handle;
    const game::TranslatedEntry* table = nullptr;
};

class InstructionEquivalence : public ::testing::Test {
protected:
    // Reads the case files: cases.txt and returns.txt hold one hex address per line, and
    // layout.txt holds the vector base and the idle function. A blank line would make stoul throw.
    // A failed ASSERT here returns from this function only and fails the suite.
    static void SetUpTestSuite() {
        code_ = read_file(std::string(ORVANE_INSTRUCTION_CASES) + "/arm9.bin");
        std::ifstream cases(std::string(ORVANE_INSTRUCTION_CASES) + "/cases.txt");
        for (std::string line; std::getline(cases, line);)
            entries_.push_back(std::stoul(line, nullptr, 16));
        std::ifstream layout(std::string(ORVANE_INSTRUCTION_CASES) + "/layout.txt");
        std::string vectors, idle;
        layout >> vectors >> idle;
        vectors_ = std::stoul(vectors, nullptr, 16);
        idle_ = std::stoul(idle, nullptr, 16);
        std::ifstream returns(std::string(ORVANE_INSTRUCTION_CASES) + "/returns.txt");
        for (std::string line; std::getline(returns, line);)
            returns_.push_back(std::stoul(line, nullptr, 16));
        for (const char* path : {ORVANE_INSTRUCTION_LIBRARY, ORVANE_INSTRUCTION_LIBRARY_SIMPLE}) {
            auto opened = platform::DynamicLibrary::open(path);
            ASSERT_TRUE(opened.ok()) << opened.error();
            auto symbol = opened->symbol(ORVANE_GAME_LIBRARY_EXPORT);
            ASSERT_TRUE(symbol.ok()) << symbol.error();
            auto exported = reinterpret_cast<game::GameLibraryExport>(*symbol);
            const game::LibraryDescriptor* descriptor = runtime::describe_library(exported);
            ASSERT_NE(descriptor, nullptr);
            // Index 0 holds the first library and 1 the simple one; the failure messages call them
            // "registers in locals" and "registers in the model".
            libraries_.push_back({std::move(*opened), descriptor->entries});
        }
    }
    static void TearDownTestSuite() { libraries_.clear(); }

    // Runs one test function from a state made of the seed.
    static Outcome run(u32 entry, u32 seed, const game::TranslatedEntry* table) {
        // Every call builds a fresh bus, system and runtime, so two runs with the same seed start
        // from identical states.
        CaseBus bus(code_);
        CaseSystem system;
        system.vectors = vectors_;
        runtime::Runtime runtime(bus, system, table);
        // Both lambdas capture the local runtime by reference and are only called while run is
        // executing.
        system.raise = [&] { runtime.set_interrupt_pending(true); };
        bus.acknowledge = [&] { runtime.set_interrupt_pending(false); };
        runtime.add_static_region(kLoad, code_.data(), code_.size());
        // The seed alone decides scratch, registers, flags and deadline. The order of the random()
        // draws below must stay the same for the expected and translated runs to match.
        std::mt19937 random(seed);
        for (u8& byte : bus.scratch()) byte = static_cast<u8>(random());
        game::ProcessorModel& model = runtime.model();
        for (int i = 0; i < 12; ++i) {
            u32 value = random();
            // Even registers become word-aligned pointers into 0x02100000..0x0210FFFC, and odd
            // ones stay fully random. For example, a draw of 0x12345677 for r2 gives 0x02105674.
            model.r[i] = (i & 1) ? value : 0x02100000u + (value & 0xFFFC);
        }
        model.r[7] = 2;  // loop counters, for the cases entered inside a loop
        model.r[10] = 2;
        model.r[12] = 0x02180000u;
        model.r[13] = 0x0218F000u;
        // The low four bits of one draw set N, Z, C and V. Q keeps the model's default.
        u32 flags = random();
        model.n = flags & 1;
        model.z = (flags >> 1) & 1;
        model.c = (flags >> 2) & 1;
        model.v = (flags >> 3) & 1;
        model.banked_r13[game::ORVANE_SLOT_IRQ] = kIrqStack;
        // The interrupt arrives between 4 and 43 cycles into the case, depending on the seed.
        runtime.set_deadline(runtime.cycles() + 4 + random() % 40);
        runtime.set_instruction_limit(100000);
        runtime.call(entry, kReturn);
        // The translation may leave an interrupt wanted at its end: entering any function
        // takes it.
        runtime.call(idle_, kReturn);

        Outcome outcome;
        // Copies the model's bytes whole, while the runtime that owns it still exists.
        std::memcpy(&outcome.model, &model, sizeof model);
        outcome.scratch = bus.scratch();
        outcome.cycles = runtime.cycles();
        // The interrupt count is appended, so a run that acknowledged a different number of
        // interrupts fails the log comparison.
        outcome.log = system.log.str() + "interrupts " + std::to_string(bus.interrupts) + "\n";

        outcome.swi_depths = system.depths;
        outcome.counters = runtime.counters();
        return outcome;
    }

    static inline std::vector<u8> code_;
    static inline std::vector<u32> entries_;
    static inline std::vector<u32> returns_;
    static inline u32 vectors_ = 0, idle_ = 0;
    static inline std::vector<Library> libraries_;
};

TEST_F(InstructionEquivalence, TranslatedFunctionsDoWhatTheInterpreterDoes) {
    ASSERT_FALSE(entries_.empty());
    u64 translated = 0, interpreted = 0;
    int failures = 0;
    // The limit of ten is only checked here, so the entry being tested finishes all its seeds and
    // libraries first.
    for (std::size_t number = 0; number < entries_.size() && failures < 10; ++number) {
        u32 entry = entries_[number];
        for (u32 seed = 1; seed <= 3; ++seed) {
            // Each entry gets three seeds, `seed * 7919 + number`. For case 5 with seed 2 that is
            // 15843, and both libraries are run with that same seed.
            Outcome expected = run(entry, seed * 7919 + number, nullptr);
            for (std::size_t which = 0; which < libraries_.size(); ++which) {
                Outcome got = run(entry, seed * 7919 + number, libraries_[which].table);
                // The totals over every run feed the final check that translated instructions are
                // at least nine times the interpreted ones.
                translated += got.counters.translated_instructions;
                interpreted += got.counters.instructions_interpreted;
                std::ostringstream where;
                where << std::hex << "function 0x" << entry << ", seed " << seed
                      << (which ? ", registers in the model" : ", registers in locals");
                bool same = true;
                // r0 to r14 are compared; r15 is not.
                for (int r = 0; r < 15; ++r) {
                    if (got.model.r[r] != expected.model.r[r]) {
                        ADD_FAILURE()
                            << where.str() << ": r" << std::dec << r << std::hex << " = 0x"
                            << got.model.r[r] << ", interpreted 0x" << expected.model.r[r];
                        same = false;
                    }
                }
                const u8 got_flags[] = {got.model.n, got.model.z, got.model.c, got.model.v,
                                        got.model.q};
                const u8 expected_flags[] = {expected.model.n, expected.model.z, expected.model.c,
                                             expected.model.v, expected.model.q};
                for (int f = 0; f < 5; ++f) {
                    if (got_flags[f] != expected_flags[f]) {
                        ADD_FAILURE() << where.str() << ": flag "
                                      << "NZCVQ"[f] << " = " << int(got_flags[f])
                                      << ", interpreted " << int(expected_flags[f]);
                        same = false;
                    }
                }
                if (got.model.mode != expected.model.mode) {
                    ADD_FAILURE() << where.str() << ": mode differs";
                    same = false;
                }
                if (got.cycles != expected.cycles) {
                    ADD_FAILURE() << where.str() << std::dec << ": " << got.cycles
                                  << " cycles, interpreted " << expected.cycles;
                    same = false;
                }
                if (got.log != expected.log) {
                    ADD_FAILURE() << where.str() << ": callbacks\n"
                                  << got.log << "interpreted\n"
                                  << expected.log;
                    same = false;
                }
                // Reports only the first differing byte, and only in scratch.
                for (u32 i = 0; i < kScratchSize; ++i) {
                    if (got.scratch[i] != expected.scratch[i]) {
                        ADD_FAILURE()
                            << where.str() << ": memory differs first at scratch offset 0x" << i;
                        same = false;
                        break;
                    }
                }
                // A run with several mismatches counts as one failure.
                if (!same) ++failures;
            }
        }
    }
    // Translated code hands back to the interpreter only where the random code rewrote itself.
    EXPECT_GE(translated, 9 * interpreted)
        << translated << " instructions translated, " << interpreted << " interpreted";
}

TEST_F(InstructionEquivalence, ComputedJumpsBackToACallersFrameUnwindLikeTheRuntimesSearch) {
    // A return through a register one call up, and a jump back to a frame three calls up: the
    // caller's translation is usable there, but the jump must unwind to it, not call it.
    ASSERT_EQ(returns_.size(), 2u);
    for (u32 entry : returns_) {
        Outcome expected = run(entry, 1, nullptr);
        // Each of the two cases must make exactly one software interrupt, at call depth 1, when
        // interpreted.
        ASSERT_EQ(expected.swi_depths, std::vector<u32>{1}) << std::hex << entry;
        for (std::size_t which = 0; which < libraries_.size(); ++which) {
            Outcome got = run(entry, 1, libraries_[which].table);
            std::ostringstream where;
            where << std::hex << "function 0x" << entry << (which ? ", model" : ", locals");
            EXPECT_GT(got.counters.translated_instructions, 0u) << where.str();
            EXPECT_EQ(got.swi_depths, expected.swi_depths) << where.str();
            // Both libraries must leave no call records, nothing left in let_go, and the same r6,
            // stack pointer and callback log as the interpreter.
            EXPECT_EQ(got.model.depth, 0u) << where.str();
            EXPECT_EQ(got.model.let_go, 0u) << where.str();
            EXPECT_EQ(got.model.r[6], expected.model.r[6]) << where.str();
            EXPECT_EQ(got.model.r[13], expected.model.r[13]) << where.str();
            EXPECT_EQ(got.log, expected.log) << where.str();
        }
    }
}

}  // namespace
}  // namespace orvane
