/*
 * Gathers the machine's facts on Windows. The version comes from RtlGetVersion and the processor
 * name from the registry entry for processor 0. GetLogicalProcessorInformation gives the cores and
 * logical processors, and GlobalMemoryStatusEx the total physical memory. A source that fails
 * leaves its field at its default, or plain "Windows" for the version.
 */
#include <windows.h>

#include <cstdio>
#include <vector>

#include "platform/system_facts.h"

namespace orvane::platform {

namespace {

std::string processor_name() {
    // A name that does not fit the buffer makes the call fail, and the result is empty.
    char buffer[256] = {};
    DWORD size = sizeof buffer;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                     "ProcessorNameString", RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return {};
    std::string name(buffer);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    std::size_t first = name.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : name.substr(first);
}

std::string windows_version() {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    // RtlGetVersion reports the real version, whatever compatibility the program declares.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto get_version = ntdll ? reinterpret_cast<RtlGetVersionFn>(
                                   reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                             : nullptr;
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!get_version || get_version(&info) != 0) return "Windows";
    char text[96];
    // Windows 11 still reports major version 10, so build 22000 and above is named 11: "Windows 11
    // (10.0, build 22631)", otherwise "Windows 10 (10.0, build 19045)".
    const char* name = info.dwMajorVersion == 10 && info.dwBuildNumber >= 22000 ? "11" : nullptr;
    if (name) {
        std::snprintf(text, sizeof text, "Windows 11 (%lu.%lu, build %lu)", info.dwMajorVersion,
                      info.dwMinorVersion, info.dwBuildNumber);
    } else {
        std::snprintf(text, sizeof text, "Windows %lu (%lu.%lu, build %lu)", info.dwMajorVersion,
                      info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
    }
    return text;
}

}  // namespace

SystemFacts system_facts() {
    SystemFacts facts;
    facts.os = windows_version();
    facts.cpu = processor_name();
    DWORD length = 0;
    // The first call only fills length with the bytes needed; the division turns it into a count
    // of entries.
    GetLogicalProcessorInformation(nullptr, &length);
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> entries(
        length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
    if (!entries.empty() && GetLogicalProcessorInformation(entries.data(), &length)) {
        for (const auto& entry : entries) {
            // Only core entries count; each adds one core and one thread per set bit of its mask,
            // so a mask of binary 11 is one core with two threads.
            if (entry.Relationship != RelationProcessorCore) continue;
            ++facts.cpu_cores;
            ULONG_PTR mask = entry.ProcessorMask;
            while (mask) {
                facts.cpu_threads += static_cast<int>(mask & 1);
                mask >>= 1;
            }
        }
    }
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    // Total physical memory in MiB: 17179869184 bytes give 16384.
    if (GlobalMemoryStatusEx(&memory)) facts.ram_mb = memory.ullTotalPhys / (1024 * 1024);
    return facts;
}

}  // namespace orvane::platform
