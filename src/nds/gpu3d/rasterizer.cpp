// Pass 1 of the polygon renderer: every line is cleared, then each polygon that covers it is
// scan-converted there, its pixels depth-tested, coloured and written into the two layers.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "nds/gpu3d/polygon_renderer.h"

namespace orvane::nds {

namespace {

using Pixel = PolygonRenderer::Pixel;

// The DISP3DCNT bits that pass 1 tests.
constexpr std::uint16_t kHighlight = 1u << 1;
constexpr std::uint16_t kAlphaTest = 1u << 2;
constexpr std::uint16_t kBlending = 1u << 3;
constexpr std::uint16_t kAntiAliasing = 1u << 4;

// The interpolated attributes at one point: depth, normalised w, the colour channels and the
// texture coordinates, the last five with 3 more bits of precision.
struct Attributes {
    std::int64_t z = 0;
    std::int64_t w = 0;
    std::int64_t c[3] = {};
    std::int64_t s = 0;
    std::int64_t t = 0;
};

// The colour channels are shifted left by 3, and s and t are multiplied by 8, which gives the 3
// extra bits of precision.
Attributes vertex_attributes(const GeometryEngine::Vertex& v, std::int32_t w) {
    Attributes a;
    a.z = v.z;
    a.w = w;
    for (unsigned i = 0; i < 3; ++i) a.c[i] = std::int64_t{(v.color >> (6 * i)) & 63} << 3;
    a.s = std::int64_t{v.s} * 8;
    a.t = std::int64_t{v.t} * 8;
    return a;
}

// From a to b at position `at` of `length`: perspective-correct by the two w values when they
// differ or have low bits, linear otherwise. Depth is always linear.
struct Interpolation {
    bool perspective = false;
    std::int64_t factor = 0;  // 8 bits of fraction when perspective, else 16
    std::int64_t depth_at = 0;
    std::int64_t depth_length = 1;

    // `at` is clamped to [0, length]. In the perspective case, factor = at * w0 * 256 / ((length -
    // at) * w1 + at * w0). For example, at 5 of 10 with w0 0x100 and w1 0x300 gives 0x50000 /
    // 0x1400 = 64, a quarter of the way. With equal w, linear interpolation gives (5 << 16) / 10 =
    // 32768, half of the way.
    Interpolation(std::int64_t at, std::int64_t length, std::int64_t w0, std::int64_t w1) {
        at = std::clamp<std::int64_t>(at, 0, length);
        depth_at = at;
        depth_length = length > 0 ? length : 1;
        perspective = w0 != w1 || ((w0 | w1) & 0x7F) != 0;
        // A length of zero or less, and a zero denominator below, both give factor 0, so the
        // result is `a`.
        if (length <= 0) {
            factor = 0;
        } else if (perspective) {
            const std::int64_t denominator = (length - at) * w1 + at * w0;
            const std::int64_t numerator = at * w0 * 256;
            if (denominator == 0) {
                factor = 0;
            } else if (numerator >= 0 && denominator > 0 && numerator <= UINT32_MAX &&
                       denominator <= UINT32_MAX) {
                // The common case in 32 bits, which divide faster.
                factor =
                    static_cast<std::uint32_t>(numerator) / static_cast<std::uint32_t>(denominator);
            } else {
                factor = numerator / denominator;
            }
        } else {
            factor = (at << 16) / length;
        }
    }
    std::int64_t operator()(std::int64_t a, std::int64_t b) const {
        return perspective ? a + ((b - a) * factor) / 256 : a + ((b - a) * factor) / 65536;
    }
    Attributes between(const Attributes& a, const Attributes& b) const {
        Attributes r;
        // Depth is interpolated linearly over the same position, whatever the w values.
        r.z = a.z + (b.z - a.z) * depth_at / depth_length;
        r.w = (*this)(a.w, b.w);
        for (unsigned i = 0; i < 3; ++i) r.c[i] = (*this)(a.c[i], b.c[i]);
        r.s = (*this)(a.s, b.s);
        r.t = (*this)(a.t, b.t);
        return r;
    }
};

std::uint32_t channel(std::uint32_t color, unsigned n) {
    return (color >> (6 * n)) & 63;
}

// The product of two 6-bit values: 63 and 63 give 63, and 0 with anything gives 0.
std::uint32_t modulate(std::uint32_t a, std::uint32_t b) {
    return ((a + 1) * (b + 1) - 1) >> 6;
}

// dst + (src - dst) * a / 63, counted up from the smaller of the two.
std::uint32_t blend_channel(std::uint32_t src, std::uint32_t dst, std::uint32_t a) {
    if (src >= dst) return dst + (src - dst) * a / 63;
    return src + (dst - src) * (63 - a) / 63;
}

}  // namespace

// One side of the span on a line: the pixels its edge covers and the attributes there.
struct PolygonRenderer::EdgeAt {
    // The pixels from first to last that the edge covers on this line.
    int first = 0;
    int last = 0;
    bool x_major = false;
    bool diagonal = false;
    unsigned fraction = 0;  // y-major: X & 63
    Attributes at;
};

struct PolygonRenderer::Span {
    Attributes left;
    Attributes right;
    int x0 = 0;
    int x1 = 0;
    std::int64_t z_step = 0;  // depth change a column, 16 bits of fraction
};

// The state that a line's polygons share. Stencil bit 1 marks a shadow mask failing against the
// front layer, and bit 2 marks one failing against the behind layer. after_mask tells whether the
// previous polygon drawn on the line was a shadow mask.
struct PolygonRenderer::LineState {
    std::uint8_t stencil[width] = {};
    bool after_mask = false;
    // The last texel fetched, for runs of pixels on one texel.
    const PreparedPolygon* texel_polygon = nullptr;
    std::int32_t texel_s = 0;
    std::int32_t texel_t = 0;
    std::uint32_t texel_value = 0;
};

// The line starts as the clear plane in both layers, built from the clear colour, depth and ID.
// The band's polygons are then drawn in drawing order.
void PolygonRenderer::draw_line(unsigned line) {
    const Registers3d& r = *drawing_;
    Pixel clear;
    const std::uint32_t alpha5 = (r.clear_color >> 16) & 31;
    clear.color = expand_color(r.clear_color & 0x7FFF) | expand5(alpha5) << 18;
    // A clear depth of 0x7FFF means the farthest depth. Any other value is scaled by 512; for
    // example, 0x7FFE becomes 0xFFFC00.
    clear.depth = r.clear_depth == 0x7FFF ? 0xFFFFFF : std::uint32_t{r.clear_depth} << 9;
    clear.opaque_id = clear.translucent_id = static_cast<std::uint8_t>((r.clear_color >> 24) & 63);
    clear.translucent = alpha5 >= 1 && alpha5 <= 30;
    clear.fog = (r.clear_color >> 15) & 1;
    clear.coverage = 63;
    Pixel* front = &front_[std::size_t{line} * width];
    Pixel* behind = &behind_[std::size_t{line} * width];
    std::fill(front, front + width, clear);
    std::fill(behind, behind + width, clear);

    LineState state;
    const int y = static_cast<int>(line);
    // A band lists every polygon that reaches any of its 4 lines, so each polygon's rows are
    // checked again for this line.
    for (std::uint32_t n : bands_[line / band_lines]) {
        const auto [top, bottom] = rows_[n];
        if (y < top || y >= bottom) continue;
        draw_polygon_line(prepared_[order_[n]], y, state);
    }
}

// Walks from the top vertex, forward or backward around the outline, to the edge whose upper end
// is at or above y and whose lower end is below y. It returns false when the chain turns upward or
// comes back to the top vertex first.
bool PolygonRenderer::edge_at(const PreparedPolygon& polygon, int y, bool forward,
                              EdgeAt& edge) const {
    const auto& vertices = frame_->vertices;
    const unsigned n = polygon.vertex_count;
    const unsigned top = polygon.top_vertex;

    unsigned upper = top;
    for (unsigned steps = 0; steps < n; ++steps) {
        const unsigned lower = forward ? (upper + 1) % n : (upper + n - 1) % n;
        const GeometryEngine::Vertex& u = vertices[polygon.vertices[upper]];
        const GeometryEngine::Vertex& l = vertices[polygon.vertices[lower]];
        if (l.y < u.y || lower == top) return false;  // the chain turned upward
        if (l.y <= y) {
            upper = lower;
            continue;
        }
        const int xu = u.x, yu = u.y, xl = l.x, yl = l.y;
        const int dy = yl - yu;
        const int dx = std::abs(xl - xu);
        edge.x_major = dx > dy;
        edge.diagonal = dx == dy;
        // Y-major edges keep x in 1/64 pixel. For example, an edge from (10, 0) to (14, 8) at y 4
        // gives along = 128 and x = 768: pixel 12, fraction 0. An edge going left subtracts
        // `along` and one more.
        if (!edge.x_major) {
            // At most 255 * 64 * 511: 32 bits hold it.
            const std::int64_t along = std::clamp(y - yu, 0, dy) * 64 * dx / dy;
            const std::int64_t x = xl >= xu ? 64 * xu + along : 64 * xu - along - 1;
            edge.first = edge.last = static_cast<int>(x >> 6);
            edge.fraction = static_cast<unsigned>(x & 63);
        } else {
            // X-major edges take the edge's x at rows y and y + 1 in half pixels, offset to the
            // pixel centre. For example, from (0, 0) to (20, 4) at y 1, h0 is 11 and h1 is 21,
            // which covers pixels 5 to 10.
            auto half = [&](int row) -> int {
                if (row <= yu) return 2 * xu;
                if (row >= yl) return 2 * xl;
                if (xu < xl)
                    return 2 * xu + static_cast<int>(std::int64_t{2} * dx * (row - yu) / dy);
                return 2 * xl + static_cast<int>(std::int64_t{2} * dx * (yl - row) / dy);
            };
            const int h0 = half(y) + 1;
            const int h1 = half(y + 1) + 1;
            edge.first = std::min(h0, h1) >> 1;
            edge.last = std::max(h0, h1) >> 1;
        }
        // The attributes are interpolated along the edge, y - yu of dy, with the w values at its
        // two ends.
        const Interpolation along(y - yu, dy, polygon.w[upper], polygon.w[lower]);
        edge.at = along.between(vertex_attributes(u, polygon.w[upper]),
                                vertex_attributes(l, polygon.w[lower]));
        return true;
    }
    return false;
}

void PolygonRenderer::draw_polygon_line(const PreparedPolygon& polygon, int y, LineState& state) {
    const Registers3d& r = *drawing_;
    const auto& vertices = frame_->vertices;
    const unsigned n = polygon.vertex_count;

    // The stencil is cleared only when a shadow mask follows a polygon that is not a mask, so a
    // run of mask polygons ORs into one stencil.
    if (polygon.shadow_mask() && !state.after_mask) {
        std::fill(std::begin(state.stencil), std::end(state.stencil), 0);
    }
    state.after_mask = polygon.shadow_mask();

    Span span;
    int left_first, left_last, right_first, right_last;
    unsigned left_cover = 63, right_cover = 63;
    bool left_x_major = false, right_x_major = false;

    const bool flat = polygon.bottom == polygon.top + 1 &&
                      std::all_of(polygon.vertices.begin(), polygon.vertices.begin() + n,
                                  [&](std::uint16_t v) { return vertices[v].y == y; });
    if (flat) {
        // Every edge is horizontal: the span runs from the leftmost vertex to the rightmost.
        unsigned lo = 0, hi = 0;
        for (unsigned i = 1; i < n; ++i) {
            if (vertices[polygon.vertices[i]].x < vertices[polygon.vertices[lo]].x) lo = i;
            if (vertices[polygon.vertices[i]].x > vertices[polygon.vertices[hi]].x) hi = i;
        }
        span.left = vertex_attributes(vertices[polygon.vertices[lo]], polygon.w[lo]);
        span.right = vertex_attributes(vertices[polygon.vertices[hi]], polygon.w[hi]);
        left_first = left_last = vertices[polygon.vertices[lo]].x;
        right_first = right_last = vertices[polygon.vertices[hi]].x;
    } else {
        // Front-facing polygons run anticlockwise on the screen, so the forward chain is left.
        EdgeAt left, right;
        if (!edge_at(polygon, y, !polygon.back_facing, left)) return;
        if (!edge_at(polygon, y, polygon.back_facing, right)) return;
        // An x-major edge drops its last pixel when it covers more than one, and it is fully
        // covered. A y-major edge's coverage comes from its fraction. When the coverage would be
        // 0, the pixel moves one step inward with full coverage. For example, a right edge at
        // fraction 0 on pixel 12 becomes pixel 11 at 63.
        auto place = [](EdgeAt& edge, bool left_side, unsigned& cover) {
            if (edge.x_major) {
                if (edge.last > edge.first) --edge.last;
                cover = 63;
                return;
            }
            if (edge.diagonal) {
                cover = 32;
            } else if (left_side) {
                cover = 63 - edge.fraction;
                if (cover == 0) ++edge.first, ++edge.last, cover = 63;
            } else {
                cover = edge.fraction;
                if (cover == 0) --edge.first, --edge.last, cover = 63;
            }
        };
        place(left, true, left_cover);
        place(right, false, right_cover);
        // If the right edge ends left of the left edge, a gap of one pixel between two y-major
        // edges becomes a single pixel at left.first. Any other crossing swaps the two sides.
        if (right.last < left.first) {
            if (left.first - right.last == 1 && !left.x_major && !right.x_major) {
                // A polygon of no width is one pixel wide.
                right.first = right.last = left.first;
            } else {
                std::swap(left, right);
                std::swap(left_cover, right_cover);
            }
        }
        left_first = left.first;
        // left_last is clipped to the right edge's start, and right_first starts after left_last,
        // so no pixel is counted as both edges.
        left_last = std::min(left.last, right.first);
        right_first = std::max(right.first, left_last + 1);
        right_last = right.last;
        left_x_major = left.x_major;
        right_x_major = right.x_major;
        span.left = left.at;
        span.right = right.at;
    }
    // Attributes run from the left edge's first pixel to where the right edge lies, one pixel
    // past its last; a flat polygon's from its leftmost to its rightmost vertex.
    span.x0 = left_first;
    span.x1 = flat ? right_last : right_last + 1;
    const int last = std::max(right_last, left_last);
    // For example, z running from 1000 to 2000 over 10 columns gives a z_step of 6553600, which is
    // 100 a column.
    span.z_step =
        span.x1 > span.x0 ? ((span.right.z - span.left.z) * 65536) / (span.x1 - span.x0) : 0;

    // The top and bottom rows count as edges. A wireframe polygon draws every pixel on those two
    // rows and only its edge pixels on the others.
    const bool top_or_bottom = y == polygon.top || y == polygon.bottom - 1;
    const bool inner_only_edges = polygon.wireframe() && !top_or_bottom;
    const bool anti_aliasing = (r.disp3dcnt & kAntiAliasing) != 0;
    // Coverage ramps across an x-major run. With 4 pixels rising, it goes 8, 24, 40, 56.
    auto x_major_cover = [](int x, int first, int last, bool rising) -> unsigned {
        const int count = last - first + 1;
        const int step = rising ? x - first : last - x;
        return static_cast<unsigned>(std::clamp((2 * step + 1) * 64 / (2 * count), 1, 63));
    };

    const int x_begin = std::max(span.x0, 0);
    const int x_end = std::min(last, static_cast<int>(width) - 1);
    for (int x = x_begin; x <= x_end; ++x) {
        const bool on_left = x <= left_last;
        const bool on_right = x >= right_first;
        const bool on_edge = on_left || on_right;
        if (inner_only_edges && !on_edge) continue;
        unsigned cover = 63;
        if (anti_aliasing && !flat) {
            if (on_left)
                cover = left_x_major ? x_major_cover(x, left_first, left_last, true) : left_cover;
            else if (on_right)
                cover =
                    right_x_major ? x_major_cover(x, right_first, right_last, false) : right_cover;
        }
        draw_pixel(polygon, x, y, span, cover, on_edge || top_or_bottom, state);
    }
}

// Depth normally passes only when nearer. With the equal test, it passes within 255 under
// w-buffering and within 512 otherwise. For example, 1400 against 1000 passes in z mode but not
// under w-buffering.
bool PolygonRenderer::depth_passes(const PreparedPolygon& polygon, std::uint32_t depth,
                                   std::uint32_t stored) const {
    if (!polygon.depth_equal) return depth < stored;
    const std::int64_t margin = frame_->w_buffering ? 255 : 512;
    const std::int64_t difference = std::int64_t{depth} - std::int64_t{stored};
    return difference >= -margin && difference <= margin;
}

// When blending is on and something lies below (alpha above 0), the channels blend by the source
// alpha and the larger alpha is kept. Otherwise the colour is written as it is. Setting
// translucent_id stops a later translucent polygon with the same ID from drawing over this pixel.
void PolygonRenderer::write_translucent(Pixel& pixel, std::uint32_t color, std::uint32_t depth,
                                        const PreparedPolygon& polygon) const {
    const std::uint32_t a = color >> 18;
    const std::uint32_t dst_alpha = pixel.color >> 18;
    std::uint32_t out = color;
    if ((drawing_->disp3dcnt & kBlending) && dst_alpha > 0) {
        out = 0;
        for (unsigned i = 0; i < 3; ++i)
            out |= blend_channel(channel(color, i), channel(pixel.color, i), a) << (6 * i);
        out |= std::max(dst_alpha, a) << 18;
    }
    pixel.color = out;
    if (polygon.translucent_depth_update) pixel.depth = depth;
    pixel.fog = pixel.fog && polygon.fog;
    pixel.translucent = 1;
    pixel.translucent_id = polygon.id;
}

// Computes the pixel's depth and colour and writes it into the layers. A shadow mask only marks
// the stencil. Opaque pixels replace the front layer. Translucent pixels are written through
// write_translucent, and also go into the behind layer when anti-aliasing is on and the front
// pixel was an edge.
void PolygonRenderer::draw_pixel(const PreparedPolygon& polygon, int x, int y, const Span& span,
                                 unsigned coverage, bool edge, LineState& state) {
    const Registers3d& r = *drawing_;
    const std::size_t at = static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
    Pixel& front = front_[at];
    Pixel& behind = behind_[at];

    const Interpolation across(x - span.x0, span.x1 - span.x0, span.left.w, span.right.w);
    std::int64_t depth64;
    if (frame_->w_buffering) {
        const std::int64_t w = across(span.left.w, span.right.w);
        // Shifting by w_shift undoes the normalisation from setup, which brings w back to its own
        // scale.
        depth64 = polygon.w_shift >= 0 ? w << polygon.w_shift : w >> -polygon.w_shift;
    } else {
        depth64 = span.left.z + ((span.z_step * across.depth_at) >> 16);
    }
    // Both depth methods are clamped to the 24 bits of a Pixel's depth.
    const auto depth = static_cast<std::uint32_t>(std::clamp<std::int64_t>(depth64, 0, 0xFFFFFF));

    if (polygon.shadow_mask()) {
        if (!depth_passes(polygon, depth, front.depth)) state.stencil[x] |= 1;
        if (!depth_passes(polygon, depth, behind.depth)) state.stencil[x] |= 2;
        return;
    }
    if (!depth_passes(polygon, depth, front.depth)) return;
    // A shadow polygon draws only where bit 1 of the stencil marked the mask as failing, and never
    // over a front pixel with its own ID.
    if (polygon.mode == 3 && (!(state.stencil[x] & 1) || front.opaque_id == polygon.id)) return;

    std::uint32_t c[3];
    for (unsigned i = 0; i < 3; ++i)
        c[i] = static_cast<std::uint32_t>(
            std::clamp<std::int64_t>(across(span.left.c[i], span.right.c[i]) >> 3, 0, 63));
    // Wireframe polygons have alpha 0 but draw their edges with alpha 63.
    std::uint32_t alpha = polygon.wireframe() ? 63 : polygon.alpha;

    bool textured = polygon.format != 0;
    std::uint32_t tex = 0;
    if (textured) {
        const auto s16 = static_cast<std::int32_t>(across(span.left.s, span.right.s) >> 3);
        const auto t16 = static_cast<std::int32_t>(across(span.left.t, span.right.t) >> 3);
        if (polygon.smoothed) {
            tex = smoothed_texel(polygon, s16, t16);
        } else {
            // Removing the 4 low bits that the smoothed path uses gives whole texel coordinates.
            const std::int32_t s = s16 >> 4, t = t16 >> 4;
            // Consecutive pixels on the same texel of the same polygon reuse the last fetch.
            if (state.texel_polygon == &polygon && state.texel_s == s && state.texel_t == t) {
                tex = state.texel_value;
            } else {
                tex = texel(polygon, s, t);
                state.texel_polygon = &polygon;
                state.texel_s = s;
                state.texel_t = t;
                state.texel_value = tex;
            }
        }
    }
    const std::uint32_t ta = tex >> 18;

    std::uint32_t out[3];
    // Mode 0 modulates colour by the texel. Modes 1 and 3 mix the texel over the colour by the
    // texel's alpha. Any other mode looks up the toon table with the top 5 bits of channel 0, then
    // either adds the vertex colour (highlight) or modulates with the texel.
    switch (polygon.mode) {
        case 0:
            if (textured) {
                for (unsigned i = 0; i < 3; ++i) out[i] = modulate(c[i], channel(tex, i));
                alpha = modulate(alpha, ta);
            } else {
                std::copy(c, c + 3, out);
            }
            break;
        case 1:
        case 3:
            if (textured) {
                for (unsigned i = 0; i < 3; ++i)
                    out[i] = (c[i] * (63 - ta) + channel(tex, i) * ta) >> 6;
            } else {
                std::copy(c, c + 3, out);
            }
            break;
        default: {
            const std::uint32_t toon = expand_color(r.toon_table[c[0] >> 1]);
            const bool highlight = (r.disp3dcnt & kHighlight) != 0;
            for (unsigned i = 0; i < 3; ++i) {
                const std::uint32_t tc = channel(toon, i);
                if (textured) {
                    out[i] = highlight ? std::min(63u, tc + modulate(c[i], channel(tex, i)))
                                       : modulate(tc, channel(tex, i));
                } else {
                    out[i] = highlight ? std::min(63u, tc + c[i]) : tc;
                }
            }
            if (textured) alpha = modulate(alpha, ta);
            break;
        }
    }
    if (alpha == 0) return;
    // The alpha test compares the alpha's top 5 bits: a pixel at or below the reference is
    // dropped.
    if ((r.disp3dcnt & kAlphaTest) && (alpha >> 1) <= r.alpha_test_ref) return;
    const std::uint32_t color = out[0] | out[1] << 6 | out[2] << 12 | alpha << 18;

    const bool anti_aliasing = (r.disp3dcnt & kAntiAliasing) != 0;
    if (alpha == 63) {
        // With anti-aliasing, the pixel underneath an edge is saved into the behind layer, so
        // finish_line can blend the edge with it.
        if (anti_aliasing && edge) behind = front;
        front.color = color;
        front.depth = depth;
        front.opaque_id = polygon.id;
        front.fog = polygon.fog;
        front.translucent = 0;
        front.edge = edge;
        front.coverage = static_cast<std::uint8_t>(coverage);
        return;
    }
    // A translucent polygon does not draw over a translucent pixel that already has its ID.
    if (front.translucent && front.translucent_id == polygon.id) return;
    const bool front_edge = front.edge != 0;
    write_translucent(front, color, depth, polygon);
    if (anti_aliasing && front_edge) {
        // A shadow reaches the behind layer only where stencil bit 2 is set; every other mode
        // always does.
        const bool shadow_behind = polygon.mode != 3 || (state.stencil[x] & 2);
        if (shadow_behind && !(behind.translucent && behind.translucent_id == polygon.id))
            write_translucent(behind, color, depth, polygon);
    }
}

}  // namespace orvane::nds
