#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

namespace orvane::nds {

// Colour arithmetic of the 2D engines on 18-bit pixels (bits 0-5 red, 6-11 green, 12-17 blue),
// and the composition of a 3D scene drawn elsewhere into engine A's picture by the composition
// flags that the engine leaves in bits 18-31 of its pixels.

template <class Operation>
constexpr std::uint32_t per_channel(std::uint32_t a, std::uint32_t b, Operation operation) {
    std::uint32_t out = 0;
    for (unsigned shift = 0; shift < 18; shift += 6)
        out |= operation((a >> shift) & 0x3F, (b >> shift) & 0x3F) << shift;
    return out;
}

// (front * eva + behind * evb) >> 4 per channel, at most 63; eva and evb are at most 16.
constexpr std::uint32_t alpha_blend(std::uint32_t front, std::uint32_t behind, unsigned eva,
                                    unsigned evb) {
    return per_channel(front, behind, [eva, evb](std::uint32_t f, std::uint32_t b) {
        return std::min<std::uint32_t>(63, (f * eva + b * evb) >> 4);
    });
}

// A 3D pixel of alpha 0-63 over the pixel behind it; alpha 63 leaves the 3D pixel as it is.
constexpr std::uint32_t blend_3d(std::uint32_t front, std::uint32_t behind, unsigned alpha) {
    if (alpha == 63) return front & 0x3FFFF;
    return per_channel(front, behind, [alpha](std::uint32_t f, std::uint32_t b) {
        return (b * (63 - alpha) + f * (alpha + 1)) >> 6;
    });
}

// Brighten (mode 2) or darken (mode 3) by a factor of at most 16.
constexpr std::uint32_t fade(std::uint32_t colour, unsigned mode, unsigned factor) {
    if (mode == 2) {
        return per_channel(colour, 0, [factor](std::uint32_t c, std::uint32_t) {
            return c + (((63 - c) * factor) >> 4);
        });
    }
    return per_channel(
        colour, 0, [factor](std::uint32_t c, std::uint32_t) { return c - ((c * factor) >> 4); });
}

// MASTER_BRIGHT applied to a pixel: mode 1 brightens, 2 darkens, by min(16, bits 0-4).
constexpr std::uint32_t master_brightness(std::uint32_t colour, std::uint16_t master_bright) {
    const unsigned mode = master_bright >> 14;
    const unsigned factor = std::min(master_bright & 0x1Fu, 16u);
    colour &= 0x3FFFF;
    if ((mode != 1 && mode != 2) || factor == 0) return colour;
    return fade(colour, mode + 1, factor);
}

// The composition flags of engine A's pixels where the graphics hardware draws the 3D scene.
// With bit 31, BG0 lies in front of the pixel's 2D colour: bit 24 alone (0x81000000) blends the
// 3D pixel over it by the 3D alpha, bits 24-25 holding 2 or 3 brighten or darken the 3D pixel by
// the factor in bits 26-30, and 0x80000000 shows the 3D pixel as it is. Without bit 31, bit 24
// says the 2D colour lies in front of BG0 and is alpha-blended with the 3D pixel behind it, EVA
// in bits 26-30 and EVB in bits 18-22; such a pixel was left out of the 2D colour effects and of
// master brightness. Bit 23 of a picture is the capture marker, never a flag.
namespace composition {
inline constexpr std::uint32_t bg0_in_front = 1u << 31;
inline constexpr std::uint32_t blend = 1u << 24;
inline constexpr std::uint32_t blend_3d_over = bg0_in_front | blend;
inline constexpr std::uint32_t colour_bits = 0x3FFFF;
inline constexpr std::uint32_t flag_bits = 0xFF7C0000;

constexpr std::uint32_t fade_flags(unsigned mode, unsigned evy) {
    return bg0_in_front | mode << 24 | evy << 26;
}
constexpr std::uint32_t blend_under_flags(unsigned eva, unsigned evb) {
    return blend | evb << 18 | eva << 26;
}
// A pixel the 2D effects and master brightness leave alone until the 3D is blended in.
constexpr bool waits_for_3d(std::uint32_t flags) {
    return (flags & (blend | 1u << 25 | bg0_in_front)) == blend;
}
}  // namespace composition

// One pixel of engine A's picture before master brightness, composed with the 3D scene's pixel
// (alpha in bits 18-23) as the engine would have composed it with the 3D layer drawn in.
constexpr std::uint32_t compose_3d_pixel(std::uint32_t pixel, std::uint32_t pixel_3d) {
    const std::uint32_t colour = pixel & composition::colour_bits;
    const std::uint32_t flags = pixel & composition::flag_bits;
    const unsigned alpha = (pixel_3d >> 18) & 0x3F;
    if (flags == 0 || alpha == 0) return colour;
    const std::uint32_t colour_3d = pixel_3d & composition::colour_bits;
    const unsigned high = (flags >> 26) & 0x1F;
    if (flags & composition::bg0_in_front) {
        const unsigned mode = (flags >> 24) & 3;
        if (mode == 1) return blend_3d(colour_3d, colour, alpha);
        if (mode >= 2) return fade(colour_3d, mode, high);
        return colour_3d;
    }
    if (flags & composition::blend)
        return alpha_blend(colour, colour_3d, high, (flags >> 18) & 0x1F);
    return colour;
}

// The reference composition of a screen of kind 1: engine A's flagged picture before master
// brightness, the 3D scene (256 x 192, alpha in bits 18-23; empty for none) and MASTER_BRIGHT
// give the picture the processor would have drawn with the 3D layer in it. All spans hold
// 256 x 192 pixels but the empty scene.
void compose_3d_picture(std::span<const std::uint32_t> picture,
                        std::span<const std::uint32_t> scene_3d, std::uint16_t master_bright,
                        std::span<std::uint32_t> out);

}  // namespace orvane::nds
