/*
 * Watches the game's frames from a thread of its own. The game's thread stamps the start of each
 * frame and clears the stamp between frames. The watch thread wakes about once a second and warns
 * once when the stamp is older than the threshold. between_frames logs how long that stuck frame
 * took. Only atomics pass between the threads; the mutex guards stopping_.
 */
#include "app/watchdog.h"

#include <atomic>
#include <chrono>

#include "app/log.h"

namespace orvane::app {

std::uint64_t monotonic_ns() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The added 1 keeps 0 free to mean that no frame is running.
    return static_cast<std::uint64_t>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) +
           1;
}

Watchdog::Watchdog(const std::uint32_t* last_entered, std::uint64_t threshold_seconds)
    : last_entered_(last_entered), threshold_ns_(threshold_seconds * 1'000'000'000ull) {
    thread_ = std::thread([this] { watch(); });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Set under the lock so the watch thread cannot miss it between its check and its wait.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Watchdog::frame_started() {
    frame_start_.store(monotonic_ns());
}

void Watchdog::between_frames() {
    std::uint64_t started = frame_start_.exchange(0);
    if (warned_.exchange(false) && started != 0) {
        double seconds = static_cast<double>(monotonic_ns() - started) / 1e9;
        log_printf(LogLevel::kWarning, "game", "the game went on after %.0f s without a frame",
                   seconds);
    }
}

void Watchdog::watch() {
    std::unique_lock<std::mutex> guard(lock_);
    while (!stopping_) {
        wake_.wait_for(guard, std::chrono::seconds(1));
        if (stopping_) break;
        std::uint64_t started = frame_start_.load();
        // No frame running, or this frame already warned about: nothing to do.
        if (started == 0 || warned_.load()) continue;
        std::uint64_t now = monotonic_ns();
        if (now - started < threshold_ns_) continue;
        warned_.store(true);
        log_printf(LogLevel::kWarning, "game",
                   "the game has not finished a frame for %lld s: it may be stuck; its code was "
                   "last entered at 0x%08X",
                   static_cast<long long>((now - started) / 1'000'000'000ull),
                   last_entered_
                       ? std::atomic_ref<std::uint32_t>(*const_cast<std::uint32_t*>(last_entered_))
                             .load(std::memory_order_relaxed)
                       : 0u);
    }
}

}  // namespace orvane::app
