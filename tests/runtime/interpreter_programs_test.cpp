// Real programs on the interpreter: the self-checking assembly programs of tests/arm, each ending
// with 0 or its failing test's number, and a compiled C workload whose result the host computes
// from the same source.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "interpreter_test_machine.h"

namespace host {
#include "arm/workload/workload.c"
}

namespace orvane::runtime {
namespace {

using testing::ArmTestMachine;

std::vector<std::uint8_t> read_image(const std::string& name) {
    std::ifstream file(std::string(ORVANE_BINARY_DIR) + "/tests/arm/" + name + ".bin",
                       std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Runs an image from 0x02000000 in ARM state and System mode with r0 = argument; answers the
// value written to the halt port.
std::uint32_t run_image(const std::string& name, std::uint32_t argument = 0) {
    std::vector<std::uint8_t> image = read_image(name);
    EXPECT_FALSE(image.empty()) << "the test program " << name << " was not built";
    ArmTestMachine machine;
    machine.put_bytes(ArmTestMachine::kRamBase, image);
    machine.start(ArmTestMachine::kRamBase);
    machine.set_reg(0, argument);
    EXPECT_TRUE(machine.run(50'000'000)) << name << " did not finish";
    return machine.halt_value;
}

class ArmTestProgram : public ::testing::TestWithParam<const char*> {};

TEST_P(ArmTestProgram, PassesEveryTest) {
    EXPECT_EQ(run_image(GetParam()), 0u) << GetParam() << ": the number is the failing test";
}

INSTANTIATE_TEST_SUITE_P(Interpreter, ArmTestProgram,
                         ::testing::Values("shifter", "flags", "multiply", "dsp", "load_store",
                                           "block_transfer", "psr", "interworking", "exceptions",
                                           "thumb"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

TEST(InterpreterWorkload, ArmAndThumbBuildsComputeWhatTheHostComputes) {
    constexpr unsigned kIterations = 3;
    unsigned expected = host::workload_run(kIterations);
    EXPECT_EQ(run_image("workload_arm", kIterations), expected);
    EXPECT_EQ(run_image("workload_thumb", kIterations), expected);
}

}  // namespace
}  // namespace orvane::runtime
