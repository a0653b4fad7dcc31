// Vertices, primitives, culling, clipping and the viewport of the geometry engine.
#include <algorithm>

#include "nds/gpu3d/geometry_engine.h"
#include "nds/gpu3d/geometry_math.h"

namespace orvane::nds {

namespace {

using gx::sign_extend;
// Clip-space products of two 33-bit values overflow 64 bits.
using gx::Wide;

using ClipVertex = GeometryEngine::ClipVertex;
using ClipPolygon = GeometryEngine::ClipPolygon;
// Each clip vertex carries nine values, in the order to_clip fills them: x, y, z and w, then s and
// t, then the red, green and blue channels, each 0 to 63, so clipping interpolates every channel
// separately.
constexpr unsigned kAttributes = 9;

// The signed distance of a vertex from clip plane `plane` (inside when not negative); with
// `wide` the x planes are those of a view 4/3 as wide.
std::int64_t distance(const ClipVertex& v, unsigned plane, bool wide) {
    // Widened to 64 bits so that the sums and the 3× and 4× terms below cannot overflow for any
    // 32-bit coordinate.
    const std::int64_t w = v[3];
    const std::int64_t c = v[plane / 2];
    // The wide x planes test 3x + 4w ≥ 0 and 4w − 3x ≥ 0, which is x within ±4w/3. With w = 4096
    // and x = −5000, the wide distance is 1384 (inside) while the normal distance x + w is −904
    // (outside).
    if (plane < 2 && wide) return plane == 0 ? 3 * c + 4 * w : 4 * w - 3 * c;
    // Even planes are the lower bound (c + w, c ≥ −w) and odd planes the upper (w − c) on x, y and
    // z in turn.
    return (plane & 1) == 0 ? c + w : w - c;
}

// The point where the edge from inside vertex a (distance da) to outside vertex b (db) meets
// the plane.
ClipVertex intersect(const ClipVertex& a, std::int64_t da, const ClipVertex& b, std::int64_t db) {
    ClipVertex out{};
    // The denominator is never zero, because da ≥ 0 > db.
    const Wide denominator = Wide{db} - da;
    for (unsigned i = 0; i < kAttributes; ++i) {
        // Computes a + t(b − a) with t = da / (da − db). For example, da = 3 and db = −1 give (a +
        // 3b) / 4, three quarters of the way toward b. The quotient truncates toward zero.
        out[i] = static_cast<std::int32_t>((Wide{db} * a[i] - Wide{da} * b[i]) / denominator);
    }
    return out;
}

// Sutherland-Hodgman against the six planes; whether any vertex lay outside.
bool clip(const ClipPolygon& in, bool wide, ClipPolygon& out) {
    bool clipped = false;
    ClipPolygon buffer;
    out = in;
    ClipPolygon* current = &out;
    ClipPolygon* next = &buffer;
    for (unsigned plane = 0; plane < 6 && !current->empty(); ++plane) {
        next->clear();
        const std::size_t n = current->size();
        for (std::size_t i = 0; i < n; ++i) {
            const ClipVertex& a = (*current)[i];
            const ClipVertex& b = (*current)[(i + 1) % n];
            const std::int64_t da = distance(a, plane, wide);
            const std::int64_t db = distance(b, plane, wide);
            // A vertex exactly on the plane (distance 0) counts as inside and is kept unchanged.
            if (da >= 0) {
                next->push_back(a);
                if (db < 0) next->push_back(intersect(a, da, b, db));
            } else {
                // Set whenever a vertex lies outside any plane, so a true return can still come
                // with an empty output.
                clipped = true;
                // The inside vertex is always passed first, as intersect expects.
                if (db >= 0) next->push_back(intersect(b, db, a, da));
            }
        }
        std::swap(current, next);
    }
    if (current != &out) out = *current;
    return clipped;
}

ClipVertex to_clip(const GeometryEngine::Vertex& v) {
    return {v.x,
            v.y,
            v.z,
            v.w,
            v.s,
            v.t,
            static_cast<std::int32_t>(gx::channel(v.color, 0)),
            static_cast<std::int32_t>(gx::channel(v.color, 1)),
            static_cast<std::int32_t>(gx::channel(v.color, 2))};
}

// Inside all six planes: nothing to clip.
bool within_view(const GeometryEngine::Vertex& v) {
    const std::int64_t w = v.w;
    // The int64 casts keep −w from overflowing when w is INT32_MIN.
    return std::int64_t{v.x} >= -w && v.x <= w && std::int64_t{v.y} >= -w && v.y <= w &&
           std::int64_t{v.z} >= -w && v.z <= w;
}

GeometryEngine::Vertex from_clip(const ClipVertex& c) {
    GeometryEngine::Vertex v;
    v.x = c[0];
    v.y = c[1];
    v.z = c[2];
    v.w = c[3];
    // Interpolated or extrapolated values can leave the stored ranges. Texture coordinates are
    // clamped to int16, and each colour channel to 0..63 before it is packed back into the 18-bit
    // layout.
    v.s = static_cast<std::int16_t>(std::clamp(c[4], -32768, 32767));
    v.t = static_cast<std::int16_t>(std::clamp(c[5], -32768, 32767));
    v.color = static_cast<std::uint32_t>(std::clamp(c[6], 0, 63)) |
              static_cast<std::uint32_t>(std::clamp(c[7], 0, 63)) << 6 |
              static_cast<std::uint32_t>(std::clamp(c[8], 0, 63)) << 12;
    return v;
}

// The facing value: (P1 − P0) × (P2 − P0) · P0 over (x, y, w), the cross product reduced
// until it fits 32 bits.
Wide facing(const GeometryEngine::Vertex& p0, const GeometryEngine::Vertex& p1,
            const GeometryEngine::Vertex& p2) {
    const std::int64_t ax = std::int64_t{p1.x} - p0.x, ay = std::int64_t{p1.y} - p0.y,
                       aw = std::int64_t{p1.w} - p0.w;
    const std::int64_t bx = std::int64_t{p2.x} - p0.x, by = std::int64_t{p2.y} - p0.y,
                       bw = std::int64_t{p2.w} - p0.w;
    // Cross product of the edge vectors P1 − P0 and P2 − P0, taken over (x, y, w). Differences of
    // 32-bit values need 33 bits, so their products are formed in Wide.
    Wide cross[3] = {Wide{ay} * bw - Wide{aw} * by, Wide{aw} * bx - Wide{ax} * bw,
                     Wide{ax} * by - Wide{ay} * bx};
    auto fits = [](Wide v) { return v >= INT32_MIN && v <= INT32_MAX; };
    while (!fits(cross[0]) || !fits(cross[1]) || !fits(cross[2])) {
        // All three components shift together, so the direction is kept while only precision is
        // lost. The shift is arithmetic, so a negative component stops at −1 rather than 0, and
        // the loop always ends.
        for (Wide& c : cross) c >>= 4;
    }
    // Each 32-bit component times a 32-bit coordinate, summed in Wide. The sign decides facing in
    // build_polygon.
    return cross[0] * p0.x + cross[1] * p0.y + cross[2] * p0.w;
}

bool near_edge(std::int64_t offset, std::int64_t w) {
    // True when the vertex lies within w/512 of an edge, including any distance outside it. With w
    // = 4096 the offset must be at most 8.
    return offset * 512 <= w;
}

// An overlay that spans the normal view from edge to edge is widened: its edge vertices move
// to x = ±4w/3, their other attributes extrapolated from the plane of the largest triangle.
void stretch_overlay(ClipPolygon& polygon) {
    bool left = false;
    bool right = false;
    for (const ClipVertex& v : polygon) {
        left = left || near_edge(std::int64_t{v[0]} + v[3], v[3]);
        right = right || near_edge(std::int64_t{v[3]} - v[0], v[3]);
    }
    if (!left || !right) return;
    const std::size_t n = polygon.size();
    Wide best = 0;
    std::size_t i0 = 0, i1 = 0, i2 = 0;
    // Exhaustive search, cubic in the vertex count, for the three vertices whose (x, y) triangle
    // has the largest doubled area. This gives the best-conditioned plane for extrapolation.
    for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = a + 1; b < n; ++b) {
            for (std::size_t c = b + 1; c < n; ++c) {
                const Wide d = Wide{std::int64_t{polygon[b][0]} - polygon[a][0]} *
                                   (std::int64_t{polygon[c][1]} - polygon[a][1]) -
                               Wide{std::int64_t{polygon[c][0]} - polygon[a][0]} *
                                   (std::int64_t{polygon[b][1]} - polygon[a][1]);
                const Wide size = d < 0 ? -d : d;
                if (size > best) {
                    best = size;
                    i0 = a;
                    i1 = b;
                    i2 = c;
                }
            }
        }
    }
    if (best == 0) return;  // no plane to extrapolate from: left as it is
    // Copies are taken because the loop below rewrites vertices of the polygon itself, and the
    // plane must come from their original values.
    const ClipVertex p0 = polygon[i0], p1 = polygon[i1], p2 = polygon[i2];
    const std::int64_t dy1 = std::int64_t{p1[1]} - p0[1], dy2 = std::int64_t{p2[1]} - p0[1];
    const Wide determinant =
        Wide{std::int64_t{p1[0]} - p0[0]} * dy2 - Wide{std::int64_t{p2[0]} - p0[0]} * dy1;
    for (ClipVertex& v : polygon) {
        const std::int64_t w = v[3];
        std::int64_t target;
        if (near_edge(std::int64_t{v[0]} + w, w)) {
            // Integer division truncates: w = 4096 gives −5461.
            target = -(4 * w) / 3;
        } else if (near_edge(w - v[0], w)) {
            target = (4 * w) / 3;
        } else {
            continue;
        }
        const Wide dx = Wide{target} - v[0];
        for (unsigned k = 4; k < kAttributes; ++k) {
            // By Cramer's rule, this slope divided by determinant is dA/dx of the attribute's
            // plane through p0, p1 and p2. Only x moves, so dA/dy is not needed.
            const Wide slope =
                Wide{std::int64_t{p1[k]} - p0[k]} * dy2 - Wide{std::int64_t{p2[k]} - p0[k]} * dy1;
            const Wide value = v[k] + slope * dx / determinant;
            // Indices 4 and 5 are s and t (int16 range); 6 to 8 are colour channels (0..63).
            const Wide low = k < 6 ? -32768 : 0;
            const Wide high = k < 6 ? 32767 : 63;
            v[k] = static_cast<std::int32_t>(std::clamp(value, low, high));
        }
        v[0] = static_cast<std::int32_t>(target);
    }
}

}  // namespace

// --- Vertex commands -----------------------------------------------------------------------

void GeometryEngine::cmd_vtx_16(const std::uint32_t* p) {
    // Two words carry three signed 16-bit coordinates: x and y in the first, z in the low half of
    // the second.
    vertex_ = {static_cast<std::int16_t>(p[0] & 0xFFFF), static_cast<std::int16_t>(p[0] >> 16),
               static_cast<std::int16_t>(p[1] & 0xFFFF)};
    submit_vertex();
}

void GeometryEngine::cmd_vtx_10(const std::uint32_t* p) {
    for (unsigned i = 0; i < 3; ++i) {
        // Each 10-bit field is sign-extended and multiplied by 64 to reach the 16-bit scale. The
        // field 0x3FF becomes −1 and then −64.
        vertex_[i] = static_cast<std::int16_t>(sign_extend(p[0] >> (10 * i), 10) * 64);
    }
    submit_vertex();
}

void GeometryEngine::set_two_coordinates(unsigned first, unsigned second, std::uint32_t word) {
    // The third coordinate keeps its value from the previous vertex.
    vertex_[first] = static_cast<std::int16_t>(word & 0xFFFF);
    vertex_[second] = static_cast<std::int16_t>(word >> 16);
    submit_vertex();
}

void GeometryEngine::cmd_vtx_xy(const std::uint32_t* p) {
    set_two_coordinates(0, 1, p[0]);
}

void GeometryEngine::cmd_vtx_xz(const std::uint32_t* p) {
    set_two_coordinates(0, 2, p[0]);
}

void GeometryEngine::cmd_vtx_yz(const std::uint32_t* p) {
    set_two_coordinates(1, 2, p[0]);
}

void GeometryEngine::cmd_vtx_diff(const std::uint32_t* p) {
    for (unsigned i = 0; i < 3; ++i) {
        // The deltas are added unscaled. The cast wraps the sum to 16 bits.
        vertex_[i] = static_cast<std::int16_t>(vertex_[i] + sign_extend(p[0] >> (10 * i), 10));
    }
    submit_vertex();
}

void GeometryEngine::cmd_begin_vtxs(const std::uint32_t* p) {
    // The previous primitive is closed before the new type is set, and pending vertices are
    // converted with the viewport in force before viewport_ takes the written value.
    finish_primitive();
    convert_pending();
    primitive_ = p[0] & 3;
    // The polygon attributes are latched here, so later writes affect only the next primitive.
    latched_attr_ = polygon_attr_;
}

void GeometryEngine::submit_vertex() {
    const Matrix& clip = clip_matrix();
    // Texture-coordinate mode 3 (bits 30–31 of teximage_param_) derives s and t from the vertex
    // position times the first three rows of the texture matrix. The result is shifted right by 24
    // and added to the raw coordinates.
    if ((teximage_param_ >> 30) == 3) {
        for (unsigned j = 0; j < 2; ++j) {
            const std::int64_t sum = std::int64_t{vertex_[0]} * texture_[0][j] +
                                     std::int64_t{vertex_[1]} * texture_[1][j] +
                                     std::int64_t{vertex_[2]} * texture_[2][j];
            texcoord_[j] = static_cast<std::int16_t>((sum >> 24) + raw_texcoord_[j]);
        }
    }
    // A full vertex list discards the vertex and reports it. The vertex is not counted toward the
    // primitive.
    if (working_.vertices.size() >= max_vertices) {
        if (on_overflow) on_overflow();
        return;
    }
    // The position is extended with w = one (1.0 in 20.12) before the clip matrix is applied.
    const std::int64_t v[4] = {vertex_[0], vertex_[1], vertex_[2], gx::one};
    std::int32_t out[4];
    gx::transform(clip, v, out);
    Vertex& vertex = working_.vertices.emplace_back();
    vertex.x = out[0];
    vertex.y = out[1];
    vertex.z = out[2];
    vertex.w = out[3];
    vertex.s = texcoord_[0];
    vertex.t = texcoord_[1];
    vertex.color = vertex_color_;
    // unreferenced_tail_ counts vertices appended since the last stored polygon; drop and finish
    // remove these.
    ++unreferenced_tail_;
    // A zero fourth column in the first three rows leaves w independent of position. One bit per
    // vertex goes into a shift register, and build_polygon tests the last count bits.
    const bool orthographic = clip[0][3] == 0 && clip[1][3] == 0 && clip[2][3] == 0;
    orthographic_flags_ = (orthographic_flags_ << 1) | (orthographic ? 1 : 0);

    const unsigned n = ++vertices_since_begin_;
    // Triangles complete on every third vertex and quads on every fourth. Strips complete from the
    // third vertex on, one triangle per vertex; quad strips complete from the fourth vertex on, on
    // every second vertex.
    switch (primitive_) {
        case 0:
            if (n % 3 == 0) build_polygon(3);
            break;
        case 1:
            if (n % 4 == 0) build_polygon(4);
            break;
        case 2:
            if (n >= 3) build_polygon(3);
            break;
        default:
            if (n >= 4 && n % 2 == 0) build_polygon(4);
            break;
    }
}

// --- Polygons ------------------------------------------------------------------------------

void GeometryEngine::build_polygon(unsigned count) {
    auto& list = working_.vertices;
    const bool flipped = primitive_ == 2 && strip_flipped_;
    // The toggle happens before any early return, so strip winding alternates even when a triangle
    // is dropped.
    if (primitive_ == 2) strip_flipped_ = !strip_flipped_;
    // The size check and unreferenced_tail_ == 0 (nothing new since the last stored polygon) both
    // leave nothing to build.
    if (list.size() < count || unreferenced_tail_ == 0) return;
    if (working_.polygons.size() >= max_polygons) {
        if (on_overflow) on_overflow();
        drop_polygon();
        return;
    }
    const std::size_t base = list.size() - count;
    std::size_t order[4] = {base, base + 1, base + 2, base + 3};
    // A quad strip sends its pairs as 0, 1, 2, 3, and the drawing order is 0, 1, 3, 2.
    if (primitive_ == 3) std::swap(order[2], order[3]);

    Wide value = facing(list[order[0]], list[order[1]], list[order[2]]);
    if (flipped) value = -value;
    const bool draw_front = (latched_attr_ & (1u << 7)) != 0;
    const bool draw_back = (latched_attr_ & (1u << 6)) != 0;
    // A positive value needs front drawing enabled (bit 7) and a negative value needs back drawing
    // (bit 6). A zero value is always kept.
    if (!((draw_front || value < 1) && (draw_back || value >= 0))) {
        drop_polygon();
        return;
    }
    // When bit 12 is clear, a polygon with any vertex beyond the far plane (z > w) is dropped, not
    // clipped.
    if (!(latched_attr_ & (1u << 12))) {
        for (unsigned i = 0; i < count; ++i) {
            if (list[order[i]].z > list[order[i]].w) {
                drop_polygon();
                return;
            }
        }
    }

    const std::uint32_t all = (1u << count) - 1;
    Polygon record;
    record.back_facing = value < 0 ? 1 : 0;
    record.polygon_attr = latched_attr_;
    record.teximage_param = teximage_param_;
    record.pltt_base = pltt_base_;
    record.orthographic = (orthographic_flags_ & all) == all ? 1 : 0;

    bool inside = true;
    for (unsigned i = 0; i < count && inside; ++i) inside = within_view(list[order[i]]);
    ClipPolygon input(count);
    // The clip-space copy is only built when the polygon needs clipping or a wide copy.
    for (unsigned i = 0; i < count && (build_wide_ || !inside); ++i) {
        input[i] = to_clip(list[order[i]]);
    }
    if (build_wide_) add_wide(input, record, record.orthographic != 0);

    ClipPolygon clipped;
    // An unclipped polygon references its vertices where they already lie in the list.
    if (inside || !clip(input, false, clipped)) {
        record.first_vertex = static_cast<std::uint16_t>(base);
        record.vertex_count = static_cast<std::uint8_t>(count);
        record.quad_strip = primitive_ == 3 ? 1 : 0;
        working_.polygons.push_back(record);
        unreferenced_tail_ = 0;
        return;
    }
    if (clipped.size() < 3) {
        drop_polygon();
        return;
    }
    const bool strip = primitive_ >= 2;
    // The new vertices are replaced by the clipped ones, while vertices earlier polygons reference
    // stay. The +2 reserves room for the strip's re-sent pair.
    const std::size_t kept = list.size() - unreferenced_tail_;
    if (kept + clipped.size() + (strip ? 2 : 0) > max_vertices) {
        if (on_overflow) on_overflow();
        drop_polygon();
        return;
    }
    // Copied before the resize below removes them.
    const Vertex last[2] = {list[list.size() - 2], list[list.size() - 1]};
    list.resize(kept);
    record.first_vertex = static_cast<std::uint16_t>(kept);
    record.vertex_count = static_cast<std::uint8_t>(clipped.size());
    for (const ClipVertex& v : clipped) list.push_back(from_clip(v));
    working_.polygons.push_back(record);
    unreferenced_tail_ = 0;
    if (strip) {
        // The strip goes on from its last two vertices as they were sent.
        list.push_back(last[0]);
        list.push_back(last[1]);
        unreferenced_tail_ = 2;
    }
}

void GeometryEngine::drop_polygon() {
    auto& list = working_.vertices;
    if (primitive_ >= 2) {
        // The strip's last two vertices stay for the next polygon.
        const std::size_t remove = unreferenced_tail_ > 2 ? unreferenced_tail_ - 2 : 0;
        const auto from = list.end() - static_cast<std::ptrdiff_t>(unreferenced_tail_);
        list.erase(from, from + static_cast<std::ptrdiff_t>(remove));
        unreferenced_tail_ -= remove;
    } else {
        list.resize(list.size() - unreferenced_tail_);
        unreferenced_tail_ = 0;
    }
}

void GeometryEngine::finish_primitive() {
    // Removes vertices no stored polygon references, such as an incomplete triangle or a strip's
    // carried pair.
    working_.vertices.resize(working_.vertices.size() - unreferenced_tail_);
    unreferenced_tail_ = 0;
    vertices_since_begin_ = 0;
    strip_flipped_ = false;
}

void GeometryEngine::add_wide(const ClipPolygon& polygon, const Polygon& record,
                              bool orthographic) {
    ClipPolygon clipped;
    if (!orthographic) {
        // A perspective polygon is clipped against the widened x planes.
        clip(polygon, true, clipped);
        store_wide(clipped, record);
        return;
    }
    clip(polygon, false, clipped);
    // An orthographic overlay is clipped to the normal view and then stretched. With hud_wide_, a
    // second copy, clipped to the wide planes, is also stored, and the two copies are flagged
    // apart.
    stretch_overlay(clipped);
    if (!hud_wide_) {
        store_wide(clipped, record);
        return;
    }
    Polygon first = record;
    first.hud_normal_copy = 1;
    store_wide(clipped, first);
    clip(polygon, true, clipped);
    Polygon second = record;
    second.hud_wide_copy = 1;
    store_wide(clipped, second);
}

void GeometryEngine::store_wide(const ClipPolygon& polygon, Polygon record) {
    auto& list = wide_working_.vertices;
    // Limits and degenerate results discard the polygon silently, without the overflow hook.
    if (polygon.size() < 3 || wide_working_.polygons.size() >= max_wide_polygons ||
        list.size() + polygon.size() > max_wide_vertices) {
        return;
    }
    record.first_vertex = static_cast<std::uint16_t>(list.size());
    record.vertex_count = static_cast<std::uint8_t>(polygon.size());
    record.quad_strip = 0;  // stored in drawing order
    for (const ClipVertex& v : polygon) list.push_back(from_clip(v));
    wide_working_.polygons.push_back(record);
}

// --- Viewport and swap ---------------------------------------------------------------------

void GeometryEngine::apply_viewport(Frame& frame, std::size_t& converted, bool wide) {
    const std::int64_t x1 = viewport_.x1, y1 = viewport_.y1;
    const std::int64_t width = viewport_.width, height = viewport_.height;
    // Only vertices added since the last conversion are touched. Vertices with w = 0 keep their
    // clip coordinates.
    for (std::size_t i = converted; i < frame.vertices.size(); ++i) {
        Vertex& v = frame.vertices[i];
        if (v.w == 0) continue;
        const std::int64_t w = v.w;
        // The position is computed in 1/16 pixel. With width 256 and x = 0, h = 256·w·16 / (2w) =
        // 2048, the centre at 128 pixels.
        const std::int64_t h = width * (w + v.x) * 16 / (2 * w);
        // y is mirrored (w − y), so larger clip y maps higher on the screen.
        const std::int64_t vv = height * (w - v.y) * 16 / (2 * w);
        // Wide frames keep x16 unmasked so that coordinates past the normal screen survive.
        // Otherwise x16 wraps to 13 bits.
        v.x16 = static_cast<std::int32_t>(wide ? x1 * 16 + h : (x1 * 16 + h) & 0x1FFF);
        v.y16 = static_cast<std::int32_t>((y1 * 16 + vv) & 0xFFF);
        v.x = static_cast<std::int32_t>((x1 + h / 16) & 0x1FF);
        v.y = static_cast<std::int32_t>((y1 + vv / 16) & 0xFF);
        // z/w is scaled by 16384 and offset by 0x3FFF, then multiplied by 512. For example, z = 0
        // gives 0x3FFF × 512.
        v.z = static_cast<std::int32_t>((std::int64_t{v.z} * 16384 / w + 0x3FFF) * 512);
    }
    converted = frame.vertices.size();
}

void GeometryEngine::convert_pending() {
    apply_viewport(working_, converted_, false);
    apply_viewport(wide_working_, wide_converted_, true);
    // A written viewport takes effect only after the pending vertices are converted with the old
    // one.
    viewport_ = viewport_written_;
}

void GeometryEngine::swap() {
    finish_primitive();
    convert_pending();
    working_.swap_parameter = swap_parameter_;
    std::swap(working_, finished_);
    working_.vertices.clear();
    working_.polygons.clear();
    // Bit 1 of the swap parameter selects w-buffering for the frame now being built.
    working_.w_buffering = static_cast<std::uint8_t>((swap_parameter_ >> 1) & 1);
    converted_ = 0;

    // The wide frame takes the parameters of the frame just finished, so both finished frames
    // agree.
    wide_working_.swap_parameter = finished_.swap_parameter;
    wide_working_.w_buffering = finished_.w_buffering;
    std::swap(wide_working_, wide_finished_);
    wide_working_.vertices.clear();
    wide_working_.polygons.clear();
    wide_working_.w_buffering = working_.w_buffering;
    wide_converted_ = 0;
}

// --- Box test ------------------------------------------------------------------------------

void GeometryEngine::cmd_box_test(const std::uint32_t* p) {
    const std::int32_t x = static_cast<std::int16_t>(p[0] & 0xFFFF);
    const std::int32_t y = static_cast<std::int16_t>(p[0] >> 16);
    const std::int32_t z = static_cast<std::int16_t>(p[1] & 0xFFFF);
    const std::int32_t width = static_cast<std::int16_t>(p[1] >> 16);
    const std::int32_t height = static_cast<std::int16_t>(p[2] & 0xFFFF);
    const std::int32_t depth = static_cast<std::int16_t>(p[2] >> 16);
    const Matrix& m = clip_matrix();
    ClipVertex corners[8];
    for (unsigned i = 0; i < 8; ++i) {
        // Bits 0, 1 and 2 of i choose whether width, height and depth are added, which gives all
        // eight corners.
        const std::int64_t v[4] = {x + ((i & 1) ? width : 0), y + ((i & 2) ? height : 0),
                                   z + ((i & 4) ? depth : 0), gx::one};
        std::int32_t out[4];
        gx::transform(m, v, out);
        corners[i] = {out[0], out[1], out[2], out[3], 0, 0, 0, 0, 0};
    }
    static constexpr unsigned faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                             {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    // The box counts as visible as soon as any face keeps a vertex after clipping. With
    // build_wide_, the widened x planes are used.
    box_result_ = false;
    ClipPolygon face(4);
    ClipPolygon clipped;
    for (const auto& f : faces) {
        for (unsigned i = 0; i < 4; ++i) face[i] = corners[f[i]];
        clip(face, build_wide_, clipped);
        if (!clipped.empty()) {
            box_result_ = true;
            return;
        }
    }
}

}  // namespace orvane::nds
