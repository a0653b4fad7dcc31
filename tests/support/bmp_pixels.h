#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testing {

// An uncompressed 24- or 32-bit BMP (as SDL and the cartridge's tools write them) as 0xRRGGBB
// pixels, top row first; nothing when the bytes are no such picture.
struct BmpPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

inline std::optional<BmpPixels> read_bmp_pixels(const std::string& bytes) {
    auto u32_at = [&bytes](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(bytes[at + i]);
        return v;
    };
    if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0) return std::nullopt;
    const std::uint32_t data = u32_at(10);
    const auto width = static_cast<std::int32_t>(u32_at(18));
    const auto height = static_cast<std::int32_t>(u32_at(22));
    const unsigned depth = static_cast<std::uint8_t>(bytes[28]) / 8;
    if ((depth != 3 && depth != 4) || width <= 0 || height == 0) return std::nullopt;
    const int rows = height < 0 ? -height : height;
    const std::size_t stride = (static_cast<std::size_t>(width) * depth + 3) & ~std::size_t{3};
    if (bytes.size() < data + stride * static_cast<std::size_t>(rows)) return std::nullopt;
    BmpPixels out{width, rows, {}};
    out.pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(rows));
    for (int y = 0; y < rows; ++y) {
        const int stored = height < 0 ? y : rows - 1 - y;
        const std::size_t row = data + stride * static_cast<std::size_t>(stored);
        for (int x = 0; x < width; ++x) {
            const std::size_t at = row + static_cast<std::size_t>(x) * depth;
            out.pixels.push_back(
                static_cast<std::uint8_t>(bytes[at]) |
                static_cast<std::uint8_t>(bytes[at + 1]) << 8 |
                static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 2])) << 16);
        }
    }
    return out;
}

}  // namespace orvane::testing
