#pragma once

// The scene for the graphics hardware at 1 to 8 times the DS's resolution: the prepared polygons
// of a geometry frame turned into vertices, triangles and draws, with the values the scene's
// shaders take. Nothing here touches the device, so all of it runs in tests.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "nds/gpu3d/geometry_engine.h"
#include "nds/gpu3d/polygon_renderer.h"
#include "nds/gpu3d/polygon_setup.h"

namespace orvane::app::gpu {

constexpr int min_scale_3d = 1;
constexpr int max_scale_3d = 8;

// A 3D scale within 1-8: 0 or less becomes 1, above 8 becomes 8.
int clamp_scale_3d(int scale);

struct TargetSize {
    unsigned width = 0;
    unsigned height = 0;
    bool operator==(const TargetSize&) const = default;
};

// The 3D targets at a scale: 256 s by 192 s, or 2 * floor((1024 s + 3) / 6) wide when wide
// (342 at 1x, 682 at 2x), the scale clamped first.
TargetSize target_size(int scale, bool wide);

// Target columns left of the DS's first column in the wide targets: 43 at 1x, 85 at 2x.
unsigned wide_left_columns(int scale);

// The widescreen HUD shift handed to the display: the whole DS columns each side of the wide
// screen, (2 floor((1024 s + 3) / 6) - 256 s) / (2 s), 43 at 1x and 42 above.
unsigned wide_hud_shift(int scale);

// The scale of `graphics.resolution_3d`: "1" to "8" give that number; "auto" (and anything
// else) gives the larger screen's height in window pixels / 192, limited to 1-8.
int scale_for_setting(std::string_view setting, double larger_screen_height);

// The scale and widescreen in force, and how often the targets were rebuilt for them.
class ScalePlan {
public:
    // Takes a new scale (clamped) and widescreen; true when the targets must be rebuilt, which
    // happens once for each change and always the first time.
    bool set(int scale, bool wide);
    int scale() const { return scale_; }
    bool wide() const { return wide_; }
    TargetSize size() const { return target_size(scale_, wide_); }
    unsigned rebuilds() const { return rebuilds_; }

private:
    int scale_ = 0;
    bool wide_ = false;
    unsigned rebuilds_ = 0;
};

// One vertex as the scene vertex shader reads it (44 bytes).
struct GpuVertex {
    // a_position: target pixels from the top-left corner, depth 0-1 (the 24-bit depth / 2^24),
    // and the normalised w the attributes are interpolated with.
    float x = 0, y = 0, depth = 0, w = 1;
    float s = 0, t = 0;  // a_texel: in texels
    // a_colour: the vertex colour's 6-bit channels and the polygon's 6-bit alpha (63 wireframe).
    std::uint8_t colour[4] = {};
    // a_info: see GpuVertex::Info.
    std::uint32_t info[4] = {};

    enum Info : unsigned {
        kTexture = 0,  // the scene's texture entry + 1, 0 when untextured
        kPolygon = 1,  // the polygon's fields (bits below)
        kNumber = 2,   // the polygon's place in the frame + 1 (0 is the clear plane)
        kCorner = 3,   // wireframe: corner 0-2 in bits 0-1, outline edges of the triangle in 2-4
    };
};
static_assert(sizeof(GpuVertex) == 44);

// Fields of a_info[kPolygon].
namespace polygon_info {
constexpr std::uint32_t mode_shift = 0;   // 2 bits
constexpr std::uint32_t id_shift = 2;     // 6 bits
constexpr std::uint32_t alpha_shift = 8;  // 6 bits, 0 wireframe
constexpr std::uint32_t fog = 1u << 14;
constexpr std::uint32_t smoothed = 1u << 15;
constexpr std::uint32_t wireframe = 1u << 16;
constexpr std::uint32_t orthographic = 1u << 17;
constexpr std::uint32_t alpha_texture = 1u << 18;  // A3I5 or A5I3: smoothed by alpha weights
}  // namespace polygon_info

// Wireframe corner codes: which edges of a triangle (corner 0-1, 1-2, 2-0) lie on the outline.
namespace corner_info {
constexpr std::uint32_t edge01 = 1u << 2;
constexpr std::uint32_t edge12 = 1u << 3;
constexpr std::uint32_t edge20 = 1u << 4;
}  // namespace corner_info

// The polygon kinds, each drawn with its own depth, stencil and blend states. Polygons
// translucent through their texture alone (A3I5 or A5I3 at full polygon alpha) blend like the
// translucent ones, but their texels may as well be opaque, which the DS draws over its own
// polygon ID's translucent pixels: they are kept out of that stencil rule.
enum class PolygonKind : std::uint8_t {
    kOpaque = 0,
    kTranslucent = 1,
    kShadowMask = 2,
    kShadow = 3,
    kTextureTranslucent = 4,
};

// One of the 16 scene pipelines: the kind in bits 0-1, the "equal" depth test in bit 2 and the
// depth written in bit 3. Opaque polygons always write depth, shadow masks never, so a shadow
// mask's index with bit 3 set is that of a texture-translucent polygon (which writes depth).
constexpr unsigned scene_pipeline_count = 16;
constexpr unsigned pipeline_index(PolygonKind kind, bool depth_equal, bool depth_update) {
    const unsigned equal = depth_equal ? 4u : 0u;
    switch (kind) {
        case PolygonKind::kOpaque:
            return 0u | equal | 8u;
        case PolygonKind::kShadowMask:
            return 2u | equal;
        case PolygonKind::kTextureTranslucent:
            return 2u | equal | 8u;
        default:
            return static_cast<unsigned>(kind) | equal | (depth_update ? 8u : 0u);
    }
}
constexpr PolygonKind pipeline_kind(unsigned index) {
    if ((index & 3) == 2 && (index & 8)) return PolygonKind::kTextureTranslucent;
    return static_cast<PolygonKind>(index & 3);
}

// What a draw is drawn with; polygons join a draw only when these are equal.
struct DrawSettings {
    std::uint8_t pipeline = 0;
    std::uint8_t polygon_id = 0;  // the stencil reference of translucent and shadow draws
    bool operator==(const DrawSettings&) const = default;
};

struct GpuDraw {
    static constexpr unsigned max_polygons = 128;

    DrawSettings settings;
    std::uint32_t first_index = 0;
    std::uint32_t index_count = 0;
    // The polygons drawn, as places in GpuScene::outlines (at most max_polygons).
    std::vector<std::uint32_t> polygons;
};

// A polygon's outline on the target, for the overlap test.
struct Outline {
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    std::vector<std::array<float, 2>> corners;
};

// Whether two outlines share any area: their bounding boxes first, then a separating edge
// between the two (convex) outlines. Outlines that only touch do not overlap; a concave outline
// is judged by its convex hull, so a doubt counts as an overlap.
bool outlines_overlap(const Outline& a, const Outline& b);

// A texture a scene draws with: its decoded image (by cache key) and how it is sampled. The
// entry is 32 bytes as the fragment shader reads it, the atlas place filled in by the atlas.
struct GpuTexture {
    std::uint32_t atlas_x = 0;
    std::uint32_t atlas_y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t flags = 0;  // the bits below
    std::uint32_t format = 0;
    std::uint32_t key_low = 0;  // the decoded image's cache key
    std::uint32_t key_high = 0;

    static constexpr std::uint32_t repeat_s = 1u << 0;
    static constexpr std::uint32_t repeat_t = 1u << 1;
    static constexpr std::uint32_t flip_s = 1u << 2;
    static constexpr std::uint32_t flip_t = 1u << 3;
    static constexpr std::uint32_t placed = 1u << 4;  // in the atlas; else not drawn

    std::uint64_t key() const { return key_low | std::uint64_t{key_high} << 32; }
};
static_assert(sizeof(GpuTexture) == 32);

// The scene uniform block, std140: everything as floats in 0-1 where the shaders blend.
struct SceneUniforms {
    // u_across: target width and height, the scale, the target columns left of DS column 0.
    float across[4] = {};
    float clear_colour[4] = {};  // 6-bit channels and alpha / 63
    // clear depth (24-bit / 2^24), alpha-test threshold, fog offset (24-bit depth / 2^24),
    // fog step (24-bit depth / 2^24)
    float clear[4] = {};
    std::uint32_t options[4] = {};  // DISP3DCNT, edge marking, clear polygon ID, W-buffering
    float fog_colour[4] = {};
    float toon[32][4] = {};
    float edge[8][4] = {};
    float fog_table[8][4] = {};  // the 32 densities / 128, four to a vector
};
static_assert(sizeof(SceneUniforms) == 5 * 16 + 32 * 16 + 8 * 16 + 8 * 16);

// The alpha-test threshold on 0-1 alpha: a pixel is drawn when its alpha exceeds it, (2 ref +
// 1.5) / 63 with the test on, 0.5 / 63 (alpha 0 is never drawn) with it off.
float alpha_threshold(std::uint16_t disp3dcnt, std::uint8_t alpha_test_ref);

// The uniform values of a scene's registers.
SceneUniforms scene_uniforms(const nds::Registers3d& registers, unsigned edge_marking, int scale,
                             bool wide);

// What Compose needs of a scene's registers to fog it: DISP3DCNT (fog on, alpha only, the
// step), FOG_COLOR, FOG_OFFSET and the fog table, as the device reads them (std430).
struct SceneFog {
    std::uint32_t control = 0;
    std::uint32_t colour = 0;
    std::uint32_t offset = 0;
    std::uint32_t unused = 0;
    std::uint32_t table[32] = {};
};
static_assert(sizeof(SceneFog) == 16 + 32 * 4);

SceneFog scene_fog(const nds::Registers3d& registers);

struct GpuScene {
    std::vector<GpuVertex> vertices;
    std::vector<std::uint32_t> indices;  // triangles
    std::vector<GpuDraw> draws;
    std::vector<Outline> outlines;  // of each polygon drawn, in drawing order
    std::vector<GpuTexture> textures;
    SceneUniforms uniforms;
    bool w_buffering = false;

    void clear();
};

struct SceneOptions {
    int scale = 1;
    bool wide = false;              // the frame is the wide frame, drawn into the wide targets
    bool fine_coordinates = false;  // 1/16-pixel positions for polygons not orthographic
    unsigned edge_marking = 1;
};

// Whether the polygon is translucent through its texture alone (A3I5 or A5I3 at full polygon
// alpha): such polygons may join the previous draw.
bool merges_by_texture(const nds::PreparedPolygon& polygon);

// The decoded image a textured polygon draws with, as a cache key.
using TextureKeyOf = std::function<std::uint64_t(const nds::PreparedPolygon& polygon)>;

// Builds the scene from the frame and its prepared polygons: the opaque group first, then the
// others, each in frame order as the processor draws them. Each textured polygon's image comes
// from `texture_key`; the texture entries are listed but not yet placed in the atlas.
void build_gpu_scene(const nds::GeometryEngine::Frame& frame,
                     std::span<const nds::PreparedPolygon> prepared,
                     const nds::Registers3d& registers, const SceneOptions& options,
                     const TextureKeyOf& texture_key, GpuScene& scene);

}  // namespace orvane::app::gpu
