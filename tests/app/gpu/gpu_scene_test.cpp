/*
 * Checks how a geometry-engine frame becomes a GPU scene: target sizes for each scale and
 * widescreen, the resolution setting, rebuild counting, the outline overlap test, how polygons
 * group into draws and pipelines, vertex positions and depths, and the uniforms taken from the 3D
 * registers. FrameBuilder adds axis-aligned quads to a frame and runs `prepare_polygons` and then
 * `build_gpu_scene`, so every scene test goes through the same path. The draw tests show the rules
 * for merging: polygons join one draw only with equal settings, when they do not overlap, and up
 * to 128 at a time. The opaque group is drawn before the rest.
 */
#include "app/gpu/gpu_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane::app::gpu {
namespace {

using nds::GeometryEngine;
using nds::PreparedPolygon;

// Polygon alpha 31 at bit 16 of polygon_attr, and texture formats at bit 26 of teximage_param,
// named for the formats they select.
constexpr std::uint32_t kFullAlpha = 31u << 16;
constexpr std::uint32_t kA3I5 = 1u << 26;
constexpr std::uint32_t kA5I3 = 6u << 26;
constexpr std::uint32_t k16Colour = 3u << 26;

// Puts the polygon ID at bit 24 of the attributes.
std::uint32_t with_id(std::uint32_t attr, unsigned id) {
    return attr | id << 24;
}

// A frame of axis-aligned quads, built as the geometry engine hands them over.
struct FrameBuilder {
    GeometryEngine::Frame frame;

    // Corners run (x0,y0), (x0,y1), (x1,y1), (x1,y0). x16 and y16 hold the same corner in
    // sixteenths of a pixel, and w is fixed at 0x1000.
    void quad(int x0, int y0, int x1, int y1, std::uint32_t attr, std::uint32_t teximage = 0,
              std::int32_t z = 0x1000, bool orthographic = true) {
        GeometryEngine::Polygon polygon;
        polygon.first_vertex = static_cast<std::uint16_t>(frame.vertices.size());
        polygon.vertex_count = 4;
        polygon.polygon_attr = attr;
        polygon.teximage_param = teximage;
        polygon.orthographic = orthographic;
        const int corners[4][2] = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
        for (const auto& c : corners) {
            GeometryEngine::Vertex v;
            v.x = c[0];
            v.y = c[1];
            v.x16 = c[0] * 16;
            v.y16 = c[1] * 16;
            v.z = z;
            v.w = 0x1000;
            v.color = 0x3FFFF;
            frame.vertices.push_back(v);
        }
        frame.polygons.push_back(polygon);
    }

    // disp3dcnt is set to 1 for every scene built here, and each polygon's image key is its index
    // + 1.
    GpuScene build(SceneOptions options = {}) {
        std::vector<PreparedPolygon> prepared;
        nds::prepare_polygons(frame, 1, false, prepared);
        nds::Registers3d registers;
        registers.disp3dcnt = 1;
        GpuScene scene;
        // Every polygon's texture its own image.
        build_gpu_scene(
            frame, prepared, registers, options,
            [](const PreparedPolygon& p) { return std::uint64_t{p.index} + 1; }, scene);
        return scene;
    }
};

TEST(GpuTargets, SizesFollowTheScaleClampedToOneToEight) {
    struct Case {
        int scale;
        bool wide;
        TargetSize size;
    };
    // Scales below 1 act as 1 and scales above 8 act as 8. A wide width is 256 times the scale
    // plus the left columns on both sides; at 2x that is 512 + 2 * 85 = 682.
    const Case cases[] = {
        {-1, false, {256, 192}}, {0, false, {256, 192}},   {1, false, {256, 192}},
        {2, false, {512, 384}},  {8, false, {2048, 1536}}, {9, false, {2048, 1536}},
        {1, true, {342, 192}},   {2, true, {682, 384}},    {8, true, {2730, 1536}},
        {-5, true, {342, 192}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << (c.wide ? " wide" : ""));
        EXPECT_EQ(target_size(c.scale, c.wide), c.size);
    }
}

TEST(GpuTargets, TheHudShiftIs43At1xAnd42Above) {
    EXPECT_EQ(wide_hud_shift(1), 43u);
    for (int s = 2; s <= 8; ++s) EXPECT_EQ(wide_hud_shift(s), 42u) << s;
    // Scale 0 is clamped to 1, so it gives the 1x shift.
    EXPECT_EQ(wide_hud_shift(0), 43u);
    // The DS's 256 columns sit in the middle of the wide targets.
    EXPECT_EQ(wide_left_columns(1), 43u);
    EXPECT_EQ(wide_left_columns(2), 85u);
    // The left columns on both sides plus 256 columns per scale step must add up exactly to the
    // wide target width at every scale.
    for (int s = 1; s <= 8; ++s)
        EXPECT_EQ(2 * wide_left_columns(s) + 256u * static_cast<unsigned>(s),
                  target_size(s, true).width);
}

TEST(GpuTargets, TheResolutionSettingGivesItsNumberOrFitsTheWindow) {
    struct Case {
        const char* setting;
        double height;
        int scale;
    };
    // A number from 1 to 8 is used as given, whatever the height. "auto", an empty setting and an
    // out-of-range number fit the window by whole multiples of 192, clamped to 1..8. For example
    // 960 / 192 = 5, 1535 / 192 gives 7, and 383.9 stays at 1. Negative and NaN heights give 1.
    const Case cases[] = {
        {"1", 2000, 1},
        {"8", 100, 8},
        {"3", 0, 3},
        {"auto", 0, 1},
        {"auto", 191, 1},
        {"auto", 383.9, 1},
        {"auto", 384, 2},
        {"auto", 1535, 7},
        {"auto", 1e9, 8},
        {"auto", -10, 1},
        {"9", 960, 5},
        {"", 600, 3},
        {"auto", std::numeric_limits<double>::quiet_NaN(), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scale_for_setting(c.setting, c.height), c.scale)
            << '"' << c.setting << "\" at " << c.height;
}

TEST(GpuTargets, EachChangeOfScaleOrWidescreenRebuildsOnce) {
    ScalePlan plan;
    EXPECT_TRUE(plan.set(1, false));  // the first targets
    EXPECT_FALSE(plan.set(1, false));
    // The change is judged after clamping, so 0 acts as 1, which is already set.
    EXPECT_FALSE(plan.set(0, false));  // clamped to 1: no change
    EXPECT_EQ(plan.rebuilds(), 1u);
    EXPECT_TRUE(plan.set(4, false));
    EXPECT_FALSE(plan.set(4, false));
    EXPECT_TRUE(plan.set(4, true));
    // 4x wide: 1024 columns plus 2 * 171 left columns make 1366.
    EXPECT_EQ(plan.size(), (TargetSize{1366, 768}));
    EXPECT_TRUE(plan.set(9, true));
    // 9 was clamped to 8, so setting 8 changes nothing.
    EXPECT_FALSE(plan.set(8, true));
    EXPECT_EQ(plan.scale(), 8);
    EXPECT_EQ(plan.rebuilds(), 4u);
}

Outline outline_of(std::initializer_list<std::array<float, 2>> corners) {
    Outline o;
    o.corners = corners;
    // Starting the box at +infinity and -infinity lets the first corner set all four bounds.
    o.min_x = o.min_y = std::numeric_limits<float>::infinity();
    o.max_x = o.max_y = -o.min_x;
    for (const auto& c : o.corners) {
        o.min_x = std::min(o.min_x, c[0]);
        o.max_x = std::max(o.max_x, c[0]);
        o.min_y = std::min(o.min_y, c[1]);
        o.max_y = std::max(o.max_y, c[1]);
    }
    return o;
}

TEST(GpuSceneOverlap, BoxesFirstThenASeparatingEdge) {
    const Outline square = outline_of({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
    struct Case {
        const char* what;
        Outline other;
        bool overlap;
    };
    // Shapes that only touch do not overlap. In "beyond the corner" the boxes overlap, but the
    // triangle edge from (12.5, 8) to (8, 12.5) lies on x + y = 20.5, past the square's corner,
    // where x + y = 20. In "across the corner" that edge is x + y = 17, so it cuts the square. Two
    // points enclose no area and never overlap.
    const Case cases[] = {
        {"apart", outline_of({{20, 0}, {20, 10}, {30, 10}, {30, 0}}), false},
        {"sharing an edge", outline_of({{10, 0}, {10, 10}, {20, 10}, {20, 0}}), false},
        {"sharing a corner", outline_of({{10, 10}, {10, 20}, {20, 20}, {20, 10}}), false},
        {"partly over", outline_of({{5, 5}, {5, 15}, {15, 15}, {15, 5}}), true},
        {"inside", outline_of({{2, 2}, {2, 4}, {4, 4}, {4, 2}}), true},
        {"around", outline_of({{-5, -5}, {-5, 20}, {20, 20}, {20, -5}}), true},
        // The boxes overlap, but the triangle's edge passes beyond the square's corner.
        {"beyond the corner", outline_of({{12.5f, 8}, {8, 12.5f}, {20, 20}}), false},
        {"across the corner", outline_of({{9, 8}, {8, 9}, {20, 20}}), true},
        {"a thin sliver crossing", outline_of({{-5, 5}, {15, 5.5f}, {15, 5.25f}}), true},
        {"no area", outline_of({{5, 5}, {6, 6}}), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outlines_overlap(square, c.other), c.overlap) << c.what;
        // Swapping the arguments must not change the answer.
        EXPECT_EQ(outlines_overlap(c.other, square), c.overlap) << c.what << ", turned round";
    }
}

TEST(GpuScene, TextureTranslucentQuadsApartShareOneDrawAndStacksSplitIt) {
    FrameBuilder f;
    // Eight A3I5 and A5I3 quads side by side, then two stacked on the first.
    for (int i = 0; i < 8; ++i)
        f.quad(i * 20, 0, i * 20 + 16, 16, kFullAlpha, (i % 2 ? kA5I3 : kA3I5) | 1 << 20);
    // These two overlap the first quad, which is already in the open draw, so each one starts a
    // draw of its own.
    f.quad(4, 4, 12, 12, kFullAlpha, kA3I5);
    f.quad(6, 6, 10, 10, kFullAlpha, kA3I5);
    const GpuScene scene = f.build({.scale = 2});

    ASSERT_EQ(scene.draws.size(), 3u);
    EXPECT_EQ(scene.draws[0].polygons.size(), 8u);
    EXPECT_EQ(scene.draws[1].polygons.size(), 1u);
    EXPECT_EQ(scene.draws[2].polygons.size(), 1u);
    std::uint32_t indices = 0;
    for (const GpuDraw& d : scene.draws) {
        EXPECT_EQ(d.first_index, indices);
        EXPECT_EQ(pipeline_kind(d.settings.pipeline), PolygonKind::kTextureTranslucent);
        indices += d.index_count;
    }
    EXPECT_EQ(indices, scene.indices.size());
    // Each quad becomes two triangles: 6 indices and 4 vertices.
    EXPECT_EQ(scene.indices.size(), 10u * 6);
    EXPECT_EQ(scene.vertices.size(), 10u * 4);
}

TEST(GpuScene, DrawsSplitOnSettingsPolygonAlphaAndTheirSize) {
    struct Case {
        const char* what;
        std::uint32_t second_attr;
        std::uint32_t second_teximage;
        std::size_t draws;
    };
    // Only the cases expecting 2 draws split: the equal depth test, a lower polygon alpha and a
    // shadow. A different ID or translucent depth update still merge.
    const Case cases[] = {
        {"equal settings", kFullAlpha, kA3I5, 1},
        // Texels either opaque or blended: not held to the polygon ID's translucent pixels.
        {"another polygon ID", with_id(kFullAlpha, 5), kA3I5, 1},
        {"the equal depth test", kFullAlpha | 1u << 14, kA3I5, 2},
        {"translucent depth update", kFullAlpha | 1u << 11, kA3I5, 1},
        {"polygon alpha", 20u << 16, kA3I5, 2},
        {"a shadow", kFullAlpha | 3u << 4, kA3I5, 2},
    };
    for (const Case& c : cases) {
        FrameBuilder f;
        f.quad(0, 0, 10, 10, kFullAlpha, kA3I5);
        f.quad(20, 0, 30, 10, c.second_attr, c.second_teximage);
        EXPECT_EQ(f.build().draws.size(), c.draws) << c.what;
    }
    // Polygons translucent by their own alpha never join a draw, even apart.
    FrameBuilder alpha;
    alpha.quad(0, 0, 10, 10, 20u << 16);
    alpha.quad(20, 0, 30, 10, 20u << 16);
    EXPECT_EQ(alpha.build().draws.size(), 2u);

    // A draw of 128 polygons takes no more.
    FrameBuilder many;
    // Sixteen 8x8 quads per row on a 16-pixel grid keep all 130 apart, so only the 128-polygon cap
    // splits them, into 128 and 2.
    for (int i = 0; i < 130; ++i)
        many.quad((i % 16) * 16, (i / 16) * 16, (i % 16) * 16 + 8, (i / 16) * 16 + 8, kFullAlpha,
                  kA3I5);
    const GpuScene scene = many.build();
    ASSERT_EQ(scene.draws.size(), 2u);
    EXPECT_EQ(scene.draws[0].polygons.size(), 128u);
    EXPECT_EQ(scene.draws[1].polygons.size(), 2u);
}

TEST(GpuScene, EachKindHasItsOwnPipelines) {
    using K = PolygonKind;
    for (K kind : {K::kOpaque, K::kTranslucent, K::kShadowMask, K::kShadow, K::kTextureTranslucent})
        for (bool equal : {false, true})
            for (bool update : {false, true}) {
                const unsigned index = pipeline_index(kind, equal, update);
                ASSERT_LT(index, scene_pipeline_count);
                EXPECT_EQ(pipeline_kind(index), kind) << index;
                // Bit 2 of the pipeline index carries the equal depth test, and the kind can be
                // read back from any index.
                EXPECT_EQ((index & 4) != 0, equal) << index;
            }
}

TEST(GpuScene, TheOpaqueGroupIsDrawnFirstThenTheRestInFrameOrder) {
    FrameBuilder f;
    f.quad(0, 0, 10, 10, kFullAlpha, kA3I5);        // 0: second group
    f.quad(0, 0, 10, 10, 20u << 16);                // 1: second group
    f.quad(0, 0, 10, 10, kFullAlpha, k16Colour);    // 2: opaque
    f.quad(50, 0, 60, 10, with_id(kFullAlpha, 9));  // 3: opaque, another ID: same draw
    f.quad(0, 0, 10, 10, 0);                        // 4: wireframe: second group
    const GpuScene scene = f.build();
    ASSERT_EQ(scene.draws.size(), 4u);
    std::vector<std::uint32_t> numbers;
    // Stepping by 3 reads the first vertex of each triangle, giving one number per triangle.
    for (const GpuDraw& d : scene.draws)
        for (std::uint32_t i = 0; i < d.index_count; i += 3)
            numbers.push_back(
                scene.vertices[scene.indices[d.first_index + i]].info[GpuVertex::kNumber]);
    // Two triangles a quad; numbers are places in the frame + 1.
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{3, 3, 4, 4, 1, 1, 2, 2, 5, 5}));
    EXPECT_EQ(pipeline_kind(scene.draws[0].settings.pipeline), PolygonKind::kOpaque);
    // The wireframe quad is drawn with an opaque pipeline although it sits in the second group.
    EXPECT_EQ(pipeline_kind(scene.draws[3].settings.pipeline), PolygonKind::kOpaque);
}

TEST(GpuScene, WireframeTrianglesMarkTheOutlineEdges) {
    FrameBuilder f;
    f.quad(0, 0, 10, 10, 0);
    const GpuScene scene = f.build();
    // Each triangle keeps its own corners so that edge flags can differ per triangle.
    ASSERT_EQ(scene.vertices.size(), 6u);  // each triangle has its own corners
    auto code = [&](std::size_t v) { return scene.vertices[v].info[GpuVertex::kCorner]; };
    using namespace corner_info;
    // The low bits hold the corner number and the flags mark which triangle edges are quad edges.
    // The diagonal, 2-0 in the first triangle and 0-1 in the second, is left unmarked.
    EXPECT_EQ(code(0), 0 | edge01 | edge12);
    EXPECT_EQ(code(1), 1 | edge01 | edge12);
    EXPECT_EQ(code(5), 2 | edge12 | edge20);
    // The quad's polygon alpha is 0, yet its vertex alpha is 63.
    EXPECT_EQ(scene.vertices[0].colour[3], 63);
    EXPECT_NE(scene.vertices[0].info[GpuVertex::kPolygon] & polygon_info::wireframe, 0u);
}

TEST(GpuScene, VerticesSitAtWholePixelsOrFinePositionsOnTheTargets) {
    FrameBuilder f;
    // The first quad is perspective with depth 0x123456. The second is orthographic and never
    // takes fine positions.
    f.quad(10, 20, 30, 40, kFullAlpha, 0, 0x123456, false);
    f.quad(10, 20, 30, 40, kFullAlpha, 0, 0x1000, true);
    for (auto& v : f.frame.vertices) {
        // Sixteenths of a pixel are added after the quads are built, so only x16 and y16 carry
        // them.
        v.x16 += 5;  // 5/16 of a pixel right
        v.y16 += 8;
    }
    struct Case {
        SceneOptions options;
        float x0, y0;    // the perspective quad's first corner
        float ortho_x0;  // the orthographic quad's
    };
    // At 2x with fine coordinates x is (160 + 5) / 16 * 2 = 20.625 and y is 328 / 16 * 2 = 41.
    // Without fine coordinates it is the whole pixel 10 * 2 = 20. Wide at 2x adds 85 left columns.
    const Case cases[] = {
        {{.scale = 1, .fine_coordinates = true}, 10, 20, 10},  // fine only above 1x
        {{.scale = 2, .fine_coordinates = false}, 20, 40, 20},
        {{.scale = 2, .fine_coordinates = true}, 20.625f, 41, 20},
        {{.scale = 4, .fine_coordinates = true}, 41.25f, 82, 40},
        {{.scale = 2, .wide = true}, 20 + 85, 40, 20 + 85},
    };
    for (const Case& c : cases) {
        const GpuScene scene = f.build(c.options);
        EXPECT_FLOAT_EQ(scene.vertices[0].x, c.x0) << c.options.scale;
        EXPECT_FLOAT_EQ(scene.vertices[0].y, c.y0) << c.options.scale;
        EXPECT_FLOAT_EQ(scene.vertices[4].x, c.ortho_x0) << c.options.scale;
        // Depth is z divided by 2^24.
        EXPECT_FLOAT_EQ(scene.vertices[0].depth, 0x123456 / 16777216.0f);
    }
    // The wide frame's columns left of the DS screen are kept, not masked to 9 bits.
    FrameBuilder wide;
    wide.quad(0, 0, 10, 10, kFullAlpha);
    wide.frame.vertices[0].x16 = -60 * 16;
    wide.frame.vertices[0].x = -60 & 0x1FF;
    // x16 gives -60, then 43 left columns at 1x are added, giving -17. The masked 9-bit x is not
    // used.
    EXPECT_FLOAT_EQ(wide.build({.scale = 1, .wide = true}).vertices[0].x, -60 + 43);
}

TEST(GpuScene, WBufferingDepthIsTheNormalisedWShiftedBack) {
    FrameBuilder f;
    f.quad(0, 0, 10, 10, kFullAlpha, 0, 0x10);
    f.frame.vertices[0].w = 0x12345;  // normalised by 4, so its low bits go
    f.frame.w_buffering = 1;
    const GpuScene scene = f.build();
    EXPECT_TRUE(scene.w_buffering);
    EXPECT_EQ(scene.uniforms.options[3], 1u);  // the fragment shader writes w as the depth
    // w 0x12345 >> 4 is 0x1234, and shifting back gives 0x12340 as the depth, so the low four bits
    // are lost.
    EXPECT_FLOAT_EQ(scene.vertices[0].depth, 0x12340 / 16777216.0f);
    EXPECT_FLOAT_EQ(scene.vertices[0].w, 0x1234);
}

TEST(GpuSceneUniforms, TheAlphaThresholdPassesWhatTheProcessorsAlphaTestPasses) {
    for (unsigned test = 0; test < 2; ++test) {
        for (std::uint8_t ref = 0; ref < 32; ++ref) {
            const float threshold = alpha_threshold(static_cast<std::uint16_t>(test << 2), ref);
            for (std::uint32_t alpha = 0; alpha < 64; ++alpha) {
                // The processor rejects alpha 0 and, with the test on, passes only when (alpha >>
                // 1) > ref. For ref 3, alpha 8 passes and alpha 7 fails, so the threshold must lie
                // between 7/63 and 8/63.
                const bool processor = alpha != 0 && (!test || (alpha >> 1) > ref);
                EXPECT_EQ(static_cast<float>(alpha) / 63 > threshold, processor)
                    << "test " << test << ", ref " << int{ref} << ", alpha " << alpha;
            }
        }
    }
}

TEST(GpuSceneUniforms, RegistersBecomeFloats) {
    nds::Registers3d r;
    // The clear colour packs 15-bit colour, alpha at bit 16 and ID at bit 24.
    r.clear_color = 0x1F | 31u << 16 | 7u << 24;  // red, opaque, ID 7
    r.clear_depth = 0x7FFF;
    r.toon_table[3] = 0x7C00;
    r.edge_color[2] = 0x03E0;
    r.fog_table[5] = 64;
    r.disp3dcnt = 3u << 8;
    const SceneUniforms u = scene_uniforms(r, 2, 2, true);
    EXPECT_FLOAT_EQ(u.across[0], 682);
    // across holds the 2x wide width, 682, and its 85 left columns.
    EXPECT_FLOAT_EQ(u.across[3], 85);
    EXPECT_FLOAT_EQ(u.clear_colour[0], 1);
    EXPECT_FLOAT_EQ(u.clear_colour[1], 0);
    EXPECT_FLOAT_EQ(u.clear_colour[3], 1);
    // Clear depth 0x7FFF gives 0xFFFFFF. The 0x7FFE case below gives 0xFFFC00, so only the top
    // value fills the low bits.
    EXPECT_FLOAT_EQ(u.clear[0], 0xFFFFFF / 16777216.0f);
    EXPECT_FLOAT_EQ(u.clear[3], 128);  // fog step 1024 >> 3
    EXPECT_EQ(u.options[1], 2u);
    EXPECT_EQ(u.options[2], 7u);
    // 0x7C00 is the top five bits of a 15-bit colour, read as the third channel. 0x03E0 below is
    // the middle five bits, read as the second channel.
    EXPECT_FLOAT_EQ(u.toon[3][2], 1);
    EXPECT_FLOAT_EQ(u.edge[2][1], 1);
    // The fog table is read four entries per row, so entry 5 is row 1, column 1, and 64 becomes
    // 0.5.
    EXPECT_FLOAT_EQ(u.fog_table[1][1], 0.5f);
    r.clear_depth = 0x7FFE;
    EXPECT_FLOAT_EQ(scene_uniforms(r, 1, 1, false).clear[0], 0xFFFC00 / 16777216.0f);
}

}  // namespace
}  // namespace orvane::app::gpu
