// `orvane --extract-code` on the cartridge's image writes every overlay, two of them at one
// load address, as the builder needs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/run_program.h"

namespace orvane {
namespace {

TEST(CartridgeExtraction, WritesEveryOverlayWithTwoAtOneAddress) {
    if (std::string(ORVANE_PROGRAM).empty()) GTEST_SKIP() << "the program is not built here";
    testing::ScratchFolder folder("cartridge-code");
    auto run = testing::run_program(
        ORVANE_PROGRAM, {"--extract-code", ORVANE_TEST_CARTRIDGE, folder.path().string()});
    ASSERT_EQ(run.status, 0) << run.err;

    std::ifstream manifest(folder.path() / "manifest.txt");
    ASSERT_TRUE(manifest) << "no manifest.txt";
    std::map<std::string, int> loads;  // overlay load address -> overlays there
    int overlays = 0;
    std::string line;
    while (std::getline(manifest, line)) {
        if (line.rfind("overlay9 ", 0) != 0) continue;
        overlays++;
        std::istringstream tokens(line);
        std::string token, file;
        while (tokens >> token) {
            if (token.rfind("load=", 0) == 0) loads[token.substr(5)]++;
            if (token.rfind("file=", 0) == 0) file = token.substr(5);
        }
        EXPECT_TRUE(std::filesystem::exists(folder.path() / file)) << file;
    }
    EXPECT_EQ(overlays, 3);
    EXPECT_EQ(loads["0x02200000"], 2);
    EXPECT_EQ(loads["0x02220000"], 1);
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "arm9.bin"));
}

}  // namespace
}  // namespace orvane
