// The program drawing 3D on the graphics hardware (lavapipe in an Xvfb server of the tests'
// own): at the DS's own resolution every frame it shows is the one the processor draws; at 2x
// the game's results are the processor's and the screens its pictures at twice the size; a
// failure while drawing hands the 3D over to the processor and the game goes on; where the
// hardware cannot be set up the processor draws, with the reason logged.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gpu/gpu_fixture.h"
#include "support/bmp_pixels.h"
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

// The 2D engines drawn by the graphics hardware (the default with the 3D there) against the
// processor's (`--processor-2d`): every frame the same, and the check mode, in which the
// processor draws them too, finds no difference.
TEST_F(GpuProgram, The2dPicturesOfTheHardwareAreTheProcessors) {
    constexpr int kFrames = 300;
    std::filesystem::path pictures[2];
    int index = 0;
    for (const char* two_d : {"--check-2d", "--processor-2d"}) {
        const ProgramRun result =
            run(two_d + 2, {"--frames", std::to_string(kFrames), "--unthrottled", "--mute",
                            "--scale", "1", "--screen-filter", "sharp", "--3d-resolution", "1",
                            two_d, "--capture", "f.bmp", "--capture-every", "1"});
        ASSERT_EQ(result.status, 0) << result.err;
        pictures[index++] = folder();
        EXPECT_EQ(last_log_.find("the graphics hardware's 2D picture differs"), std::string::npos)
            << last_log_;
        EXPECT_EQ(last_log_.find("the graphics hardware failed"), std::string::npos);
    }
    EXPECT_EQ(first_difference(pictures[0], pictures[1], kFrames), "");
}

// The frame log's header names the device that draws the 3D and the scale it draws at (the
// log goes beside the program, so the run takes a copy of its own).
TEST_F(GpuProgram, TheFrameLogNamesTheDeviceThatDrawsThe3d) {
    folders_.emplace_back("frame-log");
    const std::filesystem::path program = folder() / "orvane-copy";
    std::filesystem::copy_file(ORVANE_PROGRAM, program);
    auto env = orvane::testing::isolated_environment(folder());
    env["DISPLAY"] = display_->display();
    env["SDL_VIDEODRIVER"] = "x11";
    env["VK_ICD_FILENAMES"] = orvane::testing::kLavapipeIcd;
    const ProgramRun result =
        orvane::testing::run_program(program.string(),
                                     {kCartridge, "--frames", "5", "--unthrottled", "--mute",
                                      "--3d-resolution", "2", "--frame-log"},
                                     env, folder());
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string log = orvane::testing::read_whole_file(folder() / "orvane-frames.csv");
    const std::string header = log.substr(0, log.find('\n'));
    EXPECT_NE(header.find("| device: llvmpipe"), std::string::npos) << header;
    EXPECT_NE(header.find("GPU driver: vulkan, Vulkan 1."), std::string::npos) << header;
    EXPECT_NE(header.find("3D resolution: 2x (512 x 384, setting 2)"), std::string::npos) << header;
    EXPECT_NE(header.find("3D by the graphics hardware"), std::string::npos) << header;
}

TEST_F(GpuProgram, AFailureWhileDrawingA2dPictureHandsTheRestToTheProcessor) {
    const ProgramRun result =
        run("failing-2d", {"--frames", "200", "--unthrottled", "--mute", "--capture", "last.bmp"},
            {{"ORVANE_GPU_FAIL_2D_AT_FRAME", "100"}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(last_log_.find("WARN  3d       cannot make the buffers for a 2D picture: "
                             "vkQueueSubmit failed (VK_ERROR_DEVICE_LOST)"),
              std::string::npos)
        << last_log_;
    EXPECT_NE(last_log_.find("WARN  3d       the graphics hardware failed to draw a 2D picture, so "
                             "the processor draws the 3D pictures from now on"),
              std::string::npos);
    EXPECT_NE(last_log_.find("the frames asked for were run"), std::string::npos);
    EXPECT_FALSE(orvane::testing::read_whole_file(folder() / "last.bmp").empty());
}

// The cartridge's results block in a run's save: the scenes' 16-byte entries (name, status,
// checksum, detail), after the frame it was written at.
std::string scene_results(const std::filesystem::path& folder, unsigned* failed) {
    const std::string save =
        orvane::testing::read_whole_file(folder / "Orvane" / "saves" / "QV7E.sav");
    if (save.size() < 16 || save.compare(0, 4, "OVTC") != 0) return "no results block";
    auto u32_at = [&save](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(save[at + i]);
        return v;
    };
    const std::uint32_t count = u32_at(12);
    if (save.size() < 16 + 16 * std::size_t{count}) return "a short results block";
    *failed = 0;
    for (std::uint32_t i = 0; i < count; ++i) *failed += u32_at(20 + 16 * i) != 1 ? 1 : 0;
    return save.substr(16, 16 * std::size_t{count});
}

TEST_F(GpuProgram, At2xTheGameRunsAsOnTheProcessorAndTheScreensAreItsPicturesTwiceAsLarge) {
    // The cartridge's 3D scenes are shown between frames 300 and 450 or so.
    constexpr int kFrames = 600;
    constexpr int kFrom = 300;
    constexpr int kEvery = 3;
    std::filesystem::path runs[2];
    std::string results[2];
    int index = 0;
    for (const char* drawing : {"hardware", "processor"}) {
        const ProgramRun result =
            run(std::string(drawing) + "-2x",
                {"--frames", std::to_string(kFrames), "--unthrottled", "--mute", "--scale", "2",
                 "--screen-filter", "sharp", "--3d-resolution", "2", "--3d", drawing, "--capture",
                 "f.bmp", "--capture-from", std::to_string(kFrom), "--capture-every",
                 std::to_string(kEvery)});
        ASSERT_EQ(result.status, 0) << result.err;
        if (index == 0) {
            const std::string line = "3D scenes drawn at 2 times the DS's resolution (512 by 384)";
            EXPECT_NE(last_log_.find(line), std::string::npos) << last_log_;
            EXPECT_EQ(last_log_.find(line), last_log_.rfind(line)) << "logged once";
            EXPECT_EQ(last_log_.find("the graphics hardware failed"), std::string::npos);
        }
        unsigned failed = 0;
        results[index] = scene_results(folder(), &failed);
        EXPECT_EQ(failed, 0u) << drawing;
        runs[index++] = folder();
    }
    EXPECT_EQ(results[0], results[1]);

    // Where the processor's picture is one colour over a DS pixel and its eight neighbours, the
    // 2x2 block drawn at twice the resolution is that colour, within 2 of 63 a channel.
    std::size_t flat = 0, close = 0;
    int finer = 0;  // frames whose 3D edges are drawn finer than the processor's enlarged
    for (int frame = kFrom; frame <= kFrames; frame += kEvery) {
        const std::string name = "f-" + std::to_string(frame) + ".bmp";
        auto hardware =
            orvane::testing::read_bmp_pixels(orvane::testing::read_whole_file(runs[0] / name));
        auto processor =
            orvane::testing::read_bmp_pixels(orvane::testing::read_whole_file(runs[1] / name));
        ASSERT_TRUE(hardware && processor) << name;
        ASSERT_EQ(hardware->width, processor->width);
        ASSERT_EQ(hardware->height, processor->height);
        finer += hardware->pixels != processor->pixels ? 1 : 0;
        const int width = processor->width;
        auto at = [width](const orvane::testing::BmpPixels& p, int x, int y) {
            return p.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                            static_cast<std::size_t>(x)];
        };
        auto within_two = [](std::uint32_t a, std::uint32_t b) {
            for (int shift = 0; shift < 24; shift += 8) {
                const int d = static_cast<int>((a >> shift & 0xFF) >> 2) -
                              static_cast<int>((b >> shift & 0xFF) >> 2);
                if (d > 2 || d < -2) return false;
            }
            return true;
        };
        for (int y = 1; y + 1 < processor->height / 2; ++y) {
            for (int x = 1; x + 1 < width / 2; ++x) {
                const std::uint32_t colour = at(*processor, 2 * x, 2 * y);
                bool one_colour = true;
                for (int dy = -1; dy <= 1 && one_colour; ++dy)
                    for (int dx = -1; dx <= 1 && one_colour; ++dx)
                        one_colour = at(*processor, 2 * (x + dx), 2 * (y + dy)) == colour;
                if (!one_colour) continue;
                ++flat;
                bool block = true;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        block = block && within_two(at(*hardware, 2 * x + dx, 2 * y + dy), colour);
                close += block ? 1 : 0;
            }
        }
    }
    EXPECT_GT(finer, 0);
    ASSERT_GT(flat, 0u);
    EXPECT_GE(static_cast<double>(close), 0.99 * static_cast<double>(flat))
        << close << " of " << flat;
}

TEST_F(GpuProgram, WideAt1xAnd2xTheGameRunsAsOnTheProcessorWithItsPicturesInTheMiddle) {
    // At 3 window pixels a DS pixel the wide main screen is 1024 pixels wide, the DS's columns
    // from 128 on (42 2/3 columns left of them), and the other screen is centred under it; the
    // processor draws no wide scene, so its window is 768 pixels wide.
    constexpr int kFrames = 600;
    constexpr int kFrom = 300;
    constexpr int kEvery = 3;
    constexpr int kWide = 1024, kNarrow = 768, kMiddle = 128;
    auto wide_run = [&](const std::string& name, const char* drawing, const char* resolution) {
        const ProgramRun result =
            run(name, {"--frames", std::to_string(kFrames), "--unthrottled", "--mute", "--scale",
                       "3", "--screen-filter", "sharp", "--widescreen", "--3d", drawing,
                       "--3d-resolution", resolution, "--capture", "f.bmp", "--capture-from",
                       std::to_string(kFrom), "--capture-every", std::to_string(kEvery)});
        EXPECT_EQ(result.status, 0) << result.err;
        return folder();
    };
    const std::filesystem::path processor = wide_run("wide-processor", "processor", "1");
    unsigned failed = 0;
    const std::string want = scene_results(processor, &failed);
    EXPECT_EQ(failed, 0u);

    struct Case {
        const char* resolution;
        const char* line;
    };
    const Case cases[] = {
        {"1", "3D scenes drawn at 1 times the DS's resolution (342 by 192, wide)"},
        {"2", "3D scenes drawn at 2 times the DS's resolution (682 by 384, wide)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.resolution) + "x wide");
        const std::filesystem::path hardware =
            wide_run(std::string("wide-") + c.resolution, "hardware", c.resolution);
        EXPECT_NE(last_log_.find(c.line), std::string::npos) << last_log_;
        EXPECT_EQ(last_log_.find("the graphics hardware failed"), std::string::npos);
        EXPECT_EQ(scene_results(hardware, &failed), want);
        EXPECT_EQ(failed, 0u);

        // Where the processor's picture is one colour over a DS pixel and its eight neighbours,
        // the 3 x 3 window pixels of that DS pixel in the middle of the wide screen are that
        // colour, within 2 of 63 a channel; the sides show the wide scene.
        std::size_t flat = 0, close = 0;
        int wide_frames = 0, sides_drawn = 0;
        for (int frame = kFrom; frame <= kFrames; frame += kEvery) {
            const std::string name = "f-" + std::to_string(frame) + ".bmp";
            auto wide =
                orvane::testing::read_bmp_pixels(orvane::testing::read_whole_file(hardware / name));
            auto narrow = orvane::testing::read_bmp_pixels(
                orvane::testing::read_whole_file(processor / name));
            ASSERT_TRUE(wide && narrow) << name;
            ASSERT_EQ(narrow->width, kNarrow) << name;
            // The screen is shown wide once the display-swap bit has held for 30 frames.
            if (wide->width != kWide) continue;
            ++wide_frames;
            ASSERT_EQ(wide->height, narrow->height);
            auto at = [](const orvane::testing::BmpPixels& p, int x, int y) {
                return p.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) +
                                static_cast<std::size_t>(x)];
            };
            auto within_two = [](std::uint32_t a, std::uint32_t b) {
                for (int shift = 0; shift < 24; shift += 8) {
                    const int d = static_cast<int>((a >> shift & 0xFF) >> 2) -
                                  static_cast<int>((b >> shift & 0xFF) >> 2);
                    if (d > 2 || d < -2) return false;
                }
                return true;
            };
            bool side_colour = false;
            for (int y = 0; y < wide->height / 2 && !side_colour; ++y)
                side_colour = (at(*wide, kMiddle / 2, y) & 0xFFFFFF) != 0;
            sides_drawn += side_colour ? 1 : 0;
            const int rows = narrow->height / 3;
            for (int y = 1; y + 1 < rows; ++y) {
                for (int x = 1; x + 1 < 256; ++x) {
                    const std::uint32_t colour = at(*narrow, 3 * x + 1, 3 * y + 1);
                    bool one_colour = true;
                    for (int dy = -1; dy <= 1 && one_colour; ++dy)
                        for (int dx = -1; dx <= 1 && one_colour; ++dx)
                            one_colour = at(*narrow, 3 * (x + dx) + 1, 3 * (y + dy) + 1) == colour;
                    if (!one_colour) continue;
                    ++flat;
                    bool block = true;
                    for (int dy = 0; dy < 3; ++dy)
                        for (int dx = 0; dx < 3; ++dx)
                            block = block &&
                                    within_two(at(*wide, kMiddle + 3 * x + dx, 3 * y + dy), colour);
                    close += block ? 1 : 0;
                }
            }
        }
        EXPECT_GE(wide_frames, 20);
        EXPECT_GT(sides_drawn, 0);
        ASSERT_GT(flat, 0u);
        EXPECT_GE(static_cast<double>(close), 0.99 * static_cast<double>(flat))
            << close << " of " << flat;
    }
}

TEST_F(GpuProgram, AFailureWhileDrawingHandsTheScenesToTheProcessorAndTheGameGoesOn) {
    for (const std::string resolution : {"1", "2", "1 wide"}) {
        std::vector<std::string> args = {"--frames",        "400",
                                         "--unthrottled",   "--mute",
                                         "--3d-resolution", resolution.substr(0, 1),
                                         "--capture",       "last.bmp"};
        if (resolution.size() > 1) args.push_back("--widescreen");
        const ProgramRun result =
            run("failing-" + resolution.substr(0, 1) + (resolution.size() > 1 ? "-wide" : ""), args,
                {{"ORVANE_GPU_FAIL_AT_FRAME", "200"}});
        EXPECT_EQ(result.status, 0) << resolution << ": " << result.err;
        EXPECT_NE(last_log_.find("WARN  3d       cannot hand a 3D scene to the graphics hardware: "
                                 "vkQueueSubmit failed (VK_ERROR_DEVICE_LOST)"),
                  std::string::npos)
            << resolution << ":\n"
            << last_log_;
        EXPECT_NE(
            last_log_.find("WARN  3d       the graphics hardware failed to draw a 3D scene, so "
                           "the processor draws the 3D pictures from now on"),
            std::string::npos)
            << resolution;
        EXPECT_NE(last_log_.find("the frames asked for were run"), std::string::npos) << resolution;
        EXPECT_FALSE(orvane::testing::read_whole_file(folder() / "last.bmp").empty()) << resolution;
    }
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
