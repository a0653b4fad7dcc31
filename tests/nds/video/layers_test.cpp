/*
 * Drives engine A, and once engine B, through registers and checks single pixels of the picture.
 * The checks cover layer priority, windows, colour effects, text, affine, bitmap and extended
 * backgrounds, mosaic, sprites, and a HUD plan with its text probe. LayersTest maps bank A under
 * backgrounds and bank B under sprites. It gives each background a distinct colour and a full map
 * of a solid tile, and it hides every sprite. A test then enables layers with show and compares a
 * pixel with shown of the colour it expects. Most tests draw one line, and those that need
 * per-line state run a whole frame.
 */
#include <gtest/gtest.h>

#include "nds/video/engine_fixture.h"

namespace orvane::nds {
namespace {

constexpr std::uint32_t display_layers = testing::EngineFixture::display_layers;
using testing::rgb6;

// Distinct colours: backdrop, BG0-BG3, and sprites by palette.
constexpr std::uint16_t backdrop_colour = 0x0000;
// The colours all differ, so a pixel names the layer that drew it. BG0's 0x001F is the pure red
// that the colour-effect cases treat as 62/0/0.
constexpr std::uint16_t background_colours[4] = {0x001F, 0x03E0, 0x7C00, 0x7FFF};
constexpr std::uint16_t sprite_colours[2] = {0x021F, 0x7E00};

// Expectations are kept as 15-bit palette colours and converted here to the picture's 18-bit
// values.
std::uint32_t shown(std::uint16_t colour) {
    return pixel_from_colour(colour);
}

// Engine A with bank A under its backgrounds and bank B under its sprites. Every background n
// is a plane of tile 1 (4-bit, all index 1) in palette n, its map at screen base n + 1; sprite
// tile 1 is all index 2.
struct LayersTest : testing::EngineFixture {
    LayersTest() {
        vramcnt(0, 0x81);
        vramcnt(1, 0x82);
        // Tile 1 of a 4-bit layer is the 32 bytes at offset 32. Each byte 0x11 packs two texels of
        // index 1, and the sprite tile's 0x22 packs index 2.
        fill(0x06000020, 32, 0x11);
        fill(0x06400020, 32, 0x22);
        colour(0, 0, backdrop_colour);
        for (unsigned bg = 0; bg < 4; ++bg) {
            // Background n's colour goes in entry 1 of palette n, which is entry bg * 16 + 1.
            colour(0, bg * 16 + 1, background_colours[bg]);
            for (unsigned i = 0; i < 32 * 32; ++i) {
                // Map entry 1 | bg << 12 is tile 1 in palette bg. Each layer's 32 x 32 map fills
                // the 2 KB block at (bg + 1) * 0x800.
                vram.write(0x06000000 + (bg + 1) * 0x800 + i * 2, 2, 1u | bg << 12);
            }
        }
        // Sprite palette p's index 2 is entry 256 + p * 16 + 2.
        for (unsigned p = 0; p < 2; ++p) colour(0, 256 + p * 16 + 2, sprite_colours[p]);
        hide_sprites(0);
    }
    void background(unsigned bg, unsigned priority, std::uint16_t extra = 0) {
        // The priority goes in the low bits and the screen base bg + 1 from bit 8, so each layer
        // reads the map filled above. extra adds further control bits.
        reg(0, 0x08 + 2 * bg, 2, priority | (bg + 1) << 8 | extra);
    }
    // An 8 x 8 sprite of tile 1.
    void square(unsigned index, unsigned x, unsigned y, unsigned priority, unsigned palette,
                std::uint16_t attr0_extra = 0) {
        // Attribute 2 takes tile 1, the priority from bit 10 and the palette from bit 12.
        // Attribute 1 holds x alone, so the sprite is 8 x 8.
        sprite(0, index, static_cast<std::uint16_t>(y | attr0_extra), static_cast<std::uint16_t>(x),
               static_cast<std::uint16_t>(1 | priority << 10 | palette << 12));
    }
    void show(std::uint32_t layers) { reg(0, 0x00, 4, display_layers | layers); }
};

TEST_F(LayersTest, PrioritiesAndTies) {
    struct Case {
        const char* what;
        unsigned backgrounds;  // enabled, as DISPCNT bits 8-11
        unsigned priorities[4];
        int sprite_priority;  // -1: no sprite
        std::uint32_t expected;
    } cases[] = {
        {"sprite beats a background of its priority",
         0x1,
         {1, 0, 0, 0},
         1,
         shown(sprite_colours[0])},
        {"a nearer background beats a sprite", 0x1, {1, 0, 0, 0}, 2, shown(background_colours[0])},
        {"BG1 beats BG2 at the same priority", 0x6, {0, 2, 2, 0}, -1, shown(background_colours[1])},
        {"priority before number", 0x9, {1, 0, 0, 0}, -1, shown(background_colours[3])},
        {"nothing enabled: backdrop", 0x0, {0, 0, 0, 0}, -1, shown(backdrop_colour)},
    };
    for (const Case& c : cases) {
        // Every case rewrites all four controls and hides the sprites again, because the fixture's
        // state carries over between cases.
        for (unsigned bg = 0; bg < 4; ++bg) background(bg, c.priorities[bg]);
        hide_sprites(0);
        if (c.sprite_priority >= 0) square(0, 16, 0, static_cast<unsigned>(c.sprite_priority), 0);
        show(c.backgrounds << 8 | 1u << 12);
        engine(0).draw_line(3);
        EXPECT_EQ(pixel(0, 20, 3), c.expected) << c.what;
    }
}

TEST_F(LayersTest, TheLowerSpriteIndexWinsATie) {
    // Sprite 5 covers columns 0-7 and sprite 9 covers columns 4-11. Column 5 is shared and goes to
    // sprite 5's palette 1. Column 10 has only sprite 9.
    square(5, 0, 0, 0, 1);
    square(9, 4, 0, 0, 0);
    show(1u << 12);
    engine(0).draw_line(0);
    EXPECT_EQ(pixel(0, 5, 0), shown(sprite_colours[1]));
    EXPECT_EQ(pixel(0, 10, 0), shown(sprite_colours[0]));
}

TEST_F(LayersTest, WindowsChooseTheLayersOfEachColumn) {
    background(0, 0);
    background(1, 1);
    // The left edge of 200 is past the right edge of 50, and that is how window 0 wraps.
    reg(0, 0x40, 2, 200 << 8 | 50);  // window 0 wraps: 0-49 and 200-255
    reg(0, 0x44, 2, 0 << 8 | 192);
    reg(0, 0x42, 2, 40 << 8 | 60);  // window 1: 40-59, weaker than window 0
    reg(0, 0x46, 2, 0 << 8 | 192);
    reg(0, 0x48, 2, 0x02 << 8 | 0x00);  // window 0: nothing; window 1: BG1
    reg(0, 0x4A, 2, 0x01);              // outside: BG0
    // 3u << 13 turns on both windows. Columns 40-49 fall in both windows and take window 0's empty
    // set, which is why column 49 shows the backdrop.
    show(0x3u << 8 | 3u << 13);
    engine(0).update_windows(0);
    engine(0).draw_line(0);
    struct Case {
        unsigned x;
        std::uint32_t expected;
    } cases[] = {
        {0, shown(backdrop_colour)},        {49, shown(backdrop_colour)},
        {50, shown(background_colours[1])}, {59, shown(background_colours[1])},
        {60, shown(background_colours[0])}, {199, shown(background_colours[0])},
        {200, shown(backdrop_colour)},      {255, shown(backdrop_colour)},
    };
    for (const Case& c : cases) EXPECT_EQ(pixel(0, c.x, 0), c.expected) << c.x;
}

TEST_F(LayersTest, WindowsOpenAtTheirTopLineAndCloseAtTheirBottom) {
    background(0, 0);
    reg(0, 0x40, 2, 0 << 8 | 255);
    reg(0, 0x44, 2, 10 << 8 | 20);
    reg(0, 0x48, 2, 0x01);
    show(1u << 8 | 1u << 13);
    frame(0);
    EXPECT_EQ(pixel(0, 5, 9), shown(backdrop_colour));
    EXPECT_EQ(pixel(0, 5, 10), shown(background_colours[0]));
    EXPECT_EQ(pixel(0, 5, 19), shown(background_colours[0]));
    EXPECT_EQ(pixel(0, 5, 20), shown(backdrop_colour));
}

TEST_F(LayersTest, TheSpriteWindowUsesWinoutsHighByte) {
    background(0, 0);
    square(0, 8, 0, 0, 0, 2u << 10);  // a window sprite
    // The high byte shows BG0 inside the sprite window; the low byte shows nothing elsewhere.
    reg(0, 0x4A, 2, 0x01 << 8 | 0x00);
    // The window sprite covers columns 8-15. Column 7 and column 16 fall just outside it.
    show(1u << 8 | 1u << 12 | 1u << 15);
    engine(0).draw_line(0);
    EXPECT_EQ(pixel(0, 7, 0), shown(backdrop_colour));
    EXPECT_EQ(pixel(0, 8, 0), shown(background_colours[0])) << "the window sprite is not drawn";
    EXPECT_EQ(pixel(0, 16, 0), shown(backdrop_colour));
}

// BG0 (red, 62/0/0) over the backdrop (grey, 32 each) or BG1 (green), as BLDCNT asks.
TEST_F(LayersTest, ColourEffects) {
    // Grey 0x4210 has 16 in each 5-bit channel and shows as 32 in each 6-bit channel.
    colour(0, 0, 0x4210);
    struct Case {
        const char* what;
        std::uint16_t bldcnt, bldalpha;
        std::uint8_t bldy;
        std::uint16_t winout;  // with window 0 on but closed, everything is outside
        bool semi_transparent_sprite;
        std::uint32_t expected;
    } cases[] = {
        {"alpha 8/8", 0x2041, 0x0808, 0, 0x3F, false, rgb6(47, 16, 16)},
        {"EVA 31 counts as 16", 0x2041, 0x001F, 0, 0x3F, false, rgb6(62, 0, 0)},
        {"alpha needs a second target", 0x0041, 0x0808, 0, 0x3F, false, rgb6(62, 0, 0)},
        {"brighten, BLDY 20 counts as 16", 0x0081, 0, 20, 0x3F, false, rgb6(63, 63, 63)},
        {"darken by 8", 0x00C1, 0, 8, 0x3F, false, rgb6(31, 0, 0)},
        {"window without effects", 0x00C1, 0, 8, 0x1F, false, rgb6(62, 0, 0)},
        {"a semi-transparent sprite blends anyway", 0x2000, 0x0808, 0, 0x1F, true,
         rgb6((62 * 8 + 32 * 8) >> 4, 32, (32 * 8) >> 4)},
    };
    // Alpha 8/8 gives (62 * 8 + 32 * 8) >> 4 = 47 red and (32 * 8) >> 4 = 16 green and blue.
    // Darkening by 8 gives 62 - (62 * 8 >> 4) = 31. Brightening 62 by 16 sixteenths reaches 63.
    background(0, 0);
    for (const Case& c : cases) {
        reg(0, 0x50, 2, c.bldcnt);
        reg(0, 0x52, 2, c.bldalpha);
        reg(0, 0x54, 2, c.bldy);
        // WINOUT values 0x3F and 0x1F differ only in bit 5, and that bit alone decides whether the
        // effect applies.
        reg(0, 0x4A, 2, c.winout);
        hide_sprites(0);
        std::uint32_t layers = 1u << 13;
        if (c.semi_transparent_sprite) {
            // The sprite's green 16 becomes 32 and blends with the backdrop's 32 to stay 32. Its
            // blue 0 gives 16.
            square(0, 0, 0, 0, 0, 1u << 10);
            layers |= 1u << 12;
        } else {
            layers |= 1u << 8;
        }
        show(layers);
        engine(0).draw_line(0);
        EXPECT_EQ(pixel(0, 3, 0), c.expected) << c.what;
    }
}

TEST_F(LayersTest, TextTilesFlipScrollAndSizes) {
    // Tile 2: index 1 at its top-left texel only; map entries for it at chosen places.
    fill(0x06000040, 32, 0);
    // A low nibble of 1 makes only texel (0, 0) of tile 2 visible.
    vram.write(0x06000040, 1, 0x01);
    const std::uint32_t map = 0x06000000 + 0x800;  // BG0's map
    struct Case {
        const char* what;
        std::uint16_t size;  // BG0CNT bits 14-15
        std::uint32_t map_offset;
        std::uint16_t entry_flags;
        std::uint16_t hofs, vofs;
        unsigned x, y;  // where the texel shows
    } cases[] = {
        {"plain", 0, 0, 0, 0, 0, 0, 0},
        {"horizontal flip", 0, 0, 1u << 10, 0, 0, 7, 0},
        {"vertical flip", 0, 0, 1u << 11, 0, 0, 0, 7},
        {"scroll wraps at 256", 0, 0, 0, 504, 0, 8, 0},
        {"second block of a 512-wide layer", 1, 0x800, 0, 256, 0, 0, 0},
        {"second block of a 512-tall layer", 2, 0x800, 0, 0, 256, 0, 0},
        {"fourth block of a 512 x 512 layer", 3, 0x1800, 0, 256, 256, 0, 0},
        {"vertical scroll", 0, 0, 0, 0, 250, 0, 6},
    };
    for (const Case& c : cases) {
        // All four 2 KB map blocks are cleared, because sizes up to 512 x 512 read all of them.
        for (unsigned i = 0; i < 4 * 32 * 32; ++i) vram.write(map + i * 2, 2, 0);
        vram.write(map + c.map_offset, 2, 2u | c.entry_flags);
        reg(0, 0x08, 2, 1u << 8 | c.size << 14);
        reg(0, 0x10, 2, c.hofs);
        reg(0, 0x12, 2, c.vofs);
        show(1u << 8);
        engine(0).draw_line(c.y);
        EXPECT_EQ(pixel(0, c.x, c.y), shown(background_colours[0])) << c.what;
        // The next column must be empty, which shows that exactly one texel was drawn.
        EXPECT_EQ(pixel(0, (c.x + 1) % 256, c.y), shown(backdrop_colour)) << c.what;
    }
}

TEST_F(LayersTest, DeepTilesUseTheExtendedPaletteOnlyWithABank) {
    // 256-colour tile 1 at char base 1 (0x4000): all index 5; map entry palette 3.
    fill(0x06004000 + 64, 64, 5);
    for (unsigned i = 0; i < 32; ++i) vram.write(0x06000800 + i * 2, 2, 1u | 3u << 12);
    colour(0, 5, 0x001F);
    // Extended palette slot 2 (BG0 with BGnCNT bit 13), written through the LCD window.
    vramcnt(4, 0x80);
    // Slot 2 starts 2 * 0x2000 bytes into the window. Palette 3's entry 5 lies (3 * 256 + 5) * 2
    // bytes further on.
    vram.write(0x06880000 + 2 * 0x2000 + (3 * 256 + 5) * 2, 2, 0x03E0);
    // Char base 1, 256 colours, screen base 1 and bit 13 together select extended slot 2.
    reg(0, 0x08, 2, 1u << 2 | 1u << 7 | 1u << 8 | 1u << 13);
    struct Case {
        std::uint8_t bank_e;
        std::uint32_t dispcnt_extra;
        std::uint32_t expected;
    } cases[] = {
        {0x84, 1u << 30, shown(0x03E0)},
        {0x00, 1u << 30, shown(0x001F)},  // no bank: the normal palette
        {0x84, 0, shown(0x001F)},
    };
    for (const Case& c : cases) {
        // Bank E is set to 0x84 for the extended slot and to 0 for no bank. Only with DISPCNT bit
        // 30 as well does green replace palette entry 5's red.
        vramcnt(4, c.bank_e);
        show(1u << 8 | c.dispcnt_extra);
        engine(0).draw_line(0);
        EXPECT_EQ(pixel(0, 0, 0), c.expected) << unsigned{c.bank_e};
    }
}

TEST_F(LayersTest, VerticalMosaicRepeatsTheFirstLineOfEachBlock) {
    fill(0x06000040, 32, 0);
    vram.write(0x06000040, 1, 0x01);  // tile 2: one texel at row 0
    vram.write(0x06000800, 2, 2);
    // Bit 6 turns mosaic on for BG0.
    reg(0, 0x08, 2, 1u << 8 | 1u << 6);
    reg(0, 0x4C, 2, 3u << 4);  // blocks of 4 lines
    show(1u << 8);
    frame(0);
    for (unsigned y = 0; y < 4; ++y) EXPECT_EQ(pixel(0, 0, y), shown(background_colours[0])) << y;
    EXPECT_EQ(pixel(0, 0, 4), shown(backdrop_colour));
}

TEST_F(LayersTest, EngineAsScreenAndCharacterBasesAddDispcntsSixtyFourKilobytes) {
    vramcnt(2, 0x89);  // bank C at 0x20000
    vramcnt(3, 0x91);  // bank D at 0x40000
    fill(0x06040000 + 0x20, 32, 0x11);
    for (unsigned i = 0; i < 32; ++i) vram.write(0x06020000 + 0x800 + i * 2, 2, 1);
    // The map at base 0x800 alone holds tile 0, so the layer draws only if the screen base gains 2
    // * 64 KB and the char base 4 * 64 KB.
    for (unsigned i = 0; i < 32; ++i) vram.write(0x06000800 + i * 2, 2, 0);
    reg(0, 0x08, 2, 1u << 8);
    show(1u << 8 | 4u << 24 | 2u << 27);
    engine(0).draw_line(0);
    EXPECT_EQ(pixel(0, 0, 0), shown(background_colours[0]));
}

// BG2 of 128 x 128 texels; texel (tx, ty) of tile-map layers is in tile (tx / 8, ty / 8).
TEST_F(LayersTest, AffineLayersWrapOrStopAtTheirEdges) {
    // Affine map (8-bit entries) at screen base 3: all tile 1; tile 1 (8-bit) all index 1.
    for (unsigned i = 0; i < 16 * 16; ++i) vram.write(0x06001800 + i, 1, 1);
    fill(0x06000040, 64, 1);
    colour(0, 1, 0x001F);
    struct Case {
        const char* what;
        bool wrap;
        std::int32_t x, y;  // reference point, in whole texels
        unsigned column;
        bool drawn;
    } cases[] = {
        {"inside", false, 0, 0, 127, true},
        {"past the right edge", false, 0, 0, 128, false},
        {"negative reference point", false, -8, 0, 7, false},
        {"negative reference point, wrapping", true, -8, 0, 7, true},
        {"wrapping past the edge", true, 0, 0, 200, true},
        {"above the top", false, 0, -1, 0, false},
    };
    for (const Case& c : cases) {
        reg(0, 0x0C, 2, 3u << 8 | (c.wrap ? 1u << 13 : 0));
        // PA and PD of 0x100 are 1.0, so one texel is drawn per pixel and per line.
        reg(0, 0x20, 2, 0x100);
        reg(0, 0x26, 2, 0x100);
        // The reference point is held in 1/256 texels. Reference x -8 puts column 7 on texel -1,
        // which shows only when the layer wraps to 127. Column 200 wraps to texel 72.
        reg(0, 0x28, 4, static_cast<std::uint32_t>(c.x * 256));
        reg(0, 0x2C, 4, static_cast<std::uint32_t>(c.y * 256));
        show(2 | 1u << 10);
        engine(0).draw_line(0);
        EXPECT_EQ(pixel(0, c.column, 0), c.drawn ? shown(0x001F) : shown(backdrop_colour))
            << c.what;
    }
}

TEST_F(LayersTest, ReferencePointsAdvanceByPbAndPdEachLine) {
    // A 256 x 256 direct-colour bitmap at screen base 2 (0x8000) whose row 10 is red.
    for (unsigned x = 0; x < 256; ++x) vram.write(0x06008000 + (10 * 256 + x) * 2, 2, 0x801F);
    reg(0, 0x0E, 2, 2u << 8 | 1u << 7 | 1u << 2 | 1u << 14);
    reg(0, 0x30, 2, 0x100);
    reg(0, 0x36, 2, 0x200);  // two texel rows per line
    reg(0, 0x38, 4, 0);
    reg(0, 0x3C, 4, 0);
    show(5 | 1u << 11);
    frame(0);
    EXPECT_EQ(pixel(0, 0, 5), shown(0x001F));
    EXPECT_EQ(pixel(0, 0, 4), shown(backdrop_colour));
    EXPECT_EQ(pixel(0, 0, 6), shown(backdrop_colour));

    // The next frame starts again from the registers.
    frame(0);
    EXPECT_EQ(pixel(0, 0, 5), shown(0x001F));
}

TEST_F(LayersTest, ExtendedLayersKinds) {
    colour(0, 7, 0x03E0);
    struct Case {
        const char* what;
        std::uint16_t bgcnt_extra;
        std::uint32_t address;  // of texel (3, 0), or of its map entry
        std::uint16_t value;
        std::uint32_t expected;
    } cases[] = {
        {"direct colour with bit 15", 1u << 7 | 1u << 2, 0x06008006, 0x801F, shown(0x001F)},
        {"direct colour without bit 15", 1u << 7 | 1u << 2, 0x06008006, 0x001F,
         shown(backdrop_colour)},
        {"8-bit bitmap", 1u << 7, 0x06008002, 0x0700, shown(0x03E0)},
        {"8-bit bitmap, index 0", 1u << 7, 0x06008002, 0x0000, shown(backdrop_colour)},
    };
    for (const Case& c : cases) {
        fill(0x06008000, 16, 0);
        vram.write(c.address, 2, c.value);
        reg(0, 0x0E, 2, 2u << 8 | 1u << 14 | c.bgcnt_extra);
        reg(0, 0x30, 2, 0x100);
        reg(0, 0x36, 2, 0x100);
        reg(0, 0x38, 4, 0);
        reg(0, 0x3C, 4, 0);
        show(3 | 1u << 11);
        engine(0).draw_line(0);
        EXPECT_EQ(pixel(0, 3, 0), c.expected) << c.what;
    }

    // A 16-bit map: entry (tile 1, horizontal flip, palette 2) over 8-bit tile 1 whose texel
    // column 7 is index 7; coloured from extended slot 3 once it has a bank.
    fill(0x06000040, 64, 0);
    for (unsigned row = 0; row < 8; ++row) vram.write(0x06000040 + row * 8 + 7, 1, 7);
    // Tile 1 in palette 2, flipped horizontally, puts texel column 7 at screen column 0.
    vram.write(0x06001800, 2, 1u | 1u << 10 | 2u << 12);
    reg(0, 0x0E, 2, 3u << 8);
    show(3 | 1u << 11);
    engine(0).draw_line(0);
    EXPECT_EQ(pixel(0, 0, 0), shown(0x03E0));
    show(3 | 1u << 11 | 1u << 30);
    engine(0).draw_line(0);
    EXPECT_EQ(pixel(0, 0, 0), shown(backdrop_colour)) << "no bank for slot 3: not drawn";
    vramcnt(4, 0x80);
    // BG3 reads slot 3. Bank E is switched to the LCD window to write palette 2's entry 7, then
    // mapped back.
    vram.write(0x06880000 + 3 * 0x2000 + (2 * 256 + 7) * 2, 2, 0x7C00);
    vramcnt(4, 0x84);
    engine(0).draw_line(0);
    EXPECT_EQ(pixel(0, 0, 0), shown(0x7C00));
}

TEST_F(LayersTest, EngineBsLargeBitmapRowsRepeatEvery256) {
    vramcnt(2, 0x84);  // bank C under engine B's backgrounds
    colour(1, 0, 0);
    colour(1, 9, 0x001F);
    hide_sprites(1);
    vram.write(0x06200000 + 5, 1, 9);  // row 0, column 5
    // The second reference point, 256 << 8, is texel row 256. The pixel still comes from row 0's
    // texel at column 5.
    reg(1, 0x0C, 2, 0);                // 512 x 1024
    reg(1, 0x20, 2, 0x100);
    reg(1, 0x26, 2, 0x100);
    reg(1, 0x28, 4, 0);
    reg(1, 0x2C, 4, 256 << 8);
    reg(1, 0x00, 4, display_layers | 6 | 1u << 10);
    engine(1).draw_line(0);
    EXPECT_EQ(pixel(1, 5, 0), shown(0x001F));
    EXPECT_EQ(pixel(1, 6, 0), shown(0));
}

TEST_F(LayersTest, SpritePlacementAndKinds) {
    struct Case {
        const char* what;
        std::uint16_t attr0, attr1;
        unsigned line, x;
        bool drawn;
    } cases[] = {
        {"plain", 10, 20, 10, 20, true},
        {"hidden", 10 | 1u << 9, 20, 10, 20, false},
        {"shape 3 is skipped", 10 | 3u << 14, 20, 10, 20, false},
        {"X wraps to the left edge", 10, 508, 10, 3, true},
        {"X wraps: its right part only", 10, 508, 10, 4, false},
        {"Y wraps to the top", 250, 20, 1, 20, true},
        {"below its last row", 10, 20, 18, 20, false},
        {"affine, identity, double size", 10 | 3u << 8, 20, 14, 24, true},
        {"affine, double size: empty margin", 10 | 3u << 8, 20, 11, 21, false},
        // Mosaic blocks of 4 lines start at screen line 0: line 10 takes line 8, above the top.
        {"mosaic: block begun above the sprite", 10 | 1u << 12, 20, 10, 20, false},
        {"mosaic: block begun inside the sprite", 10 | 1u << 12, 20, 13, 20, true},
    };
    // Offsets 6 and 30 hold PA and PD of affine group 0, both set to 1.0.
    oam16(0, 6, 0x100);  // affine group 0: identity
    oam16(0, 30, 0x100);
    // 3u << 12 makes sprite mosaic blocks of 4 lines.
    reg(0, 0x4C, 2, 3u << 12);
    show(1u << 12);
    for (const Case& c : cases) {
        sprite(0, 0, c.attr0, c.attr1, 1);
        engine(0).draw_line(c.line);
        EXPECT_EQ(pixel(0, c.x, c.line),
                  c.drawn ? shown(sprite_colours[0]) : shown(backdrop_colour))
            << c.what;
    }
}

TEST_F(LayersTest, DeepAndBitmapSprites) {
    // 256-colour tile 1 (1D, 32-byte boundary): all index 4; bitmap sprite at 128-byte units.
    fill(0x06400020, 64, 4);
    colour(0, 256 + 4, 0x03E0);
    // The bitmap sprite uses tile 2 in 128-byte units, at byte 256. Its first texel has bit 15 set
    // and its second does not.
    vram.write(0x06400000 + 2 * 128, 2, 0x8000 | 0x7C00);
    vram.write(0x06400000 + 2 * 128 + 2, 2, 0x7C00);
    show(1u << 12 | 1u << 4 | 1u << 6);
    // The 256-colour flag is set in attribute 0, and tile 1 starts 32 bytes in.
    sprite(0, 0, 1u << 13, 0, 1);
    engine(0).draw_line(0);
    EXPECT_EQ(pixel(0, 0, 0), shown(0x03E0));

    show(1u << 12 | 1u << 4 | 1u << 6 | 1u << 31);
    engine(0).draw_line(0);
    EXPECT_EQ(pixel(0, 0, 0), shown(backdrop_colour)) << "no sprite extended palette: not drawn";

    // 3u << 10 selects the bitmap mode, and tile 2 points at the texels written above.
    sprite(0, 0, 3u << 10, 0, 2);
    engine(0).draw_line(0);
    EXPECT_EQ(pixel(0, 0, 0), shown(0x7C00));
    EXPECT_EQ(pixel(0, 1, 0), shown(backdrop_colour)) << "bit 15 clear";
}

}  // namespace
}  // namespace orvane::nds

namespace orvane::nds {
namespace {

TEST_F(LayersTest, AHudPlanMovesTextColumnsOfItsLayersAndSprites) {
    HudPlan plan;
    plan.areas.push_back({{0, 0, 16, 8}, 8, 1u << 1});
    plan.moved[3] = true;
    // Sprite 3 moves only because it is marked in moved. Its offset then puts it at x 120.
    plan.sprite_offsets[3] = 20;
    engine(0).set_hud_plan(&plan);
    background(1, 1);
    background(2, 2);
    square(3, 100, 40, 0, 0);
    struct Case {
        const char* what;
        unsigned layers, x, y;
        std::uint16_t colour;
    } cases[] = {
        {"the part that moved away is transparent", 1u << 9, 0, 0, backdrop_colour},
        {"columns land dx further", 1u << 9, 23, 7, background_colours[1]},
        {"lines outside the area stay", 1u << 9, 0, 8, background_colours[1]},
        {"a layer the area does not cover stays", 1u << 10, 0, 0, background_colours[2]},
        {"a moved sprite is drawn at its offset", 1u << 12, 120, 40, sprite_colours[0]},
        {"and not at its own place", 1u << 12, 100, 40, backdrop_colour},
    };
    for (const Case& c : cases) {
        show(c.layers);
        engine(0).draw_line(c.y);
        EXPECT_EQ(pixel(0, c.x, c.y), shown(c.colour)) << c.what;
    }
    // With no plan, BG1 again covers column 0.
    engine(0).set_hud_plan(nullptr);
    show(1u << 9);
    engine(0).draw_line(0);
    EXPECT_EQ(pixel(0, 0, 0), shown(background_colours[1])) << "without a plan";
}

TEST_F(LayersTest, TheHudProbeFindsTextPixelsInAColumnRange) {
    background(1, 1);
    // BG1's map is at 0x06001000. The first four entries become tile 0, so columns 0-31 of that
    // tile row are empty.
    for (unsigned column = 0; column < 4; ++column) vram.write(0x06001000 + column * 2, 2, 0);
    EXPECT_FALSE(engine(0).text_pixels_in(1, 3, 0, 32)) << "tile 0 is transparent";
    // The range 30-33 reaches column 32, which is still tile 1, while 0-32 stops just short of it.
    EXPECT_TRUE(engine(0).text_pixels_in(1, 3, 30, 33));
    EXPECT_TRUE(engine(0).text_pixels_in(1, 8, 0, 1)) << "the next row of tiles";
    EXPECT_TRUE(engine(0).text_pixels_in(1, 3, 250, 300)) << "columns end at the screen's edge";
}

}  // namespace
}  // namespace orvane::nds
