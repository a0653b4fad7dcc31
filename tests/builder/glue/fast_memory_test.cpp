// Translated code's direct access to plain memory, through the page tables of the processor
// model: the values the bus gives, never a byte outside the emulated memories, a write notice
// for every store that may reach translated code, and the tables following the memory map.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "nds/arm9_bus.h"
#include "nds/cp15.h"
#include "runtime/runtime.h"
#include "runtime/translated.h"
#include "support/idle_system.h"

namespace {

using orvane::game::CodeRange;
using orvane::game::ORVANE_FAST_PAGES;
using orvane::game::ORVANE_PAGE_SIZE;
using orvane::game::ORVANE_STATIC_PROGRAM;
using orvane::game::TranslatedEntry;
using orvane::nds::Arm9Bus;
using orvane::nds::Cp15;
using orvane::runtime::Runtime;
using translated::ProcessorModel;
using translated::u32;

constexpr u32 kReturn = 0xFFFF0000;

class SilentIo : public orvane::nds::Io {
public:
    u32 read(u32 address, unsigned) override { return address ^ 0x5A5A5A5A; }
    void write(u32, unsigned, u32) override {}
};

// Coprocessor writes reach the CP15 model, which places the TCMs on the bus.
class TcmSystem : public orvane::testing::IdleSystem {
public:
    explicit TcmSystem(Cp15& cp15) : cp15_(cp15) {}
    void coprocessor_write(ProcessorModel*, u32 coprocessor, u32, u32 crn, u32 crm, u32 opcode2,
                           u32 value) override {
        if (coprocessor == 15) cp15_.write(crn, crm, opcode2, value);
    }

private:
    Cp15& cp15_;
};

// The ARM9 memory map after the console's boot, with a runtime over it.
struct Machine {
    explicit Machine(const TranslatedEntry* table = nullptr) {
        cp15.boot();
        runtime = std::make_unique<Runtime>(bus, system, table);
        translated::host = &Runtime::host_interface();
    }
    ProcessorModel* model() { return &runtime->model(); }
    // A guest call of a translated function at the code address.
    void call(u32 code_address) {
        model()->r[13] = 0x02300000;
        runtime->call(code_address, kReturn);
    }

    SilentIo io;
    Arm9Bus bus{io};
    Cp15 cp15{bus};
    TcmSystem system{cp15};
    std::unique_ptr<Runtime> runtime;
};

std::vector<std::uint8_t> memories(Arm9Bus& bus) {
    std::vector<std::uint8_t> bytes;
    for (auto memory :
         {std::span<std::uint8_t>(bus.main_memory()), std::span<std::uint8_t>(bus.shared_memory()),
          std::span<std::uint8_t>(bus.itcm()), std::span<std::uint8_t>(bus.dtcm())})
        bytes.insert(bytes.end(), memory.begin(), memory.end());
    return bytes;
}

// Random loads and stores of every width around every page boundary, translated on one machine
// and through the bus on its twin: the same values, the same memories afterwards. Run under
// AddressSanitizer, no access reaches outside the memories either.
TEST(FastMemory, AgreesWithTheBusAtEveryPageBoundary) {
    struct Map {
        const char* name;
        void (*set)(Arm9Bus&);
    };
    const Map maps[] = {
        {"as booted", [](Arm9Bus&) {}},
        {"TCMs closed",
         [](Arm9Bus& bus) {
             bus.set_itcm(false, false, 0);
             bus.set_dtcm(false, false, 0, 0);
         }},
        {"data TCM over main memory",
         [](Arm9Bus& bus) { bus.set_dtcm(true, true, 0x02100000, 0x4000); }},
        {"data TCM off the page grid",
         [](Arm9Bus& bus) { bus.set_dtcm(true, true, 0x027C0800, 0x4000); }},
        {"data TCM smaller than a page",
         [](Arm9Bus& bus) { bus.set_dtcm(true, true, 0x0B000400, 0x800); }},
        {"write-only TCMs, data TCM mirrored over 64 KiB",
         [](Arm9Bus& bus) {
             bus.set_itcm(false, true, 0x10000);
             bus.set_dtcm(false, true, 0x02FF0000, 0x10000);
         }},
    };
    std::mt19937 random(30);
    for (const Map& map : maps) {
        Machine fast, twin;
        map.set(fast.bus);
        map.set(twin.bus);
        fast.runtime->keep_pages_current();
        ProcessorModel* m = fast.model();
        translated::Cycles cyc{m};
        std::vector<u32> addresses;
        for (std::uint64_t page = 0; page <= ORVANE_FAST_PAGES; ++page)
            addresses.push_back(static_cast<u32>(page * ORVANE_PAGE_SIZE));
        for (u32 high : {0x20000000u, 0xFFFF0000u, 0xFFFFF000u}) addresses.push_back(high);
        for (u32 boundary : addresses) {
            for (int access = 0; access < 2; ++access) {
                u32 a = boundary + static_cast<u32>(static_cast<int>(random() % 8) - 4);
                u32 value = static_cast<u32>(random());
                std::string where = std::string(map.name) + " at " + std::to_string(a);
                switch (random() % 6) {
                    case 0:
                        ASSERT_EQ(translated::load32(m, cyc, a),
                                  translated::ror(twin.bus.read32(a & ~3u), (a & 3) * 8))
                            << where;
                        break;
                    case 1:
                        ASSERT_EQ(translated::load16(m, cyc, a),
                                  translated::ror(twin.bus.read16(a & ~1u), (a & 1) * 8))
                            << where;
                        break;
                    case 2:
                        ASSERT_EQ(translated::load8(m, cyc, a), twin.bus.read8(a)) << where;
                        break;
                    case 3:
                        translated::store32(m, cyc, a, value);
                        twin.bus.write32(a & ~3u, value);
                        break;
                    case 4:
                        translated::store16(m, cyc, a, value);
                        twin.bus.write16(a & ~1u, value & 0xFFFF);
                        break;
                    default:
                        translated::store8(m, cyc, a, value);
                        twin.bus.write8(a, value & 0xFF);
                        break;
                }
            }
        }
        EXPECT_TRUE(memories(fast.bus) == memories(twin.bus)) << map.name;
    }
}

// A translation in main memory and one in the instruction TCM, each with its stale flag.
translated::u8 main_stale = 0, itcm_stale = 0;
void nothing(ProcessorModel* m) {
    m->next = m->r[14];
}
const CodeRange kMainCode[] = {{0x02001000, 0x40}};
const CodeRange kItcmCode[] = {{0x01FF8000, 0x20}};
const TranslatedEntry kCodeTable[] = {
    {0x01FF8000, 0, nothing, ORVANE_STATIC_PROGRAM, 0, kItcmCode, 1, 0, &itcm_stale},
    {0x02001000, 0, nothing, ORVANE_STATIC_PROGRAM, 0, kMainCode, 1, 0, &main_stale},
    {},
};

TEST(FastMemory, StoresThatMayReachCodeBringTheirNotice) {
    struct Case {
        u32 address;
        bool plain;  // the page takes stores directly
        translated::u8* made_stale;
    };
    const Case cases[] = {
        {0x02001010, false, &main_stale},  // into the code
        {0x02401010, false, &main_stale},  // into the code through a mirror
        {0x02C01020, false, &main_stale},  // and through the last mirror
        {0x02001800, false, nullptr},      // the code's page, beside the code
        {0x02002000, true, nullptr},       // the next page
        {0x00000010, false, &itcm_stale},  // the instruction TCM's first copy of the code
        {0x01FF8010, false, &itcm_stale},  // and its last
        {0x00001000, true, nullptr},       // the instruction TCM beside the code's page
    };
    Machine machine(kCodeTable);
    // The program's bytes where the console placed them: the area the runtime watches.
    static const std::uint8_t placed[0x40] = {};
    machine.runtime->add_static_region(0x02001000, placed, sizeof placed);
    machine.runtime->add_static_region(0x01FF8000, placed, 0x20);
    ProcessorModel* m = machine.model();
    translated::Cycles cyc{m};
    for (const Case& c : cases) {
        main_stale = itcm_stale = 0;
        u32 page = c.address / ORVANE_PAGE_SIZE;
        EXPECT_EQ(m->write_pages[page] != nullptr, c.plain) << std::hex << c.address;
        EXPECT_NE(m->read_pages[page], nullptr) << std::hex << c.address;
        translated::store32(m, cyc, c.address, 0xE1A00000);
        EXPECT_EQ(main_stale, c.made_stale == &main_stale) << std::hex << c.address;
        EXPECT_EQ(itcm_stale, c.made_stale == &itcm_stale) << std::hex << c.address;
        EXPECT_EQ(machine.bus.read32(c.address), 0xE1A00000u) << std::hex << c.address;
    }
}

// A loop's back edge tests a register: what may make its poll due (a wanted interrupt, a stop,
// a write into its own code) is looked for after each callback, and a store in place, which
// never reaches code, changes nothing.
TEST(FastMemory, APollFallsDueThroughTheCallbacksOnly) {
    struct Case {
        const char* name;
        void (*before)(Runtime&);  // the host's side changes while the code runs on
        u32 address;               // then one store there
        bool due;
        bool written;
    };
    const Case cases[] = {
        {"a store in place", [](Runtime&) {}, 0x02002000, false, false},
        {"a store into its own code", [](Runtime&) {}, 0x02001010, true, true},
        {"a store beside its code, on the code's page", [](Runtime&) {}, 0x02001800, false, false},
        {"an interrupt wanted, a store in place", [](Runtime& r) { r.set_interrupt_pending(true); },
         0x02002000, false, false},
        {"an interrupt wanted, a store through the bus",
         [](Runtime& r) { r.set_interrupt_pending(true); }, 0x04000208, true, false},
        {"the run stopped, a store through the bus", [](Runtime& r) { r.stop(); }, 0x04000208, true,
         false},
    };
    for (const Case& c : cases) {
        Machine machine(kCodeTable);
        static const std::uint8_t placed[0x40] = {};
        machine.runtime->add_static_region(0x02001000, placed, sizeof placed);
        ProcessorModel* m = machine.model();
        main_stale = 0;
        translated::Cycles cyc{m, &main_stale};
        ASSERT_FALSE(translated::poll_due(m, cyc)) << c.name;
        c.before(*machine.runtime);
        translated::store32(m, cyc, c.address, 0);
        EXPECT_EQ(translated::poll_due(m, cyc), c.due) << c.name;
        EXPECT_EQ(cyc.written != 0, c.written) << c.name;
    }
}

TEST(FastMemory, APollFallsDueAfterItsCyclesWithThoseAlreadyPending) {
    Machine machine;
    ProcessorModel* m = machine.model();
    m->pending_cycles = 200;  // left by the caller, which called natively
    translated::Cycles cyc{m};
    cyc.count = translated::kPollCycles - 201;
    EXPECT_FALSE(translated::poll_due(m, cyc));
    cyc.count += 1;
    EXPECT_TRUE(translated::poll_due(m, cyc));
    // The callback takes them all: the next poll is a whole kPollCycles away.
    translated::load32(m, cyc, 0x04000000);
    EXPECT_EQ(m->pending_cycles, 0u);
    EXPECT_EQ(cyc.count, 0u);
    cyc.count = translated::kPollCycles - 1;
    EXPECT_FALSE(translated::poll_due(m, cyc));
    cyc.count = 0;  // handed in by hand: the model's count must not grow in the destructor
}

// Moves the data TCM over main memory and away again, loading and storing in between: every
// access after a move reaches the memory the new map names.
constexpr u32 kMoving = 0x02100000;
void move_data_tcm(ProcessorModel* m) {
    translated::Cycles cyc{m};
    translated::store32(m, cyc, kMoving, 0x11111111);
    m->r[0] = translated::load32(m, cyc, kMoving);
    translated::host->coprocessor_write(m, 15, 0, 9, 1, 0, kMoving | 0x0A);
    m->r[1] = translated::load32(m, cyc, kMoving);
    translated::store32(m, cyc, kMoving + 4, 0x22222222);
    translated::host->coprocessor_write(m, 15, 0, 9, 1, 0, 0x0B000000 | 0x0A);
    m->r[2] = translated::load32(m, cyc, kMoving + 4);
    m->r[3] = translated::load32(m, cyc, 0x0B000004);
    m->next = m->r[14];
}
const CodeRange kMoveRange[] = {{0x02000000, 4}};
const TranslatedEntry kMoveTable[] = {
    {0x02000000, 0, move_data_tcm, ORVANE_STATIC_PROGRAM, 0, kMoveRange, 1, 0, nullptr},
    {},
};

TEST(FastMemory, FollowsTheDataTcmMovedInTheMiddleOfARun) {
    Machine machine(kMoveTable);
    machine.bus.dtcm()[0] = 0x33;
    machine.call(0x02000000);
    ProcessorModel* m = machine.model();
    EXPECT_EQ(m->r[0], 0x11111111u);  // main memory
    EXPECT_EQ(m->r[1], 0x33u);        // the data TCM over it
    EXPECT_EQ(m->r[2], 0u);           // main memory again, which the store did not reach
    EXPECT_EQ(m->r[3], 0x22222222u);  // the data TCM in its new place
}

// Loads the word at r1 into r0.
void load_word(ProcessorModel* m) {
    translated::Cycles cyc{m};
    m->r[0] = translated::load32(m, cyc, m->r[1]);
    m->next = m->r[14];
}
const TranslatedEntry kLoadTable[] = {
    {0x02000000, 0, load_word, ORVANE_STATIC_PROGRAM, 0, kMoveRange, 1, 0, nullptr},
    {},
};

TEST(FastMemory, FollowsAMapChangedBetweenTwoCalls) {
    Machine machine(kLoadTable);
    machine.bus.write32(0x027C0000, 0xAAAA0001);
    machine.bus.dtcm()[0] = 0x02;
    machine.model()->r[1] = 0x027C0000;
    machine.call(0x02000000);
    EXPECT_EQ(machine.model()->r[0], 0xAAAA0001u);
    machine.bus.set_dtcm(true, true, 0x027C0000, 0x4000);
    machine.model()->r[1] = 0x027C0000;
    machine.call(0x02000000);
    EXPECT_EQ(machine.model()->r[0], 0x02u);
    machine.bus.set_dtcm(false, true, 0x027C0000, 0x4000);  // write-only: reads fall through
    machine.model()->r[1] = 0x027C0000;
    machine.call(0x02000000);
    EXPECT_EQ(machine.model()->r[0], 0xAAAA0001u);
}

}  // namespace
