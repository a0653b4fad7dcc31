// Texels of the seven DS texture formats, read through the texture and texture-palette slots.
#include <algorithm>

#include "nds/gpu3d/polygon_renderer.h"

namespace orvane::nds {

namespace {

// Without repeat the coordinate is clamped to the edge. With repeat, masking with `size - 1`
// relies on `size` being a power of two. Flip mirrors odd periods through `~c`: with size 8, c = 9
// has bit 8 set, ~9 = -10, and -10 & 7 = 6.
std::int32_t wrap(std::int32_t c, std::int32_t size, bool repeat, bool flip) {
    if (!repeat) return std::clamp(c, 0, size - 1);
    if (flip && (c & size)) c = ~c;
    return c & (size - 1);
}

constexpr std::uint32_t opaque = 63u << 18;

// A negative colour means the palette read failed and gives transparent 0; otherwise the alpha
// from `expand5` sits at bit 18 above the colour.
std::uint32_t with_alpha5(int color15, std::uint32_t alpha5) {
    if (color15 < 0) return 0;
    return expand_color(static_cast<std::uint32_t>(color15)) | expand5(alpha5) << 18;
}

// Channels are 6 bits wide at shifts 0, 6 and 12, with alpha at n = 3.
std::uint32_t channel(std::uint32_t color, unsigned n) {
    return (color >> (6 * n)) & 63;
}

// Two colours of a 4x4 block mixed per 6-bit channel as (a * ca + b * cb) / 8.
std::uint32_t mix(std::uint32_t c0, std::uint32_t c1, unsigned a, unsigned b) {
    std::uint32_t out = 0;
    // The weights always sum to 8, so each mixed channel stays within 0..63.
    for (unsigned i = 0; i < 3; ++i)
        out |= (a * channel(c0, i) + b * channel(c1, i)) / 8 << (6 * i);
    return out | opaque;
}

}  // namespace

// The wrapped coordinates give a row-major texel index. A negative `texture_byte` marks an
// unreadable byte, and every format then returns transparent 0.
std::uint32_t read_texel(const TextureMemory& m, const PreparedPolygon& p, std::int32_t s,
                         std::int32_t t) {
    s = wrap(s, p.texture_width, p.repeat_s, p.flip_s);
    t = wrap(t, p.texture_height, p.repeat_t, p.flip_t);
    const std::uint32_t index =
        static_cast<std::uint32_t>(t) * p.texture_width + static_cast<std::uint32_t>(s);
    const std::uint32_t base = p.texture_address;
    auto palette = [&](std::uint32_t i) { return m.palette_color(p.palette_address + 2 * i); };

    switch (p.format) {
        case 1: {
            const int byte = m.texture_byte(base + index);
            if (byte < 0) return 0;
            // The top 3 bits are alpha, widened to 5 bits by `4 * a3 + a3 / 2`: 7 gives 31, 1
            // gives 4 and 0 gives 0.
            const std::uint32_t a3 = static_cast<std::uint32_t>(byte) >> 5;
            return with_alpha5(palette(byte & 31), 4 * a3 + a3 / 2);
        }
        case 2: {
            const int byte = m.texture_byte(base + index / 4);
            if (byte < 0) return 0;
            // Four 2-bit indices sit in a byte, lowest bits first; index 5 reads byte 1 and shifts
            // by 2.
            const std::uint32_t i = (static_cast<std::uint32_t>(byte) >> (2 * (index & 3))) & 3;
            if (i == 0 && p.color0_transparent) return 0;
            return with_alpha5(palette(i), 31);
        }
        case 3: {
            const int byte = m.texture_byte(base + index / 2);
            if (byte < 0) return 0;
            const std::uint32_t i = (static_cast<std::uint32_t>(byte) >> (4 * (index & 1))) & 15;
            if (i == 0 && p.color0_transparent) return 0;
            return with_alpha5(palette(i), 31);
        }
        case 4: {
            const int byte = m.texture_byte(base + index);
            if (byte < 0) return 0;
            if (byte == 0 && p.color0_transparent) return 0;
            return with_alpha5(palette(static_cast<std::uint32_t>(byte)), 31);
        }
        case 5: {
            // The texture is split into 4x4 blocks, each with four row bytes of 2-bit indices.
            // With width 16, s = 5 and t = 9 fall in block 2 * 4 + 1 = 9.
            const std::uint32_t block = static_cast<std::uint32_t>(t / 4) * (p.texture_width / 4u) +
                                        static_cast<std::uint32_t>(s / 4);
            const int row = m.texture_byte(base + block * 4 + static_cast<std::uint32_t>(t & 3));
            // The block's 16-bit palette word sits in a separate area at 0x20000 plus half the
            // base offset, moved up 0x10000 when the base lies in 0x40000..0x5FFFF.
            std::uint32_t word_at = 0x20000 + ((base >> 1) & 0xFFFF) + 2 * block;
            if (base >= 0x40000 && base < 0x60000) word_at += 0x10000;
            const int lo = m.texture_byte(word_at);
            const int hi = m.texture_byte(word_at + 1);
            if (row < 0 || lo < 0 || hi < 0) return 0;
            const std::uint32_t word = static_cast<std::uint32_t>(lo | hi << 8);
            const std::uint32_t i = (static_cast<std::uint32_t>(row) >> (2 * (s & 3))) & 3;
            const std::uint32_t offset = p.palette_address + (word & 0x3FFF) * 4;
            auto color = [&](std::uint32_t n) {
                return with_alpha5(m.palette_color(offset + 2 * n), 31);
            };
            // The top two bits choose the mode. Index 3 is transparent in modes 0 and 1, mode 1
            // makes index 2 the average, and mode 3 blends 5:3 and 3:5. A base colour that read as
            // 0 makes any blend transparent.
            switch (word >> 14) {
                case 0:
                    return i == 3 ? 0 : color(i);
                case 1:
                    if (i == 3) return 0;
                    if (i < 2) return color(i);
                    if (!color(0) || !color(1)) return 0;
                    return mix(color(0), color(1), 4, 4);
                case 2:
                    return color(i);
                default:
                    if (i < 2) return color(i);
                    if (!color(0) || !color(1)) return 0;
                    return i == 2 ? mix(color(0), color(1), 5, 3) : mix(color(0), color(1), 3, 5);
            }
        }
        case 6: {
            const int byte = m.texture_byte(base + index);
            if (byte < 0) return 0;
            return with_alpha5(palette(byte & 7), static_cast<std::uint32_t>(byte) >> 3);
        }
        case 7: {
            const int lo = m.texture_byte(base + 2 * index);
            const int hi = m.texture_byte(base + 2 * index + 1);
            // A texel whose bit 15 is clear is transparent.
            if (lo < 0 || hi < 0 || !(hi & 0x80)) return 0;
            return with_alpha5((lo | hi << 8) & 0x7FFF, 31);
        }
        default:
            return 0;
    }
}

std::uint32_t PolygonRenderer::texel(const PreparedPolygon& p, std::int32_t s,
                                     std::int32_t t) const {
    return read_texel(*memory_, p, s, t);
}

std::uint32_t PolygonRenderer::smoothed_texel(const PreparedPolygon& p, std::int32_t s16,
                                              std::int32_t t16) const {
    // Coordinates are in sixteenths of a texel. Subtracting 8 centres the 2x2 footprint: s16 = 44
    // gives s0 = 2 with fx = 4, so the left column weighs 12 and the right 4. The four weights
    // always sum to 256.
    const std::int32_t s = s16 - 8, t = t16 - 8;
    const std::int32_t s0 = s >> 4, t0 = t >> 4;
    const std::uint32_t fx = static_cast<std::uint32_t>(s & 15);
    const std::uint32_t fy = static_cast<std::uint32_t>(t & 15);
    const std::uint32_t texels[4] = {texel(p, s0, t0), texel(p, s0 + 1, t0), texel(p, s0, t0 + 1),
                                     texel(p, s0 + 1, t0 + 1)};
    const std::uint32_t weights[4] = {(16 - fy) * (16 - fx), (16 - fy) * fx, fy * (16 - fx),
                                      fy * fx};
    std::uint32_t sums[3] = {};
    std::uint32_t total = 0;
    const bool alpha_format = p.format == 1 || p.format == 6;
    for (unsigned k = 0; k < 4; ++k) {
        const std::uint32_t a = texels[k] >> 18;
        if (a == 0) continue;
        // Transparent neighbours are skipped so they add no black. Alpha formats also scale each
        // weight by alpha, and `(total + 128) >> 8` is then the weighted mean alpha; four texels
        // of alpha 63 give 63.
        const std::uint32_t weight = alpha_format ? weights[k] * a : weights[k];
        for (unsigned i = 0; i < 3; ++i) sums[i] += channel(texels[k], i) * weight;
        total += weight;
    }
    if (alpha_format) {
        const std::uint32_t alpha = (total + 128) >> 8;
        if (total == 0 || alpha == 0) return 0;
        std::uint32_t out = 0;
        for (unsigned i = 0; i < 3; ++i) out |= ((sums[i] + total / 2) / total) << (6 * i);
        return out | alpha << 18;
    }
    // For opaque formats, the sample shows only when visible neighbours cover at least 128 of 256:
    // at fx = fy = 8, one texel gives 64 and is dropped, while two give 128.
    if (2 * total <= 255) return 0;
    std::uint32_t out = 0;
    for (unsigned i = 0; i < 3; ++i) out |= ((sums[i] + total / 2) / total) << (6 * i);
    return out | opaque;
}

}  // namespace orvane::nds
