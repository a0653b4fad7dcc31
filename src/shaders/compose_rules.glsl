// The composition of one pixel of engine A's flagged picture with a 3D pixel, and master
// brightness, shared by Compose at the DS's resolution and above it. Colours are 18-bit
// (6 bits a channel); a 3D pixel carries its alpha in bits 18-23.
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
