#pragma once

#include <optional>
#include <vector>

#include "assets/font.h"
#include "base/bytes.h"

namespace orvane::assets {

// How the interface draws text in a game font: always at whole multiples of the font's own
// pixels, each font pixel an s x s block.

// The pixel scale for a requested size: max(1, round(size / line height)).
int pixel_scale(const Font& font, float size);

// A requested size snapped to a whole multiple of the line height.
float snap_size(const Font& font, float size);

// The interface's base size for a display scale (a scale outside 0.25 to 8 counts as 1), snapped
// when the game's font is drawn.
float interface_base_size(float display_scale, const Font* font);

struct LineMetrics {
    int ascent = 0;
    int descent = 0;  // negative: below the baseline
};
LineMetrics line_metrics(const Font& font, int scale);

struct GlyphMetrics {
    int left = 0;     // in font pixels, after the full-width rule
    int width = 0;    // font pixels of the cell drawn (0: nothing)
    int advance = 0;  // on screen, in pixels: (advance + 1) x scale
};
GlyphMetrics glyph_metrics(const Font& font, const Glyph& glyph, int scale);

// A glyph's picture in RGBA, placed relative to the glyph's origin at the line's top.
struct GlyphImage {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::vector<u8> pixels;  // width x height x 4
};

// The image of a glyph, plain or with a one-pixel black outline; nothing for a glyph that has
// no set pixel or nothing to draw.
std::optional<GlyphImage> glyph_image(const Font& font, const Glyph& glyph, int scale,
                                      bool outlined);

}  // namespace orvane::assets
