#version 450
#extension GL_GOOGLE_include_directive : require
// Composes one screen above the DS's resolution or widened, a thread a target pixel: engine A's
// flagged picture, each DS pixel a block of scale x scale (when wide, with the engine's side
// pixels either side of it), with the 3D scene drawn at that scale (its
// colour target copied here as 8 bits a channel and alpha, the edge-marking outline's colour
// opaque where it marks, then fog where the fog marks ask for it), blended by the block's flags;
// then master brightness, and the pixel as the window's texture takes it (0x00BBGGRR).
layout(local_size_x = 64) in;

layout(std430, binding = 0) readonly buffer Compose {
    // Screen record kind, MASTER_BRIGHT, whether there is a 3D scene (bit 0), an outline
    // (bit 1) and fog marks (bit 2), scale.
    uvec4 u_options;
    // The target's width (256 scale, or the wide width) and its columns left of the DS's first.
    uvec4 u_wide;
    uvec4 u_fog;  // DISP3DCNT, FOG_COLOR, FOG_OFFSET
    uint u_fog_table[32];
};
layout(std430, binding = 1) readonly buffer Screen {
    // 256 x 192 pixels, then, when wide, 88 side pixels a line (columns -44 to -1, 256 to 299).
    uint u_screen[];
};
layout(std430, binding = 2) readonly buffer Scene {
    uint u_scene[];  // R, G, B, A from the low byte up
};
layout(std430, binding = 3) writeonly buffer Presented {
    uint presented[];
};
layout(std430, binding = 4) readonly buffer Outline {
    uint u_outlines[];  // as the scene; alpha 0 where nothing is marked
};
layout(std430, binding = 5) readonly buffer FogMarks {
    uint u_fog_marks[];  // the pixel's 24-bit depth, and bits 24-31 set where fog applies
};

#include "compose_rules.glsl"
#include "fog_rules.glsl"

uint fog_table_at(uint i) {
    return u_fog_table[i] & 127u;
}

uint six_bits(uint v) {
    return (v * 63u + 127u) / 255u;
}

uint from_target(uint word) {
    return six_bits(word & 0xFFu) | six_bits((word >> 8) & 0xFFu) << 6 |
           six_bits((word >> 16) & 0xFFu) << 12 | six_bits(word >> 24) << 18;
}

// The picture's pixel under target column x of DS line `line`: left of the DS's columns and right
// of them, the side pixel of the DS column it falls in.
uint screen_pixel(uint x, uint line, uint scale) {
    int dx = int(x) - int(u_wide.y);
    int column = dx >= 0 ? dx / int(scale) : -1 - (-dx - 1) / int(scale);
    if (column >= 0 && column < 256) return u_screen[line * 256u + uint(column)];
    uint side = column < 0 ? uint(max(column + 44, 0)) : 44u + uint(min(column - 256, 43));
    return u_screen[256u * 192u + line * 88u + side];
}

void main() {
    uint scale = u_options.w;
    uint width = u_wide.x;
    uint i = gl_GlobalInvocationID.x;
    if (i >= width * 192u * scale) return;
    uint x = i % width, y = i / width;
    uint pixel = screen_pixel(x, y / scale, scale);
    uint colour = pixel & kColourBits;
    if (u_options.x == 1u) {
        uint scene = 0u;
        if ((u_options.z & 1u) != 0u) scene = from_target(u_scene[i]);
        if ((u_options.z & 2u) != 0u && (u_outlines[i] >> 24) != 0u)
            scene = (from_target(u_outlines[i]) & kColourBits) | 63u << 18;
        // Fog (DISP3DCNT bit 7) after the outline, as at the DS's resolution.
        const bool fog_on = (u_options.z & 4u) != 0u && (u_fog.x & (1u << 7)) != 0u;
        if (fog_on && (u_fog_marks[i] >> 24) != 0u)
            scene = fog_pixel(scene, u_fog_marks[i] & 0xFFFFFFu, u_fog.x, u_fog.y, u_fog.z);
        colour = master_brightness(compose_3d_pixel(pixel, scene), u_options.y & 0xFFFFu);
    }
    uint outc = 0u;
    for (uint channel = 0u; channel < 3u; ++channel) {
        uint c6 = (colour >> (6u * channel)) & 63u;
        outc |= ((c6 << 2) | (c6 >> 4)) << (8u * channel);
    }
    presented[i] = outc;
}
