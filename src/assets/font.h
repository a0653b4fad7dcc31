#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace orvane::rom {
class Rom;
}

namespace orvane::assets {

// One glyph of an NFTR font: its horizontal metrics and the values of its cell's pixels, row by
// row, each 0 to 2^bits - 1.
struct Glyph {
    int left = 0;
    int width = 0;
    int advance = 0;
    std::vector<u8> pixels;
};

// An NFTR font as the game draws it. Built whole by `parse_font` and not changed afterwards;
// callers share it by `std::shared_ptr<const Font>`.
struct Font {
    int cell_width = 0;
    int cell_height = 0;
    int line_height = 0;
    int baseline = 0;  // pixels from the cell's top
    int bits_per_pixel = 0;
    std::vector<Glyph> glyphs;                   // by glyph index
    std::unordered_map<u32, u32> character_map;  // character code -> glyph index

    // The glyph the character map gives for a code, or nothing.
    const Glyph* glyph_for(u32 code) const;
};

// Parses an NFTR font, LZ40-compressed or not. Errors start with "not a font: ".
Result<Font> parse_font(std::span<const u8> bytes);

// Reads a font from the ROM's file system. Errors name the path.
Result<Font> read_font(const rom::Rom& rom, std::string_view path);

}  // namespace orvane::assets
