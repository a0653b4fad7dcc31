// The program drawing 3D on the graphics hardware (lavapipe in an Xvfb server of the tests'
// own): at the DS's own resolution every frame it shows is the one the processor draws; a
// failure while drawing hands the 3D over to the processor and the game goes on; where the
// hardware cannot be set up the processor draws, with the reason logged.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gpu/gpu_fixture.h"
#include "support/run_program.h"

namespace orvane::app::gpu {
namespace {

using orvane::testing::ProgramRun;

const std::string kCartridge = ORVANE_BINARY_DIR "/cartridge/testcart.nds";

class GpuProgram : public testing::GpuTest {
protected:
    // The program needs no device of the test's own.
    void SetUp() override {
        if (!display_->ok()) GTEST_SKIP() << display_->reason();
    }
    void TearDown() override {}

    // A run in a user data folder of its own, under the tests' display.
    ProgramRun run(const std::string& name, std::vector<std::string> args,
                   std::map<std::string, std::string> extra = {}) {
        folders_.emplace_back(name);
        const std::filesystem::path folder = folders_.back().path();
        auto env = orvane::testing::isolated_environment(folder);
        env["DISPLAY"] = display_->display();
        env["SDL_VIDEODRIVER"] = "x11";
        env["VK_ICD_FILENAMES"] = orvane::testing::kLavapipeIcd;
        for (auto& [key, value] : extra) env[key] = value;
        args.insert(args.begin(), kCartridge);
        ProgramRun result = orvane::testing::run_program(ORVANE_PROGRAM, args, env, folder);
        last_log_ = orvane::testing::run_log(folder);
        return result;
    }
    std::filesystem::path folder() const { return folders_.back().path(); }

    std::deque<orvane::testing::ScratchFolder> folders_;
    std::string last_log_;
};

// Every frame of `frames` as captured files, side by side: the first frame that differs, or
// empty.
std::string first_difference(const std::filesystem::path& a, const std::filesystem::path& b,
                             int frames) {
    for (int frame = 1; frame <= frames; ++frame) {
        const std::string name = "f-" + std::to_string(frame) + ".bmp";
        const std::string x = orvane::testing::read_whole_file(a / name);
        const std::string y = orvane::testing::read_whole_file(b / name);
        if (x.empty() || x != y) return name;
    }
    return {};
}

TEST_F(GpuProgram, EveryFrameAt1xIsTheProcessors) {
    constexpr int kFrames = 300;
    for (const char* textures : {"sharp", "smooth"}) {
        std::filesystem::path pictures[2];
        int index = 0;
        for (const char* drawing : {"hardware", "processor"}) {
            const ProgramRun result = run(
                drawing, {"--frames", std::to_string(kFrames), "--unthrottled", "--mute", "--scale",
                          "1", "--screen-filter", "sharp", "--3d-resolution", "1", "--textures",
                          textures, "--3d", drawing, "--capture", "f.bmp", "--capture-every", "1"});
            ASSERT_EQ(result.status, 0) << result.err;
            pictures[index++] = folder();
            if (std::string(drawing) == "hardware") {
                EXPECT_NE(last_log_.find("the graphics hardware draws 3D scenes (llvmpipe"),
                          std::string::npos)
                    << last_log_;
                EXPECT_NE(
                    last_log_.find("3D scenes drawn at 1 times the DS's resolution (256 by 192)"),
                    std::string::npos);
                EXPECT_EQ(last_log_.find("the graphics hardware failed"), std::string::npos);
            }
        }
        EXPECT_EQ(first_difference(pictures[0], pictures[1], kFrames), "") << textures;
    }
}

TEST_F(GpuProgram, AFailureWhileDrawingHandsTheScenesToTheProcessorAndTheGameGoesOn) {
    const ProgramRun result =
        run("failing", {"--frames", "400", "--unthrottled", "--mute", "--3d-resolution", "1"},
            {{"ORVANE_GPU_FAIL_AT_FRAME", "200"}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(last_log_.find("WARN  3d       cannot hand a 3D scene to the graphics hardware: "
                             "vkQueueSubmit failed (VK_ERROR_DEVICE_LOST)"),
              std::string::npos)
        << last_log_;
    EXPECT_NE(last_log_.find("WARN  3d       the graphics hardware failed to draw a 3D scene, so "
                             "the processor draws the 3D pictures from now on"),
              std::string::npos);
    EXPECT_NE(last_log_.find("the frames asked for were run"), std::string::npos);
}

TEST_F(GpuProgram, WithoutTheHardwareTheProcessorDrawsAndSaysWhy) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        const char* reason;
    };
    const Case cases[] = {
        {"offscreen",
         {},
         {{"SDL_VIDEODRIVER", "offscreen"}},
         "Vulkan cannot be used: No dynamic Vulkan support in current SDL video driver "
         "(offscreen)"},
        {"system", {"--renderer", "system"}, {}, "the window is not drawn through SDL's GPU API"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--frames", "10",        "--unthrottled",
                                         "--mute",   "--capture", "last.bmp"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun result = run(c.name, args, c.env);
        EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
        EXPECT_NE(last_log_.find(std::string("WARN  3d       the graphics hardware cannot draw 3D "
                                             "scenes, so the processor draws them: ") +
                                 c.reason),
                  std::string::npos)
            << c.name << ":\n"
            << last_log_;
    }
}

}  // namespace
}  // namespace orvane::app::gpu
