#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace orvane::rom {
class Rom;
}

namespace orvane::assets {

// Pixels row by row, four bytes each: red, green, blue, alpha.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<u8> pixels;
};

inline constexpr int screen_picture_width = 256;
inline constexpr int screen_picture_height = 192;

// A menu picture: a BGR555 palette of 1 to 256 colours, then width x height one-byte indices,
// LZ40-compressed or not. Width and height are 1 to 1024.
Result<Picture> decode_indexed_picture(std::span<const u8> bytes, int width, int height,
                                       bool index0_transparent);
Result<Picture> read_indexed_picture(const rom::Rom& rom, std::string_view path, int width,
                                     int height, bool index0_transparent);

// A whole-screen picture, 256 by 192 and opaque.
Result<Picture> decode_screen_picture(std::span<const u8> bytes);
Result<Picture> read_screen_picture(const rom::Rom& rom, std::string_view path);

// A BGR555 colour's 5-bit channels widened to 8 bits by repeating their top three bits.
inline u8 widen5(unsigned value) {
    value &= 0x1F;
    return static_cast<u8>((value << 3) | (value >> 2));
}

}  // namespace orvane::assets
