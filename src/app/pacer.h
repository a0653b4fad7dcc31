#pragma once

#include <cstdint>

namespace orvane::app {

// Keeps the game at the console's rate against real time. Owed time is kept in units of
// nanoseconds x 33,513,982 so that one console frame (560,190 cycles) is exactly
// 560,190 x 10^9 units.
class Pacer {
public:
    static constexpr std::uint64_t kCyclesPerSecond = 33'513'982;
    static constexpr std::uint64_t kFrame = 560'190ull * 1'000'000'000ull;
    // Time owed beyond this many frames is thrown away rather than run faster to catch up.
    static constexpr std::uint64_t kMostFramesOwed = 4;
    static constexpr std::uint32_t kCalmFrames = 60;
    static constexpr std::uint32_t kMostSkipsInARow = 4;

    // Once a frame: whether to present this frame's picture.
    bool pace(std::uint64_t now_ns);
    // Counts the real time that passed since the last stamp.
    void advance(std::uint64_t now_ns);
    // How long to sleep before the next frame is due, in nanoseconds.
    std::uint64_t wait_time() const;
    // Forgets all owed time and starts counting at now (after a hold or the menu).
    void restart(std::uint64_t now_ns);

    std::uint64_t owed() const { return owed_; }
    std::uint64_t drops() const { return drops_; }
    std::uint64_t skipped() const { return skipped_; }
    bool frame_owed() const { return owed_ >= kFrame; }

private:
    bool started_ = false;
    std::uint64_t last_ = 0;
    std::uint64_t owed_ = 0;
    std::uint64_t drops_ = 0;
    std::uint64_t drops_seen_ = 0;
    std::uint32_t calm_frames_ = 0;
    std::uint64_t skipped_ = 0;
};

}  // namespace orvane::app
