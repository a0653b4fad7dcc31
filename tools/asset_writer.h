#pragma once

#include <array>
#include <utility>
#include <vector>

#include "base/bytes.h"

namespace orvane::tools {

// A character map block of an NFTR font: kind 0 (direct: codes first..last map to first_glyph
// onward), 1 (table: one glyph per code) or 2 (list of code and glyph pairs).
struct NftrMap {
    u16 kind = 0;
    u16 first = 0;
    u16 last = 0;
    u16 first_glyph = 0;
    std::vector<u16> table;
    std::vector<std::pair<u16, u16>> list;
};

// A width block: left, width and advance for glyphs first..first + entries - 1.
struct NftrWidths {
    u16 first = 0;
    std::vector<std::array<u8, 3>> entries;
};

struct NftrFont {
    u8 cell_width = 8;
    u8 cell_height = 8;
    u8 line_height = 8;
    u8 baseline = 6;
    u8 bits = 1;                         // 1, 2, 4 or 8
    std::vector<std::vector<u8>> cells;  // pixel values, row by row, one vector a glyph
    std::vector<NftrWidths> widths;      // written as a chain, in order
    std::vector<NftrMap> maps;           // written as a chain, in order
};

// Where the writer put the font's blocks: each value is the block pointer the file uses (the
// byte 8 past the block's start).
struct NftrLayout {
    u32 finf = 0;  // the FINF block's start
    u32 cglp = 0;
    std::vector<u32> widths;
    std::vector<u32> maps;
};

// An NFTR font file, uncompressed (callers compress it with `encode_lz40` when they want).
std::vector<u8> write_nftr(const NftrFont& font, NftrLayout* layout = nullptr);

// A menu picture: the palette's BGR555 colours, then one index byte a pixel.
std::vector<u8> write_indexed_picture(const std::vector<u16>& palette,
                                      const std::vector<u8>& indices);

}  // namespace orvane::tools
