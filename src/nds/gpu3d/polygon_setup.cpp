/*
 * Turns a frame's polygons into PreparedPolygons, in frame order. A polygon is dropped when its
 * vertex count is out of range or its vertices run past the list, so `index` keeps the link back
 * to the frame. For each polygon kept, the code records its vertex indices in outline order, finds
 * its top vertex and the rows it covers, and scales every w by one shared shift. It also decodes
 * the attribute word, the texture image word and the palette base into the fields that the
 * renderers read.
 */
#include "nds/gpu3d/polygon_setup.h"

#include <algorithm>
#include <cstdlib>

namespace orvane::nds {

// The shift grows by 4 until the value fits 16 bits. If no right shift was needed, it falls by 4
// until the value reaches 0x1000. For example, 0x123456 gives 8 (0x1234), and 0x10 gives -8
// (0x1000).
std::int32_t w_normalisation_shift(std::uint32_t largest_w) {
    if (largest_w == 0) return 0;
    std::int32_t shift = 0;
    while ((largest_w >> shift) > 0xFFFF) shift += 4;
    if (shift > 0) return shift;
    while ((largest_w << -shift) < 0x1000) shift -= 4;
    return shift;
}

void prepare_polygons(const GeometryEngine::Frame& frame, std::uint32_t disp3dcnt,
                      bool smoothed_textures, std::vector<PreparedPolygon>& out) {
    out.clear();
    out.reserve(frame.polygons.size());
    const bool textures_on = (disp3dcnt & 1) != 0;
    for (std::size_t n = 0; n < frame.polygons.size(); ++n) {
        const GeometryEngine::Polygon& polygon = frame.polygons[n];
        const unsigned count = polygon.vertex_count;
        if (count < 3 || count > PreparedPolygon::max_vertices) continue;
        // The sum is done in size_t, so a large first_vertex cannot wrap past the bounds check.
        if (std::size_t{polygon.first_vertex} + count > frame.vertices.size()) continue;

        PreparedPolygon p;
        p.index = static_cast<std::uint32_t>(n);
        p.vertex_count = static_cast<std::uint8_t>(count);
        for (unsigned i = 0; i < count; ++i)
            p.vertices[i] = static_cast<std::uint16_t>(polygon.first_vertex + i);
        // Exchanging the third and fourth vertices of a strip quad puts its vertices in outline
        // order, which edge_at needs to walk the edges.
        if (polygon.quad_strip && count == 4) std::swap(p.vertices[2], p.vertices[3]);

        // top starts at 255 and bottom at 0. top_vertex records the first vertex found with the
        // least y.
        std::int32_t top = 255, bottom = 0;
        std::uint32_t largest_w = 0;
        for (unsigned i = 0; i < count; ++i) {
            const GeometryEngine::Vertex& v = frame.vertices[p.vertices[i]];
            if (v.y < top) {
                top = v.y;
                p.top_vertex = static_cast<std::uint8_t>(i);
            }
            bottom = std::max(bottom, v.y);
            largest_w = std::max(largest_w, static_cast<std::uint32_t>(std::abs(v.w)));
        }
        p.top = top;
        // A polygon whose vertices share one row still covers that row.
        p.bottom = bottom == top ? top + 1 : bottom;
        p.w_shift = w_normalisation_shift(largest_w);
        for (unsigned i = 0; i < count; ++i) {
            const std::int32_t w = frame.vertices[p.vertices[i]].w;
            // The left shift is done on the unsigned value, so a negative w does not shift as a
            // signed number.
            p.w[i] = p.w_shift >= 0
                         ? w >> p.w_shift
                         : static_cast<std::int32_t>(static_cast<std::uint32_t>(w) << -p.w_shift);
        }

        const std::uint32_t attr = polygon.polygon_attr;
        const std::uint32_t alpha5 = (attr >> 16) & 31;
        // The same 5-to-6-bit expansion as expand5: 31 becomes 63 (opaque) and 0 stays 0
        // (wireframe).
        p.alpha = static_cast<std::uint8_t>(alpha5 == 0 ? 0 : 2 * alpha5 + 1);
        p.mode = static_cast<std::uint8_t>((attr >> 4) & 3);
        p.id = static_cast<std::uint8_t>((attr >> 24) & 63);
        p.fog = (attr >> 15) & 1;
        p.depth_equal = (attr >> 14) & 1;
        p.translucent_depth_update = (attr >> 11) & 1;
        p.back_facing = polygon.back_facing != 0;

        const std::uint32_t param = polygon.teximage_param;
        p.format = textures_on ? static_cast<std::uint8_t>((param >> 26) & 7) : 0;
        p.texture_address = (param & 0xFFFF) * 8;
        p.texture_width = static_cast<std::uint16_t>(8u << ((param >> 20) & 7));
        p.texture_height = static_cast<std::uint16_t>(8u << ((param >> 23) & 7));
        p.repeat_s = (param >> 16) & 1;
        p.repeat_t = (param >> 17) & 1;
        p.flip_s = (param >> 18) & 1;
        p.flip_t = (param >> 19) & 1;
        p.color0_transparent = (param >> 29) & 1;
        // The palette base counts in 8-byte units for format 2 and in 16-byte units for every
        // other format.
        p.palette_address = (polygon.pltt_base & 0x1FFF) * (p.format == 2 ? 8u : 16u);
        // Smoothing applies only to textured polygons that are not orthographic.
        p.smoothed = smoothed_textures && p.format != 0 && !polygon.orthographic;
        out.push_back(p);
    }
}

}  // namespace orvane::nds
