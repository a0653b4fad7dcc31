/*
 * Turns a Font's pixel metrics into on-screen sizes and RGBA glyph images. Requested sizes snap to
 * whole multiples of the line height, so each font pixel becomes a scale by scale block.
 * glyph_metrics applies the full-width rule, and glyph_image builds on it, expanding a glyph's
 * cell with an optional one-pixel black outline.
 */
#include "assets/font_drawing.h"

#include <algorithm>
#include <cmath>

namespace orvane::assets {

namespace {

constexpr float kBaseSize = 18.0f;

int whole_multiple(float size, int unit) {
    // For example, size 36 with unit 12 gives 3, and size 5 with unit 12 rounds to 0, which is
    // raised to 1. A zero unit counts as 1.
    return std::max(1, static_cast<int>(std::lround(size / static_cast<float>(std::max(1, unit)))));
}

}  // namespace

int pixel_scale(const Font& font, float size) {
    return whole_multiple(size, font.line_height);
}

float snap_size(const Font& font, float size) {
    return static_cast<float>(std::max(1, font.line_height) *
                              whole_multiple(size, font.line_height));
}

float interface_base_size(float display_scale, const Font* font) {
    // Written as a negation so that a NaN scale also falls back to 1.
    if (!(display_scale > 0.25f && display_scale < 8.0f)) display_scale = 1.0f;
    const float size = kBaseSize * display_scale;
    return font ? snap_size(*font, size) : size;
}

LineMetrics line_metrics(const Font& font, int scale) {
    // For example, baseline 9, line height 12 and scale 2 give an ascent of 18 and a descent of
    // -6.
    return {scale * font.baseline, -scale * (font.line_height - font.baseline)};
}

GlyphMetrics glyph_metrics(const Font& font, const Glyph& glyph, int scale) {
    int left = glyph.left;
    int advance = glyph.advance;
    // For example, cell width 12 and a glyph with left 2, width 8 and advance 12 give left 1 and
    // advance 9, so the glyph takes 10 × scale on screen.
    if (glyph.width > 0 && advance >= font.cell_width - 1) {
        left = std::min(left, 1);
        advance = std::min(advance, left + glyph.width);
    }
    // Clamping the width to the cell keeps value() inside each pixel row.
    return {left, std::max(0, std::min(glyph.width, font.cell_width)), (advance + 1) * scale};
}

std::optional<GlyphImage> glyph_image(const Font& font, const Glyph& glyph, int scale,
                                      bool outlined) {
    if (std::all_of(glyph.pixels.begin(), glyph.pixels.end(), [](u8 v) { return v == 0; }))
        return std::nullopt;
    const GlyphMetrics metrics = glyph_metrics(font, glyph, scale);
    const int drawn = metrics.width;
    if (drawn <= 0) return std::nullopt;
    // The outline adds one font pixel on every side, so the image grows by 2 and shifts up and
    // left by one.
    const int o = outlined ? 1 : 0;
    const int columns = drawn + 2 * o;
    const int rows = font.cell_height + 2 * o;
    const int max_value = (1 << font.bits_per_pixel) - 1;

    // The value of the font pixel at a position of the image, 0 outside the drawn cell.
    auto value = [&](int column, int row) -> int {
        const int x = column - o, y = row - o;
        if (x < 0 || x >= drawn || y < 0 || y >= font.cell_height) return 0;
        return glyph.pixels[static_cast<std::size_t>(y) * font.cell_width + x];
    };

    GlyphImage image;
    image.x = (metrics.left - o) * scale;
    image.y = -o * scale;
    image.width = columns * scale;
    image.height = rows * scale;
    image.pixels.assign(static_cast<std::size_t>(image.width) * image.height * 4, 0);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            u8 rgba[4] = {255, 255, 255, 0};
            if (const int v = value(column, row); v > 0) {
                // For example, 2 bits and v = 2 give 2 × 255 / 3 = 170.
                rgba[3] = static_cast<u8>(v * 255 / max_value);
            } else if (outlined) {
                // An empty pixel becomes an opaque black outline pixel when any of its eight
                // neighbours is set.
                bool edge = false;
                for (int dy = -1; dy <= 1 && !edge; ++dy)
                    for (int dx = -1; dx <= 1 && !edge; ++dx)
                        edge = (dx != 0 || dy != 0) && value(column + dx, row + dy) > 0;
                if (edge) rgba[0] = rgba[1] = rgba[2] = 0, rgba[3] = 255;
            }
            for (int sy = 0; sy < scale; ++sy) {
                u8* out =
                    image.pixels.data() +
                    ((static_cast<std::size_t>(row) * scale + sy) * image.width + column * scale) *
                        4;
                for (int sx = 0; sx < scale; ++sx, out += 4) std::copy(rgba, rgba + 4, out);
            }
        }
    }
    return image;
}

}  // namespace orvane::assets
