/*
 * Finds a HUD among the orthographic polygons of a wide 3D frame and rebuilds the frame with the
 * HUD's pieces pushed outward by the analysis shift. analyse_hud works in five steps: it boxes
 * each polygon and places it in a fixed screen region, detects the bottom menu from its bars,
 * confirms the three panels and the two bars by their shape, and copies the polygons into the
 * output frame with per-vertex sideways shifts. Per-polygon results live in Analysed records, and
 * a region that fails its check is taken away from its polygons so they are copied unmoved.
 * shift_polygon applies the shifts, and when a polygon is stretched it re-derives the polygon's
 * texture coordinates, depth and colours.
 */
#include "nds/video/hud_analysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace orvane::nds {

namespace {

using Frame = GeometryEngine::Frame;
using Polygon = GeometryEngine::Polygon;
using Vertex = GeometryEngine::Vertex;

// Bounds in DS pixels, with x0 and y0 at the top left and x1 and y1 at the bottom right.
struct Box {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

Box unite(const Box& a, const Box& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// Whether two boxes overlap by more than d both ways.
bool overlap(const Box& a, const Box& b, float d) {
    // For example, boxes spanning x 0–10 and 9–20 overlap by 1, which does not exceed a d of 1.
    return std::min(a.x1, b.x1) - std::max(a.x0, b.x0) > d &&
           std::min(a.y1, b.y1) - std::max(a.y0, b.y0) > d;
}

// Whether a box lies within a rectangle, with `spare` to spare on each side.
bool within(const Box& box, const Box& rect, float spare) {
    return box.x0 >= rect.x0 - spare && box.x1 <= rect.x1 + spare && box.y0 >= rect.y0 - spare &&
           box.y1 <= rect.y1 + spare;
}

constexpr int kNoRegion = -1;
// Start value for running minima and maxima.
constexpr float kFar = 1e9f;

// The regions in the order a polygon is given the first that holds it.
struct Region {
    int number;
    Box rect;
};
// Region 6 is tried first, so a polygon inside its rectangle never counts toward a panel or bar,
// and in step 5 it is copied unmoved unless it is trailing. Region numbers 0–2 also serve as the
// panel slot indices, 3 is the middle bar and 4 is the field bar.
constexpr std::array<Region, 6> kRegions{{
    {6, {88, 104, 168, 134}},
    {0, {0, 99, 72, 137}},
    {1, {184, 99, 256, 137}},
    {2, {128, 44, 256, 106}},
    {3, {0, 117, 256, 169}},
    {4, {0, 157, 256, 193}},
}};

constexpr Box region_rect(int number) {
    for (const Region& region : kRegions)
        if (region.number == number) return region.rect;
    return {};
}

struct Panel {
    Box inner;
    bool free_bottom;
};
constexpr std::array<Panel, 3> kPanels{{
    {{0, 101, 64, 135}, false},
    {{192, 102, 256, 135}, false},
    {{136, 51, 248, 104}, true},
}};

// A filtered polygon that overlaps this box by more than a pixel sets top_right_in_3d.
constexpr Box kTopRight{150, 0, 256, 34};
// A wide copy not preceded by a normal copy is kept only if it lies in this band, which reaches
// 64.5 pixels past each screen edge.
constexpr Box kSecondCopies{-64.5f, 116.5f, 320.5f, 169.5f};

struct Analysed {
    bool filtered = false;  // orthographic, not a second copy, with vertices
    bool has_vertices = false;
    Box box;
    int region = kNoRegion;
    int first_region = kNoRegion;  // as step 1 gave it
    // Set in step 4 when the polygon shares texture and palette with its bar's key polygon.
    bool key_texture = false;
};

bool same_texture(const Polygon& a, const Polygon& b) {
    return a.teximage_param == b.teximage_param && a.pltt_base == b.pltt_base;
}

// Moves the polygon's vertices by their shifts; where the shifts differ, its texture
// coordinates, depth and colours follow along the plane of its largest triangle.
void shift_polygon(std::vector<Vertex>& vertices, std::size_t first, unsigned count,
                   const std::array<int, 10>& shifts) {
    // With equal shifts the polygon only slides, so its attributes stay as they are.
    bool uneven = false;
    for (unsigned k = 1; k < count; ++k) uneven |= shifts[k] != shifts[0];
    if (uneven) {
        // The three vertices spanning the greatest area, on x16 and y16.
        double best = 0;
        unsigned a = 0, b = 0, c = 0;
        for (unsigned i = 0; i < count; ++i) {
            for (unsigned j = i + 1; j < count; ++j) {
                for (unsigned k = j + 1; k < count; ++k) {
                    const Vertex& p = vertices[first + i];
                    const Vertex& q = vertices[first + j];
                    const Vertex& r = vertices[first + k];
                    // This is twice the triangle's area in x16 units, and only the comparison
                    // between triangles matters.
                    const double area = std::abs(double(q.x16 - p.x16) * (r.y16 - p.y16) -
                                                 double(r.x16 - p.x16) * (q.y16 - p.y16));
                    if (area > best) {
                        best = area;
                        a = i, b = j, c = k;
                    }
                }
            }
        }
        // If every vertex is collinear there is no plane, and only the positions move.
        if (best > 0) {
            const Vertex p = vertices[first + a], q = vertices[first + b], r = vertices[first + c];
            const double x1 = (q.x16 - p.x16) / 16.0, y1 = (q.y16 - p.y16) / 16.0;
            const double x2 = (r.x16 - p.x16) / 16.0, y2 = (r.y16 - p.y16) / 16.0;
            // det is nonzero here, since its magnitude is best / 256 and best is positive.
            const double det = x1 * y2 - x2 * y1;
            // The rate of a value per DS pixel across.
            auto rate = [&](double fp, double fq, double fr) {
                // Solving f = fp + a·dx + b·dy through p, q and r gives the x rate a. Vertices
                // move only sideways, so the y rate is not needed.
                return ((fq - fp) * y2 - (fr - fp) * y1) / det;
            };
            auto channel = [](const Vertex& v, unsigned n) {
                // The colour holds three 6-bit channels at bits 0, 6 and 12.
                return static_cast<double>((v.color >> (6 * n)) & 0x3F);
            };
            const double ds = rate(p.s, q.s, r.s), dt = rate(p.t, q.t, r.t);
            const double dz = rate(p.z, q.z, r.z);
            std::array<double, 3> dc{};
            for (unsigned n = 0; n < 3; ++n)
                dc[n] = rate(channel(p, n), channel(q, n), channel(r, n));
            for (unsigned k = 0; k < count; ++k) {
                // Adding shift × rate gives the value the original plane has at the new position,
                // so the texture is not stretched. For example, ds = 0.5 and a shift of 32 adds 16
                // to s.
                const double d = shifts[k];
                if (d == 0) continue;
                Vertex& v = vertices[first + k];
                auto moved = [d](double value, double per_pixel) {
                    return static_cast<long long>(std::llround(value + d * per_pixel));
                };
                v.s =
                    static_cast<std::int16_t>(std::clamp<long long>(moved(v.s, ds), -32768, 32767));
                v.t =
                    static_cast<std::int16_t>(std::clamp<long long>(moved(v.t, dt), -32768, 32767));
                // s and t are clamped to the 16-bit range and each channel to 0–63, while depth is
                // only rounded.
                v.z = static_cast<std::int32_t>(moved(v.z, dz));
                std::uint32_t colour = 0;
                for (unsigned n = 0; n < 3; ++n) {
                    const long long value =
                        std::clamp<long long>(moved(channel(v, n), dc[n]), 0, 63);
                    colour |= static_cast<std::uint32_t>(value) << (6 * n);
                }
                // The rebuilt colour carries only the three channels.
                v.color = colour;
            }
        }
    }
    for (unsigned k = 0; k < count; ++k) {
        Vertex& v = vertices[first + k];
        // The 9-bit screen x wraps modulo 512 while x16 keeps the exact position. For example, x =
        // 500 shifted by 20 gives 8.
        v.x = (v.x + shifts[k]) & 0x1FF;
        v.x16 += 16 * shifts[k];
    }
}

}  // namespace

// The shift survives the reset, and n is its signed form, used for moving left.
void analyse_hud(const Frame& wide, HudAnalysis& analysis, Frame& out) {
    const unsigned shift = analysis.shift;
    analysis = {};
    analysis.shift = shift;
    const int n = static_cast<int>(shift);

    const std::size_t count = wide.polygons.size();
    std::vector<Analysed> polygons(count);
    // box_of refuses a polygon with no vertices or whose vertex range runs past the vertex list.
    // Such a polygon is never filtered and is dropped from the output.
    auto box_of = [&wide](const Polygon& polygon, Box& box) {
        if (polygon.vertex_count == 0 ||
            polygon.first_vertex + std::size_t{polygon.vertex_count} > wide.vertices.size())
            return false;
        box = {kFar, kFar, -kFar, -kFar};
        for (unsigned k = 0; k < polygon.vertex_count; ++k) {
            const Vertex& v = wide.vertices[polygon.first_vertex + k];
            const float x = static_cast<float>(v.x16) / 16, y = static_cast<float>(v.y16) / 16;
            box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x),
                   std::max(box.y1, y)};
        }
        return true;
    };

    // 1. Classification.
    float first_bar_top = kFar, full_bar_top = kFar;
    unsigned thin_lines = 0;
    std::ptrdiff_t last_candidate = -1;
    for (std::size_t i = 0; i < count; ++i) {
        const Polygon& polygon = wide.polygons[i];
        Analysed& a = polygons[i];
        a.has_vertices = box_of(polygon, a.box);
        a.filtered = a.has_vertices && polygon.orthographic && polygon.hud_wide_copy == 0;
        if (!a.filtered) continue;
        const Box& box = a.box;
        if (overlap(box, kTopRight, 1)) analysis.top_right_in_3d = true;
        if (box.x0 < -1 && box.x1 > 257 && box.y0 >= 150 && box.y0 <= 172) {
            first_bar_top = std::min(first_bar_top, box.y0);
            last_candidate = static_cast<std::ptrdiff_t>(i);
            // A candidate reaching the bottom counts as a full bar, and one at most 2 pixels tall
            // counts as a thin line.
            if (box.y1 >= 191.5f) {
                full_bar_top = std::min(full_bar_top, box.y0);
            } else if (box.y1 - box.y0 <= 2) {
                ++thin_lines;
            }
        }
        // A polygon takes the first region in kRegions that holds it, with half a pixel to spare.
        for (const Region& region : kRegions) {
            if (within(box, region.rect, 0.5f)) {
                a.region = region.number;
                break;
            }
        }
        // first_region keeps this assignment, because take_away later clears region.
        a.first_region = a.region;
    }

    // An outside polygon reaching into a rectangle without lying within it.
    auto intruder = [&](const Box& outer) {
        // Only polygons that step 1 placed in no region count, so the polygons of a rejected
        // region never become intruders.
        for (const Analysed& a : polygons) {
            if (a.filtered && a.first_region == kNoRegion && overlap(a.box, outer, 1) &&
                !within(a.box, outer, 0.5f))
                return true;
        }
        return false;
    };
    auto take_away = [&polygons](int region) {
        for (Analysed& a : polygons)
            if (a.region == region) a.region = kNoRegion;
    };

    // 2. The bottom menu, and small polygons drawn after its bars.
    std::vector<bool> trailing(count, false);
    HudSlot& menu = analysis.slots[HudAnalysis::kBottomMenu];
    // The menu needs a full bar and at least two thin lines. It spans the whole width, from the
    // highest candidate's top to the bottom.
    if (full_bar_top < kFar && thin_lines >= 2) {
        menu = {true, 0, first_bar_top, 256, 192};
        const std::size_t after = static_cast<std::size_t>(last_candidate) + 1;
        bool any = false;
        Box box{kFar, kFar, -kFar, -kFar};
        // Every polygon after the last candidate is marked trailing, but only if those polygons
        // fit together within 16 by 16 pixels inside the menu, with wide copies and vertex-less
        // polygons left out of that check.
        for (std::size_t i = after; i < count; ++i) {
            if (wide.polygons[i].hud_wide_copy || !polygons[i].has_vertices) continue;
            box = any ? unite(box, polygons[i].box) : polygons[i].box;
            any = true;
        }
        if (any && box.x1 - box.x0 <= 16 && box.y1 - box.y0 <= 16 && box.x0 >= -0.5f &&
            box.x1 <= 256.5f && box.y0 >= first_bar_top - 0.5f && box.y1 <= 192.5f) {
            for (std::size_t i = after; i < count; ++i) trailing[i] = true;
        }
    }

    // 3. Panels.
    for (unsigned slot = 0; slot < kPanels.size(); ++slot) {
        const int region = static_cast<int>(slot);
        const Panel& panel = kPanels[slot];
        unsigned members = 0;
        Box united{};
        for (const Analysed& a : polygons) {
            if (a.region != region) continue;
            united = members++ ? unite(united, a.box) : a.box;
        }
        auto about_equal = [](float a, float b) { return std::abs(a - b) <= 2.5f; };
        // A panel needs at least three polygons whose union matches the inner box within 2.5
        // pixels on each compared edge, and no unplaced polygon crossing its region's border. For
        // example, a left-panel union of 1, 100, 63, 136 passes.
        const bool found = members >= 3 && about_equal(united.x0, panel.inner.x0) &&
                           about_equal(united.y0, panel.inner.y0) &&
                           about_equal(united.x1, panel.inner.x1) &&
                           (panel.free_bottom || about_equal(united.y1, panel.inner.y1)) &&
                           !intruder(region_rect(region));
        if (found) {
            analysis.slots[slot] = {true, united.x0, united.y0, united.x1, united.y1};
        } else {
            // Taking the region away leaves its polygons unmoved in step 5.
            take_away(region);
        }
    }

    // 4. Bars: a key polygon at the left edge, and the splits of the key's texture.
    std::array<std::ptrdiff_t, 2> keys{-1, -1};
    for (unsigned bar = 0; bar < 2; ++bar) {
        const int region = bar == 0 ? 3 : 4;
        const unsigned slot = bar == 0 ? HudAnalysis::kMiddleBar : HudAnalysis::kFieldBar;
        std::ptrdiff_t key = -1;
        // The key is the first polygon in drawing order that starts at the left edge. For the
        // middle bar it must be 20–50 pixels wide and at least 15 tall; for the field bar it must
        // be at most 16 wide and reach the bottom.
        for (std::size_t i = 0; i < count && key < 0; ++i) {
            const Analysed& a = polygons[i];
            if (a.region != region || a.box.x0 > 0.5f) continue;
            const float w = a.box.x1 - a.box.x0, h = a.box.y1 - a.box.y0;
            if (region == 3 ? (w >= 20 && w <= 50 && h >= 15) : (w <= 16 && a.box.y1 >= 191.5f))
                key = static_cast<std::ptrdiff_t>(i);
        }
        if (key < 0) {
            take_away(region);
            continue;
        }
        const Polygon& key_polygon = wide.polygons[static_cast<std::size_t>(key)];
        Box united{};
        bool any = false;
        float right = -kFar, left_split = -kFar, top = kFar;
        // The union covers every polygon in the region. right, left_split and top come only from
        // pieces using the key's texture: left_split is the largest right edge among pieces
        // starting at the left edge, and right is the farthest right edge.
        for (std::size_t i = 0; i < count; ++i) {
            Analysed& a = polygons[i];
            if (a.region != region) continue;
            united = any ? unite(united, a.box) : a.box;
            any = true;
            a.key_texture = same_texture(wide.polygons[i], key_polygon);
            if (!a.key_texture) continue;
            right = std::max(right, a.box.x1);
            if (a.box.x0 <= 0.5f) left_split = std::max(left_split, a.box.x1);
            top = std::min(top, a.box.y0);
        }
        float right_split = kFar;
        bool spans = false;
        for (const Analysed& a : polygons) {
            if (a.region != region || !a.key_texture) continue;
            // right_split is the leftmost start among key-textured pieces that reach the far
            // right. spans requires a piece that crosses left_split by at least a pixel.
            if (a.box.x1 >= right - 0.5f) right_split = std::min(right_split, a.box.x0);
            if (a.box.x0 <= left_split + 0.5f && a.box.x1 >= left_split + 1) spans = true;
        }
        // The middle bar must reach the right screen edge, and the field bar at least mid-screen,
        // and the splits must not cross. For example, left_split 40 and right_split 200 leave
        // 40–200 as the part that stretches.
        const bool found = (region == 3 ? right >= 255.5f : right >= 128) && spans &&
                           left_split < right_split && !intruder(region_rect(region));
        if (!found) {
            take_away(region);
            continue;
        }
        keys[bar] = key;
        // The slot stores the union box, then the left and right splits, then the top of the
        // key-textured pieces.
        analysis.slots[slot] = {true,      united.x0,  united.y0,   united.x1,
                                united.y1, left_split, right_split, top};
    }

    // 5. The frame to draw.
    out.vertices.clear();
    out.polygons.clear();
    // The output takes the wide frame's drawing settings, and only its polygon and vertex lists
    // are rebuilt.
    out.swap_parameter = wide.swap_parameter;
    out.w_buffering = wide.w_buffering;
    const HudSlot& middle = analysis.slots[HudAnalysis::kMiddleBar];
    const HudSlot& field = analysis.slots[HudAnalysis::kFieldBar];
    for (std::size_t i = 0; i < count; ++i) {
        const Polygon& polygon = wide.polygons[i];
        const Analysed& a = polygons[i];
        if (!a.has_vertices) continue;
        std::array<int, 10> shifts{};
        // Only the first ten vertices get shifts, and any beyond them keep their positions.
        const unsigned vertices = std::min<unsigned>(polygon.vertex_count, 10);
        auto move_all = [&shifts](int d) { shifts.fill(d); };
        auto stretch = [&](const HudSlot& bar) {
            for (unsigned k = 0; k < vertices; ++k) {
                const float x =
                    static_cast<float>(wide.vertices[polygon.first_vertex + k].x16) / 16;
                // A vertex at or left of the left split moves by −n, one at or right of the right
                // split moves by +n, and one between them stays, so a piece crossing a split
                // stretches. For example, n = 32, xl = 40 and xr = 200 give −32 at x 0, 0 at x 100
                // and +32 at x 256.
                shifts[k] = x <= bar.xl + 0.5f ? -n : x >= bar.xr - 0.5f ? n : 0;
            }
        };
        if (polygon.hud_wide_copy) {
            // A wide copy is kept, unshifted, only when the middle bar and its key were found, the
            // copy does not use the key's texture, it is orthographic, and it either follows a
            // normal copy that was placed in region 3 or lies within kSecondCopies.
            const bool previous_first = i > 0 && wide.polygons[i - 1].hud_normal_copy;
            const bool keep =
                middle.found && keys[0] >= 0 &&
                !same_texture(polygon, wide.polygons[static_cast<std::size_t>(keys[0])]) &&
                polygon.orthographic &&
                (previous_first ? polygons[i - 1].region == 3 : within(a.box, kSecondCopies, 0));
            if (!keep) continue;
        } else if (trailing[i]) {
            // Trailing polygons move left with the bottom menu.
            move_all(-n);
        } else if (n != 0) {
            switch (a.region) {
                // The left panel moves left, and the right and top-right panels move right.
                case 0:
                    move_all(-n);
                    break;
                case 1:
                case 2:
                    move_all(n);
                    break;
                case 3:
                    if (a.key_texture) {
                        stretch(middle);
                    } else if (polygon.hud_normal_copy && i + 1 < count &&
                               wide.polygons[i + 1].hud_wide_copy) {
                        // A normal copy in the middle bar that is immediately followed by a wide
                        // copy is dropped in favour of that wide copy.
                        continue;
                    }
                    break;
                case 4:
                    // Field-bar pieces with the key's texture stretch. Other pieces move whole: to
                    // the right if they lie right of the right split, to the left if they lie left
                    // of the left split, and otherwise not at all.
                    if (a.key_texture) {
                        stretch(field);
                    } else if (a.box.x0 >= field.xr - 0.5f) {
                        move_all(n);
                    } else if (a.box.x1 <= field.xl + 0.5f) {
                        move_all(-n);
                    }
                    break;
                default:
                    break;
            }
        }
        Polygon copy = polygon;
        // The copy points at its vertices' new place in the output list and is no longer marked as
        // either kind of copy.
        copy.first_vertex = static_cast<std::uint16_t>(out.vertices.size());
        copy.hud_wide_copy = 0;
        copy.hud_normal_copy = 0;
        const std::size_t first = out.vertices.size();
        out.vertices.insert(out.vertices.end(), wide.vertices.begin() + polygon.first_vertex,
                            wide.vertices.begin() + polygon.first_vertex + polygon.vertex_count);
        // The vertices are copied first, then shifted in place in the output.
        shift_polygon(out.vertices, first, vertices, shifts);
        out.polygons.push_back(copy);
    }
}

}  // namespace orvane::nds
