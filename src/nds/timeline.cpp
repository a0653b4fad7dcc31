/*
 * Steps console time from one earliest source event to the next, advancing every source at each
 * stop, then to the target; an event already at or before now counts as late and is taken one unit
 * later.
 */
#include "nds/timeline.h"

#include <algorithm>

namespace orvane::nds {

std::uint64_t Timeline::earliest_event() const {
    std::uint64_t earliest = no_event;
    for (const Source* source : sources_) earliest = std::min(earliest, source->next_event());
    return earliest;
}

std::uint64_t Timeline::next_event() const {
    return std::max(earliest_event(), now_ + 1);
}

void Timeline::advance_sources() {
    // By index: a source's hooks may add sources while it advances.
    for (std::size_t i = 0; i < sources_.size(); ++i) sources_[i]->advance(now_);
}

void Timeline::advance_to(std::uint64_t target) {
    for (;;) {
        std::uint64_t event = earliest_event();
        const bool late = event <= now_;
        if (late) event = now_ + 1;
        if (target < event) break;
        if (late) ++late_events_;
        now_ = event;
        advance_sources();
    }
    // An event exactly at the target has already advanced the sources there.
    if (now_ >= target) return;
    now_ = target;
    advance_sources();
}

}  // namespace orvane::nds
