/*
 * Gathers facts about the graphics card and turns them into report text and known-issue matches.
 * query_vulkan fills a GpuFacts from a short-lived Vulkan instance of its own.
 * driver_version_scheme picks how the raw driver version's bits split into parts, and both the
 * dotted text and the packed number used for range checks are built from those same parts.
 * issue_matches compares the facts against one KnownGpuIssue entry, and matching_issues applies it
 * across a table.
 */
#include "app/gpu_facts.h"

#include <SDL.h>
#include <SDL_vulkan.h>

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cctype>

#include "base/text.h"

namespace orvane::app {

// A driver id of 0 means none was reported, so the vendor id and platform decide instead; any
// other driver id falls to the generic layout.
std::string driver_version_scheme(const GpuFacts& facts) {
    if (facts.driver_id == 4 || (facts.driver_id == 0 && facts.vendor_id == 0x10DE))
        return "nvidia";
    if (facts.driver_id == 5 ||
        (facts.driver_id == 0 && facts.vendor_id == 0x8086 && facts.platform == "windows"))
        return "intel-windows";
    return "vulkan";
}

namespace {

// Example for the generic layout: v = (23 << 22) | (1 << 12) | 4 gives {23, 1, 4}. For
// "intel-windows", (101 << 14) | 4972 gives {101, 4972}.
std::vector<std::uint32_t> driver_version_parts(const GpuFacts& facts) {
    const std::uint32_t v = facts.driver_version;
    const std::string scheme = driver_version_scheme(facts);
    if (scheme == "nvidia") return {v >> 22, (v >> 14) & 0xFF, (v >> 6) & 0xFF, v & 0x3F};
    if (scheme == "intel-windows") return {v >> 14, v & 0x3FFF};
    return {v >> 22, (v >> 12) & 0x3FF, v & 0xFFF};
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string driver_version_text(const GpuFacts& facts) {
    if (facts.driver_version == 0) return {};
    const bool nvidia = driver_version_scheme(facts) == "nvidia";
    std::string text;
    const std::vector<std::uint32_t> parts = driver_version_parts(facts);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) text += ".";
        text += format(nvidia && i == 1 ? "%02u" : "%u", parts[i]);
    }
    return text;
}

// Packs up to four parts, 16 bits each with the first part highest, so comparing packed numbers
// compares versions part by part. Example: {23, 1, 4} becomes {23, 1, 4, 0}, which packs to
// 0x0017000100040000. Parts above 0xFFFF are clamped and missing parts count as 0.
std::uint64_t packed_driver_version(const GpuFacts& facts) {
    std::vector<std::uint32_t> parts = driver_version_parts(facts);
    parts.resize(4, 0);
    std::uint64_t packed = 0;
    for (std::uint32_t part : parts)
        packed = (packed << 16) | std::min<std::uint32_t>(part, 0xFFFF);
    return packed;
}

// The 0x7F mask drops the top three bits of the major field. Example: (1 << 22) | (3 << 12) | 250
// reads "1.3.250".
std::string api_version_text(std::uint32_t v) {
    return format("%u.%u.%u", (v >> 22) & 0x7F, (v >> 12) & 0x3FF, v & 0xFFF);
}

// An id with no name here is shown in hex, e.g. 0x1AE0 reads "0x1AE0".
std::string vendor_name(std::uint32_t vendor_id) {
    switch (vendor_id) {
        case 0:
            return "unknown";
        case 0x1002:
            return "AMD";
        case 0x106B:
            return "Apple";
        case 0x10DE:
            return "NVIDIA";
        case 0x13B5:
            return "Arm";
        case 0x5143:
            return "Qualcomm";
        case 0x8086:
            return "Intel";
        case 0x10005:
            return "Mesa (software)";
        default:
            return format("0x%04X", vendor_id);
    }
}

// Falls back to "version unknown" only when the name, version and info are all empty.
std::string frame_log_driver_text(const GpuFacts& facts) {
    std::string text = facts.sdl_driver_name;
    if (!facts.sdl_driver_version.empty()) text += " " + facts.sdl_driver_version;
    if (!facts.sdl_driver_info.empty()) text += " (" + facts.sdl_driver_info + ")";
    return text.empty() ? "version unknown" : text;
}

// The Vulkan driver name, version and info are preferred, and SDL's are used where the Vulkan
// query left them empty or zero. The vendor and device ids are shown only when a vendor id is
// known.
std::string graphics_card_line(const GpuFacts& facts) {
    std::string line = "graphics card: " + (facts.name.empty() ? "name unknown" : facts.name);
    if (facts.vendor_id != 0)
        line += format(" (vendor 0x%04x, device 0x%04x)", facts.vendor_id, facts.device_id);
    line += ", " + facts.backend + ", driver " +
            (facts.driver_name.empty() ? facts.sdl_driver_name : facts.driver_name) + " " +
            (facts.driver_version != 0 ? driver_version_text(facts) : facts.sdl_driver_version);
    if (!facts.driver_info.empty())
        line += " (" + facts.driver_info + ")";
    else if (!facts.sdl_driver_info.empty())
        line += " (" + facts.sdl_driver_info + ")";
    return line;
}

// If the library does not load or no instance can be made, facts are left unchanged. On every path
// past loading, the library is unloaded again.
void query_vulkan(GpuFacts& facts) {
    if (SDL_Vulkan_LoadLibrary(nullptr) != 0) return;
    auto get_proc =
        reinterpret_cast<PFN_vkGetInstanceProcAddr>(SDL_Vulkan_GetVkGetInstanceProcAddr());
    auto create_instance =
        get_proc ? reinterpret_cast<PFN_vkCreateInstance>(get_proc(nullptr, "vkCreateInstance"))
                 : nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    if (create_instance) {
        VkApplicationInfo application{};
        application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        application.pApplicationName = "Orvane performance report";
        // The properties2 entry point and driver properties needed below are core from version
        // 1.1.
        application.apiVersion = VK_API_VERSION_1_1;
        VkInstanceCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        info.pApplicationInfo = &application;
        if (create_instance(&info, nullptr, &instance) != VK_SUCCESS) instance = VK_NULL_HANDLE;
    }
    if (instance == VK_NULL_HANDLE) {
        SDL_Vulkan_UnloadLibrary();
        return;
    }
    auto proc = [&](const char* name) { return get_proc(instance, name); };
    auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(proc("vkDestroyInstance"));
    auto enumerate =
        reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(proc("vkEnumeratePhysicalDevices"));
    auto properties2 = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties2>(
        proc("vkGetPhysicalDeviceProperties2"));
    auto memory = reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties>(
        proc("vkGetPhysicalDeviceMemoryProperties"));

    std::uint32_t count = 0;
    std::vector<VkPhysicalDevice> devices;
    // This uses the two-call count-then-fill pattern. If the second call does not return
    // VK_SUCCESS, the count is set to 0, so no device is read.
    if (enumerate && properties2 && memory && enumerate(instance, &count, nullptr) == VK_SUCCESS &&
        count > 0) {
        devices.resize(count);
        if (enumerate(instance, &count, devices.data()) != VK_SUCCESS) count = 0;
        devices.resize(count);
    }
    const bool name_known = !facts.name.empty();
    for (std::size_t i = 0; i < devices.size(); ++i) {
        VkPhysicalDeviceDriverProperties driver{};
        driver.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
        VkPhysicalDeviceProperties2 properties{};
        properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
        properties.pNext = &driver;
        properties2(devices[i], &properties);
        const VkPhysicalDeviceProperties& p = properties.properties;
        // The device SDL uses by name; with no name known the first, with no match the last.
        const bool chosen =
            name_known ? (facts.name == p.deviceName || i + 1 == devices.size()) : i == 0;
        if (!chosen) continue;
        facts.vendor_id = p.vendorID;
        facts.device_id = p.deviceID;
        switch (p.deviceType) {
            case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
                facts.device_type = "integrated";
                break;
            case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
                facts.device_type = "discrete";
                break;
            case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
                facts.device_type = "virtual";
                break;
            case VK_PHYSICAL_DEVICE_TYPE_CPU:
                facts.device_type = "cpu";
                break;
            default:
                facts.device_type = "other";
                break;
        }
        facts.driver_version = p.driverVersion;
        facts.api_version = p.apiVersion;
        facts.driver_id = static_cast<std::uint32_t>(driver.driverID);
        facts.driver_name = driver.driverName;
        facts.driver_info = driver.driverInfo;
        // A name already given by SDL is kept, and only an unknown one is taken from Vulkan.
        if (!name_known) facts.name = p.deviceName;
        VkPhysicalDeviceMemoryProperties heaps{};
        memory(devices[i], &heaps);
        facts.video_memory = 0;
        // The heap count is capped at 16, the size of the memoryHeaps array. Only device-local
        // heaps are summed, so video_memory is 0 if none is flagged.
        for (std::uint32_t h = 0; h < std::min<std::uint32_t>(heaps.memoryHeapCount, 16); ++h) {
            if (heaps.memoryHeaps[h].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
                facts.video_memory += heaps.memoryHeaps[h].size;
        }
        break;
    }
    if (destroy) destroy(instance, nullptr);
    SDL_Vulkan_UnloadLibrary();
}

std::span<const KnownGpuIssue> known_gpu_issues() {
    return {};
}

// A zero or empty field in the issue matches anything. The device range is inclusive and applies
// when either bound is set.
bool issue_matches(const KnownGpuIssue& issue, const GpuFacts& facts) {
    if (issue.vendor_id != 0 && issue.vendor_id != facts.vendor_id) return false;
    if ((issue.device_first != 0 || issue.device_last != 0) &&
        (facts.device_id < issue.device_first || facts.device_id > issue.device_last))
        return false;
    // The pattern is a case-insensitive substring of either the device name or the driver info.
    if (!issue.name_pattern.empty()) {
        const std::string pattern = lower(issue.name_pattern);
        if (lower(facts.name).find(pattern) == std::string::npos &&
            lower(facts.driver_info).find(pattern) == std::string::npos)
            return false;
    }
    if (!issue.driver_name.empty() && issue.driver_name != facts.driver_name) return false;
    // The version bounds are packed values as built by packed_driver_version. Either bound may be
    // 0 for an open end, but a device with an unknown (zero) driver version never matches a ranged
    // issue.
    if (issue.version_first != 0 || issue.version_last != 0) {
        if (facts.driver_version == 0) return false;
        const std::uint64_t version = packed_driver_version(facts);
        if (issue.version_first != 0 && version < issue.version_first) return false;
        if (issue.version_last != 0 && version > issue.version_last) return false;
    }
    return true;
}

std::vector<const KnownGpuIssue*> matching_issues(std::span<const KnownGpuIssue> table,
                                                  const GpuFacts& facts) {
    std::vector<const KnownGpuIssue*> matches;
    // The results point into table, so they stay valid only while the table lives.
    for (const KnownGpuIssue& issue : table)
        if (issue_matches(issue, facts)) matches.push_back(&issue);
    return matches;
}

// Set bits are named in the fixed order of names and joined with ", ". For example, the 2D and
// vsync bits give "2D by the processor, vsync on". Bits not in the list are ignored, and no known
// bit gives empty text.
std::string workaround_text(std::uint32_t workarounds) {
    std::string text;
    const std::pair<std::uint32_t, const char*> names[] = {
        {kWorkaround2dByProcessor, "2D by the processor"},
        {kWorkaround3dByProcessor, "3D by the processor"},
        {kWorkaroundVsyncOn, "vsync on"}};
    for (const auto& [bit, name] : names) {
        if (!(workarounds & bit)) continue;
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

}  // namespace orvane::app
