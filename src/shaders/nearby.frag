#version 450
// Marks the 16 x 16 tiles that have an edge pixel in them or in a tile next to them: an outline
// (at most 8 target pixels wide) is drawn only there.

#include "outline_uniforms.glsl"

layout(set = 0, binding = 1) uniform usampler2D u_edges;

layout(location = 0) out uint o_near;

void main() {
    const ivec2 tile = ivec2(gl_FragCoord.xy);
    const int rows = int(u_outline.y);
    const int columns = int(u_bounds.x);
    uint near = 0u;
    for (int tx = max(tile.x - 1, 0); tx <= min(tile.x + 1, columns - 1) && near == 0u; ++tx) {
        for (int y = max(tile.y * 16 - 16, 0); y < min(tile.y * 16 + 32, rows); ++y) {
            if (texelFetch(u_edges, ivec2(tx, y), 0).r != 0u) {
                near = 1u;
                break;
            }
        }
    }
    o_near = near;
}
