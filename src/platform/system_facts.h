#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::platform {

// The machine the program runs on, for the performance report.
struct SystemFacts {
    std::string os;
    std::string cpu;  // empty when unknown
    int cpu_cores = 0;
    int cpu_threads = 0;
    std::uint64_t ram_mb = 0;
};

SystemFacts system_facts();

// /etc/os-release's PRETTY_NAME, unquoted; empty without one.
std::string os_release_pretty_name(std::string_view text);
// From /proc/cpuinfo: the first "model name", blanks trimmed, and the physical cores (distinct
// physical id and core id pairs; 0 when the file names none).
struct CpuInfo {
    std::string model;
    int cores = 0;
};
CpuInfo parse_cpuinfo(std::string_view text);

}  // namespace orvane::platform
