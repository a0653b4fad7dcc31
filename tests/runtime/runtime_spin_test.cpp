// Waits that spin: an interpreted loop that only reads steady values and stores nothing jumps
// ahead to the next event, and ends exactly where running every pass ends.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/game_library.h"
#include "runtime_fixture.h"

namespace orvane::runtime::testing {
namespace {

constexpr std::uint32_t kCode = 0x02003000;
constexpr std::uint32_t kWord = 0x02100000;    // what the loop polls
constexpr std::uint32_t kStored = 0x02100010;  // where the storing loop writes
constexpr std::uint32_t kWanted = 0x1234;

// Polls kWord (r0) until it holds r2; the ARM loops are ldr, cmp, bne, with a store in the
// second; the Thumb one is the same three instructions.
const std::vector<std::uint32_t> kArmPoll = {0xE5901000, 0xE1510002, 0x1AFFFFFC, 0xE12FFF1E};
const std::vector<std::uint32_t> kArmPollStoring = {0xE5901000, 0xE5831000, 0xE1510002, 0x1AFFFFFB,
                                                    0xE12FFF1E};
const std::vector<std::uint32_t> kThumbPoll = {0x42916801, 0x4770D1FC};

// Reads of the code itself (the interpreter fetches through the bus here) are steady.
bool code(std::uint32_t address) {
    return address - kCode < 0x100;
}

struct Wait {
    std::vector<std::uint32_t> words;
    bool thumb = false;
    bool steady = true;            // what the system says of reads of kWord
    std::uint64_t event = 100000;  // count at which the word changes
    std::uint64_t limit = 0;       // instruction limit
};

struct WaitEnd {
    std::uint64_t cycles = 0;
    std::uint32_t seen = 0;  // r1: the value the loop read last
    std::uint64_t catch_ups = 0;
    std::vector<std::pair<std::uint32_t, std::string>> reports;
    RuntimeCounters counters;
};

WaitEnd run(const Wait& setup, bool skipping) {
    Machine m(empty_table());
    m.runtime->set_spin_skipping(skipping);
    m.bus.poke(kCode, setup.words.data(), setup.words.size() * 4);
    m.bus.poke32(kWord, 7);
    m.set_reg(0, kWord);
    m.set_reg(2, kWanted);
    m.set_reg(3, kStored);
    m.system.on_steady_read = [&](std::uint32_t address) {
        return code(address) || (setup.steady && address == kWord);
    };
    // The event: the console catches up at the deadline, one count after the event's own.
    m.runtime->set_deadline(setup.event + 1);
    m.system.on_catch_up = [&] {
        if (m.system.catch_ups == 1) m.bus.poke32(kWord, kWanted);
    };
    m.runtime->set_instruction_limit(setup.limit);
    m.call(kCode | (setup.thumb ? 1 : 0));
    return {m.runtime->cycles(), m.reg(1), m.system.catch_ups, m.system.reports,
            m.runtime->counters()};
}

TEST(RuntimeSpin, WaitsEndAsIfEveryPassHadRun) {
    struct Case {
        const char* name;
        Wait setup;
        bool skips;
    };
    const Case cases[] = {
        {"ARM poll of a steady word", {kArmPoll}, true},
        {"Thumb poll of a steady word", {kThumbPoll, true}, true},
        {"the event one pass away", {kArmPoll, false, true, 9}, false},
        {"a word that moves between events", {kArmPoll, false, false}, false},
        {"a loop that stores", {kArmPollStoring}, false},
        {"an instruction limit inside the wait", {kArmPoll, false, true, 100000, 50000}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaitEnd skipped = run(c.setup, true);
        WaitEnd stepped = run(c.setup, false);
        EXPECT_EQ(skipped.counters.spins_skipped != 0, c.skips);
        EXPECT_EQ(stepped.counters.spins_skipped, 0u);
        EXPECT_EQ(skipped.cycles, stepped.cycles);
        EXPECT_EQ(skipped.counters.instructions_interpreted,
                  stepped.counters.instructions_interpreted);
        EXPECT_EQ(skipped.seen, stepped.seen);
        EXPECT_EQ(skipped.catch_ups, stepped.catch_ups);
        EXPECT_EQ(skipped.reports, stepped.reports);
        if (c.setup.limit == 0) {
            EXPECT_EQ(skipped.seen, kWanted);
            EXPECT_GT(skipped.cycles, c.setup.event);
            EXPECT_TRUE(skipped.reports.empty());
        } else {
            ASSERT_EQ(skipped.reports.size(), 1u);
            EXPECT_EQ(skipped.reports[0].second, "instruction limit reached while interpreting");
        }
        // The skipped passes are counted as interpreted, and only whole passes are skipped.
        EXPECT_EQ(skipped.counters.spin_instructions % 3, 0u);
    }
}

// A pass that takes an interrupt is no pass to repeat: the loop is watched afresh after it.
TEST(RuntimeSpin, AnInterruptInTheWaitIsTakenWhereItWouldBe) {
    auto go = [](bool skipping) {
        Machine m(empty_table());
        m.runtime->set_spin_skipping(skipping);
        m.bus.poke(kCode, kArmPoll.data(), kArmPoll.size() * 4);
        m.set_reg(0, kWord);
        m.set_reg(2, kWanted);
        m.system.on_steady_read = [](std::uint32_t address) {
            return code(address) || address == kWord;
        };
        m.runtime->set_deadline(50001);
        std::uint64_t taken_at = 0;
        m.system.on_catch_up = [&] {
            if (m.system.catch_ups == 1) {
                m.runtime->set_interrupt_pending(true);
                m.runtime->set_deadline(m.runtime->cycles() + 40000);
                taken_at = m.runtime->cycles();
            } else if (m.system.catch_ups == 2) {
                m.bus.poke32(kWord, kWanted);
            }
        };
        m.call(kCode);
        return std::tuple{m.runtime->cycles(), m.runtime->counters().interrupts, taken_at, m.reg(9),
                          m.runtime->counters().spins_skipped};
    };
    auto [cycles, interrupts, raised, handled, skips] = go(true);
    auto [cycles_off, interrupts_off, raised_off, handled_off, skips_off] = go(false);
    EXPECT_EQ(cycles, cycles_off);
    EXPECT_EQ(interrupts, 1u);
    EXPECT_EQ(interrupts_off, 1u);
    EXPECT_EQ(raised, raised_off);
    EXPECT_EQ(handled, handled_off);
    EXPECT_GE(skips, 2u);  // before the interrupt and after it
    EXPECT_EQ(skips_off, 0u);
}

// Translated code runs the same poll with its registers in locals, handing in its cycles at
// every callback and showing the runtime its registers every kLook passes through `spin`.
struct TranslatedWait {
    bool steady = true;
    std::uint64_t event = 100000;
    std::uint32_t leave_after = 0;  // leaves the loop after so many passes and comes back
};

WaitEnd run_translated(const TranslatedWait& setup, bool skipping) {
    constexpr std::uint32_t kLook = 16;
    Machine m(empty_table());
    m.runtime->set_spin_skipping(skipping);
    m.bus.poke32(kWord, 7);
    m.system.on_steady_read = [&](std::uint32_t address) {
        return setup.steady && address == kWord;
    };
    m.runtime->set_deadline(setup.event + 1);
    m.system.on_catch_up = [&] {
        if (m.system.catch_ups == 1) m.bus.poke32(kWord, kWanted);
    };
    const game::HostInterface& host = Runtime::host_interface();
    game::ProcessorModel* model = &m.runtime->model();
    std::uint32_t passes = 0;
    while (true) {
        model->pending_cycles += 1;  // ldr, its cycle handed in by the read
        std::uint32_t value = host.read32(model, kWord);
        model->pending_cycles += 2;  // cmp, bne
        model->r[1] = value;
        if (value == kWanted) break;
        if (++passes % kLook == 0 && host.spin(model, kCode, passes)) break;
        if (setup.leave_after != 0 && passes == setup.leave_after) passes = 0;
    }
    return {m.runtime->cycles(), m.reg(1), m.system.catch_ups, m.system.reports,
            m.runtime->counters()};
}

TEST(RuntimeSpin, TranslatedWaitsEndAsIfEveryPassHadRun) {
    struct Case {
        const char* name;
        TranslatedWait setup;
        bool skips;
    };
    const Case cases[] = {
        {"a poll of a steady word", {}, true},
        {"a word that moves between events", {false}, false},
        {"the event before the second look", {true, 60}, false},
        {"a loop left and come back to between looks", {true, 100000, 40}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaitEnd skipped = run_translated(c.setup, true);
        WaitEnd stepped = run_translated(c.setup, false);
        EXPECT_EQ(skipped.counters.spins_skipped != 0, c.skips);
        EXPECT_EQ(skipped.cycles, stepped.cycles);
        EXPECT_EQ(skipped.counters.translated_instructions,
                  stepped.counters.translated_instructions);
        EXPECT_EQ(skipped.seen, kWanted);
        EXPECT_EQ(stepped.seen, kWanted);
        EXPECT_EQ(skipped.catch_ups, stepped.catch_ups);
        EXPECT_GT(skipped.cycles, c.setup.event);
        // Only whole runs of the passes between two looks are skipped.
        EXPECT_EQ(skipped.counters.spin_instructions % (16 * 3), 0u);
    }
}

// The passes a loop reports must grow from look to look: fewer means it was left and entered
// again, so the registers seen before are no pass's to compare with.
TEST(RuntimeSpin, ALoopEnteredAgainIsWatchedAfresh) {
    auto skips = [](std::vector<std::uint32_t> looks) {
        Machine m(empty_table());
        m.runtime->set_deadline(1000000);
        const game::HostInterface& host = Runtime::host_interface();
        game::ProcessorModel* model = &m.runtime->model();
        for (std::uint32_t passes : looks) {
            model->pending_cycles += 48;
            host.spin(model, kCode, passes);
        }
        return m.runtime->counters().spins_skipped;
    };
    EXPECT_EQ(skips({16, 32, 48}), 1u);
    EXPECT_EQ(skips({16, 32, 16}), 0u);
    EXPECT_EQ(skips({16, 32, 16, 32, 48}), 1u);
}

}  // namespace
}  // namespace orvane::runtime::testing
