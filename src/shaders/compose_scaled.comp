#version 450
#extension GL_GOOGLE_include_directive : require
// Composes one screen above the DS's resolution or widened, a thread a target pixel: engine A's
// flagged picture, each DS pixel a block of scale x scale (when wide, with the engine's side
// pixels either side of it), with the 3D scene drawn at that scale (its
// colour target copied here as 8 bits a channel and alpha, the edge-marking outline's colour
// opaque where it marks, then fog where the fog marks ask for it), blended by the block's flags;
// then master brightness, and the pixel as the window's texture takes it (0x00BBGGRR).
// Two more kinds work on the four stored display captures kept at the same scale: kind 2 shows
// one where the picture's pixels are marked as the capture's (bit 23), and kind 3 makes one.
layout(local_size_x = 64) in;

layout(std430, binding = 0) readonly buffer Compose {
    // Screen record kind, MASTER_BRIGHT, whether there is a 3D scene (bit 0), an outline
    // (bit 1) and fog marks (bit 2), scale.
    uvec4 u_options;
    // The target's width (256 scale, or the wide width) and its columns left of the DS's first.
    uvec4 u_wide;
    uvec4 u_fog;  // DISP3DCNT, FOG_COLOR, FOG_OFFSET
    uint u_fog_table[32];
    // Kinds 2 and 3: the capture's slot; kind 3: DISPCAPCNT and the slot of source B's capture.
    uvec4 u_capture;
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

// Four captures, each 256 x 256 blocks of scale x scale: block (column, row) holds the pixel
// capture wrote to halfword row * 256 + column of its bank (18-bit colours).
layout(std430, binding = 6) buffer Captures {
    uint u_captures[];
};
// Kind 2: per DS line how the bitmap maps onto the capture, six words a line: valid (bit 0),
// wrap (bit 8) and the capture row (bits 16-31); x; y; pa | pb << 16; pc | pd << 16; unused.
layout(std430, binding = 7) readonly buffer CaptureLines {
    uint u_lines[];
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

// The 3D scene's pixel i as Compose takes it: the outline, then fog (DISP3DCNT bit 7), as at
// the DS's resolution.
uint scene_at(uint i) {
    uint scene = 0u;
    if ((u_options.z & 1u) != 0u) scene = from_target(u_scene[i]);
    if ((u_options.z & 2u) != 0u && (u_outlines[i] >> 24) != 0u)
        scene = (from_target(u_outlines[i]) & kColourBits) | 63u << 18;
    const bool fog_on = (u_options.z & 4u) != 0u && (u_fog.x & (1u << 7)) != 0u;
    if (fog_on && (u_fog_marks[i] >> 24) != 0u)
        scene = fog_pixel(scene, u_fog_marks[i] & 0xFFFFFFu, u_fog.x, u_fog.y, u_fog.z);
    return scene;
}

uint capture_index(uint slot, uint row, uint column, uint sy, uint sx, uint scale) {
    uint side = 256u * scale;
    return slot * side * side + (row * scale + sy) * side + column * scale + sx;
}

int low_half(uint word) {
    return int(word << 16) >> 16;
}

int high_half(uint word) {
    return int(word) >> 16;
}

// Kind 3: capture at this scale what DISPCAPCNT asks, a thread a target pixel.
void make_capture(uint x, uint y, uint scale) {
    const uint cnt = u_capture.y;
    const uvec2 sizes[4] = uvec2[4](uvec2(128u, 128u), uvec2(256u, 64u), uvec2(256u, 128u),
                                    uvec2(256u, 192u));
    const uvec2 size = sizes[(cnt >> 20) & 3u];
    const uint column = x / scale, line = y / scale;
    if (column >= size.x || line >= size.y) return;
    const uint sx = x % scale, sy = y % scale;
    const uint i = y * u_wide.x + x;
    const uint source = (cnt >> 29) & 3u;
    // Capture keeps 5 bits a channel.
    const uint kept = 0x3EFBEu;
    uint a = 0u;
    if ((cnt & (1u << 24)) != 0u) {
        a = scene_at(i) & kept;
    } else {
        a = compose_3d_pixel(u_screen[line * 256u + column], scene_at(i)) & kept;
    }
    uint colour = a;
    if (source != 0u) {
        const uint from = (line * size.x + column + ((cnt >> 26) & 3u) * 0x4000u) & 0xFFFFu;
        const uint b = u_captures[capture_index(u_capture.z, from >> 8, from & 255u, sy, sx,
                                                scale)];
        if (source == 1u) {
            colour = b;
        } else {
            const uint eva = min(cnt & 31u, 16u), evb = min((cnt >> 8) & 31u, 16u);
            colour = 0u;
            for (uint shift = 0u; shift < 18u; shift += 6u) {
                uint ca = (a >> (shift + 1u)) & 31u, cb = (b >> (shift + 1u)) & 31u;
                colour |= min(31u, (ca * eva + cb * evb) >> 4) << (shift + 1u);
            }
        }
    }
    const uint to = (line * size.x + column + ((cnt >> 18) & 3u) * 0x4000u) & 0xFFFFu;
    u_captures[capture_index(u_capture.x, to >> 8, to & 255u, sy, sx, scale)] = colour;
}

// Kind 2: the stored capture's pixel under target pixel (x, y) where the DS pixel's line maps
// the bitmap onto it, sampled at the target pixel's own place in the DS pixel; false outside a
// bitmap that does not wrap.
bool shown_capture(uint x, uint y, uint scale, out uint colour) {
    const uint line = y / scale, column = x / scale;
    const uint at = line * 6u;
    if ((u_lines[at] & 1u) == 0u) return false;
    const bool wrap = (u_lines[at] & 0x100u) != 0u;
    const uint capture_row = u_lines[at] >> 16;
    const int s = int(scale);
    const int sx = int(x % scale), sy = int(y % scale);
    const int pa = low_half(u_lines[at + 3u]), pb = high_half(u_lines[at + 3u]);
    const int pc = low_half(u_lines[at + 4u]), pd = high_half(u_lines[at + 4u]);
    // The DS samples the texel at (px, py), in 1/256 of a texel; its pixel's block covers the
    // steps of one DS pixel around that texel's centre, so that a straight bitmap shows the
    // texel's own block and a mirrored one shows it mirrored.
    const int px = int(u_lines[at + 1u]) + pa * int(column);
    const int py = int(u_lines[at + 2u]) + pc * int(column);
    const int tx = px >> 8, ty = py >> 8;
    if (!wrap && (tx < 0 || tx >= 256 || ty < 0 || ty >= 256)) return false;
    // Twice the scale times the sample's place, in 1/256 of a texel.
    const int ox = pa * (2 * sx + 1 - s) + pb * (2 * sy + 1 - s);
    const int oy = pc * (2 * sx + 1 - s) + pd * (2 * sy + 1 - s);
    const int fx = ((tx * 256 + 128) * 2 * s + ox) >> 9;
    const int fy = ((ty * 256 + 128) * 2 * s + oy) >> 9;
    const int cx = fx >= 0 ? fx / s : -1 - (-fx - 1) / s;
    const int cy = fy >= 0 ? fy / s : -1 - (-fy - 1) / s;
    const uint row = (uint(cy & 255) + capture_row) & 255u;
    colour = u_captures[capture_index(u_capture.x, row, uint(cx & 255), uint(fy - cy * s),
                                      uint(fx - cx * s), scale)];
    return true;
}

void main() {
    uint scale = u_options.w;
    uint width = u_wide.x;
    uint i = gl_GlobalInvocationID.x;
    if (i >= width * 192u * scale) return;
    uint x = i % width, y = i / width;
    if (u_options.x == 3u) {
        make_capture(x, y, scale);
        return;
    }
    uint pixel = screen_pixel(x, y / scale, scale);
    uint colour = pixel & kColourBits;
    if (u_options.x == 2u) {
        uint stored = 0u;
        if ((pixel & (1u << 23)) != 0u && shown_capture(x, y, scale, stored)) colour = stored;
        colour = master_brightness(colour, u_options.y & 0xFFFFu);
    } else if (u_options.x == 1u) {
        colour = master_brightness(compose_3d_pixel(pixel, scene_at(i)), u_options.y & 0xFFFFu);
    }
    uint outc = 0u;
    for (uint channel = 0u; channel < 3u; ++channel) {
        uint c6 = (colour >> (6u * channel)) & 63u;
        outc |= ((c6 << 2) | (c6 >> 4)) << (8u * channel);
    }
    presented[i] = outc;
}
