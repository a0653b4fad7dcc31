// Engine A's wide sides: 44 columns either side of each line, drawn with the line's registers,
// text and wrapping 256-wide layers mirrored or edge-repeated as the rules say, sprites only
// where they touch the DS's own screen, and the side pixels kept before and after master
// brightness.
#include <gtest/gtest.h>

#include <cstdint>

#include "nds/video/composition.h"
#include "nds/video/engine_fixture.h"

namespace orvane::nds {
namespace {

using testing::rgb6;

// The side rules, as a small model: the layer column a screen column x shows.
int model_column(int x, unsigned hofs, unsigned layer_width, bool text) {
    if (x >= 0 && x < 256)
        return static_cast<int>((x + static_cast<int>(hofs)) & (layer_width - 1));
    if (layer_width == 512) return (x + static_cast<int>(hofs)) & 511;
    if (text && hofs == 0) return x < 0 ? 0 : 255;
    const int mirrored = x < 0 ? -1 - x : 511 - x;
    return (mirrored + static_cast<int>(hofs)) & 255;
}

// Every layer column c of a text background shows colour index c % 255 + 1 (8-bit tiles).
std::uint32_t column_colour(int column) {
    return pixel_from_colour(static_cast<std::uint32_t>(column % 255 + 1));
}

struct SidesTest : testing::EngineFixture {
    SidesTest() {
        vramcnt(0, 0x81);  // bank A: engine A's backgrounds
        vramcnt(1, 0x82);  // bank B: its sprites
        for (unsigned entry = 1; entry < 256; ++entry)
            colour(0, entry, static_cast<std::uint16_t>(entry));
        // 8-bit tiles 0-63 at 0: tile t's texel u is column 8t + u; map at 0x8000, 64 columns.
        for (unsigned column = 0; column < 512; ++column) {
            const unsigned tile = column / 8;
            for (unsigned row = 0; row < 8; ++row)
                vram.write(0x06000000 + tile * 64 + row * 8 + column % 8, 1, column % 255 + 1);
        }
        for (unsigned row = 0; row < 32; ++row) {
            for (unsigned column = 0; column < 64; ++column) {
                const unsigned block = column / 32;
                vram.write(0x06008000 + block * 0x800 + row * 64 + (column % 32) * 2, 2, column);
            }
        }
        hide_sprites(0);
        engine(0).set_wide(true);
    }
    std::uint32_t side(unsigned line, int x, bool after = false) {
        const unsigned i =
            x < 0 ? static_cast<unsigned>(x + 44) : static_cast<unsigned>(x - 256 + 44);
        return engine(0).side_line(line, after)[i];
    }
};

TEST_F(SidesTest, TextBackgroundsContinueMirrorOrRepeatTheirEdge) {
    struct Case {
        unsigned hofs;
        unsigned size;  // BGnCNT bits 14-15
    };
    const Case cases[] = {{0, 0}, {3, 0}, {200, 0}, {0, 1}, {37, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "scroll " << c.hofs << ", size " << c.size);
        reg(0, 0x00, 4, display_layers | 1u << 9);
        reg(0, 0x0A, 2, 0x80 | 16u << 8 | c.size << 14);  // BG1: 8-bit, map at 0x8000
        reg(0, 0x14, 2, c.hofs);
        frame(0);
        const unsigned layer_width = c.size & 1 ? 512 : 256;
        for (int x : {-44, -43, -10, -1, 0, 255, 256, 257, 290, 299}) {
            const std::uint32_t got =
                x >= 0 && x < 256 ? pixel(0, static_cast<unsigned>(x), 5) : side(5, x);
            EXPECT_EQ(got, column_colour(model_column(x, c.hofs, layer_width, true))) << "x " << x;
        }
    }
}

TEST_F(SidesTest, WrappingAffineLayersOf256MirrorAndOthersContinue) {
    // Mode 1, BG2 affine 256 x 256 with 8-bit map entries: map entry = tile of the column.
    for (unsigned row = 0; row < 32; ++row)
        for (unsigned column = 0; column < 32; ++column)
            vram.write(0x06008000 + row * 32 + column, 1, column);
    for (bool wrap : {true, false}) {
        SCOPED_TRACE(wrap ? "wrapping" : "not wrapping");
        reg(0, 0x00, 4, display_layers | 2 | 1u << 10);
        reg(0, 0x0C, 2, 16u << 8 | 1u << 14 | (wrap ? 1u << 13 : 0));
        reg(0, 0x20, 2, 0x100);    // PA
        reg(0, 0x26, 2, 0x100);    // PD
        reg(0, 0x28, 4, 20 << 8);  // X: 20
        reg(0, 0x2C, 4, 0);
        frame(0);
        for (int x : {-44, -1, 256, 299}) {
            const int column = wrap ? (x < 0 ? -1 - x : 511 - x) : x;
            const int texel = column + 20;
            const std::uint32_t want =
                wrap || (texel >= 0 && texel < 256) ? column_colour(texel & 255) : 0u;
            EXPECT_EQ(side(3, x), want) << "x " << x;
        }
    }
}

TEST_F(SidesTest, SpritesShowInTheSidesOnlyWhereTheyTouchTheScreen) {
    reg(0, 0x00, 4, display_layers | 1u << 12 | 1u << 4);
    fill(0x06400000, 256, 0x33);  // sprite tiles: colour 3
    colour(0, 256 + 3, 0x7C00);
    sprite(0, 0, 0, 250 | 1u << 14, 0);   // 16 x 16 at x 250: half in the right side
    sprite(0, 1, 20, 462 | 1u << 14, 0);  // at x -50: in the left side alone
    frame(0);
    const std::uint32_t blue = pixel_from_colour(0x7C00);
    EXPECT_EQ(side(2, 256), blue);
    EXPECT_EQ(side(2, 265), blue);
    EXPECT_NE(side(2, 266), blue);
    EXPECT_NE(side(25, -40), blue) << "a sprite off the screen is not drawn in the sides";
}

TEST_F(SidesTest, SidePixelsBeforeAndAfterMasterBrightnessAndTheirFlags) {
    colour(0, 0, 0x001F);  // red backdrop
    reg(0, 0x00, 4, display_layers | 1u << 3 | 1u << 8);
    reg(0, 0x6C, 2, 0x8000 | 16);  // darken to black
    engine(0).set_3d_left_to_graphics_hardware(true);
    frame(0);
    EXPECT_EQ(side(7, -1) & composition::colour_bits, rgb6(62, 0, 0));
    EXPECT_EQ(side(7, -1, true) & composition::colour_bits, 0u);
    EXPECT_EQ(side(7, 280) & composition::flag_bits, 0x80000000u) << "BG0 in front of the backdrop";
}

}  // namespace
}  // namespace orvane::nds
