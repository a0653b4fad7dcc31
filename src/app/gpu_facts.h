#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvane::app {

// What is known about the graphics device, gathered at every game start.
struct GpuFacts {
    std::string backend;  // the SDL GPU device's driver name, empty without a device
    std::string platform;
    std::string name;
    std::string sdl_driver_name;
    std::string sdl_driver_version;
    std::string sdl_driver_info;
    // From the Vulkan query; 0 or empty when it was not made or failed.
    std::uint32_t vendor_id = 0;
    std::uint32_t device_id = 0;
    std::string device_type;
    std::uint32_t driver_version = 0;
    std::uint32_t api_version = 0;
    std::uint32_t driver_id = 0;
    std::string driver_name;
    std::string driver_info;
    std::uint64_t video_memory = 0;
};

// "nvidia", "intel-windows" or "vulkan": how the driver numbers its versions.
std::string driver_version_scheme(const GpuFacts& facts);
// The driver version by its scheme; empty when the driver version is 0.
std::string driver_version_text(const GpuFacts& facts);
// The first four parts of the driver version, each capped at 0xFFFF, the first on top.
std::uint64_t packed_driver_version(const GpuFacts& facts);
std::string api_version_text(std::uint32_t version);
std::string vendor_name(std::uint32_t vendor_id);
// The driver version for the frame log's header: name, version and information as known.
std::string frame_log_driver_text(const GpuFacts& facts);
// The line logged at every game start with a graphics device.
std::string graphics_card_line(const GpuFacts& facts);

// Fills the Vulkan facts through SDL's Vulkan loader; leaves them empty when it fails.
void query_vulkan(GpuFacts& facts);

enum GpuWorkaround : std::uint32_t {
    kWorkaround2dByProcessor = 1,
    kWorkaround3dByProcessor = 2,
    kWorkaroundVsyncOn = 4,
};

// A known graphics-driver issue and its workaround.
struct KnownGpuIssue {
    std::uint32_t vendor_id = 0;     // 0: any
    std::uint32_t device_first = 0;  // both 0: any
    std::uint32_t device_last = 0;
    std::string name_pattern;         // empty: any; part of the name or driver information
    std::string driver_name;          // empty: any
    std::uint64_t version_first = 0;  // packed; 0: no bound
    std::uint64_t version_last = 0;
    std::string text;
    std::uint32_t workarounds = 0;
};

// The table of known issues (empty in this version).
std::span<const KnownGpuIssue> known_gpu_issues();
bool issue_matches(const KnownGpuIssue& issue, const GpuFacts& facts);
std::vector<const KnownGpuIssue*> matching_issues(std::span<const KnownGpuIssue> table,
                                                  const GpuFacts& facts);
// The workaround flags' names joined by ", ".
std::string workaround_text(std::uint32_t workarounds);

}  // namespace orvane::app
