#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "tools/asset_writer.h"

namespace orvane::tools {

// The test cartridge's menu font (data/font/LC1212.dat): printable ASCII in 12 x 12 cells of
// 2-bit pixels, drawn for this project. `bits` redraws the same design at 1, 4 or 8 bits a
// pixel; `map_kind` chooses how its character map is stored (0 direct, 1 table, 2 list). The
// widths are a chain of two CWDH blocks.
NftrFont cartridge_font(int bits = 2, int map_kind = 0);

// A picture's design: its palette and one index a pixel, row by row.
struct PictureDesign {
    int width = 0;
    int height = 0;
    bool compressed = false;  // how the cartridge stores it
    std::vector<u16> palette;
    std::vector<u8> indices;
};
Result<PictureDesign> cartridge_picture_design(std::string_view path);

// The cartridge's pictures at the launcher's look paths, e.g. "data/config/bg.bin". Screen
// pictures are 256 x 192; the others have the sizes the launcher reads them at. Returns the
// file as stored (bg.bin and frame_cv.bin LZ40-compressed), or an error for an unknown name.
Result<std::vector<u8>> cartridge_picture(std::string_view path);

// The look paths, in the launcher's order, font last.
const std::vector<std::string>& cartridge_look_paths();

}  // namespace orvane::tools
