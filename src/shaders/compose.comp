#version 450
#extension GL_GOOGLE_include_directive : require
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

#include "compose_rules.glsl"

const uint kPixels = 256u * 192u;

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
