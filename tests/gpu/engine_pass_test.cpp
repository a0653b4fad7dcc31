// Layout/Engine against the processor's 2D engines: the test cartridge runs with the 2D left to
// the graphics hardware in check mode, so that the processor draws every line as well, and each
// frame's pictures of both engines, drawn on the device from the display's packages, must equal
// the processor's word for word (colour and composition flags, before and after master
// brightness).
#include "app/gpu/engine_pass.h"

#include <gtest/gtest.h>

#include <vector>

#include "gpu/gpu_fixture.h"
#include "nds/headless_runner.h"
#include "support/cartridge.h"

namespace orvane::app::gpu {
namespace {

using EnginePassTest = testing::GpuTest;

// The first differing pixel of two pictures, or -1.
long first_difference(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    return -1;
}

TEST_F(EnginePassTest, DrawsEveryFrameOfTheCartridgeAsTheProcessorDoes) {
    auto pass = EnginePass::create(*context_);
    ASSERT_TRUE(pass.ok()) << pass.error();
    auto cartridge = orvane::testing::load_cartridge(ORVANE_BINARY_DIR "/cartridge/testcart.nds");
    ASSERT_TRUE(cartridge.ok()) << cartridge.error();
    nds::HeadlessRunner runner(cartridge->program, nullptr, cartridge->rom.image());
    ASSERT_TRUE(runner.boot().ok());
    nds::Console& console = runner.console();
    nds::Display& display = console.display();
    // The 2D is left to the graphics hardware only while the 3D is.
    display.set_graphics_hardware_3d(true);
    display.set_graphics_hardware_2d(true, true);

    std::vector<std::uint32_t> picture(EnginePass::pixels);
    unsigned drawn[2] = {0, 0};
    unsigned failures = 0;
    std::uint64_t frame = 0;
    console.frame_hook = [&] {
        ++frame;
        bool new_frame = true;
        for (unsigned engine = 0; engine < 2; ++engine) {
            const nds::Graphics2dPackage& package = display.package_2d(engine);
            if (!package.used) continue;
            if (new_frame) pass->set_video(display.vram_mirror());
            new_frame = false;
            // Before master brightness on odd frames, after it on even ones.
            const bool before = frame % 2 == 1;
            auto done = pass->draw(engine, package, display.vram_mirror().pages, before, picture);
            EXPECT_TRUE(done.ok()) << done.error();
            const nds::DisplayEngine& processor = display.engine(engine);
            const auto expected = before ? processor.pre_brightness_picture() : processor.picture();
            const long at = first_difference(picture, expected);
            if (at >= 0 && failures++ < 5) {
                ADD_FAILURE() << "engine " << engine << ", frame " << frame << ", pixel ("
                              << at % 256 << ", " << at / 256 << "): " << std::hex << picture[at]
                              << " on the device, " << expected[at] << " by the processor";
            }
            ++drawn[engine];
        }
        return true;
    };
    const nds::StopReason reason = runner.run(600);
    ASSERT_EQ(reason.kind, nds::StopReason::kFramesDone) << reason.message;
    // Captures keep engine A on the processor for a few frames; the rest are drawn here.
    EXPECT_GE(drawn[0], 500u);
    EXPECT_GE(drawn[1], 550u);
}

}  // namespace
}  // namespace orvane::app::gpu
