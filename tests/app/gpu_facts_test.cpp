/*
 * Tests the GPU description helpers: how a packed driver version is split and printed under each
 * vendor's scheme, how vendors are named, how the one-line graphics card summary is built, and how
 * rows of known driver issues match a device. The facts helper fills only vendor, driver id,
 * version and platform, and the platform defaults to windows. The last test queries a real Vulkan
 * device through SDL's loader, and skips itself where none can be loaded.
 */
#include "app/gpu_facts.h"

#include <SDL.h>
#include <SDL_vulkan.h>
#include <gtest/gtest.h>

namespace orvane::app {
namespace {

GpuFacts facts(std::uint32_t vendor, std::uint32_t driver_id, std::uint32_t version,
               const char* platform = "windows") {
    GpuFacts f;
    f.vendor_id = vendor;
    f.driver_id = driver_id;
    f.driver_version = version;
    f.platform = platform;
    return f;
}

TEST(GpuFacts, WritesDriverVersionsByTheirScheme) {
    // Packs 551, 86, 5 and 3 into fields of 10, 8, 8 and 6 bits at shifts 22, 14, 6 and 0; the
    // 64-bit packed form gives each part its own 16-bit field.
    const std::uint32_t nvidia = (551u << 22) | (86u << 14) | (5u << 6) | 3u;
    // The scheme depends on the driver id as well as the vendor. An unknown vendor with driver id
    // 4 gets the first row's scheme. Linux moves the third row's vendor to the plain vulkan scheme
    // unless driver id 5 is set. The second part can print with a leading zero (02), and a zero
    // version prints as empty text.
    const struct {
        GpuFacts facts;
        const char* scheme;
        const char* text;
    } cases[] = {
        {facts(0x10DE, 0, nvidia), "nvidia", "551.86.5.3"},
        {facts(0x1234, 4, (551u << 22) | (2u << 14)), "nvidia", "551.02.0.0"},
        {facts(0x8086, 0, (101u << 14) | 5333u), "intel-windows", "101.5333"},
        {facts(0x8086, 0, (23u << 22) | (2u << 12) | 1u, "linux"), "vulkan", "23.2.1"},
        {facts(0x8086, 5, (101u << 14) | 1u, "linux"), "intel-windows", "101.1"},
        {facts(0x10005, 0, (0u << 22) | (0u << 12) | 1u), "vulkan", "0.0.1"},
        {facts(0x1002, 0, 0), "vulkan", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(driver_version_scheme(c.facts), c.scheme) << c.text;
        EXPECT_EQ(driver_version_text(c.facts), c.text);
    }
    EXPECT_EQ(packed_driver_version(facts(0x10DE, 0, nvidia)),
              (551ull << 48) | (86ull << 32) | (5ull << 16) | 3ull);
    // Major from bit 22, minor from bit 12, patch in the low 12 bits, giving 1.3.255.
    EXPECT_EQ(api_version_text((1u << 22) | (3u << 12) | 255u), "1.3.255");
}

TEST(GpuFacts, NamesVendors) {
    EXPECT_EQ(vendor_name(0), "unknown");
    EXPECT_EQ(vendor_name(0x10DE), "NVIDIA");
    EXPECT_EQ(vendor_name(0x10005), "Mesa (software)");
    EXPECT_EQ(vendor_name(0xABCD), "0xABCD");
}

// With facts known, the line gives the vendor and device ids, the backend, the driver name and
// version, and the driver info in brackets. With nothing known it says name unknown and uses SDL's
// driver name and version.
TEST(GpuFacts, TheGraphicsCardLineSaysWhatIsKnown) {
    GpuFacts f = facts(0x10005, 0, (0u << 22) | (1u << 12) | 2u, "linux");
    f.backend = "vulkan";
    f.name = "llvmpipe";
    f.device_id = 0;
    f.driver_name = "llvmpipe";
    f.driver_info = "Mesa 22.3.6";
    EXPECT_EQ(graphics_card_line(f),
              "graphics card: llvmpipe (vendor 0x10005, device 0x0000), vulkan, driver llvmpipe "
              "0.1.2 (Mesa 22.3.6)");
    GpuFacts unknown;
    unknown.backend = "vulkan";
    unknown.sdl_driver_name = "vulkan";
    unknown.sdl_driver_version = "1.0";
    EXPECT_EQ(graphics_card_line(unknown),
              "graphics card: name unknown, vulkan, driver vulkan 1.0");
    EXPECT_EQ(frame_log_driver_text({}), "version unknown");
}

// The built-in table is expected empty, so rows are built here. A zero or empty field matches
// anything. The name field matches the device name or the driver info as a substring, ignoring
// case; the driver name must match exactly. Version bounds are inclusive, and a zero bound is
// open. Seven rows match, and matching_issues must return all seven.
TEST(KnownGpuIssues, ARowMatchesOnlyWhenEveryConditionItSetsHolds) {
    EXPECT_TRUE(known_gpu_issues().empty());
    GpuFacts f = facts(0x8086, 0, (101u << 14) | 4000u);
    f.device_id = 0x46A6;
    f.name = "Intel(R) Iris(R) Xe Graphics";
    f.driver_name = "Intel Corporation";
    f.driver_info = "101.4000";
    const std::uint64_t v = packed_driver_version(f);
    const struct {
        KnownGpuIssue issue;
        bool matches;
    } rows[] = {
        {{}, true},
        {{0x8086, 0, 0, "", "", 0, 0, "vendor", 1}, true},
        {{0x10DE, 0, 0, "", "", 0, 0, "other vendor", 1}, false},
        {{0, 0x4600, 0x46FF, "", "", 0, 0, "device range", 2}, true},
        {{0, 0x4700, 0x47FF, "", "", 0, 0, "other devices", 2}, false},
        {{0, 0, 0, "iris(r) xe", "", 0, 0, "name, any case", 4}, true},
        {{0, 0, 0, "101.40", "", 0, 0, "driver information", 4}, true},
        {{0, 0, 0, "radeon", "", 0, 0, "other name", 4}, false},
        {{0, 0, 0, "", "Intel Corporation", 0, 0, "driver name", 1}, true},
        {{0, 0, 0, "", "intel corporation", 0, 0, "driver name compared exactly", 1}, false},
        {{0, 0, 0, "", "", v, v, "version range", 1}, true},
        {{0, 0, 0, "", "", v + 1, 0, "newer drivers", 1}, false},
        {{0, 0, 0, "", "", 0, v - 1, "older drivers", 1}, false},
    };
    std::vector<KnownGpuIssue> table;
    for (const auto& row : rows) {
        EXPECT_EQ(issue_matches(row.issue, f), row.matches) << row.issue.text;
        table.push_back(row.issue);
    }
    EXPECT_EQ(matching_issues(table, f).size(), 7u);
    // A version range needs a known driver version.
    GpuFacts no_version = f;
    no_version.driver_version = 0;
    // rows[10] is the exact version range; a driver version of 0 is unknown, so no range row may
    // match it.
    EXPECT_FALSE(issue_matches(rows[10].issue, no_version));
    EXPECT_EQ(workaround_text(7), "2D by the processor, 3D by the processor, vsync on");
}

// Needs a video driver with Vulkan (X11 under Xvfb, with Mesa's software device); elsewhere it
// is skipped.
TEST(GpuFacts, QueriesTheVulkanDeviceThroughSdlsLoader) {
    // Skips rather than fails when no video subsystem or Vulkan loader can be loaded.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
    if (SDL_Vulkan_LoadLibrary(nullptr) != 0) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        GTEST_SKIP() << "no Vulkan: " << SDL_GetError();
    }
    // Loading serves only as a probe; query_vulkan then runs with the library unloaded again.
    SDL_Vulkan_UnloadLibrary();
    GpuFacts unnamed;
    query_vulkan(unnamed);
    EXPECT_FALSE(unnamed.name.empty());
    EXPECT_NE(unnamed.api_version, 0u);
    EXPECT_FALSE(unnamed.device_type.empty());
    // A name that no device has takes the last device; the name known stays.
    GpuFacts named;
    named.name = "no such device";
    query_vulkan(named);
    EXPECT_EQ(named.name, "no such device");
    EXPECT_NE(named.api_version, 0u);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
}  // namespace orvane::app
