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

// A line sees the newest change of a piece made at or before it, whatever came after: several
// changes of one piece on and around a line, the later of two on the same line winning, and a
// piece changed only after the line that reads it. Drawn in display mode 2, where line y shows
// the LCD window's bytes y * 512 to y * 512 + 511 directly.
TEST_F(EnginePassTest, EachLineSeesTheVideoMemoryAsItWasWhenItWasDrawn) {
    auto pass = EnginePass::create(*context_);
    ASSERT_TRUE(pass.ok()) << pass.error();
    nds::VramMirror mirror;
    mirror.start.assign(nds::VideoMemory::storage_size, 0);
    for (std::size_t i = 0; i < mirror.pages.lcd.size(); ++i)
        mirror.pages.lcd[i] = static_cast<std::int16_t>(2 * i);  // 16 KB pages of 8 KB units
    const auto fill = [](std::uint16_t colour) {
        std::array<std::uint8_t, nds::VramMirror::piece_size> data;
        for (std::size_t i = 0; i < data.size(); i += 2) {
            data[i] = static_cast<std::uint8_t>(colour);
            data[i + 1] = static_cast<std::uint8_t>(colour >> 8);
        }
        return data;
    };
    for (std::size_t i = 0; i < mirror.start.size(); i += 2) mirror.start[i] = 0x01;  // colour 1
    // Line 20 reads pieces 40 and 41; line 100 pieces 200 and 201.
    mirror.changes = {{40, 30, fill(0x7C00)},   {200, 50, fill(0x0002)},  {200, 100, fill(0x0003)},
                      {200, 100, fill(0x0004)}, {200, 150, fill(0x0005)}, {201, 0, fill(0x0006)}};
    nds::Graphics2dPackage package;
    package.used = true;
    for (auto& line : package.lines) line[nds::line_record::dispcnt] = 2u << 16;

    pass->set_video(mirror);
    std::vector<std::uint32_t> picture(EnginePass::pixels);
    ASSERT_TRUE(pass->draw(0, package, mirror.pages, true, picture).ok());
    const auto pixel = [](std::uint32_t colour) {
        return ((colour & 0x1F) << 1) | ((colour & 0x3E0) << 2) | ((colour & 0x7C00) << 3);
    };
    const struct {
        unsigned x, y;
        std::uint16_t colour;
    } cases[] = {
        {0, 20, 1},                    // changed only after its line
        {0, 31, 1},                    // another piece
        {0, 100, 4},                   // the later of the line's two changes
        {127, 100, 4}, {128, 100, 6},  // the next piece, changed from line 0
        {255, 100, 6}, {0, 99, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(picture[c.y * 256 + c.x], pixel(c.colour)) << "(" << c.x << ", " << c.y << ")";
    }

    // The next frame hands over a list without those changes: the start shows again.
    mirror.changes.clear();
    pass->set_video(mirror);
    ASSERT_TRUE(pass->draw(0, package, mirror.pages, true, picture).ok());
    EXPECT_EQ(picture[100 * 256], pixel(1));
}

}  // namespace
}  // namespace orvane::app::gpu
