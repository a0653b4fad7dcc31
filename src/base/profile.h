#pragma once

#include <array>
#include <cstdint>

// Time accounting: every moment of a thread's time is charged to exactly one of 24 zones,
// clocked by the processor's time-stamp counter. Nothing here changes what the console
// computes; with accounting off a ZoneScope is one branch.
namespace orvane {

enum Zone : int {
    kZoneArm9 = 0,
    kZoneInterpreter = 1,
    kZoneArm7 = 2,
    kZoneDma = 3,
    kZoneOtherHardware = 4,
    kZoneGeometry = 5,
    kZoneBuildScene = 6,
    kZoneProcessor3d = 7,
    kZone2dMain = 8,
    kZone2dSub = 9,
    kZoneCaptureCpu = 10,
    kZoneHost = 11,
    kZoneUpload = 12,
    kZoneScenePass = 13,
    kZoneRaster1x = 14,
    kZone2dGpu = 15,
    kZoneComposeTop = 16,
    kZoneComposeBottom = 17,
    kZoneCaptureGpu = 18,
    kZoneFilter = 19,
    kZoneVsyncWait = 20,
    kZonePresent = 21,
    kZonePresentGpu = 22,
    kZonePaceWait = 23,
};
inline constexpr int kZoneCount = 24;

// The zones' frame-log column names, by index.
extern const std::array<const char*, kZoneCount> kZoneColumns;

// The counted work of one frame, in the frame row's order.
struct ProfileCounters {
    std::uint64_t polygons = 0;
    std::uint64_t vertices = 0;
    std::uint64_t gpu_vertices = 0;
    std::uint64_t scene_draws = 0;
    std::uint64_t scene_textures = 0;
    std::uint64_t textures_decoded = 0;
    std::uint64_t decoded_bytes = 0;
    std::uint64_t textures_uploaded = 0;
    std::uint64_t texture_bytes = 0;
    std::uint64_t screen_bytes = 0;
    std::uint64_t video_bytes = 0;
    std::uint64_t vertex_bytes = 0;
    std::uint64_t bank_bytes = 0;
    std::uint64_t raster_bytes = 0;
    std::uint64_t gpu_captures = 0;
    std::uint64_t pictures = 0;
    // Feeds only the performance report's events.
    std::uint64_t pipelines_created = 0;
};

struct ProfileState {
    int current_zone = 0;
    std::uint64_t last_stamp = 0;  // 0: none yet
    std::array<std::uint64_t, kZoneCount> zone_ticks{};
    std::uint64_t switches = 0;
    ProfileCounters counters;
    // Frame flags.
    bool capture_made = false;
    bool raster_ran = false;
    // The 3D frame's features, kept until the 3D state changes them.
    bool edge_marking = false;
    bool anti_aliasing = false;
    bool fog = false;
    // The graphics hardware's passes are waited for.
    bool sync_mode = false;
};

// This thread's state. Workers have their own; only the game's thread's reaches the frame row.
extern constinit thread_local ProfileState profile_state;

namespace profile_detail {
extern bool accounting;
}

// Set once, never cleared for the rest of the process.
inline bool accounting_on() {
    return profile_detail::accounting;
}
void switch_accounting_on();

// The time-stamp counter (a steady nanosecond clock where the processor has none).
std::uint64_t read_ticks();

// Ticks a microsecond, measured over 50 ms of busy waiting; at least a measured value above 0.
double measure_ticks_per_us();
// The process-wide value, measured the first time it is asked for.
double ticks_per_us();

// Charges the time since the last switch to the current zone and makes `zone` current.
inline int switch_zone(int zone) {
    ProfileState& state = profile_state;
    const std::uint64_t now = read_ticks();
    if (state.last_stamp != 0) state.zone_ticks[state.current_zone] += now - state.last_stamp;
    state.last_stamp = now;
    ++state.switches;
    const int previous = state.current_zone;
    state.current_zone = zone;
    return previous;
}

// Makes the zone current and starts a fresh frame: ticks, switches, counters and frame flags
// cleared (the 3D feature flags stay).
void begin_frame_profile(int zone);

// Clears what one frame row takes: ticks, switches, counters and frame flags.
void clear_frame_profile();

// Charges the enclosing block to a zone and gives the time back to the zone before it.
class ZoneScope {
public:
    explicit ZoneScope(int zone) {
        if (profile_detail::accounting) [[unlikely]]
            enter(zone);
    }
    ~ZoneScope() {
        if (previous_ >= 0) [[unlikely]]
            switch_zone(previous_);
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    void enter(int zone) {
        if (profile_state.current_zone != zone) previous_ = switch_zone(zone);
    }
    int previous_ = -1;
};

}  // namespace orvane
