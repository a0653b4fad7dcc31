#pragma once

// Small generated files for the asset readers' tests, made with the project's own writers.

#include <vector>

#include "base/bytes.h"
#include "tools/asset_writer.h"

namespace orvane::testing {

// A 2-bit font of four 4 x 3 glyphs: widths for glyphs 0 to 2 (glyph 3 has none), a direct map
// of 'A' and 'B', a table for 'a' and 'b' ('b' to 0xFFFF: unmapped) and a list mapping '!' and,
// a second time, 'A'.
inline tools::NftrFont small_font() {
    tools::NftrFont font;
    font.cell_width = 4;
    font.cell_height = 3;
    font.line_height = 5;
    font.baseline = 2;
    font.bits = 2;
    font.cells = {{0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 0, 0},
                  {3, 3, 3, 3, 0, 0, 0, 0, 3, 0, 0, 3},
                  {1, 0, 0, 1, 0, 2, 2, 0, 1, 0, 0, 1},
                  {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}};
    font.widths = {{0, {{0, 4, 5}, {0xFF, 3, 4}}}, {2, {{1, 2, 3}}}};
    font.maps = {{0, 'A', 'B', 0, {}, {}},
                 {1, 'a', 'b', 0, {2, 0xFFFF}, {}},
                 {2, 0, 0xFFFF, 0, {}, {{'!', 3}, {'A', 3}}}};
    return font;
}

}  // namespace orvane::testing
