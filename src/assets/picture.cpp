/*
 * Decodes menu pictures: BGR555 palette bytes followed by one index byte per pixel, LZ40-decoded
 * first when rom::maybe_lz40 detects compression. The palette's length is not stored and is taken
 * as whatever precedes the width × height indices. Indexed and whole-screen pictures share
 * decode_pixels, and the read_ functions wrap them with read_rom_file.
 */
#include "assets/picture.h"

#include <string>

#include "assets/rom_file.h"
#include "rom/lz40.h"

namespace orvane::assets {

namespace {

constexpr int kMaxSide = 1024;

Error picture_error(const std::string& what) {
    return error("not a picture of the game's menus: " + what);
}

// The palette is everything before the last width x height bytes.
Result<Picture> decode_pixels(std::span<const u8> bytes, int width, int height,
                              bool index0_transparent) {
    const u64 pixel_count = static_cast<u64>(width) * static_cast<u64>(height);
    // For example, 256 by 192 is 49152 pixels, so a 49664-byte file leaves a 512-byte palette of
    // 256 colours.
    const u64 palette_bytes = bytes.size() - pixel_count;
    // At most 512 bytes, because a one-byte index reaches only 256 colours.
    if (palette_bytes == 0 || palette_bytes % 2 != 0 || palette_bytes > 512)
        return picture_error("a palette of " + std::to_string(palette_bytes) + " bytes");
    const u64 colours = palette_bytes / 2;

    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(pixel_count * 4);
    const u8* indices = bytes.data() + palette_bytes;
    for (u64 i = 0; i < pixel_count; ++i) {
        const u8 p = indices[i];
        // One out-of-range index fails the whole picture.
        if (p >= colours)
            return picture_error("a pixel uses colour " + std::to_string(p) + " of " +
                                 std::to_string(colours));
        const u16 c = read_le16(bytes.data() + 2 * p);
        u8* out = picture.pixels.data() + i * 4;
        // Red is the low five bits, green the next five and blue the five above; the top bit is
        // ignored.
        out[0] = widen5(c);
        out[1] = widen5(c >> 5);
        out[2] = widen5(c >> 10);
        out[3] = index0_transparent && p == 0 ? 0 : 255;
    }
    return picture;
}

}  // namespace

Result<Picture> decode_indexed_picture(std::span<const u8> input, int width, int height,
                                       bool index0_transparent) {
    if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide)
        return error("a picture of " + std::to_string(width) + " by " + std::to_string(height));
    const std::vector<u8> bytes = rom::maybe_lz40(input);
    const u64 pixel_count = static_cast<u64>(width) * static_cast<u64>(height);
    // Testing with <= leaves at least one byte for a palette.
    if (bytes.size() <= pixel_count)
        return picture_error(std::to_string(bytes.size()) + " bytes, too few for " +
                             std::to_string(width) + " by " + std::to_string(height) +
                             " and a palette");
    return decode_pixels(bytes, width, height, index0_transparent);
}

Result<Picture> decode_screen_picture(std::span<const u8> input) {
    const std::vector<u8> bytes = rom::maybe_lz40(input);
    constexpr u64 pixel_count = u64{screen_picture_width} * screen_picture_height;
    // An input of exactly 49152 bytes passes here but leaves a zero-byte palette, which
    // decode_pixels rejects.
    if (bytes.size() < pixel_count)
        return picture_error("too small (" + std::to_string(bytes.size()) + " bytes)");
    return decode_pixels(bytes, screen_picture_width, screen_picture_height, false);
}

Result<Picture> read_indexed_picture(const rom::Rom& rom, std::string_view path, int width,
                                     int height, bool index0_transparent) {
    return detail::read_rom_file(rom, path, [&](std::span<const u8> bytes) {
        return decode_indexed_picture(bytes, width, height, index0_transparent);
    });
}

Result<Picture> read_screen_picture(const rom::Rom& rom, std::string_view path) {
    return detail::read_rom_file(
        rom, path, [](std::span<const u8> bytes) { return decode_screen_picture(bytes); });
}

}  // namespace orvane::assets
