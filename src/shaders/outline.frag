#version 450
// Edge marking at high resolution: a polygon's pixel within the outline's width of a pixel of
// another polygon ID that lies further away takes the edge colour of its ID's group, as the DS
// marks the pixel next to such a neighbour.

#include "outline_uniforms.glsl"

layout(set = 0, binding = 1) uniform usampler2D u_numbers;
layout(set = 0, binding = 2) uniform usampler2D u_nearby;

layout(location = 0) out vec4 o_outline;  // the edge colour, alpha 1 where marked

uint number_at(ivec2 p) {
    if (p.x < 0 || p.y < 0 || p.x >= int(u_outline.x) || p.y >= int(u_outline.y))
        return u_outline.w;
    return texelFetch(u_numbers, p, 0).r;
}

void main() {
    o_outline = vec4(0.0);
    const ivec2 p = ivec2(gl_FragCoord.xy);
    if (texelFetch(u_nearby, p / 16, 0).r == 0u) return;
    const uint number = number_at(p);
    if ((number & kDrawn) == 0u) return;
    const uint id = id_of(number);
    const uint depth = depth_of(number);
    const int width = int(max(u_outline.z, 1u));
    const ivec2 directions[4] = ivec2[4](ivec2(-1, 0), ivec2(1, 0), ivec2(0, -1), ivec2(0, 1));
    for (int d = 0; d < 4; ++d) {
        for (int k = 1; k <= width; ++k) {
            const uint other = number_at(p + directions[d] * k);
            if (id_of(other) != id && depth_of(other) > depth) {
                o_outline = vec4(u_colours[id >> 3].rgb, 1.0);
                return;
            }
        }
    }
}
