// What the Raster and Finish passes share: the scene's registers, the pixel layers and the
// helpers for 18-bit colours. The rules are the DS rendering engine's, as the processor's
// polygon renderer draws them.
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

const uint kWidth = 256u;
const uint kHeight = 192u;
const uint kPixels = kWidth * kHeight;

// DISP3DCNT bits.
const uint kTextures = 1u << 0;
const uint kHighlight = 1u << 1;
const uint kAlphaTest = 1u << 2;
const uint kBlending = 1u << 3;
const uint kAntiAliasing = 1u << 4;
const uint kEdgeMarking = 1u << 5;
const uint kFogAlphaOnly = 1u << 6;
const uint kFog = 1u << 7;

layout(std430, binding = 0) readonly buffer Raster {
    uvec4 u_control;  // DISP3DCNT, ALPHA_TEST_REF, W-buffering, polygon count
    uvec4 u_clear;    // CLEAR_COLOR, CLEAR_DEPTH, edge-marking setting, corner count
    uvec4 u_fog;      // FOG_COLOR, FOG_OFFSET, mapped texture pages, mapped palette pages
    uint u_toon[32];
    uint u_edge_colours[8];
    uint u_fog_table[32];
};

// One pixel of a layer: colour (18 bits, alpha in 18-23), depth (24 bits), the opaque ID,
// translucent ID, translucent and fog flags a byte each, then the edge flag and coverage.
layout(std430, binding = 3) coherent buffer Layers {
    uvec4 layers[];  // front (kPixels), behind (kPixels), then the shadow stencil
};

uint expand5(uint c) {
    return c == 0u ? 0u : 2u * c + 1u;
}
uint expand_colour(uint c15) {
    return expand5(c15 & 31u) | expand5((c15 >> 5) & 31u) << 6 | expand5((c15 >> 10) & 31u) << 12;
}
uint channel(uint colour, uint n) {
    return (colour >> (6u * n)) & 63u;
}
// dst + (src - dst) * a / 63, counted up from the smaller of the two.
uint blend_channel(uint src, uint dst, uint a) {
    if (src >= dst) return dst + (src - dst) * a / 63u;
    return src + (dst - src) * (63u - a) / 63u;
}

uint pixel_opaque_id(uvec4 p) { return p.z & 0xFFu; }
uint pixel_translucent_id(uvec4 p) { return (p.z >> 8) & 0xFFu; }
bool pixel_translucent(uvec4 p) { return ((p.z >> 16) & 0xFFu) != 0u; }
bool pixel_fog(uvec4 p) { return (p.z >> 24) != 0u; }
bool pixel_edge(uvec4 p) { return (p.w & 0xFFu) != 0u; }
uint pixel_coverage(uvec4 p) { return (p.w >> 8) & 0xFFu; }
uvec4 make_pixel(uint colour, uint depth, uint opaque_id, uint translucent_id, bool translucent,
                 bool fog, bool edge, uint coverage) {
    return uvec4(colour, depth,
                 opaque_id | translucent_id << 8 | (translucent ? 1u : 0u) << 16 |
                     (fog ? 1u : 0u) << 24,
                 (edge ? 1u : 0u) | coverage << 8);
}

uint clear_depth() {
    return u_clear.y == 0x7FFFu ? 0xFFFFFFu : u_clear.y << 9;
}
