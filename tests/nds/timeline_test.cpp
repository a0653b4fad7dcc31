/*
 * Tests the timeline that merges event times from registered sources and advances every source to
 * each event in time order, then to the requested time. ScriptedSource logs each time it is given
 * and drops events it has passed; StuckSource never moves its event, which drives the late-event
 * counting. The last test uses real video timing and timers to fix the order of events due at the
 * same time.
 */
#include "nds/timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nds/arm9_io.h"
#include "nds/interrupts.h"
#include "nds/timers.h"
#include "nds/video_timing.h"

namespace orvane::nds {
namespace {

// A source with a fixed list of event times that records every advance it is given.
class ScriptedSource final : public Timeline::Source {
public:
    // log is held by reference, so the vector must outlive the source.
    ScriptedSource(std::vector<std::uint64_t> events, std::vector<std::uint64_t>& log)
        : events_(std::move(events)), log_(log) {}

    std::uint64_t next_event() const override {
        return next_ < events_.size() ? events_[next_] : Timeline::no_event;
    }
    // An event exactly at time is consumed, so reaching an event time clears it.
    void advance(std::uint64_t time) override {
        log_.push_back(time);
        while (next_ < events_.size() && events_[next_] <= time) ++next_;
    }

private:
    std::vector<std::uint64_t> events_;
    std::size_t next_ = 0;
    std::vector<std::uint64_t>& log_;
};

TEST(Timeline, RunsEveryEventInOrderThenReachesTheTarget) {
    Timeline timeline;
    EXPECT_EQ(timeline.next_event(), Timeline::no_event);

    std::vector<std::uint64_t> first, second;
    ScriptedSource a({10, 30}, first), b({20}, second);
    timeline.add_source(a);
    timeline.add_source(b);
    EXPECT_EQ(timeline.next_event(), 10u);

    // Events 10, 20 and 30 with target 25: both sources go to 10, 20, then 25, and 30 stays
    // pending.
    timeline.advance_to(25);
    EXPECT_EQ(timeline.now(), 25u);
    // Every source is brought to each event time, then to the target.
    EXPECT_EQ(first, (std::vector<std::uint64_t>{10, 20, 25}));
    EXPECT_EQ(second, first);
    EXPECT_EQ(timeline.next_event(), 30u);

    // Reaching an event exactly runs it and needs no final step.
    timeline.advance_to(30);
    EXPECT_EQ(first.back(), 30u);
    EXPECT_EQ(first.size(), 4u);
    EXPECT_EQ(timeline.next_event(), Timeline::no_event);
}

TEST(Timeline, AdvancingToThePastChangesNothing) {
    Timeline timeline;
    std::vector<std::uint64_t> log;
    ScriptedSource source({100}, log);
    timeline.add_source(source);
    timeline.advance_to(50);
    log.clear();

    // Targets at or before now call no source and leave now unchanged.
    timeline.advance_to(40);
    timeline.advance_to(50);
    EXPECT_EQ(timeline.now(), 50u);
    EXPECT_TRUE(log.empty());
}

// A faulty source: its event stays where it was whatever time it is brought to.
class StuckSource final : public Timeline::Source {
public:
    explicit StuckSource(std::uint64_t event) : event_(event) {}
    std::uint64_t next_event() const override { return event_; }
    void advance(std::uint64_t time) override { advanced_to = time; }
    std::uint64_t advanced_to = 0;

private:
    std::uint64_t event_;
};

TEST(Timeline, AnEventAtOrBeforeNowIsLateAndTimeStillMoves) {
    Timeline timeline;
    std::vector<std::uint64_t> log;
    ScriptedSource on_time({40}, log);
    StuckSource stuck(10);
    timeline.add_source(on_time);
    timeline.add_source(stuck);

    timeline.advance_to(10);
    EXPECT_EQ(timeline.late_events(), 0u) << "an event at its time is not late";
    EXPECT_EQ(timeline.next_event(), 11u) << "late events are due one unit after now";
    // The stuck event stays due at now + 1, so each unit from 11 to 50 runs it late: 40 late
    // events, while time still reaches 50.
    timeline.advance_to(50);
    EXPECT_EQ(timeline.now(), 50u);
    EXPECT_EQ(stuck.advanced_to, 50u);
    EXPECT_EQ(timeline.late_events(), 40u);
    EXPECT_NE(std::find(log.begin(), log.end(), 40u), log.end()) << "on time as well";

    // Advancing to now runs nothing, late or not.
    timeline.advance_to(50);
    EXPECT_EQ(timeline.late_events(), 40u);
}

TEST(Timeline, SourcesWithEventsAtTheSameTimeAdvanceInOnePassVideoTimingFirst) {
    Timeline timeline;
    Interrupts interrupts;
    VideoTiming video(timeline, interrupts);
    Timers timers(timeline, interrupts);
    Arm9Io io;
    timers.attach(io);

    // Timer 0 overflows at 2,130, exactly when line 1 begins.
    std::vector<std::string> order;
    video.on_line_start = [&](unsigned line) { order.push_back("line " + std::to_string(line)); };
    interrupts.on_change = [&] { order.push_back("timer"); };
    // Reload 0x10000 - 2130 makes timer 0 overflow after 2,130 units.
    io.write(Timers::base_address, 4, 0x00C00000u | (0x10000u - 2130));
    ASSERT_EQ(timeline.next_event(), 2130u);

    timeline.advance_to(2130);
    // At the same time, the line start runs before the timer's interrupt change.
    EXPECT_EQ(order, (std::vector<std::string>{"line 1", "timer"}));
    EXPECT_EQ(interrupts.requested(), irq::timer(0));
}

}  // namespace
}  // namespace orvane::nds
