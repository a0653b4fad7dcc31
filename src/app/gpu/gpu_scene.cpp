/*
 * Turns a geometry frame's prepared polygons and 3D registers into a GpuScene for the scene
 * pipelines, along with the sizes of targets at a scale. `build_gpu_scene` runs a SceneBuilder,
 * which clears the scene and fills its uniforms. It then adds the opaque-group polygons first and
 * all other polygons after them. For each polygon it appends vertices placed at the scale,
 * triangle-fan indices, an outline and a texture entry found in a map keyed by texture key and
 * flags. A polygon joins the previous draw when the draw settings match: opaque ones always join,
 * and those merging by texture join only if no outline in that draw overlaps theirs.
 */
#include "app/gpu/gpu_scene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

namespace orvane::app::gpu {

using nds::GeometryEngine;
using nds::PreparedPolygon;

int clamp_scale_3d(int scale) {
    return std::clamp(scale, min_scale_3d, max_scale_3d);
}

namespace {

unsigned wide_width(int scale) {
    // Rounds 1024 s / 6 and doubles it, giving an even width of about 1024 s / 3, which is 16/9 of
    // the 192 s rows. At s = 1 this is 342, at s = 2 it is 682 and at s = 3 it is 1024.
    return 2 * static_cast<unsigned>((1024 * scale + 3) / 6);
}

}  // namespace

TargetSize target_size(int scale, bool wide) {
    const int s = clamp_scale_3d(scale);
    // For example, s = 2 gives 682 x 384 when wide and 512 x 384 when not.
    return {wide ? wide_width(s) : 256u * static_cast<unsigned>(s),
            192u * static_cast<unsigned>(s)};
}

unsigned wide_left_columns(int scale) {
    const int s = clamp_scale_3d(scale);
    // This is half of the extra width: 43 columns at s = 1 and 85 at s = 2.
    return (wide_width(s) - 256u * static_cast<unsigned>(s)) / 2;
}

unsigned wide_hud_shift(int scale) {
    const int s = clamp_scale_3d(scale);
    // This is the same margin in DS pixels, truncated: 43 at s = 1, and 170 / 4 = 42 at s = 2.
    return (wide_width(s) - 256u * static_cast<unsigned>(s)) / (2u * static_cast<unsigned>(s));
}

int scale_for_setting(std::string_view setting, double larger_screen_height) {
    // The single digits '1' to '8' are taken as given. Any other setting is derived from the
    // larger screen's height.
    if (setting.size() == 1 && setting[0] >= '1' && setting[0] <= '8') return setting[0] - '0';
    if (!(larger_screen_height >= 0)) return min_scale_3d;  // also NaN
    // The height is capped before the int conversion so that a huge height cannot overflow it. For
    // example, a height of 1080 gives 1080 / 192 = 5.
    const double whole = std::min(std::floor(larger_screen_height), 192.0 * max_scale_3d);
    return clamp_scale_3d(static_cast<int>(whole) / 192);
}

bool ScalePlan::set(int scale, bool wide) {
    scale = clamp_scale_3d(scale);
    // The first call always returns true because `rebuilds_` is 0. Later calls return true only
    // when the clamped scale or the widescreen setting changes.
    if (rebuilds_ > 0 && scale == scale_ && wide == wide_) return false;
    scale_ = scale;
    wide_ = wide;
    ++rebuilds_;
    return true;
}

namespace {

// The extent of the outline on one axis.
std::pair<float, float> project(const Outline& outline, float ax, float ay) {
    float lo = std::numeric_limits<float>::infinity();
    float hi = -lo;
    for (const auto& c : outline.corners) {
        // Projects each corner onto the axis with a dot product. The axis need not be unit length,
        // since only the order of the values matters.
        const float d = c[0] * ax + c[1] * ay;
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    return {lo, hi};
}

// Whether one of the outline's edges is a line with the two outlines on either side.
bool separated_by_edge_of(const Outline& a, const Outline& b) {
    const std::size_t n = a.corners.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& p = a.corners[i];
        const auto& q = a.corners[(i + 1) % n];
        // (ax, ay) is perpendicular to edge p→q. A zero-length edge gives no axis and is skipped.
        const float ax = q[1] - p[1];
        const float ay = p[0] - q[0];
        if (ax == 0 && ay == 0) continue;
        const auto [a_lo, a_hi] = project(a, ax, ay);
        const auto [b_lo, b_hi] = project(b, ax, ay);
        // The comparison uses <=, so outlines that only touch along a line count as separated.
        if (a_hi <= b_lo || b_hi <= a_lo) return true;
    }
    return false;
}

}  // namespace

bool outlines_overlap(const Outline& a, const Outline& b) {
    // A bounding-box test rejects most pairs cheaply before the edge tests. Checking the edges of
    // both outlines as separating axes is exact when both outlines are convex.
    if (a.max_x <= b.min_x || b.max_x <= a.min_x || a.max_y <= b.min_y || b.max_y <= a.min_y)
        return false;
    if (a.corners.size() < 3 || b.corners.size() < 3) return false;  // no area
    return !separated_by_edge_of(a, b) && !separated_by_edge_of(b, a);
}

float alpha_threshold(std::uint16_t disp3dcnt, std::uint8_t alpha_test_ref) {
    // Bit 2 turns on the alpha test against a 5-bit reference mapped onto the 0-63 scale. For
    // example, a reference of 15 gives (30 + 1.5) / 63 = 0.5.
    if (disp3dcnt & (1u << 2)) return (2.0f * static_cast<float>(alpha_test_ref & 31) + 1.5f) / 63;
    return 0.5f / 63;
}

namespace {

void colour_floats(std::uint32_t c18, std::uint32_t alpha6, float out[4]) {
    // Channel i is 6 bits at bit 6i of the 18-bit colour, and each channel is scaled to 0-1 by
    // dividing by 63.
    for (unsigned i = 0; i < 3; ++i) out[i] = static_cast<float>((c18 >> (6 * i)) & 63) / 63;
    out[3] = static_cast<float>(alpha6) / 63;
}

constexpr float depth_unit = 1.0f / 16777216.0f;  // one step of the 24-bit depth

}  // namespace

SceneUniforms scene_uniforms(const nds::Registers3d& r, unsigned edge_marking, int scale,
                             bool wide) {
    SceneUniforms u;
    const TargetSize size = target_size(scale, wide);
    u.across[0] = static_cast<float>(size.width);
    u.across[1] = static_cast<float>(size.height);
    u.across[2] = static_cast<float>(clamp_scale_3d(scale));
    u.across[3] = wide ? static_cast<float>(wide_left_columns(scale)) : 0.0f;
    colour_floats(nds::expand_color(r.clear_color & 0x7FFF),
                  nds::expand5((r.clear_color >> 16) & 31), u.clear_colour);
    const std::uint32_t clear_depth =
        r.clear_depth == 0x7FFF ? 0xFFFFFF : std::uint32_t{r.clear_depth} << 9;
    u.clear[0] = static_cast<float>(clear_depth) * depth_unit;
    u.clear[1] = alpha_threshold(r.disp3dcnt, r.alpha_test_ref);
    u.clear[2] = static_cast<float>(r.fog_offset);
    const unsigned fog_shift = (r.disp3dcnt >> 8) & 15;
    // The shift comes from bits 8-11. A shift of 2 gives 256, and shifts above 10 give 0.
    u.clear[3] = fog_shift <= 10 ? static_cast<float>(1024u >> fog_shift) : 0.0f;
    u.options[0] = r.disp3dcnt;
    u.options[1] = edge_marking;
    // This is bits 24-29 of the clear colour register, passed as is.
    u.options[2] = (r.clear_color >> 24) & 63;
    colour_floats(nds::expand_color(r.fog_color & 0x7FFF), nds::expand5((r.fog_color >> 16) & 31),
                  u.fog_colour);
    for (unsigned i = 0; i < 32; ++i)
        colour_floats(nds::expand_color(r.toon_table[i]), 63, u.toon[i]);
    for (unsigned i = 0; i < 8; ++i)
        colour_floats(nds::expand_color(r.edge_color[i]), 63, u.edge[i]);
    for (unsigned i = 0; i < 32; ++i)
        u.fog_table[i / 4][i % 4] = static_cast<float>(r.fog_table[i]) / 128;
    return u;
}

SceneFog scene_fog(const nds::Registers3d& r) {
    // Copies the fog registers raw, for the scaled Compose's fog pass.
    SceneFog fog;
    fog.control = r.disp3dcnt;
    fog.colour = r.fog_color;
    fog.offset = r.fog_offset;
    for (unsigned i = 0; i < 32; ++i) fog.table[i] = r.fog_table[i];
    return fog;
}

void GpuScene::clear() {
    // `std::vector::clear` keeps the capacity, so a scene object that is reused each frame does
    // not allocate again.
    vertices.clear();
    indices.clear();
    draws.clear();
    outlines.clear();
    textures.clear();
    uniforms = {};
    w_buffering = false;
}

bool merges_by_texture(const PreparedPolygon& p) {
    // A polygon merges by texture only if it has full alpha, uses format 1 or 6 and is not in mode
    // 3. These are the same formats that set `alpha_texture` in `polygon_fields`.
    return p.alpha == 63 && (p.format == 1 || p.format == 6) && p.mode != 3;
}

namespace {

PolygonKind kind_of(const PreparedPolygon& p) {
    // Mode 3 polygons are split by id: id 0 is the shadow mask and any other id is the shadow.
    if (p.mode == 3) return p.id == 0 ? PolygonKind::kShadowMask : PolygonKind::kShadow;
    if (p.wireframe() || p.opaque_group()) return PolygonKind::kOpaque;
    return merges_by_texture(p) ? PolygonKind::kTextureTranslucent : PolygonKind::kTranslucent;
}

DrawSettings settings_of(const PreparedPolygon& p) {
    const PolygonKind kind = kind_of(p);
    DrawSettings settings;
    settings.pipeline =
        static_cast<std::uint8_t>(pipeline_index(kind, p.depth_equal, p.translucent_depth_update));
    // Only translucent and shadow kinds keep their polygon id in the settings. The other kinds
    // leave it at its default, so a change of id alone does not stop them merging.
    if (kind == PolygonKind::kTranslucent || kind == PolygonKind::kShadow)
        settings.polygon_id = p.id;
    return settings;
}

class SceneBuilder {
public:
    SceneBuilder(const GeometryEngine::Frame& frame, const nds::Registers3d& registers,
                 const SceneOptions& options, const TextureKeyOf& texture_key, GpuScene& scene)
        : frame_(frame),
          options_(options),
          texture_key_(texture_key),
          scene_(scene),
          scale_(static_cast<float>(clamp_scale_3d(options.scale))),
          left_(options.wide ? static_cast<float>(wide_left_columns(options.scale)) : 0.0f) {
        scene.clear();
        scene.uniforms =
            scene_uniforms(registers, options.edge_marking, options.scale, options.wide);
        scene.w_buffering = frame.w_buffering != 0;
        // This is set after `scene_uniforms`, which leaves `options[3]` alone, so the w-buffer
        // flag reaches the shader.
        scene.uniforms.options[3] = scene.w_buffering ? 1 : 0;
    }

    void add(const PreparedPolygon& p) {
        // Textured polygons get their entry index plus one, so 0 means untextured. The polygon
        // number is likewise `index + 1`.
        const std::uint32_t texture = p.format != 0 ? texture_entry(p) + 1 : 0;
        const std::uint32_t info = polygon_fields(p);
        const std::uint32_t number = p.index + 1;

        Outline outline;
        outline.min_x = outline.min_y = std::numeric_limits<float>::infinity();
        outline.max_x = outline.max_y = -outline.min_x;
        GpuVertex corners[PreparedPolygon::max_vertices];
        // Coordinates of 1/16 pixel are used only above 1x, when the option is on and the polygon
        // is not orthographic.
        const bool fine = options_.fine_coordinates && options_.scale > 1 &&
                          !frame_.polygons[p.index].orthographic;
        for (unsigned i = 0; i < p.vertex_count; ++i) {
            GpuVertex& out = corners[i];
            make_vertex(frame_.vertices[p.vertices[i]], p, i, fine, out);
            out.info[GpuVertex::kTexture] = texture;
            out.info[GpuVertex::kPolygon] = info;
            out.info[GpuVertex::kNumber] = number;
            outline.corners.push_back({out.x, out.y});
            outline.min_x = std::min(outline.min_x, out.x);
            outline.max_x = std::max(outline.max_x, out.x);
            outline.min_y = std::min(outline.min_y, out.y);
            outline.max_y = std::max(outline.max_y, out.y);
        }

        const auto first_index = static_cast<std::uint32_t>(scene_.indices.size());
        const unsigned n = p.vertex_count;
        // Wireframe polygons get their own vertices for each fan triangle, so the corner flags can
        // differ. For a quad, (0,1,2) marks edges 01 and 12, and (0,2,3) marks edges 12 and 20.
        // Edge 12 is always an edge of the polygon, and the fan diagonals are never marked.
        if (p.wireframe()) {
            // Each triangle has its own corners, telling the shader which edges are outline.
            for (unsigned i = 1; i + 1 < n; ++i) {
                std::uint32_t edges = corner_info::edge12;
                if (i == 1) edges |= corner_info::edge01;
                if (i + 2 == n) edges |= corner_info::edge20;
                const unsigned from[3] = {0, i, i + 1};
                for (unsigned c = 0; c < 3; ++c) {
                    GpuVertex v = corners[from[c]];
                    v.info[GpuVertex::kCorner] = c | edges;
                    scene_.indices.push_back(static_cast<std::uint32_t>(scene_.vertices.size()));
                    scene_.vertices.push_back(v);
                }
            }
        } else {
            // Filled polygons share their n corners as a fan: a pentagon gives three triangles and
            // nine indices.
            const auto base = static_cast<std::uint32_t>(scene_.vertices.size());
            scene_.vertices.insert(scene_.vertices.end(), corners, corners + n);
            for (unsigned i = 1; i + 1 < n; ++i) {
                scene_.indices.push_back(base);
                scene_.indices.push_back(base + i);
                scene_.indices.push_back(base + i + 1);
            }
        }
        const auto index_count = static_cast<std::uint32_t>(scene_.indices.size()) - first_index;

        // The outline is pushed before `joins_previous` runs, because that check reads this
        // polygon's outline as `outlines.back()`.
        const auto place = static_cast<std::uint32_t>(scene_.outlines.size());
        scene_.outlines.push_back(std::move(outline));
        const DrawSettings settings = settings_of(p);
        if (joins_previous(p, settings)) {
            GpuDraw& draw = scene_.draws.back();
            draw.index_count += index_count;
            draw.polygons.push_back(place);
            return;
        }
        GpuDraw draw;
        draw.settings = settings;
        draw.first_index = first_index;
        draw.index_count = index_count;
        draw.polygons.push_back(place);
        scene_.draws.push_back(std::move(draw));
    }

private:
    bool joins_previous(const PreparedPolygon& p, const DrawSettings& settings) const {
        if (scene_.draws.empty()) return false;
        const GpuDraw& draw = scene_.draws.back();
        // A draw with different settings, or one already holding `max_polygons`, starts a new
        // draw.
        if (draw.settings != settings || draw.polygons.size() >= GpuDraw::max_polygons)
            return false;
        // Opaque pixels replace what they pass the depth test over in drawing order, within a
        // draw as between draws.
        if (pipeline_kind(settings.pipeline) == PolygonKind::kOpaque) return true;
        // Other translucent polygons stay in draws of their own. Texture-merging ones join only if
        // they overlap no polygon already in the draw, so the order they are drawn in within the
        // draw cannot matter.
        if (!merges_by_texture(p)) return false;
        const Outline& mine = scene_.outlines.back();
        for (std::uint32_t other : draw.polygons)
            if (outlines_overlap(mine, scene_.outlines[other])) return false;
        return true;
    }

    std::uint32_t texture_entry(const PreparedPolygon& p) {
        GpuTexture entry;
        entry.width = p.texture_width;
        entry.height = p.texture_height;
        entry.format = p.format;
        entry.flags = (p.repeat_s ? GpuTexture::repeat_s : 0) |
                      (p.repeat_t ? GpuTexture::repeat_t : 0) |
                      (p.flip_s ? GpuTexture::flip_s : 0) | (p.flip_t ? GpuTexture::flip_t : 0);
        // Without a key callback every texture gets key 0.
        const std::uint64_t key = texture_key_ ? texture_key_(p) : 0;
        entry.key_low = static_cast<std::uint32_t>(key);
        entry.key_high = static_cast<std::uint32_t>(key >> 32);
        // Entries are found by key together with the sampling flags, so the same image sampled
        // with different repeat or flip settings gets a separate entry.
        const auto found = entries_.try_emplace(std::make_pair(key, entry.flags),
                                                static_cast<std::uint32_t>(scene_.textures.size()));
        if (found.second) scene_.textures.push_back(entry);
        return found.first->second;
    }

    std::uint32_t polygon_fields(const PreparedPolygon& p) const {
        std::uint32_t info = std::uint32_t{p.mode} << polygon_info::mode_shift |
                             std::uint32_t{p.id} << polygon_info::id_shift |
                             std::uint32_t{p.alpha} << polygon_info::alpha_shift;
        if (p.fog) info |= polygon_info::fog;
        if (p.smoothed) info |= polygon_info::smoothed;
        if (p.wireframe()) info |= polygon_info::wireframe;
        if (p.format == 1 || p.format == 6) info |= polygon_info::alpha_texture;
        if (frame_.polygons[p.index].orthographic) info |= polygon_info::orthographic;
        return info;
    }

    void make_vertex(const GeometryEngine::Vertex& v, const PreparedPolygon& p, unsigned i,
                     bool fine, GpuVertex& out) const {
        // The wide frame keeps x16 unmasked, its whole x being the DS's x16 / 16 truncated.
        const std::int32_t whole_x =
            options_.wide ? (v.x16 >= 0 ? v.x16 / 16 : -(-v.x16 / 16)) : v.x;
        if (fine) {
            // For example, x16 = 1000 at s = 2 with 85 left columns gives 1000 × 2 / 16 + 85 =
            // 210.
            out.x = static_cast<float>(v.x16) * scale_ / 16 + left_;
            out.y = static_cast<float>(v.y16) * scale_ / 16;
        } else {
            out.x = static_cast<float>(whole_x) * scale_ + left_;
            out.y = static_cast<float>(v.y) * scale_;
        }
        std::int64_t depth;
        if (frame_.w_buffering) {
            const std::int64_t w = p.w[i];
            // In w-buffering the depth is the polygon's w, shifted by `w_shift` (left if positive,
            // right if negative).
            depth = p.w_shift >= 0 ? w << p.w_shift : w >> -p.w_shift;
        } else {
            depth = v.z;
        }
        // The depth is clamped to 24 bits and scaled so that 0xFFFFFF maps to just under 1.
        out.depth = static_cast<float>(std::clamp<std::int64_t>(depth, 0, 0xFFFFFF)) * depth_unit;
        // A w that is not positive is replaced by 1.
        out.w = p.w[i] > 0 ? static_cast<float>(p.w[i]) : 1.0f;
        // Texture coordinates come in 1/16 texel and are converted to texels.
        out.s = static_cast<float>(v.s) / 16;
        out.t = static_cast<float>(v.t) / 16;
        for (unsigned c = 0; c < 3; ++c)
            out.colour[c] = static_cast<std::uint8_t>((v.color >> (6 * c)) & 63);
        // Wireframe corners always have full alpha.
        out.colour[3] = p.wireframe() ? 63 : p.alpha;
    }

    const GeometryEngine::Frame& frame_;
    const SceneOptions& options_;
    const TextureKeyOf& texture_key_;
    GpuScene& scene_;
    const float scale_;
    const float left_;
    // Texture entries by image and sampling flags.
    std::map<std::pair<std::uint64_t, std::uint32_t>, std::uint32_t> entries_;
};

}  // namespace

void build_gpu_scene(const GeometryEngine::Frame& frame, std::span<const PreparedPolygon> prepared,
                     const nds::Registers3d& registers, const SceneOptions& options,
                     const TextureKeyOf& texture_key, GpuScene& scene) {
    SceneBuilder builder(frame, registers, options, texture_key, scene);
    // Two passes put every opaque-group polygon before all the others, while keeping the prepared
    // order within each group.
    for (const PreparedPolygon& p : prepared)
        if (p.opaque_group()) builder.add(p);
    for (const PreparedPolygon& p : prepared)
        if (!p.opaque_group()) builder.add(p);
}

}  // namespace orvane::app::gpu
