#version 450
// Finds the pixels of the high-resolution scene next to a pixel of another polygon ID, 16 to an
// output texel along the row, so that the outline passes look only near them.

#include "outline_uniforms.glsl"

layout(set = 0, binding = 1) uniform usampler2D u_numbers;

layout(location = 0) out uint o_bits;

uint number_at(ivec2 p) {
    if (p.x < 0 || p.y < 0 || p.x >= int(u_outline.x) || p.y >= int(u_outline.y))
        return u_outline.w;
    return texelFetch(u_numbers, p, 0).r;
}

void main() {
    const ivec2 texel = ivec2(gl_FragCoord.xy);
    uint bits = 0u;
    for (int i = 0; i < 16; ++i) {
        const ivec2 p = ivec2(texel.x * 16 + i, texel.y);
        if (p.x >= int(u_outline.x)) break;
        const uint id = id_of(number_at(p));
        if (id != id_of(number_at(p + ivec2(-1, 0))) || id != id_of(number_at(p + ivec2(1, 0))) ||
            id != id_of(number_at(p + ivec2(0, -1))) || id != id_of(number_at(p + ivec2(0, 1))))
            bits |= 1u << i;
    }
    o_bits = bits;
}
