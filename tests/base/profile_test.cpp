/*
 * Checks the profiler's zone accounting through the shared global profile_state. ZoneScope
 * switches the current zone, and the zones' ticks together cover the time from the first stamp to
 * the last. begin_frame_profile clears one frame's counts. The tests share this global state, so
 * the first test depends on accounting still being off.
 */
#include "base/profile.h"

#include <gtest/gtest.h>

#include <numeric>

namespace orvane {
namespace {

void busy_for_ticks(std::uint64_t ticks) {
    const std::uint64_t start = read_ticks();
    // Spins on the tick counter, so the time charged is real elapsed ticks rather than a sleep.
    while (read_ticks() - start < ticks) {
    }
}

std::uint64_t frame_ticks() {
    // Sums every zone's ticks for the current frame.
    const auto& ticks = profile_state.zone_ticks;
    return std::accumulate(ticks.begin(), ticks.end(), std::uint64_t{0});
}

// Accounting is a process-wide switch that is never cleared, so one test sees it off and on.
TEST(Profile, ScopesChargeNothingUntilAccountingIsOnThenEveryMomentToOneZone) {
    // Before switch_accounting_on, a scope changes neither the zone, the switch count nor any
    // ticks.
    ASSERT_FALSE(accounting_on());
    {
        ZoneScope scope(kZoneDma);
        EXPECT_EQ(profile_state.current_zone, kZoneArm9);
        EXPECT_EQ(profile_state.switches, 0u);
    }
    EXPECT_EQ(frame_ticks(), 0u);

    switch_accounting_on();
    ASSERT_GT(ticks_per_us(), 0);
    begin_frame_profile(kZoneArm9);
    const std::uint64_t began = profile_state.last_stamp;
    busy_for_ticks(1000);
    {
        ZoneScope outer(kZoneOtherHardware);
        busy_for_ticks(1000);
        {
            ZoneScope inner(kZoneDma);
            busy_for_ticks(1000);
            // Already current: no switch, no time moved.
            ZoneScope same(kZoneDma);
            // Entering outer and inner counted one switch each. Leaving them adds two more, which
            // makes 4 below.
            EXPECT_EQ(profile_state.switches, 2u);
        }
        EXPECT_EQ(profile_state.current_zone, kZoneOtherHardware);
    }
    EXPECT_EQ(profile_state.current_zone, kZoneArm9);
    EXPECT_EQ(profile_state.switches, 4u);
    for (int zone : {kZoneArm9, kZoneOtherHardware, kZoneDma})
        EXPECT_GE(profile_state.zone_ticks[zone], 1000u) << kZoneColumns[zone];
    // The zones' ticks are exactly the time between the first stamp and the last.
    EXPECT_EQ(frame_ticks(), profile_state.last_stamp - began);
}

TEST(Profile, BeginningAFrameClearsItsCountsButKeepsThe3dFeatures) {
    profile_state.zone_ticks[kZoneHost] = 5;
    profile_state.switches = 7;
    profile_state.counters.polygons = 9;
    profile_state.capture_made = true;
    profile_state.raster_ran = true;
    profile_state.fog = true;
    // This clears ticks, switches, counters and the capture and raster flags, but leaves fog as it
    // was set.
    begin_frame_profile(kZoneHost);
    EXPECT_EQ(profile_state.current_zone, kZoneHost);
    EXPECT_NE(profile_state.last_stamp, 0u);
    EXPECT_EQ(frame_ticks(), 0u);
    EXPECT_EQ(profile_state.switches, 0u);
    EXPECT_EQ(profile_state.counters.polygons, 0u);
    EXPECT_FALSE(profile_state.capture_made);
    EXPECT_FALSE(profile_state.raster_ran);
    EXPECT_TRUE(profile_state.fog);
}

}  // namespace
}  // namespace orvane
