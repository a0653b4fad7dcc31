/*
 * Tests the system facts code. Fixed text checks the parsers: the PRETTY_NAME value of os-release
 * text, with or without quotes, and the model name and physical core count of cpuinfo text. The
 * machine running the tests checks the live query, which must report a name, threads, cores no
 * more than threads, and memory.
 */
#include "platform/system_facts.h"

#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

TEST(SystemFacts, ReadsThePrettyNameOfOsRelease) {
    EXPECT_EQ(os_release_pretty_name("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
                                     "(bookworm)\"\nID=debian\n"),
              "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(os_release_pretty_name("PRETTY_NAME=Plain\n"), "Plain");
    EXPECT_EQ(os_release_pretty_name("NAME=x\n"), "");
}

TEST(SystemFacts, CountsPhysicalCoresOnceForTheirThreads) {
    // Four threads sit on three distinct (physical id, core id) pairs: (0,0) twice, (0,1) and
    // (1,0). That gives 3 cores. The padded first model name must come out trimmed.
    const char* cpuinfo =
        "processor\t: 0\nmodel name\t:  Test CPU 9000  \nphysical id\t: 0\ncore id\t: 0\n\n"
        "processor\t: 1\nmodel name\t: Test CPU 9000\nphysical id\t: 0\ncore id\t: 0\n\n"
        "processor\t: 2\nmodel name\t: Test CPU 9000\nphysical id\t: 0\ncore id\t: 1\n\n"
        "processor\t: 3\nmodel name\t: Test CPU 9000\nphysical id\t: 1\ncore id\t: 0\n";
    const CpuInfo info = parse_cpuinfo(cpuinfo);
    EXPECT_EQ(info.model, "Test CPU 9000");
    EXPECT_EQ(info.cores, 3);
    // Without physical id and core id lines, no core is counted.
    EXPECT_EQ(parse_cpuinfo("processor : 0\n").cores, 0);
}

TEST(SystemFacts, TheMachineHasThreadsAndMemory) {
    const SystemFacts facts = system_facts();
    EXPECT_FALSE(facts.os.empty());
    EXPECT_GT(facts.cpu_threads, 0);
    EXPECT_GE(facts.cpu_threads, facts.cpu_cores);
    EXPECT_GT(facts.cpu_cores, 0);
    EXPECT_GT(facts.ram_mb, 0u);
}

}  // namespace
}  // namespace orvane::platform
