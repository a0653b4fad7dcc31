/*
 * Checks the font drawing helpers against a tiny hand-built 2-bit font that holds no glyphs of its
 * own. The tests cover how a requested size becomes a whole pixel scale and a snapped size, how a
 * glyph's left edge and advance come out, and what RGBA image a glyph draws to, with or without an
 * outline. Each glyph is made on the spot by glyph(), and alpha_map() turns an image into one
 * number a pixel, so whole images can be compared as vectors.
 */
#include "assets/font_drawing.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::assets {
namespace {

// A 2-bit font with 3 x 2 cells and a line of 4 pixels, baseline 3.
Font tiny_font() {
    Font font;
    font.cell_width = 3;
    font.cell_height = 2;
    font.line_height = 4;
    font.baseline = 3;
    font.bits_per_pixel = 2;
    return font;
}

// Fields go in the order left, width, advance, pixels; by default the glyph fills the 3-pixel
// cell.
Glyph glyph(std::vector<u8> pixels, int left = 0, int width = 3, int advance = 3) {
    return {left, width, advance, std::move(pixels)};
}

// The image's alpha values and, where black, -1: one entry a pixel.
std::vector<int> alpha_map(const GlyphImage& image) {
    // Outline pixels are black, so marking black as -1 tells them apart from ink and from
    // transparent pixels, whose alpha is compared instead.
    std::vector<int> out;
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        const bool black =
            image.pixels[i] == 0 && image.pixels[i + 1] == 0 && image.pixels[i + 2] == 0;
        out.push_back(black ? -1 : image.pixels[i + 3]);
    }
    return out;
}

TEST(FontDrawing, ScalesAndSizesSnapToWholeFontPixels) {
    Font font = tiny_font();
    font.line_height = 12;
    struct Case {
        float size;
        int scale;
        float snapped;
    };
    // With a line of 12 the cases fit size / 12 rounded to the nearest whole number, halves up,
    // and at least 1: 18 gives 1.5, so scale 2 and size 24; 17 gives scale 1; 30 gives 2.5, so
    // scale 3 and size 36.
    for (const Case& c :
         {Case{18, 2, 24}, Case{17, 1, 12}, Case{5, 1, 12}, Case{30, 3, 36}, Case{48, 4, 48}}) {
        EXPECT_EQ(pixel_scale(font, c.size), c.scale) << c.size;
        EXPECT_EQ(snap_size(font, c.size), c.snapped) << c.size;
    }
    EXPECT_EQ(interface_base_size(1.0f, &font), 24.0f);
    EXPECT_EQ(interface_base_size(2.0f, &font), 36.0f);
    EXPECT_EQ(interface_base_size(2.0f, nullptr), 36.0f);
    EXPECT_EQ(interface_base_size(8.0f, nullptr), 18.0f);   // out of range: 1
    EXPECT_EQ(interface_base_size(0.25f, nullptr), 18.0f);  // out of range: 1
    const LineMetrics metrics = line_metrics(tiny_font(), 2);
    // At scale 2 the ascent is the baseline 3 times 2, and the descent is (3 - 4) times 2.
    EXPECT_EQ(metrics.ascent, 6);
    EXPECT_EQ(metrics.descent, -2);
}

TEST(FontDrawing, FullWidthGlyphsAdvanceByTheirInk) {
    const Font font = tiny_font();
    struct Case {
        Glyph g;
        int left, advance;
    };
    const Case cases[] = {
        {glyph({}, 2, 2, 3), 1, (3 + 1) * 2},  // full width: left 1, advance min(3, 1 + 2)
        {glyph({}, 0, 1, 4), 0, (1 + 1) * 2},  // full width: advance to the ink's end
        {glyph({}, 2, 2, 1), 2, (1 + 1) * 2},  // narrow: as stored
        {glyph({}, 0, 0, 3), 0, (3 + 1) * 2},  // no width: as stored
    };
    for (const Case& c : cases) {
        const GlyphMetrics m = glyph_metrics(font, c.g, 2);
        EXPECT_EQ(m.left, c.left);
        EXPECT_EQ(m.advance, c.advance);
    }
}

TEST(FontDrawing, PlainImageCarriesTheAlphaSteps) {
    const Font font = tiny_font();
    // The ink reaches the cell's right edge; the width of 2 cuts the last column off.
    auto image = glyph_image(font, glyph({0, 1, 3, 2, 0, 3}, 1, 2, 2), 1, false);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->x, 1);
    EXPECT_EQ(image->y, 0);
    EXPECT_EQ(image->width, 2);
    EXPECT_EQ(image->height, 2);
    // The kept pixels are 0, 1 on the top row and 2, 0 below; each step of the 2-bit value adds 85
    // to alpha, so 3 gives 255.
    EXPECT_EQ(alpha_map(*image), (std::vector<int>{0, 85, 170, 0}));
    EXPECT_FALSE(glyph_image(font, glyph({0, 0, 0, 0, 0, 0}), 1, false));
    EXPECT_FALSE(glyph_image(font, glyph({1, 0, 0, 0, 0, 0}, 0, 0, 3), 1, true));
}

TEST(FontDrawing, OutlineSurroundsTheInkAtEveryScale) {
    const Font font = tiny_font();
    const Glyph g = glyph({0, 0, 3, 0, 0, 0});  // one pixel at the cell's top right
    // At scale 1 the outline adds one pixel on every side: the origin moves to -1, -1 and the 3 by
    // 2 cell becomes 5 by 4.
    auto one = glyph_image(font, g, 1, true);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->x, -1);
    EXPECT_EQ(one->y, -1);
    EXPECT_EQ(one->width, 5);
    EXPECT_EQ(one->height, 4);
    const std::vector<int> expected = {0, 0, -1, -1,  -1,  //
                                       0, 0, -1, 255, -1,  //
                                       0, 0, -1, -1,  -1,  //
                                       0, 0, 0,  0,   0};
    EXPECT_EQ(alpha_map(*one), expected);

    auto two = glyph_image(font, g, 2, true);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->x, -2);
    EXPECT_EQ(two->y, -2);
    ASSERT_EQ(two->width, 10);
    ASSERT_EQ(two->height, 8);
    const std::vector<int> doubled = alpha_map(*two);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(doubled[y * 10 + x], expected[(y / 2) * 5 + x / 2]) << x << "," << y;
}

}  // namespace
}  // namespace orvane::assets
