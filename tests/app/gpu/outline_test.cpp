/*
 * Checks the outline pass: widths for each setting and scale, the sizes of its coarse targets, the
 * clear number and the uniforms, then whether `mark_outline` marks the same pixels as the software
 * renderer's edge marking. The second test draws a scene with PolygonRenderer, turns each pixel
 * into a number from ID and depth, and derives the expected marks from pixels painted in an edge
 * colour. It then scales the numbers up by repeating pixels and checks the marks again at larger
 * scales.
 */
#include "app/gpu/outline.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvane::app::gpu {
namespace {

using nds::GeometryEngine;
using nds::PolygonRenderer;

// Full alpha and the ID at bit 24; only x and y are set, not the sixteenth positions.
void add_quad(GeometryEngine::Frame& frame, int x0, int y0, int x1, int y1, unsigned id,
              std::int32_t z) {
    GeometryEngine::Polygon polygon;
    polygon.first_vertex = static_cast<std::uint16_t>(frame.vertices.size());
    polygon.vertex_count = 4;
    polygon.polygon_attr = 31u << 16 | id << 24;
    const int corners[4][2] = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
    for (const auto& c : corners) {
        GeometryEngine::Vertex v;
        v.x = c[0];
        v.y = c[1];
        v.z = z;
        v.w = 0x1000;
        v.color = 0x3FFFF;
        frame.vertices.push_back(v);
    }
    frame.polygons.push_back(polygon);
}

TEST(GpuOutline, WidthsAndSizesFollowTheSettingAndTheTargets) {
    // Setting 1 follows the scale up to a cap of 8 (12 gives 8), setting 2 gives one pixel, and
    // setting 0 gives none.
    EXPECT_EQ(outline_width(1, 4), 4u);
    EXPECT_EQ(outline_width(1, 12), 8u);
    EXPECT_EQ(outline_width(2, 4), 1u);
    EXPECT_EQ(outline_width(0, 4), 0u);
    const OutlineSizes wide = outline_sizes(target_size(1, true));
    EXPECT_EQ(wide.edges, (TargetSize{22, 192}));
    EXPECT_EQ(wide.nearby, (TargetSize{22, 12}));
    nds::Registers3d r;
    r.clear_color = 5u << 24;
    r.clear_depth = 0x7FFF;
    // The clear ID sits in the low byte and the 24-bit depth 0xFFFFFF above it.
    EXPECT_EQ(clear_number(r), 5u | 0xFFFFFFu << 8);
    r.edge_color[3] = 0x001F;
    const OutlineUniforms u = outline_uniforms(r, 1, 2, target_size(2, false));
    EXPECT_EQ(u.outline[2], 2u);
    EXPECT_EQ(u.bounds[0], 32u);
    // 32 and 24 are the 512x384 target's width and height divided by 16.
    EXPECT_EQ(u.bounds[1], 24u);
    EXPECT_FLOAT_EQ(u.colours[3][0], 1);
}

// At 1x with a one-pixel outline the rule marks what the processor's edge marking marks, and at
// s times it marks each of those pixels' s x s blocks.
TEST(GpuOutline, MarksWhatTheProcessorMarksAtEveryScale) {
    nds::Scene3d scene;
    add_quad(scene.frame, 20, 20, 80, 70, 9, 0x800000);     // behind
    // IDs 9, 17 and 2 fall in groups 1, 2 and 0 of eight, so each quad's edge colour differs.
    add_quad(scene.frame, 50, 40, 120, 100, 17, 0x400000);  // in front, overlapping it
    add_quad(scene.frame, 150, 30, 160, 190, 2, 0x100000);
    scene.registers.disp3dcnt = 1u << 5;
    // Clear ID 63 marks undrawn pixels, which the loop below tells apart by `opaque_id != 63`.
    scene.registers.clear_color = 63u << 24;
    scene.registers.clear_depth = 0x7FFF;
    scene.registers.edge_color = {0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0008};
    scene.textures.assign(nds::TextureMemory::texture_size, 0xFFFF);
    scene.palettes.assign(nds::TextureMemory::palette_size, 0xFFFF);
    PolygonRenderer renderer;
    renderer.set_workers(0);
    const auto picture = renderer.draw(scene);

    const TargetSize ds = target_size(1, false);
    const std::uint32_t clear = clear_number(scene.registers);
    std::vector<std::uint32_t> numbers(picture.size());
    std::vector<std::uint8_t> processor(picture.size());
    // A pixel counts as marked by the processor when its colour equals its ID group's expanded
    // edge colour, and its mark is group + 1 so that 0 can mean unmarked.
    for (std::size_t i = 0; i < picture.size(); ++i) {
        const PolygonRenderer::Pixel& p = renderer.front()[i];
        const bool drawn = p.opaque_id != 63;
        numbers[i] = drawn ? polygon_number(p.opaque_id, p.depth) : clear;
        const std::uint32_t group = p.opaque_id >> 3;
        processor[i] =
            drawn && (picture[i] & 0x3FFFF) == nds::expand_color(scene.registers.edge_color[group])
                ? static_cast<std::uint8_t>(group + 1)
                : 0;
    }
    const std::vector<std::uint8_t> marks = mark_outline(numbers, ds, 1, clear);
    EXPECT_EQ(marks, processor);
    // More than 400 marks keep the match from passing on an almost empty picture.
    EXPECT_GT(std::count_if(marks.begin(), marks.end(), [](std::uint8_t m) { return m != 0; }),
              400);

    for (int s : {2, 3, 8}) {
        const TargetSize size = target_size(s, false);
        std::vector<std::uint32_t> scaled(std::size_t{size.width} * size.height);
        // Each 1x pixel is repeated into an s x s block.
        for (unsigned y = 0; y < size.height; ++y)
            for (unsigned x = 0; x < size.width; ++x)
                scaled[y * size.width + x] = numbers[(y / s) * ds.width + x / s];
        const std::vector<std::uint8_t> wide_marks =
            mark_outline(scaled, size, outline_width(1, s), clear);
        const std::vector<std::uint8_t> thin_marks =
            mark_outline(scaled, size, outline_width(2, s), clear);
        std::size_t differing = 0, thin = 0;
        for (unsigned y = 0; y < size.height; ++y) {
            for (unsigned x = 0; x < size.width; ++x) {
                // At setting 1 every target pixel must carry its 1x pixel's mark.
                differing += wide_marks[y * size.width + x] != marks[(y / s) * ds.width + x / s];
                thin += thin_marks[y * size.width + x] != 0;
            }
        }
        EXPECT_EQ(differing, 0u) << s;
        // One target pixel wide: about an s-th of the blocks' pixels.
        EXPECT_LT(thin * static_cast<std::size_t>(s) / 2,
                  static_cast<std::size_t>(std::count_if(wide_marks.begin(), wide_marks.end(),
                                                         [](std::uint8_t m) { return m != 0; })))
            << s;
    }
}

}  // namespace
}  // namespace orvane::app::gpu
