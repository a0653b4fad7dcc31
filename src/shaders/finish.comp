#version 450
// The second pass over the raster's layers, one pixel a thread: edge marking, fog and
// anti-aliasing, then the pixel's colour into the finished picture.
#include "scene_1x.glsl"

layout(local_size_x = 64) in;

layout(std430, binding = 5) writeonly buffer Finished {
    uint finished[];
};

uint fog_pixel(uint colour, uint depth) {
    // The table's step is a power of two (1024 >> shift), so its divisions are shifts: the
    // quotient rounded down, the remainder the low bits. Every value here fits in 32 bits.
    uint shift = (u_control.x >> 8) & 15u;
    int m = int(depth / 512u) - int(u_fog.y);
    int density;
    if (shift > 10u) {
        density = int(u_fog_table[m > 0 ? 31 : 0]);
    } else {
        int step_bits = 10 - int(shift);
        int i = (m >> step_bits) - 1;
        if (i < 0) {
            density = int(u_fog_table[0]);
        } else if (i >= 31) {
            density = int(u_fog_table[31]);
        } else {
            int within = m & ((1 << step_bits) - 1);
            density = (int(u_fog_table[uint(i)]) * ((1 << step_bits) - within) +
                       int(u_fog_table[uint(i) + 1u]) * within) >>
                      step_bits;
        }
    }
    if (density == 127) density = 128;
    uint d = uint(density);
    uint fog_alpha = expand5((u_fog.x >> 16) & 31u);
    uint alpha = ((colour >> 18) * (128u - d) + fog_alpha * d) >> 7;
    uint outc = colour & 0x3FFFFu;
    if ((u_control.x & kFogAlphaOnly) == 0u) {
        uint fog_colour = expand_colour(u_fog.x & 0x7FFFu);
        outc = 0u;
        for (uint i = 0u; i < 3u; ++i)
            outc |= ((channel(colour, i) * (128u - d) + channel(fog_colour, i) * d) >> 7)
                    << (6u * i);
    }
    return outc | alpha << 18;
}

// Whether the neighbour at (x, y) marks an edge on a pixel of `id` at `depth`; outside the
// picture the clear plane stands in.
bool marks(int x, int y, uint id, uint depth) {
    uint other_id = (u_clear.x >> 24) & 63u;
    uint other_depth = clear_depth();
    if (x >= 0 && x < int(kWidth) && y >= 0 && y < int(kHeight)) {
        uvec4 n = layers[uint(y) * kWidth + uint(x)];
        other_id = pixel_opaque_id(n);
        other_depth = n.y;
    }
    return other_id != id && other_depth > depth;
}

void main() {
    uint at = gl_GlobalInvocationID.x;
    if (at >= kPixels) return;
    uint control = u_control.x;
    int x = int(at % kWidth);
    int y = int(at / kWidth);
    bool edge_marking = (control & kEdgeMarking) != 0u && u_clear.z != 0u;
    bool anti_aliasing = (control & kAntiAliasing) != 0u;
    uvec4 p = layers[at];
    uint colour = p.x;
    uint coverage = pixel_coverage(p);
    if (edge_marking && pixel_edge(p)) {
        uint id = pixel_opaque_id(p);
        if (marks(x - 1, y, id, p.y) || marks(x + 1, y, id, p.y) || marks(x, y - 1, id, p.y) ||
            marks(x, y + 1, id, p.y)) {
            colour = expand_colour(u_edge_colours[(id >> 3) & 7u]) | 63u << 18;
            coverage = 32u;
        }
    }
    uint below = layers[kPixels + at].x;
    if ((control & kFog) != 0u) {
        if (pixel_fog(p)) colour = fog_pixel(colour, p.y);
        uvec4 b = layers[kPixels + at];
        if (anti_aliasing && pixel_fog(b)) below = fog_pixel(b.x, b.y);
    }
    if (anti_aliasing && coverage < 63u) {
        if ((below >> 18) != 0u) {
            uint outc = 0u;
            for (uint i = 0u; i < 3u; ++i)
                outc |= blend_channel(channel(colour, i), channel(below, i), coverage) << (6u * i);
            colour = outc | max(below >> 18, coverage) << 18;
        } else {
            colour = (colour & 0x3FFFFu) | coverage << 18;
        }
    }
    finished[at] = colour;
}
