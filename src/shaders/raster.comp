#version 450
// The 3D rasterizer at the DS's own resolution, one line a workgroup: the line is cleared, then
// every polygon that covers it (the host's list for the line, in drawing order, the opaque
// group first) is scan-converted there, its pixels depth-tested, coloured and written into the
// two layers. The lanes set up a chunk of polygons' spans at once, one polygon each, then draw
// the chunk's polygons one after another, each lane the pixels of its own columns (x = lane,
// lane + kLanes, ...), so that no two lanes ever touch one pixel and the drawing order of every
// pixel stays the polygons' order.
#extension GL_EXT_control_flow_attributes : require
#include "scene_1x.glsl"

// Eight lanes: one batch of vector lanes on lavapipe, where every batch of a wider group would
// walk the line's whole list again; on other devices the lines' groups run side by side.
const uint kLanes = 8u;
layout(local_size_x = kLanes) in;

// A vertex of the frame: x, y, z, w, then s, t, the 18-bit colour.
struct Corner {
    ivec4 position;
    ivec4 rest;
};
layout(std430, binding = 1) readonly buffer Corners {
    Corner corners[];
};

// A prepared polygon (see gpu3d_scene.h for the packing).
struct Polygon {
    uvec4 head;   // flags, more flags, texture address, palette address
    ivec4 rows;   // top, bottom, w shift, texture width | height << 16
    uint vertices[10];
    int w[10];
    uvec4 unused;
};
layout(std430, binding = 2) readonly buffer Polygons {
    Polygon polygons[];
};

// For each line, where its list of polygons begins in `line_polygons` (a line's list ends where
// the next one begins); the lists hold indices into `polygons`.
layout(std430, binding = 6) readonly buffer Lines {
    uint line_starts[kHeight + 1u];
    uint line_polygons[];
};

// Texture memory (0x80000 bytes) then texture-palette memory (0x18000 bytes).
layout(std430, binding = 4) readonly buffer Video {
    uint video[];
};

const uint kTextureSize = 0x80000u;
const uint kPaletteSize = 0x18000u;

// --- The polygon's fields ---

struct Poly {
    uint index;
    uint count;
    uint top_vertex;
    uint alpha;
    uint mode;
    uint id;
    bool fog;
    bool depth_equal;
    bool depth_update;
    bool back_facing;
    uint format;
    bool repeat_s;
    bool repeat_t;
    bool flip_s;
    bool flip_t;
    bool colour0_transparent;
    bool smoothed;
    uint texture_address;
    uint palette_address;
    int top;
    int bottom;
    int w_shift;
    int texture_width;
    int texture_height;
};

Poly read_polygon(uint n) {
    Poly p;
    uvec4 head = polygons[n].head;
    ivec4 rows = polygons[n].rows;
    p.index = n;
    p.count = clamp(head.x & 0xFFu, 3u, 10u);
    p.top_vertex = min((head.x >> 8) & 0xFFu, p.count - 1u);
    p.alpha = (head.x >> 16) & 0xFFu;
    p.mode = (head.x >> 24) & 3u;
    p.id = head.y & 63u;
    p.fog = (head.y & (1u << 8)) != 0u;
    p.depth_equal = (head.y & (1u << 9)) != 0u;
    p.depth_update = (head.y & (1u << 10)) != 0u;
    p.back_facing = (head.y & (1u << 11)) != 0u;
    p.format = (head.y >> 12) & 7u;
    p.repeat_s = (head.y & (1u << 16)) != 0u;
    p.repeat_t = (head.y & (1u << 17)) != 0u;
    p.flip_s = (head.y & (1u << 18)) != 0u;
    p.flip_t = (head.y & (1u << 19)) != 0u;
    p.colour0_transparent = (head.y & (1u << 20)) != 0u;
    p.smoothed = (head.y & (1u << 21)) != 0u;
    p.texture_address = head.z;
    p.palette_address = head.w;
    p.top = rows.x;
    p.bottom = rows.y;
    p.w_shift = rows.z;
    p.texture_width = rows.w & 0xFFFF;
    p.texture_height = (rows.w >> 16) & 0xFFFF;
    return p;
}

bool wireframe(Poly p) { return p.alpha == 0u; }
bool shadow_mask(Poly p) { return p.mode == 3u && p.id == 0u; }

Corner corner_of(Poly p, uint i) {
    uint count = max(u_clear.w, 1u);
    return corners[polygons[p.index].vertices[i % p.count] % count];
}
int w_of(Poly p, uint i) { return polygons[p.index].w[i % p.count]; }

// --- Interpolation ---

struct Attributes {
    int64_t z;
    int64_t w;
    int64_t c[3];
    int64_t s;
    int64_t t;
};

Attributes vertex_attributes(Corner v, int w) {
    Attributes a;
    a.z = int64_t(v.position.z);
    a.w = int64_t(w);
    uint colour = uint(v.rest.z);
    for (uint i = 0u; i < 3u; ++i) a.c[i] = int64_t((colour >> (6u * i)) & 63u) << 3;
    a.s = int64_t(v.rest.x) * 8l;
    a.t = int64_t(v.rest.y) * 8l;
    return a;
}

// From a to b at `at` of `length`: perspective-correct by the two w values when they differ or
// have low bits, linear otherwise. Depth is always linear.
struct Interpolation {
    bool perspective;
    int64_t factor;
    int64_t depth_at;
    int64_t depth_length;
};

// n / d, in 32 bits where both fit (the common case, far cheaper to divide).
int64_t quotient(int64_t n, int64_t d) {
    if (n >= 0l && d > 0l && n <= 0xFFFFFFFFl && d <= 0xFFFFFFFFl)
        return int64_t(uint(n) / uint(d));
    return n / d;
}

Interpolation interpolation(int64_t at, int64_t length, int64_t w0, int64_t w1) {
    Interpolation r;
    at = at < 0l ? 0l : (length < at ? length : at);
    r.depth_at = at;
    r.depth_length = length > 0l ? length : 1l;
    r.perspective = w0 != w1 || ((w0 | w1) & 0x7Fl) != 0l;
    // One division for both kinds: 8 bits of fraction by the w values, or 16 linearly.
    int64_t numerator = r.perspective ? at * w0 * 256l : at << 16;
    int64_t denominator = r.perspective ? (length - at) * w1 + at * w0 : length;
    r.factor = length <= 0l || denominator == 0l ? 0l : quotient(numerator, denominator);
    return r;
}

int64_t lerp(Interpolation i, int64_t a, int64_t b) {
    return i.perspective ? a + ((b - a) * i.factor) / 256l : a + ((b - a) * i.factor) / 65536l;
}

Attributes between(Interpolation i, Attributes a, Attributes b) {
    Attributes r;
    r.z = a.z + (b.z - a.z) * i.depth_at / i.depth_length;
    r.w = lerp(i, a.w, b.w);
    for (uint k = 0u; k < 3u; ++k) r.c[k] = lerp(i, a.c[k], b.c[k]);
    r.s = lerp(i, a.s, b.s);
    r.t = lerp(i, a.t, b.t);
    return r;
}

// --- Textures ---

int texture_byte(uint offset) {
    if (offset >= kTextureSize) return -1;
    if ((u_fog.z & (1u << (offset >> 14))) == 0u) return -1;
    return int((video[offset >> 2] >> ((offset & 3u) * 8u)) & 0xFFu);
}
int palette_byte(uint offset) {
    if (offset >= kPaletteSize) return -1;
    if ((u_fog.w & (1u << (offset >> 14))) == 0u) return -1;
    uint at = kTextureSize + offset;
    return int((video[at >> 2] >> ((at & 3u) * 8u)) & 0xFFu);
}
int palette_colour(uint offset) {
    int lo = palette_byte(offset);
    int hi = palette_byte(offset + 1u);
    if (lo < 0 || hi < 0) return -1;
    return (lo | hi << 8) & 0x7FFF;
}

int wrap_coordinate(int c, int size, bool repeat, bool flip) {
    if (!repeat) return clamp(c, 0, size - 1);
    if (flip && (c & size) != 0) c = ~c;
    return c & (size - 1);
}

const uint kOpaque = 63u << 18;

uint with_alpha5(int colour15, uint alpha5) {
    if (colour15 < 0) return 0u;
    return expand_colour(uint(colour15)) | expand5(alpha5) << 18;
}

uint mix_colours(uint c0, uint c1, uint a, uint b) {
    uint outc = 0u;
    for (uint i = 0u; i < 3u; ++i) outc |= (a * channel(c0, i) + b * channel(c1, i)) / 8u << (6u * i);
    return outc | kOpaque;
}

// The texel at (s, t) as an 18-bit colour with 6-bit alpha; 0 where transparent or where its
// bytes lie outside the memory or in a page no bank maps. Written with one fetch for each kind
// of byte it may need (the texel's, the 4x4 block's palette word, two palette colours), shared
// by the formats, rather than a branch a format.
uint texel(Poly p, int s, int t) {
    uint format = p.format;
    if (format == 0u) return 0u;
    s = wrap_coordinate(s, p.texture_width, p.repeat_s, p.flip_s);
    t = wrap_coordinate(t, p.texture_height, p.repeat_t, p.flip_t);
    uint index = uint(t) * uint(p.texture_width) + uint(s);
    uint base = p.texture_address;
    // The byte holding the texel: two texels a byte in format 3, four in format 2, two bytes a
    // texel in format 7, and in format 5 the byte of the texel's row in its 4x4 block.
    uint block = uint(t / 4) * uint(p.texture_width / 4) + uint(s / 4);
    uint offset = format == 5u   ? base + block * 4u + uint(t & 3)
                  : format == 7u ? base + 2u * index
                  : format == 2u ? base + index / 4u
                  : format == 3u ? base + index / 2u
                                 : base + index;
    int lo = texture_byte(offset);
    if (lo < 0) return 0u;
    uint b = uint(lo);
    if (format == 7u) {
        int hi = texture_byte(offset + 1u);
        if (hi < 0 || (hi & 0x80) == 0) return 0u;
        return with_alpha5((lo | hi << 8) & 0x7FFF, 31u);
    }
    // Format 5's palette word for the block: where its colours begin and how they are used.
    uint word = 0u;
    if (format == 5u) {
        uint word_at = 0x20000u + ((base >> 1) & 0xFFFFu) + 2u * block;
        if (base >= 0x40000u && base < 0x60000u) word_at += 0x10000u;
        int word_lo = texture_byte(word_at);
        int word_hi = texture_byte(word_at + 1u);
        if (word_lo < 0 || word_hi < 0) return 0u;
        word = uint(word_lo | word_hi << 8);
    }
    uint i = format == 1u   ? b & 31u
             : format == 2u ? (b >> (2u * (index & 3u))) & 3u
             : format == 3u ? (b >> (4u * (index & 1u))) & 15u
             : format == 5u ? (b >> (2u * uint(s & 3))) & 3u
             : format == 6u ? b & 7u
                            : b;
    uint alpha3 = b >> 5;
    uint alpha5 = format == 1u ? 4u * alpha3 + alpha3 / 2u : format == 6u ? b >> 3 : 31u;
    if (i == 0u && p.colour0_transparent && format >= 2u && format <= 4u) return 0u;

    // Format 5: modes 0 and 1 leave colour 3 transparent; modes 1 and 3 mix the block's first
    // two colours for colour 2 (and 3 in mode 3).
    uint mode = word >> 14;
    if (format == 5u && i == 3u && mode <= 1u) return 0u;
    bool mixed = format == 5u && (mode & 1u) != 0u && i >= 2u;
    uint colour_at = format == 5u
                         ? p.palette_address + (word & 0x3FFFu) * 4u + (mixed ? 0u : 2u * i)
                         : p.palette_address + 2u * i;
    uint first = with_alpha5(palette_colour(colour_at), alpha5);
    if (!mixed) return first;
    uint second = with_alpha5(palette_colour(colour_at + 2u), 31u);
    if (first == 0u || second == 0u) return 0u;
    if (mode == 1u) return mix_colours(first, second, 4u, 4u);
    return i == 2u ? mix_colours(first, second, 5u, 3u) : mix_colours(first, second, 3u, 5u);
}

// The texture's colour at (s, t) in 1/16 texels: the texel there, or when smoothed the four
// around the point weighted by where it falls between them (by alpha too in the formats with
// alpha), a texel of no alpha weighing nothing. The texels are fetched in one loop, so that the
// fetching code is there once.
uint sampled_texel(Poly p, int s16, int t16) {
    bool smoothed = p.smoothed;
    int s = smoothed ? s16 - 8 : s16, t = smoothed ? t16 - 8 : t16;
    uint fx = uint(s & 15);
    uint fy = uint(t & 15);
    bool alpha_format = p.format == 1u || p.format == 6u;
    uint sums[3] = uint[3](0u, 0u, 0u);
    uint total = 0u;
    uint single = 0u;
    uint samples = smoothed ? 4u : 1u;
    [[dont_unroll]] for (uint k = 0u; k < samples; ++k) {
        uint c = texel(p, (s >> 4) + int(k & 1u), (t >> 4) + int(k >> 1));
        single = c;
        uint a = c >> 18;
        uint weight = ((k & 2u) != 0u ? fy : 16u - fy) * ((k & 1u) != 0u ? fx : 16u - fx);
        if (alpha_format) weight *= a;
        if (a == 0u) weight = 0u;
        for (uint i = 0u; i < 3u; ++i) sums[i] += channel(c, i) * weight;
        total += weight;
    }
    if (!smoothed) return single;
    if (alpha_format) {
        uint alpha = (total + 128u) >> 8;
        if (total == 0u || alpha == 0u) return 0u;
        uint outc = 0u;
        for (uint i = 0u; i < 3u; ++i) outc |= ((sums[i] + total / 2u) / total) << (6u * i);
        return outc | alpha << 18;
    }
    if (2u * total <= 255u) return 0u;
    uint outc = 0u;
    for (uint i = 0u; i < 3u; ++i) outc |= ((sums[i] + total / 2u) / total) << (6u * i);
    return outc | kOpaque;
}

// --- One line ---

uint lane;
// The shadow stencil of the line, a pixel each: bit 0 where the mask failed the depth test
// against the front layer, bit 1 against the layer behind. Each lane keeps its own columns.
shared uint stencil[kWidth];
bool after_mask;

uint stencil_at(int x) { return stencil[uint(x)]; }
void stencil_set(int x, uint bits) { stencil[uint(x)] |= bits; }

struct EdgeAt {
    int first;
    int last;
    bool x_major;
    bool diagonal;
    uint fraction;
    Attributes at;
};

struct Span {
    Attributes left;
    Attributes right;
    int x0;
    int x1;
    int64_t z_step;
};

int half_position(int row, int xu, int yu, int xl, int yl, int dx, int dy) {
    if (row <= yu) return 2 * xu;
    if (row >= yl) return 2 * xl;
    if (xu < xl) return 2 * xu + int(2l * int64_t(dx) * int64_t(row - yu) / int64_t(dy));
    return 2 * xl + int(2l * int64_t(dx) * int64_t(yl - row) / int64_t(dy));
}

bool edge_at(Poly p, int y, bool forward, out EdgeAt edge) {
    uint n = p.count;
    uint top = p.top_vertex;
    uint upper = top;
    edge.first = 0;
    edge.last = 0;
    edge.x_major = false;
    edge.diagonal = false;
    edge.fraction = 0u;
    for (uint steps = 0u; steps < n; ++steps) {
        uint lower = forward ? (upper + 1u) % n : (upper + n - 1u) % n;
        Corner u = corner_of(p, upper);
        Corner l = corner_of(p, lower);
        if (l.position.y < u.position.y || lower == top) return false;
        if (l.position.y <= y) {
            upper = lower;
            continue;
        }
        int xu = u.position.x, yu = u.position.y, xl = l.position.x, yl = l.position.y;
        int dy = yl - yu;
        int dx = abs(xl - xu);
        edge.x_major = dx > dy;
        edge.diagonal = dx == dy;
        if (!edge.x_major) {
            int64_t along = int64_t(clamp(y - yu, 0, dy)) * 64l * int64_t(dx) / int64_t(dy);
            int64_t x = xl >= xu ? 64l * int64_t(xu) + along : 64l * int64_t(xu) - along - 1l;
            edge.first = edge.last = int(x >> 6);
            edge.fraction = uint(x & 63l);
        } else {
            int h0 = half_position(y, xu, yu, xl, yl, dx, dy) + 1;
            int h1 = half_position(y + 1, xu, yu, xl, yl, dx, dy) + 1;
            edge.first = min(h0, h1) >> 1;
            edge.last = max(h0, h1) >> 1;
        }
        Interpolation along = interpolation(int64_t(y - yu), int64_t(dy), int64_t(w_of(p, upper)),
                                            int64_t(w_of(p, lower)));
        edge.at = between(along, vertex_attributes(u, w_of(p, upper)),
                          vertex_attributes(l, w_of(p, lower)));
        return true;
    }
    return false;
}

bool depth_passes(Poly p, uint depth, uint stored) {
    if (!p.depth_equal) return depth < stored;
    int64_t margin = u_control.z != 0u ? 255l : 512l;
    int64_t difference = int64_t(depth) - int64_t(stored);
    return difference >= -margin && difference <= margin;
}

uvec4 write_translucent(uvec4 pixel, uint colour, uint depth, Poly p) {
    uint a = colour >> 18;
    uint dst_alpha = pixel.x >> 18;
    uint outc = colour;
    if ((u_control.x & kBlending) != 0u && dst_alpha > 0u) {
        outc = 0u;
        for (uint i = 0u; i < 3u; ++i)
            outc |= blend_channel(channel(colour, i), channel(pixel.x, i), a) << (6u * i);
        outc |= max(dst_alpha, a) << 18;
    }
    pixel.x = outc;
    if (p.depth_update) pixel.y = depth;
    bool fog = pixel_fog(pixel) && p.fog;
    pixel.z = (pixel.z & 0xFFu) | p.id << 8 | 1u << 16 | (fog ? 1u : 0u) << 24;
    return pixel;
}

uint modulate(uint a, uint b) {
    return ((a + 1u) * (b + 1u) - 1u) >> 6;
}

void draw_pixel(Poly p, int x, int y, Span span, uint coverage, bool edge) {
    uint at = uint(y) * kWidth + uint(x);
    uvec4 front = layers[at];
    uvec4 behind = layers[kPixels + at];

    Interpolation across = interpolation(int64_t(x - span.x0), int64_t(span.x1 - span.x0),
                                         span.left.w, span.right.w);
    int64_t depth64;
    if (u_control.z != 0u) {
        int64_t w = lerp(across, span.left.w, span.right.w);
        depth64 = p.w_shift >= 0 ? w << p.w_shift : w >> (-p.w_shift);
    } else {
        depth64 = span.left.z + ((span.z_step * across.depth_at) >> 16);
    }
    uint depth = uint(clamp(depth64, 0l, 0xFFFFFFl));

    if (shadow_mask(p)) {
        if (!depth_passes(p, depth, front.y)) stencil_set(x, 1u);
        if (!depth_passes(p, depth, behind.y)) stencil_set(x, 2u);
        return;
    }
    if (!depth_passes(p, depth, front.y)) return;
    if (p.mode == 3u && ((stencil_at(x) & 1u) == 0u || pixel_opaque_id(front) == p.id)) return;

    uint c[3];
    for (uint i = 0u; i < 3u; ++i)
        c[i] = uint(clamp(lerp(across, span.left.c[i], span.right.c[i]) >> 3, 0l, 63l));
    uint alpha = wireframe(p) ? 63u : p.alpha;

    bool textured = p.format != 0u;
    uint tex = 0u;
    if (textured) {
        int s16 = int(lerp(across, span.left.s, span.right.s) >> 3);
        int t16 = int(lerp(across, span.left.t, span.right.t) >> 3);
        tex = sampled_texel(p, s16, t16);
    }
    uint ta = tex >> 18;

    uint o[3];
    if (p.mode == 0u) {
        if (textured) {
            for (uint i = 0u; i < 3u; ++i) o[i] = modulate(c[i], channel(tex, i));
            alpha = modulate(alpha, ta);
        } else {
            o = c;
        }
    } else if (p.mode == 1u || p.mode == 3u) {
        if (textured) {
            for (uint i = 0u; i < 3u; ++i) o[i] = (c[i] * (63u - ta) + channel(tex, i) * ta) >> 6;
        } else {
            o = c;
        }
    } else {
        uint toon = expand_colour(u_toon[(c[0] >> 1) & 31u]);
        bool highlight = (u_control.x & kHighlight) != 0u;
        for (uint i = 0u; i < 3u; ++i) {
            uint tc = channel(toon, i);
            if (textured) {
                o[i] = highlight ? min(63u, tc + modulate(c[i], channel(tex, i)))
                                 : modulate(tc, channel(tex, i));
            } else {
                o[i] = highlight ? min(63u, tc + c[i]) : tc;
            }
        }
        if (textured) alpha = modulate(alpha, ta);
    }
    if (alpha == 0u) return;
    if ((u_control.x & kAlphaTest) != 0u && (alpha >> 1) <= u_control.y) return;
    uint colour = o[0] | o[1] << 6 | o[2] << 12 | alpha << 18;

    bool anti_aliasing = (u_control.x & kAntiAliasing) != 0u;
    if (alpha == 63u) {
        if (anti_aliasing && edge) layers[kPixels + at] = front;
        layers[at] = make_pixel(colour, depth, p.id, pixel_translucent_id(front), false, p.fog,
                                edge, coverage);
        return;
    }
    if (pixel_translucent(front) && pixel_translucent_id(front) == p.id) return;
    bool front_edge = pixel_edge(front);
    layers[at] = write_translucent(front, colour, depth, p);
    if (anti_aliasing && front_edge) {
        bool shadow_behind = p.mode != 3u || (stencil_at(x) & 2u) != 0u;
        if (shadow_behind && !(pixel_translucent(behind) && pixel_translucent_id(behind) == p.id))
            layers[kPixels + at] = write_translucent(behind, colour, depth, p);
    }
}

uint x_major_cover(int x, int first, int last, bool rising) {
    int count = last - first + 1;
    int step = rising ? x - first : last - x;
    return uint(clamp((2 * step + 1) * 64 / (2 * count), 1, 63));
}

// Where a polygon lies on the line: its span and the columns of its two edges.
const uint kDrawn = 1u << 0;
const uint kFlatLine = 1u << 1;
const uint kLeftXMajor = 1u << 2;
const uint kRightXMajor = 1u << 3;

struct LineSpan {
    Span span;
    int left_first;
    int left_last;
    int right_first;
    int right_last;
    uint left_cover;
    uint right_cover;
    uint flags;
};

// The spans of the chunk of polygons being drawn, one a lane.
shared LineSpan spans[kLanes];

LineSpan line_span(Poly p, int y) {
    LineSpan r;
    r.flags = 0u;
    r.left_cover = 63u;
    r.right_cover = 63u;
    uint n = p.count;
    Span span;

    bool flat_line = p.bottom == p.top + 1;
    for (uint i = 0u; i < n && flat_line; ++i) flat_line = corner_of(p, i).position.y == y;
    if (flat_line) {
        uint lo = 0u, hi = 0u;
        for (uint i = 1u; i < n; ++i) {
            if (corner_of(p, i).position.x < corner_of(p, lo).position.x) lo = i;
            if (corner_of(p, i).position.x > corner_of(p, hi).position.x) hi = i;
        }
        span.left = vertex_attributes(corner_of(p, lo), w_of(p, lo));
        span.right = vertex_attributes(corner_of(p, hi), w_of(p, hi));
        r.left_first = r.left_last = corner_of(p, lo).position.x;
        r.right_first = r.right_last = corner_of(p, hi).position.x;
        r.flags |= kFlatLine;
    } else {
        // Front-facing polygons run anticlockwise on the screen, so the forward chain is left.
        EdgeAt left, right;
        if (!edge_at(p, y, !p.back_facing, left)) return r;
        if (!edge_at(p, y, p.back_facing, right)) return r;
        if (left.x_major) {
            if (left.last > left.first) --left.last;
        } else if (left.diagonal) {
            r.left_cover = 32u;
        } else {
            r.left_cover = 63u - left.fraction;
            if (r.left_cover == 0u) {
                ++left.first;
                ++left.last;
                r.left_cover = 63u;
            }
        }
        if (right.x_major) {
            if (right.last > right.first) --right.last;
        } else if (right.diagonal) {
            r.right_cover = 32u;
        } else {
            r.right_cover = right.fraction;
            if (r.right_cover == 0u) {
                --right.first;
                --right.last;
                r.right_cover = 63u;
            }
        }
        if (right.last < left.first) {
            if (left.first - right.last == 1 && !left.x_major && !right.x_major) {
                // A polygon of no width is one pixel wide.
                right.first = right.last = left.first;
            } else {
                EdgeAt swapped = left;
                left = right;
                right = swapped;
                uint cover = r.left_cover;
                r.left_cover = r.right_cover;
                r.right_cover = cover;
            }
        }
        r.left_first = left.first;
        r.left_last = min(left.last, right.first);
        r.right_first = max(right.first, r.left_last + 1);
        r.right_last = right.last;
        if (left.x_major) r.flags |= kLeftXMajor;
        if (right.x_major) r.flags |= kRightXMajor;
        span.left = left.at;
        span.right = right.at;
    }
    span.x0 = r.left_first;
    span.x1 = flat_line ? r.right_last : r.right_last + 1;
    span.z_step = span.x1 > span.x0
                      ? ((span.right.z - span.left.z) * 65536l) / int64_t(span.x1 - span.x0)
                      : 0l;
    r.span = span;
    r.flags |= kDrawn;
    return r;
}

// Draws this lane's columns of polygon `p`'s span `r` on line y.
void draw_polygon_line(Poly p, int y, LineSpan r) {
    if (shadow_mask(p) && !after_mask) {
        for (uint x = lane; x < kWidth; x += kLanes) stencil[x] = 0u;
    }
    after_mask = shadow_mask(p);
    if ((r.flags & kDrawn) == 0u) return;

    bool flat_line = (r.flags & kFlatLine) != 0u;
    bool top_or_bottom = y == p.top || y == p.bottom - 1;
    bool inner_only_edges = wireframe(p) && !top_or_bottom;
    bool anti_aliasing = (u_control.x & kAntiAliasing) != 0u;

    int x_begin = max(r.span.x0, 0);
    int x_end = min(max(r.right_last, r.left_last), int(kWidth) - 1);
    // The first of this lane's columns at or after x_begin.
    int first = x_begin + int((lane - uint(x_begin)) & (kLanes - 1u));
    for (int x = first; x <= x_end; x += int(kLanes)) {
        bool on_left = x <= r.left_last;
        bool on_right = x >= r.right_first;
        bool on_edge = on_left || on_right;
        if (inner_only_edges && !on_edge) continue;
        uint cover = 63u;
        if (anti_aliasing && !flat_line) {
            if (on_left)
                cover = (r.flags & kLeftXMajor) != 0u
                            ? x_major_cover(x, r.left_first, r.left_last, true)
                            : r.left_cover;
            else if (on_right)
                cover = (r.flags & kRightXMajor) != 0u
                            ? x_major_cover(x, r.right_first, r.right_last, false)
                            : r.right_cover;
        }
        draw_pixel(p, x, y, r.span, cover, on_edge || top_or_bottom);
    }
}

void main() {
    uint line = gl_WorkGroupID.x;
    lane = gl_LocalInvocationID.x;
    if (line >= kHeight) return;
    uint alpha5 = (u_clear.x >> 16) & 31u;
    uint id = (u_clear.x >> 24) & 63u;
    uvec4 clear = make_pixel(expand_colour(u_clear.x & 0x7FFFu) | expand5(alpha5) << 18,
                             clear_depth(), id, id, alpha5 >= 1u && alpha5 <= 30u,
                             ((u_clear.x >> 15) & 1u) != 0u, false, 63u);
    for (uint x = lane; x < kWidth; x += kLanes) {
        layers[line * kWidth + x] = clear;
        layers[kPixels + line * kWidth + x] = clear;
        stencil[x] = 0u;
    }
    after_mask = false;
    int y = int(line);
    uint begin = line_starts[line];
    uint end = max(line_starts[line + 1u], begin);
    for (uint chunk = begin; chunk < end; chunk += kLanes) {
        uint mine = chunk + lane;
        if (mine < end) spans[lane] = line_span(read_polygon(line_polygons[mine]), y);
        memoryBarrierShared();
        barrier();
        uint chunk_end = min(end, chunk + kLanes);
        for (uint k = chunk; k < chunk_end; ++k)
            draw_polygon_line(read_polygon(line_polygons[k]), y, spans[k - chunk]);
        barrier();
    }
}
