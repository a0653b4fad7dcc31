#include "nds/video/display_engine.h"

#include <gtest/gtest.h>

#include <vector>

#include "nds/video/engine_fixture.h"

namespace orvane::nds {
namespace {

constexpr std::uint32_t display_layers = testing::EngineFixture::display_layers;
using testing::rgb6;

struct DisplayEngineTest : testing::EngineFixture {};

TEST_F(DisplayEngineTest, RegistersKeepTheBitsTheirMasksAllow) {
    struct Case {
        unsigned engine;
        std::uint32_t offset;
        unsigned width;
        std::uint32_t written, read;
    } cases[] = {
        {0, 0x00, 4, 0xFFFFFFFF, 0xFFFFFFFF},
        {1, 0x00, 4, 0xFFFFFFFF, 0xC0B1FFF7},  // bits 3, 17-19, 22, 24-29 stay 0
        {0, 0x0E, 2, 0xFFFF, 0xFFFF},          // BG3CNT
        {0, 0x10, 2, 0xFFFF, 0},               // BG0HOFS is write-only
        {0, 0x48, 2, 0xFFFF, 0x3F3F},
        {1, 0x4A, 2, 0xFFFF, 0x3F3F},
        {0, 0x4C, 2, 0xFFFF, 0},  // MOSAIC is write-only
        {0, 0x50, 2, 0xFFFF, 0x3FFF},
        {0, 0x52, 2, 0xFFFF, 0x1F1F},
        {1, 0x6C, 2, 0xFFFF, 0xC01F},
        {0, 0x03, 1, 0x12, 0x12},  // a byte write to DISPCNT's top byte
    };
    for (const Case& c : cases) {
        reg(c.engine, c.offset, c.width, c.written);
        EXPECT_EQ(read_reg(c.engine, c.offset, c.width), c.read)
            << "engine " << c.engine << " offset 0x" << std::hex << c.offset;
        reg(c.engine, c.offset, c.width, 0);
    }
}

TEST_F(DisplayEngineTest, WriteOnlyRegistersStoreWhatTheyMayHold) {
    reg(0, 0x10, 2, 0xFFFF);  // BG0HOFS: 9 bits
    reg(0, 0x54, 2, 20);      // BLDY: at most 16
    reg(0, 0x28, 4, 0x08000000);
    reg(0, 0x3C, 4, 0x07FFFFFF);
    reg(0, 0x2C, 2, 0x1234);  // BG2Y low half only
    reg(0, 0x40, 2, 0xC832);  // WIN0H: left 200, right 50
    const auto& r = engine(0).registers();
    EXPECT_EQ(r.hofs[0], 0x1FF);
    EXPECT_EQ(r.bldy, 16);
    EXPECT_EQ(r.x[0], -0x08000000) << "bit 27 extends the sign";
    EXPECT_EQ(r.internal_x[0], -0x08000000) << "the write sets the internal point too";
    EXPECT_EQ(r.y[1], 0x07FFFFFF);
    EXPECT_EQ(r.y[0], 0x1234);
    EXPECT_EQ(r.winh[0], 0xC832);
}

// The backdrop alone, r = g = b = 16 in 5 bits, through display mode and master brightness.
TEST_F(DisplayEngineTest, DisplayModesAndMasterBrightness) {
    constexpr std::uint32_t grey = rgb6(32, 32, 32);
    struct Case {
        std::uint32_t display_mode;
        std::uint16_t master_bright;
        std::uint32_t shown;
        std::uint32_t before_brightness;
    } cases[] = {
        {0, 0, 0x3FFFF, 0x3FFFF},
        {1, 0, grey, grey},
        {1, 0x8010, 0, grey},        // darken by 16: black
        {1, 0x8014, 0, grey},        // 20 counts as 16
        {1, 0x8000, grey, grey},     // factor 0 changes nothing
        {1, 0x4010, 0x3FFFF, grey},  // brighten by 16: white
        {1, 0x4008, rgb6(47, 47, 47), grey},
        {1, 0x8008, rgb6(16, 16, 16), grey},
        {1, 0xC010, grey, grey},  // mode 3 does nothing
        {3, 0, 0, 0},             // fed from main memory: black
    };
    colour(0, 0, 0x4210);
    for (const Case& c : cases) {
        reg(0, 0x00, 4, c.display_mode << 16);
        reg(0, 0x6C, 2, c.master_bright);
        engine(0).draw_line(5);
        EXPECT_EQ(pixel(0, 100, 5), c.shown) << c.display_mode << " " << c.master_bright;
        EXPECT_EQ(engine(0).pre_brightness_picture()[5 * 256 + 100], c.before_brightness);
    }
    EXPECT_EQ(engine(0).not_done().at("the display fed from main memory"), 1u);
}

TEST_F(DisplayEngineTest, DisplayModeTwoShowsTheLcdBankLine) {
    vramcnt(1, 0x80);  // bank B in the LCD window
    vram.write(0x06820000 + 7 * 512 + 3 * 2, 2, 0x7C1F);
    reg(0, 0x00, 4, 2u << 16 | 1u << 18);
    engine(0).draw_line(7);
    EXPECT_EQ(pixel(0, 3, 7), rgb6(62, 0, 62));
    EXPECT_EQ(pixel(0, 4, 7), 0u);
}

TEST_F(DisplayEngineTest, PicturesStartWhite) {
    for (unsigned n = 0; n < 2; ++n) {
        for (std::uint32_t p : engine(n).picture()) ASSERT_EQ(p, 0x3FFFFu);
        EXPECT_EQ(engine(n).picture().size(), 256u * 192u);
    }
}

TEST_F(DisplayEngineTest, ModeSevenDrawsNoBackgroundAndIsListedEveryLine) {
    colour(0, 0, 0x001F);
    hide_sprites(0);
    reg(0, 0x00, 4, display_layers | 0x0F00 | 7);
    frame(0);
    EXPECT_EQ(engine(0).not_done().at("background mode 7, which is none"), 192u);
    EXPECT_EQ(pixel(0, 10, 10), rgb6(62, 0, 0));
    EXPECT_EQ(engine(0).frames(), 1u);
}

// The 3D scene as BG0 of engine A: opaque pixels replace the backdrop, transparent ones leave
// it, translucent ones blend with a second target behind them.
TEST_F(DisplayEngineTest, TheThreeDimensionalSceneIsLayerZero) {
    std::vector<std::uint32_t> scene(256 * 192, 0);
    const std::uint32_t red = rgb6(63, 0, 0);
    scene[4 * 256 + 0] = red | 63u << 18;
    scene[4 * 256 + 1] = red;  // alpha 0
    scene[4 * 256 + 2] = red | 31u << 18;
    colour(0, 0, 0x7C00);  // blue backdrop: 62 in 6 bits
    hide_sprites(0);
    reg(0, 0x00, 4, display_layers | 1u << 8 | 1u << 3);
    reg(0, 0x10, 2, 100);       // BG0's scroll does not move the scene
    reg(0, 0x50, 2, 1u << 13);  // backdrop as second target, no effect mode
    engine(0).set_3d_picture(scene);
    engine(0).draw_line(4);
    EXPECT_EQ(pixel(0, 0, 4), red);
    EXPECT_EQ(pixel(0, 1, 4), rgb6(0, 0, 62));
    // (behind * (63 - 31) + front * 32) >> 6 per channel.
    EXPECT_EQ(pixel(0, 2, 4), rgb6((63 * 32) >> 6, 0, (62 * 32) >> 6));

    engine(0).set_3d_picture({});
    engine(0).draw_line(4);
    EXPECT_EQ(pixel(0, 0, 4), rgb6(0, 0, 62)) << "no scene given, nothing drawn";

    // Engine B has no 3D: the bit cannot be set and BG0 stays a text layer.
    colour(1, 0, 0x7C00);
    hide_sprites(1);
    reg(1, 0x00, 4, display_layers | 1u << 8 | 1u << 3);
    engine(1).set_3d_picture(scene);
    engine(1).draw_line(4);
    EXPECT_EQ(pixel(1, 0, 4), rgb6(0, 0, 62));
}

}  // namespace
}  // namespace orvane::nds
