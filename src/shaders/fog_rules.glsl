// Fog on a 3D pixel by its depth: the density from the fog table between the steps of
// DISP3DCNT bits 8-11 past FOG_OFFSET, then the colour (unless DISP3DCNT bit 6 asks for the
// alpha only) and the alpha moved towards FOG_COLOR by density / 128. Colours are 18-bit with
// the alpha in bits 18-23. The includer declares `fog_table_at`.
uint fog_table_at(uint i);

uint fog_expand5(uint c) {
    return c == 0u ? 0u : 2u * c + 1u;
}

uint fog_density(uint control, uint offset, uint depth) {
    const uint shift = (control >> 8) & 15u;
    const int step = shift <= 10u ? int(1024u >> shift) : 0;
    const int m = int(depth / 512u) - int(offset);
    int density;
    if (step == 0) {
        density = int(fog_table_at(m > 0 ? 31u : 0u));
    } else {
        // Division rounding down, below zero as well.
        const int quotient = m >= 0 ? m / step : -((-m + step - 1) / step);
        const int i = quotient - 1;
        if (i < 0) {
            density = int(fog_table_at(0u));
        } else if (i >= 31) {
            density = int(fog_table_at(31u));
        } else {
            const int within = m - quotient * step;
            density = (int(fog_table_at(uint(i))) * (step - within) +
                       int(fog_table_at(uint(i) + 1u)) * within) /
                      step;
        }
    }
    return density == 127 ? 128u : uint(density);
}

uint fog_pixel(uint colour, uint depth, uint control, uint fog_colour, uint offset) {
    const uint d = fog_density(control, offset, depth);
    const uint fog_alpha = fog_expand5((fog_colour >> 16) & 31u);
    const uint alpha = ((colour >> 18) * (128u - d) + fog_alpha * d) >> 7;
    uint outc = colour & 0x3FFFFu;
    if ((control & (1u << 6)) == 0u) {
        outc = 0u;
        for (uint i = 0u; i < 3u; ++i) {
            const uint f = fog_expand5((fog_colour >> (5u * i)) & 31u);
            outc |= ((((colour >> (6u * i)) & 63u) * (128u - d) + f * d) >> 7) << (6u * i);
        }
    }
    return outc | alpha << 18;
}
