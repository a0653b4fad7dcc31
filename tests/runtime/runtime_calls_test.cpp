// Guest calls and returns through the runtime: the test program runs once with the hand-written
// game library and once interpreted only, and both runs must end in the same guest state.
#include <functional>

#include "runtime/game_library.h"
#include "runtime_fixture.h"

namespace orvane::runtime::testing {
namespace {

using namespace test_program;

struct Outcome {
    // The machine is kept alive so that its guest state can be compared after the call.
    std::unique_ptr<Machine> machine;
    RuntimeCounters counters;
};

// Runs a guest call of the address on a fresh machine with the table.
Outcome run(const game::TranslatedEntry* table, std::uint32_t address,
            const std::function<void(Machine&)>& setup = {}) {
    // A fresh machine is built with the table. An empty table makes every guest instruction run in
    // the interpreter.
    Outcome result{std::make_unique<Machine>(table), {}};
    if (setup) setup(*result.machine);
    result.machine->call(address);
    // The counters are read right after the call returns, before any further calls.
    result.counters = result.machine->runtime->counters();
    return result;
}

// What the guest can see: registers of the current mode, flags, memory it wrote, and time.
void expect_same_guest_state(Machine& translated, Machine& interpreted) {
    const game::ProcessorModel& a = translated.runtime->model();
    const game::ProcessorModel& b = interpreted.runtime->model();
    // Only r0-r14 of the current view are compared, not r15.
    for (int i = 0; i < 15; ++i) EXPECT_EQ(a.r[i], b.r[i]) << "r" << i;
    EXPECT_EQ(cpsr_of(a, false), cpsr_of(b, false));
    EXPECT_EQ(translated.runtime->cycles(), interpreted.runtime->cycles());
    // Compares the 16 KiB just below the initial stack word by word. ASSERT_EQ stops the test at
    // the first difference instead of printing thousands of failures.
    for (std::uint32_t address = Machine::kStack - 0x4000; address < Machine::kStack; address += 4)
        ASSERT_EQ(translated.bus.read32(address), interpreted.bus.read32(address)) << address;
    // The two words at kJumpBuffer are compared as well, because the jump tests keep data there.
    EXPECT_EQ(translated.bus.read32(kJumpBuffer), interpreted.bus.read32(kJumpBuffer));
    EXPECT_EQ(translated.bus.read32(kJumpBuffer + 4), interpreted.bus.read32(kJumpBuffer + 4));
}

void expect_clean_end(Machine& machine) {
    // gtest evaluates the streamed report only when the expectation fails, that is, when at least
    // one report exists.
    EXPECT_TRUE(machine.system.reports.empty())
        << machine.system.reports.front().first << ": " << machine.system.reports.front().second;
    // A clean end means no open nesting levels, nothing left let go, and r13 back at the stack top
    // the call began with.
    EXPECT_EQ(machine.runtime->model().depth, 0u);
    EXPECT_EQ(machine.runtime->model().let_go, 0u);
    EXPECT_EQ(machine.reg(13), Machine::kStack);
}

TEST(RuntimeCalls, ReturnThroughLdmfdUnwindsExactlyOneNativeLevel) {
    TestGame& game = TestGame::get();
    // TestGame is shared by all tests, so run counts are read first and checked as differences.
    std::uint64_t caller_runs = game.runs(kCaller.address);
    Outcome translated = run(game.table(), kCaller.address);
    Outcome interpreted = run(empty_table(), kCaller.address);

    for (Outcome* r : {&translated, &interpreted}) {
        expect_clean_end(*r->machine);
        EXPECT_EQ(r->machine->reg(5), 43u);
    }
    expect_same_guest_state(*translated.machine, *interpreted.machine);

    // The caller ran natively once and went on after its call site: the interpreted leaf's
    // return matched the caller's record at the top, with nothing more to unwind.
    EXPECT_EQ(game.runs(kCaller.address), caller_runs + 1);
    EXPECT_EQ(translated.counters.levels_unwound, 0u);
    EXPECT_EQ(translated.counters.unexpected_returns, 0u);
    EXPECT_EQ(translated.counters.let_go_events, 0u);
    auto entries = translated.machine->runtime->interpreter_entries();
    ASSERT_EQ(entries.size(), 1u);
    // Only the leaf ran in the interpreter, entered once for three instructions.
    EXPECT_EQ(entries.begin()->first, kLeaf.address);
    EXPECT_EQ(entries.begin()->second.entries, 1u);
    EXPECT_EQ(entries.begin()->second.instructions, 3u);
}

TEST(RuntimeCalls, LongjmpThreeCallsUpUnwindsThreeNativeLevelsAndContinuesInThatFrame) {
    TestGame& game = TestGame::get();
    // D jumps back through the host's jump callback when translated, through an interpreted
    // LDMIA when not: both must leave B and C mid-way and go on in A.
    std::vector<game::TranslatedEntry> without_d = game.table_without({kD.address});
    // The full table translates D, so D's jump goes through the host callback. without_d leaves D
    // to the interpreter, so both jump paths are covered.
    for (const game::TranslatedEntry* table :
         std::vector<const game::TranslatedEntry*>{game.table(), without_d.data()}) {
        std::uint64_t a_runs = game.runs(kA.address), b_runs = game.runs(kB.address);
        Outcome translated = run(table, kA.address);
        Outcome interpreted = run(empty_table(), kA.address);
        for (Outcome* r : {&translated, &interpreted}) {
            expect_clean_end(*r->machine);
            EXPECT_EQ(r->machine->reg(6), 1u) << "B's or C's code after the call ran";
        }
        expect_same_guest_state(*translated.machine, *interpreted.machine);
        // A and B each ran natively exactly once, so no frame was re-entered after the jump.
        EXPECT_EQ(game.runs(kA.address), a_runs + 1);
        EXPECT_EQ(game.runs(kB.address), b_runs + 1);
        // The jump found A's record two levels below D's caller.
        EXPECT_EQ(translated.counters.levels_unwound, 2u);
        EXPECT_EQ(translated.counters.let_go_events, 0u);
    }
}

TEST(RuntimeCalls, RecursionPastTheLetGoDepthIsLetGoAndContinued) {
    TestGame& game = TestGame::get();
    auto setup = [](Machine& m) {
        // 2000 nested calls, far past the 1,024 let-go depth. r1 counts the levels that returned.
        m.set_reg(0, 2000);
        m.set_reg(1, 0);
    };
    std::uint64_t recurse_runs = game.runs(kRecurse.address);
    Outcome translated = run(game.table(), kRecurse.address, setup);
    Outcome interpreted = run(empty_table(), kRecurse.address, setup);

    for (Outcome* r : {&translated, &interpreted}) {
        expect_clean_end(*r->machine);
        EXPECT_EQ(r->machine->reg(1), 2000u);
    }
    expect_same_guest_state(*translated.machine, *interpreted.machine);

    // 1,024 levels past the dispatch base were let go once; the base went on at the call that
    // hit the limit, and the returns of the frames let go of ran in the interpreter.
    EXPECT_EQ(Runtime::kLetGoDepth, 1024u);
    EXPECT_EQ(translated.counters.let_go_events, 1u);
    // 2001 native runs: one for each value of r0 from 2000 down to 0.
    EXPECT_EQ(game.runs(kRecurse.address), recurse_runs + 2001);
    auto entries = translated.machine->runtime->interpreter_entries();
    ASSERT_EQ(entries.count(kRecurseReturnPoint), 1u);
    // 2 × 1024 = 2048 instructions: two for each let-go frame's return.
    EXPECT_EQ(entries.at(kRecurseReturnPoint).instructions, 2u * 1024);
}

TEST(RuntimeCalls, EndlessChainsOfJumpsAndSoftwareInterruptsKeepTheNativeStackBounded) {
    TestGame& game = TestGame::get();
    // 300,000 indirect jumps, each from one translated function to the next.
    auto jumps = [](Machine& m) {
        m.set_reg(0, 300000);
        // r3 holds the jump target, so each of the 300,000 jumps goes back into the same loop.
        m.set_reg(3, kJumpLoop.address);
    };
    Outcome translated = run(game.table(), kJumpLoop.address, jumps);
    Outcome interpreted = run(empty_table(), kJumpLoop.address, jumps);
    for (Outcome* r : {&translated, &interpreted}) {
        expect_clean_end(*r->machine);
        EXPECT_EQ(r->machine->reg(0), 0u);
    }
    expect_same_guest_state(*translated.machine, *interpreted.machine);

    // Software interrupts whose handler goes on elsewhere and never returns: each is a nested
    // call, and they are let go of every 1,024 levels.
    auto swis = [](Machine& m) {
        m.set_reg(0, 5000);
        m.system.on_swi = [](game::ProcessorModel&, std::uint32_t, std::uint32_t) {
            return kSwiLoop.address;
        };
    };
    translated = run(game.table(), kSwiLoop.address, swis);
    interpreted = run(empty_table(), kSwiLoop.address, swis);
    for (Outcome* r : {&translated, &interpreted}) {
        expect_clean_end(*r->machine);
        EXPECT_EQ(r->machine->reg(0), 0u);
        // Five thousand loop turns make 4,999 SWIs. Nesting each as a call passes the 1,024 limit
        // four times (4096 ≤ 4999 < 5120), giving four let-go events.
        EXPECT_EQ(r->machine->system.swis.size(), 4999u);
    }
    expect_same_guest_state(*translated.machine, *interpreted.machine);
    EXPECT_EQ(translated.counters.let_go_events, 4u);
}

TEST(RuntimeCalls, SoftwareInterruptsAreServedByTheSystem) {
    auto setup = [](Machine& m) {
        m.set_reg(0, 5);
        m.system.on_swi = [](game::ProcessorModel& model, std::uint32_t number,
                             std::uint32_t return_address) {
            EXPECT_EQ(number, 0x11u);
            // The handler must see SWI number 0x11 and a return address 8 bytes past kSwiCall. It
            // triples r0 from 5 to 15 before the guest goes on there.
            EXPECT_EQ(return_address, kSwiCall.address + 8);
            model.r[0] *= 3;
            return return_address;
        };
    };
    Outcome translated = run(TestGame::get().table(), kSwiCall.address, setup);
    Outcome interpreted = run(empty_table(), kSwiCall.address, setup);
    for (Outcome* r : {&translated, &interpreted}) {
        expect_clean_end(*r->machine);
        // Both runs must end with r0 = 16, so the guest code after the SWI ran in both.
        EXPECT_EQ(r->machine->reg(0), 16u);
    }
    expect_same_guest_state(*translated.machine, *interpreted.machine);
}

TEST(RuntimeCalls, InterruptsAreTakenAtCallsBetweenInstructionsAndAtPolls) {
    // Pending when the call begins: taken before the first instruction either way.
    auto pending_at_call = [](Machine& m) { m.runtime->set_interrupt_pending(true); };
    Outcome translated = run(TestGame::get().table(), kCaller.address, pending_at_call);
    Outcome interpreted = run(empty_table(), kCaller.address, pending_at_call);
    for (Outcome* r : {&translated, &interpreted}) {
        expect_clean_end(*r->machine);
        // In both runs r9 reads 1 and exactly one interrupt is counted, while kCaller still leaves
        // 43 in r5.
        EXPECT_EQ(r->machine->reg(9), 1u);
        EXPECT_EQ(r->machine->reg(5), 43u);
        EXPECT_EQ(r->counters.interrupts, 1u);
    }
    expect_same_guest_state(*translated.machine, *interpreted.machine);

    // Raised by the console when the processor's count reaches its deadline, mid-loop.
    auto raised_at_deadline = [](Machine& m) {
        m.set_reg(0, 1000);
        // The first catch-up at the deadline of 301 raises the interrupt mid-loop. It must be
        // taken at a poll, and there must be no second catch-up.
        m.runtime->set_deadline(301);
        // The lambda holds m by reference, and it is stored inside m.system, so it never outlives
        // the machine.
        m.system.on_catch_up = [&m] {
            if (m.system.catch_ups == 1) m.runtime->set_interrupt_pending(true);
        };
    };
    translated = run(TestGame::get().table(), kCountDown.address, raised_at_deadline);
    interpreted = run(empty_table(), kCountDown.address, raised_at_deadline);
    for (Outcome* r : {&translated, &interpreted}) {
        expect_clean_end(*r->machine);
        EXPECT_EQ(r->machine->reg(0), 0u);
        EXPECT_EQ(r->machine->reg(9), 1u);
        EXPECT_EQ(r->machine->system.catch_ups, 1u);
        EXPECT_EQ(r->counters.interrupts, 1u);
    }
    expect_same_guest_state(*translated.machine, *interpreted.machine);

    // With IRQs disabled nothing is taken.
    auto disabled = [](Machine& m) {
        m.set_reg(0, 10);
        // Setting kIrqDisabled in the model's mode keeps the pending interrupt untaken in both the
        // translated and the interpreted run.
        m.runtime->model().mode |= kIrqDisabled;
        m.runtime->set_interrupt_pending(true);
    };
    for (const game::TranslatedEntry* table :
         std::vector<const game::TranslatedEntry*>{TestGame::get().table(), empty_table()}) {
        Outcome r = run(table, kCountDown.address, disabled);
        expect_clean_end(*r.machine);
        EXPECT_EQ(r.machine->reg(9), 0u);
        EXPECT_EQ(r.counters.interrupts, 0u);
    }
}

TEST(RuntimeCalls, InterpretedCodeCallsAndJumpsIntoTranslatedCode) {
    TestGame& game = TestGame::get();
    std::uint64_t loop_runs = game.runs(kJumpLoop.address);
    Outcome translated = run(game.table(), kJumpIn.address);
    Outcome interpreted = run(empty_table(), kJumpIn.address);
    for (Outcome* r : {&translated, &interpreted}) {
        expect_clean_end(*r->machine);
        EXPECT_EQ(r->machine->reg(0), 0u);
    }
    expect_same_guest_state(*translated.machine, *interpreted.machine);
    // The interpreted code reached translated code through one jump and no call, and the loop ran
    // natively five times.
    EXPECT_EQ(translated.counters.jumps_back, 1u);
    EXPECT_EQ(translated.counters.interpreter_calls, 0u);
    EXPECT_EQ(game.runs(kJumpLoop.address), loop_runs + 5);
}

TEST(RuntimeCalls, InterpretedThumbCodeCallsTranslatedArmCodeAndIsReturnedTo) {
    // push {lr}; ldr r3, =kCaller; blx r3; pop {pc}
    const std::uint16_t thumb[] = {0xB500, 0x4B01, 0x4798, 0xBD00, 0x0000, 0x0200};
    auto place = [&](Machine& m) { m.bus.poke(0x02003000, thumb, sizeof(thumb)); };
    // The odd entry address starts the interpreted code in Thumb state.
    Outcome translated = run(TestGame::get().table(), 0x02003001, place);
    Outcome interpreted = run(empty_table(), 0x02003001, place);
    for (Outcome* r : {&translated, &interpreted}) {
        expect_clean_end(*r->machine);
        EXPECT_EQ(r->machine->reg(5), 43u);
    }
    expect_same_guest_state(*translated.machine, *interpreted.machine);
    // The interpreted Thumb code called translated code once, and its entry is recorded at the odd
    // address.
    EXPECT_EQ(translated.counters.interpreter_calls, 1u);
    EXPECT_EQ(translated.machine->runtime->interpreter_entries().count(0x02003001), 1u);
}

TEST(RuntimeCalls, StopUnwindsEveryLevelAndTheNextCallStartsAfresh) {
    Machine m(TestGame::get().table());
    m.set_reg(0, 500);
    m.runtime->set_deadline(1000);
    // Stopping at the first catch-up cuts the 500-level recursion short while it is nested.
    m.system.on_catch_up = [&m] { m.runtime->stop(); };
    m.call(kRecurse.address);
    EXPECT_TRUE(m.runtime->stopped());
    EXPECT_TRUE(m.system.reports.empty());
    EXPECT_EQ(m.runtime->model().depth, 0u);
    // Fewer than 500 levels returned, and no report was made for the stop.
    EXPECT_LT(m.reg(1), 500u);

    m.system.on_catch_up = nullptr;
    m.runtime->reset_processor_model();
    // r13 is reset to the stack top, which expect_clean_end checks after the second call.
    m.set_reg(13, Machine::kStack);
    m.set_reg(0, 3);
    m.set_reg(1, 0);
    m.call(kRecurse.address);
    EXPECT_FALSE(m.runtime->stopped());
    EXPECT_EQ(m.reg(1), 3u);
    expect_clean_end(m);
}

// Guest code poked at a free place in main memory, run interpreted.
Outcome run_code(std::vector<std::uint32_t> words,
                 const std::function<void(Machine&)>& setup = {}) {
    // Setup runs after the poke, so it can still change the placed code or the state.
    return run(empty_table(), 0x02003000, [&](Machine& m) {
        m.bus.poke(0x02003000, words.data(), words.size() * 4);
        if (setup) setup(m);
    });
}

TEST(RuntimeCalls, WhatInterpretedCodeCannotGoOnFromIsReportedAndStops) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> words;
        std::uint32_t address;
        const char* message;
    };
    // The undefined word is the second one, at 0x02003004. The other case moves 0x08000000 into r0
    // and jumps there with bx, and that address is reported.
    const Case cases[] = {
        {"undefined",
         {0xE3A00001, 0xE7F000F0},
         0x02003004,
         "undefined instruction in interpreted code"},
        {"branch into nothing",
         {0xE3A00302, 0xE12FFF10},
         0x08000000,
         "execution reached an address where there is no memory"},
    };
    for (const Case& c : cases) {
        Outcome r = run_code(c.words);
        ASSERT_EQ(r.machine->system.reports.size(), 1u) << c.name;
        EXPECT_EQ(r.machine->system.reports[0].first, c.address) << c.name;
        EXPECT_EQ(r.machine->system.reports[0].second, c.message) << c.name;
        EXPECT_TRUE(r.machine->runtime->stopped());
        EXPECT_EQ(r.machine->runtime->model().depth, 0u);
    }
    // The state is the one in which the undefined instruction was met.
    Outcome undefined = run_code(cases[0].words);
    // r0 = 1 from the first instruction and System mode show the state at the undefined
    // instruction.
    EXPECT_EQ(undefined.machine->reg(0), 1u);
    EXPECT_EQ(undefined.machine->runtime->model().mode & kModeMask, kModeSystem);

    // A call made straight to unmapped memory is reported in the same way as a jump there.
    Outcome nowhere = run(empty_table(), 0x08000000);
    ASSERT_EQ(nowhere.machine->system.reports.size(), 1u);
    EXPECT_EQ(nowhere.machine->system.reports[0],
              std::make_pair(0x08000000u,
                             std::string("execution reached an address where there is no memory")));

    // Returning with depth preset to 4096 is reported as exceeding the runtime's records.
    Outcome too_deep = run_code({0xE12FFF1E}, [](Machine& m) { m.runtime->model().depth = 4096; });
    ASSERT_EQ(too_deep.machine->system.reports.size(), 1u);
    EXPECT_EQ(too_deep.machine->system.reports[0].second,
              "more nested calls than the runtime records");
}

TEST(RuntimeCalls, TheInstructionLimitStopsInterpretingAndCountsFromTheOutermostCall) {
    // The single instruction branches to itself, so only the limit of 100 ends the run.
    Outcome limited =
        run_code({0xEAFFFFFE}, [](Machine& m) { m.runtime->set_instruction_limit(100); });
    ASSERT_EQ(limited.machine->system.reports.size(), 1u);
    EXPECT_EQ(
        limited.machine->system.reports[0],
        std::make_pair(0x02003000u, std::string("instruction limit reached while interpreting")));
    EXPECT_TRUE(limited.machine->runtime->instruction_limit_reached());
    EXPECT_EQ(limited.counters.instructions_interpreted, 100u);
    // Here each interpreted instruction counts as one cycle, so cycles match the limit of 100.
    EXPECT_EQ(limited.machine->runtime->cycles(), 100u);

    // Within the limit nothing happens, and the next call counts afresh.
    Outcome within = run(empty_table(), kCaller.address,
                         [](Machine& m) { m.runtime->set_instruction_limit(7); });
    expect_clean_end(*within.machine);
    within.machine->call(kCaller.address);
    expect_clean_end(*within.machine);
    EXPECT_FALSE(within.machine->runtime->instruction_limit_reached());
}

}  // namespace
}  // namespace orvane::runtime::testing
