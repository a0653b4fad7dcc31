/*
 * Gathers the machine's facts on POSIX systems. The OS name comes from /etc/os-release and is
 * joined with the kernel name and release from uname. The CPU model and physical cores are parsed
 * from /proc/cpuinfo, and sysconf supplies the online logical processors and the physical memory.
 */
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/system_facts.h"

namespace orvane::platform {

namespace {

// A file that cannot be opened yields empty text, which the parsers treat as naming nothing.
std::string read_text(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

SystemFacts system_facts() {
    SystemFacts facts;
    std::string name = os_release_pretty_name(read_text("/etc/os-release"));
    utsname system{};
    if (uname(&system) == 0) {
        const std::string kernel = std::string(system.sysname) + " " + system.release;
        // With a pretty name the result reads "<pretty name> (<sysname> <release>)"; without one
        // it is the kernel part alone.
        facts.os = name.empty() ? kernel : name + " (" + kernel + ")";
    } else {
        facts.os = name.empty() ? "unknown" : name;
    }
    const CpuInfo cpu = parse_cpuinfo(read_text("/proc/cpuinfo"));
    facts.cpu = cpu.model;
    const long threads = sysconf(_SC_NPROCESSORS_ONLN);
    facts.cpu_threads = threads > 0 ? static_cast<int>(threads) : 0;
    // When /proc/cpuinfo gives no physical and core id pairs, the thread count stands in for the
    // core count.
    facts.cpu_cores = cpu.cores > 0 ? cpu.cores : facts.cpu_threads;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    // Memory stays 0 when either value is unknown; the product is taken in 64 bits, so 4194304
    // pages of 4096 bytes give 16384 MB.
    if (pages > 0 && page_size > 0)
        facts.ram_mb = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) /
                       (1024 * 1024);
    return facts;
}

}  // namespace orvane::platform
