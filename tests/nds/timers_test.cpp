/*
 * Tests the timers through the I/O bus and the timeline: counting at prescaled rates with the
 * remainder kept across steps, reloading on overflow, cascading, raising interrupts, the next
 * event they report, and how register writes change a running timer. Helpers pack the control byte
 * into the upper half-word and the reload into the lower, so one 32-bit write sets both.
 * TimersTest keeps state across a test's steps, while FreshTimers gives each table case its own
 * timeline and timers.
 */
#include "nds/timers.h"

#include <gtest/gtest.h>

#include <vector>

#include "nds/arm9_io.h"
#include "nds/interrupts.h"
#include "nds/timeline.h"

namespace orvane::nds {
namespace {

constexpr std::uint32_t timer_address(unsigned n) {
    return Timers::base_address + 4 * n;
}
constexpr std::uint32_t control(std::uint32_t bits) {
    return bits << 16;
}

// Timers on a timeline of their own, for one case of a table.
struct FreshTimers {
    // Unlike TimersTest, interrupts are not attached to io; the structured bindings below follow
    // this member order.
    FreshTimers() { timers.attach(io); }
    Timeline timeline;
    Interrupts interrupts;
    Timers timers{timeline, interrupts};
    Arm9Io io;
};

struct TimersTest : ::testing::Test {
    TimersTest() {
        interrupts.attach(io);
        timers.attach(io);
    }
    void start(unsigned n, std::uint16_t reload, std::uint8_t bits) {
        io.write(timer_address(n), 4, control(bits | Timers::enable) | reload);
    }
    std::uint16_t counter(unsigned n) {
        return static_cast<std::uint16_t>(io.read(timer_address(n), 2));
    }

    Timeline timeline;
    Interrupts interrupts;
    Timers timers{timeline, interrupts};
    Arm9Io io;
};

// Prescaler 1 ticks every 64 units, 2 every 256 and 3 every 1,024: 1000 / 256 gives 3 and 5,121 /
// 1,024 gives 5.
TEST_F(TimersTest, CountsOnThePrescalerKeepingTheRemainder) {
    struct Case {
        std::uint8_t prescaler;
        std::uint64_t elapsed;
        std::uint16_t counter;
    } cases[] = {
        {0, 1000, 1000}, {1, 63, 0}, {1, 64, 1}, {1, 100, 1}, {2, 1000, 3}, {3, 1024 * 5 + 1, 5},
    };
    for (const Case& c : cases) {
        FreshTimers fresh;
        auto& [timeline, interrupts, timers, io] = fresh;
        io.write(timer_address(0), 4, control(Timers::enable | c.prescaler));
        timeline.advance_to(c.elapsed);
        EXPECT_EQ(timers.counter(0), c.counter) << int{c.prescaler} << " " << c.elapsed;
    }

    // The remainder carries over: 100 then 28 units at 64 make two ticks.
    start(1, 0, 1);
    timeline.advance_to(100);
    EXPECT_EQ(counter(1), 1);
    timeline.advance_to(128);
    EXPECT_EQ(counter(1), 2);
}

TEST_F(TimersTest, ReloadFfffOverflowsEveryUnitAndStartingLoadsTheReload) {
    // Starting loads the reload 0xFFFF, which overflows back to 0xFFFF each unit.
    start(0, 0xFFFF, Timers::interrupt);
    EXPECT_EQ(counter(0), 0xFFFF);
    EXPECT_EQ(timers.next_event(), 1u);
    timeline.advance_to(1);
    EXPECT_EQ(timers.overflow_total(0), 1u);
    EXPECT_EQ(timers.next_event(), 2u);
    timeline.advance_to(5);
    EXPECT_EQ(timers.overflow_total(0), 5u);
    EXPECT_EQ(counter(0), 0xFFFF);
}

TEST_F(TimersTest, ManyOverflowsInOneStepRaiseOnceAndWrapByTheReload) {
    // Period 0x100 from reload 0xFF00; 0x350 units from the reload is 3 overflows and 0x50.
    io.write(timer_address(0), 4, control(Timers::enable) | 0xFF00);
    timeline.advance_to(0x350);
    EXPECT_EQ(timers.overflow_total(0), 3u);
    EXPECT_EQ(counter(0), 0xFF50);
    EXPECT_EQ(interrupts.requested(), 0u);  // no interrupt bit

    // One step over many overflows raises the interrupt once.
    int raises = 0;
    interrupts.on_change = [&] { ++raises; };
    // Writes only the control byte, adding the interrupt bit.
    io.write(timer_address(0) + 2, 1, Timers::enable | Timers::interrupt);
    // Calling advance directly passes 0x1000 units, 16 periods, in one step; whole periods leave
    // the counter at 0xFF50.
    timers.advance(0x350 + 0x1000);
    EXPECT_EQ(timers.overflow_total(0), 3u + 16u);
    EXPECT_EQ(counter(0), 0xFF50);
    EXPECT_EQ(raises, 1);
    EXPECT_EQ(interrupts.requested(), irq::timer(0));
}

TEST_F(TimersTest, CascadingTimersCountTheOverflowsBeforeThem) {
    start(1, 0, Timers::cascade);
    timeline.advance_to(100000);
    EXPECT_EQ(counter(1), 0) << "behind a disabled timer 0";

    start(0, 0xFFF0, 0);  // overflows every 16 units
    timeline.advance_to(100000 + 16 * 40);
    // Reload 0xFFF0 overflows every 16 units, so 640 units give 40.
    EXPECT_EQ(counter(1), 40);

    // Timer 1 now overflows with every overflow of timer 0, and timer 2 with every second one.
    io.write(timer_address(1) + 2, 2, 0);
    start(1, 0xFFFF, Timers::cascade);
    start(2, 0xFFFE, Timers::cascade | Timers::interrupt);
    // Five timer 0 overflows give five of timer 1 and two of timer 2, whose reload 0xFFFE leaves
    // it at 0xFFFF after the odd one.
    timeline.advance_to(100000 + 16 * 40 + 16 * 5);
    EXPECT_EQ(timers.overflow_total(2), 2u);
    EXPECT_EQ(counter(2), 0xFFFF);
    EXPECT_EQ(interrupts.requested(), irq::timer(2));
}

TEST_F(TimersTest, NextEventOnlyForOverflowsThatMatter) {
    start(0, 0, 0);
    EXPECT_EQ(timers.next_event(), Timeline::no_event) << "no interrupt, nothing cascades";
    start(1, 0, Timers::cascade | Timers::interrupt);
    EXPECT_EQ(timers.next_event(), 0x10000u) << "timer 0 feeds a cascading timer";
    start(3, 0xFFF0, 0);
    EXPECT_EQ(timers.next_event(), 0x10000u) << "timer 3 only counts with its interrupt";
    io.write(timer_address(3) + 2, 1, Timers::enable | Timers::interrupt);
    EXPECT_EQ(timers.next_event(), 16u);

    timeline.advance_to(10);
    EXPECT_EQ(timers.next_event(), 16u);
    // Reload 0xFFF0 at prescaler 1 from time 10 overflows at 10 + 16 × 64 = 1,034; disabling timer
    // 3 drops its event at 16.
    start(2, 0xFFF0, 1 | Timers::interrupt);  // 16 ticks of 64 units
    io.write(timer_address(3) + 2, 2, 0);
    EXPECT_EQ(timers.next_event(), 10u + 16 * 64);
    // Midway, the counter and the remainder both count toward the overflow.
    timeline.advance_to(100);
    // 90 units is one tick of 64 with 26 left, so 0xFFF1, and the overflow stays at 1,034.
    EXPECT_EQ(counter(2), 0xFFF1);
    EXPECT_EQ(timers.next_event(), 10u + 16 * 64);
}

TEST_F(TimersTest, RegisterWritesTouchOnlyTheirHalfAndReportTheScheduleChange) {
    int schedule_changes = 0;
    timeline.on_schedule_change = [&] { ++schedule_changes; };
    start(0, 0x1000, 0);
    timeline.advance_to(0x10);
    io.write(timer_address(0), 2, 0x2000);  // new reload, running counter untouched
    EXPECT_EQ(timers.reload(0), 0x2000);
    EXPECT_EQ(counter(0), 0x1010);
    io.write(timer_address(0) + 2, 2, 0xFFFF);
    EXPECT_EQ(timers.control(0), Timers::writable_control) << "bits 3-5 are not writable";
    EXPECT_EQ(counter(0), 0x1010) << "still enabled: no reload";
    // The start, the reload write and the control write.
    EXPECT_EQ(schedule_changes, 3);

    // Enabling after a disable loads the reload 0x2000, not the old count.
    io.write(timer_address(0) + 2, 2, 0);
    timeline.advance_to(0x100);
    io.write(timer_address(0) + 2, 2, Timers::enable);
    EXPECT_EQ(counter(0), 0x2000) << "enabling again loads the reload";
}

TEST_F(TimersTest, AccessesBringConsoleTimeUpToDateFirst) {
    // What the console does: catching up advances the timeline to the processor's count.
    std::uint64_t processor = 0;
    timeline.on_catch_up = [&] { timeline.advance_to(processor); };
    start(0, 0, 0);
    processor = 500;
    // Catch-up runs before the read, so 500 units have counted.
    EXPECT_EQ(io.read(timer_address(0), 4), control(Timers::enable) | 500u);
    processor = 700;
    io.write(timer_address(0) + 2, 2, Timers::enable | 1);  // prescaler change counts from 700
    processor = 700 + 64 * 3;
    // 700 counted before the prescaler change, then 3 ticks of 64.
    EXPECT_EQ(counter(0), 703);
}

TEST_F(TimersTest, ChangingTheRateOfARunningTimerCountsTheTimeBeforeAtTheOldRate) {
    // Timer 0 overflows every 16 units throughout; timer 1 starts at 0 from reload 0 and has
    // its control rewritten while it runs.
    struct Write {
        std::uint64_t time;
        std::uint8_t control;
    };
    // Second case: 360 units at 64 are 5 ticks with 40 left, then 732 units at 256 give 2. Fourth:
    // 1 tick by 100, 4 timer 0 overflows from 112 to 160, then 158 units at 64 give 2.
    struct Case {
        const char* what;
        std::vector<Write> writes;
        std::uint64_t end;
        std::uint16_t counter;
    } cases[] = {
        {"1024 to 1: the 520 units toward a tick are not ticks of 1", {{0, 3}, {520, 0}}, 620, 100},
        {"64 to 256 midway through a tick", {{0, 1}, {360, 2}}, 1092, 5 + 2},
        {"256 to 1 on a tick", {{0, 2}, {512, 0}}, 515, 2 + 3},
        {"cascade on, then off again",
         {{0, 1}, {100, 1 | Timers::cascade}, {160, 1}},
         318,
         1 + 4 + 2},
        {"a prescaler change while cascading changes nothing",
         {{0, Timers::cascade}, {40, 3 | Timers::cascade}},
         100,
         6},
    };
    for (const Case& c : cases) {
        FreshTimers fresh;
        auto& [timeline, interrupts, timers, io] = fresh;
        io.write(timer_address(0), 4, control(Timers::enable) | 0xFFF0);
        for (const Write& write : c.writes) {
            timeline.advance_to(write.time);
            // Enable stays set, so the counter is not reloaded.
            io.write(timer_address(1) + 2, 1, Timers::enable | write.control);
        }
        timeline.advance_to(c.end);
        EXPECT_EQ(io.read(timer_address(1), 2), c.counter) << c.what;
        // No overflow is left due at or before now.
        EXPECT_GT(timeline.next_event(), timeline.now()) << c.what;
    }
}

TEST_F(TimersTest, LoweringThePrescalerOfARunningTimerKeepsItsOverflowsAhead) {
    start(0, 0xFFFF, 3 | Timers::interrupt);
    timeline.advance_to(520);
    // Switching from 1,024 to 1 at 520, before any tick, makes the next overflow 521 and one per
    // unit after: 10 by 530, none late.
    io.write(timer_address(0) + 2, 1, Timers::enable | Timers::interrupt);
    EXPECT_EQ(timers.next_event(), 521u);
    timeline.advance_to(530);
    EXPECT_EQ(timers.overflow_total(0), 10u);
    EXPECT_EQ(counter(0), 0xFFFF);
    EXPECT_EQ(timeline.late_events(), 0u);
}

}  // namespace
}  // namespace orvane::nds
