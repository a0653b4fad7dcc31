/*
 * Pacer adds real time to owed_ in advance(), pays one frame of it per pace(), and tells the loop
 * whether to present and how long to sleep.
 */
#include "app/pacer.h"

#include <algorithm>

namespace orvane::app {

void Pacer::advance(std::uint64_t now_ns) {
    if (!started_) {
        started_ = true;
        last_ = now_ns;
        return;
    }
    // A clock that stands still or goes back adds nothing.
    if (now_ns > last_) {
        // A second at most: a suspended program must not come back running fast.
        owed_ += std::min<std::uint64_t>(now_ns - last_, 1'000'000'000ull) * kCyclesPerSecond;
        last_ = now_ns;
        // Owing more than four frames counts as a drop, and only one frame stays owed.
        if (owed_ > kMostFramesOwed * kFrame) {
            ++drops_;
            owed_ = kFrame;
        }
    }
}

bool Pacer::pace(std::uint64_t now_ns) {
    owed_ = owed_ < kFrame ? 0 : owed_ - kFrame;
    bool more_owed = owed_ >= kFrame;
    advance(now_ns);
    if (drops_ != drops_seen_) {
        drops_seen_ = drops_;
        calm_frames_ = 0;
    } else if (calm_frames_ < kCalmFrames) {
        ++calm_frames_;
    }
    // Presenting is skipped only while a frame is still owed, after 60 frames without a new drop,
    // and at most four times in a row.
    if (more_owed && calm_frames_ == kCalmFrames && skipped_ < kMostSkipsInARow) {
        ++skipped_;
        return false;
    }
    skipped_ = 0;
    return true;
}

std::uint64_t Pacer::wait_time() const {
    if (owed_ >= kFrame) return 0;
    // Rounds up to whole nanoseconds; with nothing owed this is about 16.7 ms.
    return (kFrame - owed_ + kCyclesPerSecond - 1) / kCyclesPerSecond;
}

void Pacer::restart(std::uint64_t now_ns) {
    owed_ = 0;
    started_ = true;
    last_ = now_ns;
}

}  // namespace orvane::app
