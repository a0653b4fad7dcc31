#version 450
// 3D polygons as triangles on the high-resolution targets. Attributes are interpolated with the
// polygon's normalised w, as the DS does; Z-buffered depth is linear across the screen.

#include "scene_uniforms.glsl"

layout(location = 0) in vec4 a_position;  // target x, y; depth 0-1; normalised w
layout(location = 1) in vec2 a_texel;
layout(location = 2) in uvec4 a_colour;  // 6-bit channels, the polygon's 6-bit alpha
layout(location = 3) in uvec4 a_info;    // texture entry + 1, polygon fields, number, corner

layout(location = 0) out vec2 v_texel;
layout(location = 1) out vec4 v_colour;
layout(location = 2) flat out uvec4 v_info;
layout(location = 3) out float v_w_depth;
layout(location = 4) noperspective out vec3 v_corner;

void main() {
    const float w = max(a_position.w, 1.0 / 65536.0);
    const vec2 place = a_position.xy / u_across.xy * 2.0 - 1.0;
    gl_Position = vec4(place * w, a_position.z * w, w);
    v_texel = a_texel;
    v_colour = vec4(a_colour);
    v_info = a_info;
    v_w_depth = a_position.z;
    const uint corner = min(a_info.w & 3u, 2u);
    v_corner = vec3(corner == 0u ? 1.0 : 0.0, corner == 1u ? 1.0 : 0.0, corner == 2u ? 1.0 : 0.0);
}
