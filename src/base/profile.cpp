/*
 * Holds the zone accounting's shared state and clocks: the column names, each thread's
 * ProfileState, the process-wide switch and the tick rate. Ticks come from the time-stamp counter
 * on x86 builds and from a steady clock in nanoseconds otherwise, so ticks_per_us converts either
 * to time. begin_frame_profile stamps the clock before it clears a frame's totals.
 */
#include "base/profile.h"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <x86intrin.h>
#endif
#define ORVANE_HAS_TSC 1
#endif

namespace orvane {

// The order must match the Zone values, since names are looked up by zone index.
const std::array<const char*, kZoneCount> kZoneColumns = {
    "arm9_us",        "interpreter_us", "arm7_us",           "dma_us",         "other_hw_us",
    "geometry_us",    "build_scene_us", "processor_3d_us",   "2d_main_us",     "2d_sub_us",
    "capture_cpu_us", "host_us",        "upload_us",         "scene_pass_us",  "raster_1x_us",
    "2d_gpu_us",      "compose_top_us", "compose_bottom_us", "capture_gpu_us", "filter_us",
    "vsync_wait_us",  "present_us",     "present_gpu_us",    "pace_wait_us",
};

constinit thread_local ProfileState profile_state;

namespace profile_detail {
bool accounting = false;
}

namespace {
// Zero means not measured yet; the first call to ticks_per_us fills it.
double process_ticks_per_us = 0;
}

void switch_accounting_on() {
    profile_detail::accounting = true;
}

std::uint64_t read_ticks() {
#ifdef ORVANE_HAS_TSC
    return __rdtsc();
#else
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
#endif
}

double measure_ticks_per_us() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const std::uint64_t first = read_ticks();
    Clock::time_point now;
    do {
        now = Clock::now();
    } while (now - start < std::chrono::nanoseconds(50'000'000));
    const std::uint64_t last = read_ticks();
    const double elapsed_ns = static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count());
    // Ticks over elapsed microseconds; on the nanosecond fallback this comes out near 1000. A
    // counter that did not move gives 0, and 1.0 is returned instead.
    const double result = static_cast<double>(last - first) / (elapsed_ns / 1000.0);
    return result > 0 ? result : 1.0;
}

double ticks_per_us() {
    if (process_ticks_per_us <= 0) process_ticks_per_us = measure_ticks_per_us();
    return process_ticks_per_us;
}

void clear_frame_profile() {
    ProfileState& state = profile_state;
    state.zone_ticks = {};
    state.switches = 0;
    state.counters = {};
    state.capture_made = false;
    state.raster_ran = false;
}

void begin_frame_profile(int zone) {
    ProfileState& state = profile_state;
    state.current_zone = zone;
    // The stamp is taken here so that the first switch_zone charges from the frame's start;
    // clear_frame_profile leaves current_zone and last_stamp alone.
    state.last_stamp = read_ticks();
    clear_frame_profile();
}

}  // namespace orvane
