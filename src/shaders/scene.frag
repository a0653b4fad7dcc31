#version 450
// A 3D polygon's pixel on the high-resolution targets with the DS's rules: texels from the
// atlas (sharp, or smoothed as the processor smooths them), the four polygon modes, the alpha
// test, and the polygon's ID and depth for edge marking.

#include "scene_uniforms.glsl"

layout(location = 0) in vec2 v_texel;
layout(location = 1) in vec4 v_colour;
layout(location = 2) flat in uvec4 v_info;
layout(location = 3) in float v_w_depth;
layout(location = 4) noperspective in vec3 v_corner;

layout(set = 0, binding = 1) uniform usampler2D u_atlas;
// Two words of four for each texture: atlas x, y, width, height; flags, format, key.
layout(std430, set = 0, binding = 2) readonly buffer Textures {
    uvec4 u_textures[];
};
// The polygon numbers as they stood before the shadows being drawn (as o_number below).
layout(set = 0, binding = 3) uniform usampler2D u_opaque_numbers;

layout(location = 0) out vec4 o_colour;  // 6-bit channels and alpha / 63
// The pixel's 24-bit depth a byte a channel from the lowest, and alpha 1 where fog applies.
layout(location = 1) out vec4 o_fog;
// The opaque polygon's ID in bits 0-5, bit 6 set (the clear plane's is clear), depth in 8-31.
layout(location = 2) out uint o_number;

const uint kRepeatS = 1u, kRepeatT = 2u, kFlipS = 4u, kFlipT = 8u, kPlaced = 16u;
const uint kFog = 1u << 14, kSmoothed = 1u << 15, kWireframe = 1u << 16;
const uint kAlphaTexture = 1u << 18;
const uint kHighlight = 1u << 1;

int wrap_coordinate(int c, int size, bool repeat, bool flip) {
    if (!repeat) return clamp(c, 0, size - 1);
    if (flip && (c & size) != 0) c = ~c;
    return c & (size - 1);
}

uvec4 texel_at(uint entry, int s, int t) {
    const uvec4 place = u_textures[2u * entry];
    const uint flags = u_textures[2u * entry + 1u].x;
    s = wrap_coordinate(s, int(place.z), (flags & kRepeatS) != 0u, (flags & kFlipS) != 0u);
    t = wrap_coordinate(t, int(place.w), (flags & kRepeatT) != 0u, (flags & kFlipT) != 0u);
    return texelFetch(u_atlas, ivec2(place.xy) + ivec2(s, t), 0);
}

// The four texels around (s - 8, t - 8) in 1/16 texel, weighted as the processor weighs them.
uvec4 smoothed_texel(uint entry, ivec2 st16, bool alpha_format) {
    const ivec2 p = st16 - 8;
    const ivec2 p0 = p >> 4;
    const uvec2 f = uvec2(p & 15);
    const uvec4 texels[4] = uvec4[4](texel_at(entry, p0.x, p0.y), texel_at(entry, p0.x + 1, p0.y),
                                     texel_at(entry, p0.x, p0.y + 1),
                                     texel_at(entry, p0.x + 1, p0.y + 1));
    const uint weights[4] = uint[4]((16u - f.y) * (16u - f.x), (16u - f.y) * f.x,
                                    f.y * (16u - f.x), f.y * f.x);
    uvec3 sums = uvec3(0u);
    uint total = 0u;
    for (int k = 0; k < 4; ++k) {
        const uint a = texels[k].a;
        if (a == 0u) continue;
        const uint weight = alpha_format ? weights[k] * a : weights[k];
        sums += texels[k].rgb * weight;
        total += weight;
    }
    if (alpha_format) {
        const uint alpha = (total + 128u) >> 8;
        if (total == 0u || alpha == 0u) return uvec4(0u);
        return uvec4((sums + total / 2u) / total, alpha);
    }
    if (2u * total <= 255u) return uvec4(0u);
    return uvec4((sums + total / 2u) / total, 63u);
}

uvec3 modulate(uvec3 a, uvec3 b) {
    return ((a + 1u) * (b + 1u) - 1u) >> 6;
}

// Whether the pixel lies within one DS pixel of an outline edge of a wireframe triangle.
bool on_wire() {
    const float width = u_across.z;
    const vec3 pixels = v_corner / max(fwidth(v_corner), vec3(1e-6));
    const uint edges = v_info.w;
    return ((edges & 4u) != 0u && pixels.z < width) ||   // corner 0-1, opposite corner 2
           ((edges & 8u) != 0u && pixels.x < width) ||   // corner 1-2
           ((edges & 16u) != 0u && pixels.y < width);    // corner 2-0
}

void main() {
    const uint fields = v_info.y;
    const uint mode = fields & 3u;
    const uint id = (fields >> 2) & 63u;
    const bool wireframe = (fields & kWireframe) != 0u;
    if (wireframe && !on_wire()) discard;

    const float depth = u_options.w != 0u ? v_w_depth : gl_FragCoord.z;
    gl_FragDepth = depth;
    // A shadow falls only on pixels of another opaque polygon ID.
    if (mode == 3u && id != 0u &&
        (texelFetch(u_opaque_numbers, ivec2(gl_FragCoord.xy), 0).r & 63u) == id)
        discard;

    const uvec3 c = uvec3(clamp(floor(v_colour.rgb), 0.0, 63.0));
    uint alpha = uint(v_colour.a);
    const bool textured = v_info.x != 0u;
    uvec4 tex = uvec4(0u);
    if (textured) {
        const uint entry = v_info.x - 1u;
        if ((u_textures[2u * entry + 1u].x & kPlaced) == 0u) discard;
        const ivec2 st16 = ivec2(floor(v_texel * 16.0));
        tex = (fields & kSmoothed) != 0u
                  ? smoothed_texel(entry, st16, (fields & kAlphaTexture) != 0u)
                  : texel_at(entry, st16.x >> 4, st16.y >> 4);
    }

    uvec3 out_colour;
    if (mode == 0u) {
        out_colour = textured ? modulate(c, tex.rgb) : c;
        if (textured) alpha = modulate(uvec3(alpha), uvec3(tex.a)).x;
    } else if (mode == 1u || mode == 3u) {
        out_colour = textured ? (c * (63u - tex.a) + tex.rgb * tex.a) >> 6 : c;
    } else {
        const uvec3 toon = uvec3(u_toon[c.r >> 1].rgb * 63.0 + 0.5);
        const bool highlight = (u_options.x & kHighlight) != 0u;
        if (textured)
            out_colour = highlight ? min(uvec3(63u), toon + modulate(c, tex.rgb))
                                   : modulate(toon, tex.rgb);
        else
            out_colour = highlight ? min(uvec3(63u), toon + c) : toon;
        if (textured) alpha = modulate(uvec3(alpha), uvec3(tex.a)).x;
    }
    if (float(alpha) / 63.0 <= u_clear.y) discard;

    const uint depth24 = min(uint(clamp(depth, 0.0, 1.0) * 16777216.0 + 0.5), 0xFFFFFFu);
    o_colour = vec4(vec3(out_colour), float(alpha)) / 63.0;
    o_fog = vec4(vec3(uvec3(depth24, depth24 >> 8, depth24 >> 16) & 255u) / 255.0,
                 (fields & kFog) != 0u ? 1.0 : 0.0);
    o_number = id | 64u | depth24 << 8;
}
