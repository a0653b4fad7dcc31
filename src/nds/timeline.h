#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace orvane::nds {

// Console time, counted in ARM9 bus cycles (33,513,982 a second). The processor does not run on
// the timeline: the console brings it up to the processor's count at scheduled events and
// whenever a unit needs the time to be current.
class Timeline {
public:
    static constexpr std::uint64_t no_event = std::numeric_limits<std::uint64_t>::max();

    // Anything with events in console time.
    class Source {
    public:
        virtual ~Source() = default;
        // Console time of the next event, or no_event.
        virtual std::uint64_t next_event() const = 0;
        // Brings the source up to the time, handling every event due at or before it.
        virtual void advance(std::uint64_t time) = 0;
    };

    // Installed by the console: bring console time up to the processor, and recompute the
    // processor's deadline after a unit's next event moved.
    std::function<void()> on_catch_up;
    std::function<void()> on_schedule_change;

    std::uint64_t now() const { return now_; }

    // Sources advance in the order they were added.
    void add_source(Source& source) { sources_.push_back(&source); }

    // Runs every event up to the target, in time order, then brings all sources to the target.
    // A target before now changes nothing.
    void advance_to(std::uint64_t target);

    // The earliest next event of all sources, no_event when there is none. Every source has
    // been brought to now, so an event a source still puts at or before now is late: it is
    // taken as due one unit after now, and time always moves.
    std::uint64_t next_event() const;

    // Times a late event made time move (see next_event).
    std::uint64_t late_events() const { return late_events_; }

    // What units call before acting on the time and after changing their schedule.
    void catch_up() const {
        if (on_catch_up) on_catch_up();
    }
    void schedule_changed() const {
        if (on_schedule_change) on_schedule_change();
    }

private:
    std::uint64_t earliest_event() const;
    void advance_sources();

    std::uint64_t now_ = 0;
    std::vector<Source*> sources_;
    std::uint64_t late_events_ = 0;
};

}  // namespace orvane::nds
