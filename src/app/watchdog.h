#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace orvane::app {

// Notices a game stuck inside one frame: a thread that wakes once a second and logs when the
// game has not finished a frame for the threshold, and again when it goes on. It only logs.
class Watchdog {
public:
    explicit Watchdog(const std::uint32_t* last_entered, std::uint64_t threshold_seconds = 10);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // The game's code starts a frame now; time between frames never counts.
    void frame_started();
    void between_frames();

private:
    void watch();

    const std::uint32_t* last_entered_;
    std::uint64_t threshold_ns_;
    std::atomic<std::uint64_t> frame_start_{0};
    std::atomic<bool> warned_{false};
    std::atomic<std::uint64_t> warned_at_{0};
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// A monotonic clock reading in nanoseconds, never 0.
std::uint64_t monotonic_ns();

}  // namespace orvane::app
