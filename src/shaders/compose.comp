#version 450
// Composes one screen at the DS's own resolution, a thread a pixel: engine A's picture with its
// composition flags and the 3D scene drawn here (kind 1), or a picture as drawn (kind 0); then
// master brightness, and the pixel as the window's texture takes it (8 bits a channel,
// 0x00BBGGRR).
layout(local_size_x = 64) in;

layout(std430, binding = 0) readonly buffer Compose {
    uvec4 u_options;  // screen record kind, MASTER_BRIGHT, whether there is a 3D scene
};
layout(std430, binding = 1) readonly buffer Screen {
    uint u_screen[];
};
layout(std430, binding = 2) readonly buffer Finished {
    uint u_scene[];
};
layout(std430, binding = 3) writeonly buffer Presented {
    uint presented[];
};

const uint kPixels = 256u * 192u;
const uint kColourBits = 0x3FFFFu;
const uint kFlagBits = 0xFF7C0000u;
const uint kBg0InFront = 1u << 31;
const uint kBlend = 1u << 24;

uint alpha_blend(uint front, uint behind, uint eva, uint evb) {
    uint outc = 0u;
    for (uint shift = 0u; shift < 18u; shift += 6u) {
        uint f = (front >> shift) & 63u, b = (behind >> shift) & 63u;
        outc |= min(63u, (f * eva + b * evb) >> 4) << shift;
    }
    return outc;
}

uint blend_3d(uint front, uint behind, uint alpha) {
    if (alpha == 63u) return front & kColourBits;
    uint outc = 0u;
    for (uint shift = 0u; shift < 18u; shift += 6u) {
        uint f = (front >> shift) & 63u, b = (behind >> shift) & 63u;
        outc |= ((b * (63u - alpha) + f * (alpha + 1u)) >> 6) << shift;
    }
    return outc;
}

// Brighten (mode 2) or darken (mode 3) by a factor of at most 16.
uint fade(uint colour, uint mode, uint factor) {
    uint outc = 0u;
    for (uint shift = 0u; shift < 18u; shift += 6u) {
        uint c = (colour >> shift) & 63u;
        outc |= (mode == 2u ? c + (((63u - c) * factor) >> 4) : c - ((c * factor) >> 4)) << shift;
    }
    return outc;
}

uint master_brightness(uint colour, uint master_bright) {
    uint mode = master_bright >> 14;
    uint factor = min(master_bright & 0x1Fu, 16u);
    colour &= kColourBits;
    if ((mode != 1u && mode != 2u) || factor == 0u) return colour;
    return fade(colour, mode + 1u, factor);
}

uint compose_3d_pixel(uint pixel, uint pixel_3d) {
    uint colour = pixel & kColourBits;
    uint flags = pixel & kFlagBits;
    uint alpha = (pixel_3d >> 18) & 63u;
    if (flags == 0u || alpha == 0u) return colour;
    uint colour_3d = pixel_3d & kColourBits;
    uint high = (flags >> 26) & 31u;
    if ((flags & kBg0InFront) != 0u) {
        uint mode = (flags >> 24) & 3u;
        if (mode == 1u) return blend_3d(colour_3d, colour, alpha);
        if (mode >= 2u) return fade(colour_3d, mode, high);
        return colour_3d;
    }
    if ((flags & kBlend) != 0u) return alpha_blend(colour, colour_3d, high, (flags >> 18) & 31u);
    return colour;
}

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= kPixels) return;
    uint pixel = u_screen[i];
    uint colour = pixel & kColourBits;
    if (u_options.x == 1u) {
        uint scene = u_options.z != 0u ? u_scene[i] : 0u;
        colour = master_brightness(compose_3d_pixel(pixel, scene), u_options.y & 0xFFFFu);
    }
    uint outc = 0u;
    for (uint channel = 0u; channel < 3u; ++channel) {
        uint c6 = (colour >> (6u * channel)) & 63u;
        outc |= ((c6 << 2) | (c6 >> 4)) << (8u * channel);
    }
    presented[i] = outc;
}
