/*
 * Computes, from the render scenes' constants, the pixels the 3D engine must produce at chosen
 * screen points. Small helpers copy the hardware's arithmetic in 6-bit channels: widening 5-bit
 * colours, texture modulation, alpha blending, depth and table fog. render_expect_probes picks the
 * probes for a scene tag, builds them from those helpers and copies up to the caller's limit.
 */
#include "render_expect.h"

#include "render_tags.h"

/* 5 bits to 6: 2c + 1, 0 staying 0. */
static u32 six(u32 c5) { return c5 ? 2 * c5 + 1 : 0; }

/* Red, green and blue take 6 bits each, alpha bits 18-23. */
static u32 pixel(u32 r, u32 g, u32 b, u32 a) { return r | g << 6 | b << 12 | a << 18; }

static u32 from15(u32 c15, u32 alpha6) {
    return pixel(six(c15 & 31), six((c15 >> 5) & 31), six((c15 >> 10) & 31), alpha6);
}

/* 63 with 9 gives (64 * 10 - 1) >> 6 = 9, so full white keeps the other colour. */
static u32 modulate(u32 a, u32 b) { return ((a + 1) * (b + 1) - 1) >> 6; }

/* dst + (src - dst) * a / 63, counted from the smaller value up. */
static u32 blend(u32 src, u32 dst, u32 a) {
    /* Red 63 over 0 at alpha 33 gives 33; blue 0 over 63 gives 0 + 63 * 30 / 63 = 30. */
    return src >= dst ? dst + (src - dst) * a / 63 : src + (dst - src) * (63 - a) / 63;
}

/* The depth of a vertex at z (4.12) with w = 1.0. */
static u32 depth_of(s32 z) { return (u32)(z * 4 + 0x3FFF) << 9; }

/* Fog density from the table T[i] = 4i with the given shift and offset. */
static u32 fog_density(u32 depth, u32 shift, u32 offset) {
    s32 step = 1024 >> shift;
    s32 m = (s32)(depth / 512) - (s32)offset;
    /* Depth / 512 minus the offset, in steps of 1024 >> shift; below the first step density is 0
       and from entry 31 on it holds 124. */
    s32 i = (m >= 0 ? m / step : -1) - 1;
    if (i < 0) return 0;
    if (i >= 31) return 124;
    s32 within = m % step;
    /* Interpolates linearly between table entries i and i + 1. */
    return (u32)((4 * i * (step - within) + 4 * (i + 1) * within) / step);
}

/* Density counts 128ths of fog colour: density 124 turns red 0 into 63 * 124 >> 7 = 61. */
static u32 fogged(u32 c6, u32 fog6, u32 d) { return (c6 * (128 - d) + fog6 * d) >> 7; }

u32 render_expect_probes(u32 tag, RenderProbe* out, u32 max) {
    /* At most eight probes are staged; an unknown tag yields none. */
    RenderProbe probes[8];
    u32 n = 0;
    const u32 clear = from15(0x0C63, 63);
    switch (tag) {
        case RENDER_TAG_FILL:
            probes[n++] = (RenderProbe){20, 20, from15(0x001F, 63), "inside the flat quad"};
            probes[n++] = (RenderProbe){5, 140, clear, "the clear plane"};
            break;
        case RENDER_TAG_DEPTH:
            probes[n++] = (RenderProbe){70, 70, from15(0x03E0, 63), "the nearest quad"};
            probes[n++] = (RenderProbe){175, 35, clear, "behind the cleared depth"};
            break;
        case RENDER_TAG_TEXTURE: {
            /* Direct colour at (77, 40): texel (1, 0) is red 4, modulated by white. */
            u32 red = modulate(63, six(4));
            probes[n++] = (RenderProbe){77, 40, pixel(red, 0, 0, 63), "a direct-colour texel"};
            break;
        }
        case RENDER_TAG_BLEND: {
            /* Red at alpha 16 (33 of 63) over the opaque blue backing. */
            u32 a = six(16);
            probes[n++] = (RenderProbe){120, 60, pixel(blend(63, 0, a), 0, blend(0, 63, a), 63),
                                        "a translucent quad blended"};
            /* Toon: vertex red 16 (33) takes TOON_TABLE[16] = red 16, blue 15. */
            probes[n++] = (RenderProbe){128, 20, pixel(six(16), 0, six(15), 63), "toon"};
            break;
        }
        case RENDER_TAG_SHADOW:
            probes[n++] = (RenderProbe){20, 150, from15(0x5294, 63), "the floor"};
            break;
        case RENDER_TAG_POST: {
            const u32 shift = 2, offset = 0x2000 - 0x20;
            /* Depth 0x3FFF << 9 gives m = 16383 - 8160 = 8223, which is 32 steps of 256, so i = 31
               and density 124. */
            u32 d = fog_density(depth_of(0), shift, offset);
            probes[n++] = (RenderProbe){180, 50,
                                        pixel(fogged(0, 63, d), fogged(63, 63, d),
                                              fogged(0, 63, d), fogged(63, 63, d)),
                                        "a fogged quad"};
            /* The clear plane sits at the farthest depth, also past the table's end, so density is
               again 124. */
            d = fog_density(0xFFFFFF, shift, offset);
            u32 grey = six(8);
            probes[n++] = (RenderProbe){5, 185,
                                        pixel(fogged(grey, 63, d), fogged(grey, 63, d),
                                              fogged(grey, 63, d), fogged(63, 63, d)),
                                        "the fogged clear plane"};
            break;
        }
        default:
            break;
    }
    /* Only as many probes as the caller has room for are copied and counted. */
    u32 count = n < max ? n : max;
    for (u32 i = 0; i < count; ++i) out[i] = probes[i];
    return count;
}
