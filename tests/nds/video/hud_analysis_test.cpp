// The 3D HUD analysis of a wide frame: panels found from at least three overlay polygons close
// to their inner rectangle and no intruder, bars split at their key texture and stretched, and
// the frame drawn with those parts moved by the shift; and the display opening the 2D plan's
// gate once such a scene is built for the graphics hardware.
#include "nds/video/hud_analysis.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "nds/arm9_io.h"
#include "nds/video/display.h"

namespace orvane::nds {
namespace {

using Frame = GeometryEngine::Frame;
constexpr unsigned kShift = 43;

// An orthographic quad over (x0, y0)-(x1, y1), with texture coordinates of one texel a pixel
// from (s0, 0) in 1/16 texels, and the given texture.
void quad(Frame& frame, float x0, float y0, float x1, float y1, std::uint32_t texture = 0,
          std::int16_t s0 = 0) {
    GeometryEngine::Polygon polygon;
    polygon.first_vertex = static_cast<std::uint16_t>(frame.vertices.size());
    polygon.vertex_count = 4;
    polygon.orthographic = 1;
    polygon.teximage_param = texture;
    const float corners[4][2] = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
    for (const auto& corner : corners) {
        GeometryEngine::Vertex v;
        v.x16 = static_cast<std::int32_t>(corner[0] * 16);
        v.y16 = static_cast<std::int32_t>(corner[1] * 16);
        v.x = v.x16 / 16 & 0x1FF;
        v.y = v.y16 / 16;
        v.w = 0x1000;
        v.s = static_cast<std::int16_t>(s0 + (corner[0] - x0) * 16);
        v.color = 0x3FFFF;
        frame.vertices.push_back(v);
    }
    frame.polygons.push_back(polygon);
}

// The x16 / 16 of each polygon's first vertex in the analysed frame.
std::vector<float> lefts(const Frame& frame) {
    std::vector<float> out;
    for (const auto& polygon : frame.polygons)
        out.push_back(static_cast<float>(frame.vertices[polygon.first_vertex].x16) / 16);
    return out;
}

struct Analysed {
    HudAnalysis analysis;
    Frame out;
};
Analysed analyse(const Frame& frame) {
    Analysed result;
    result.analysis.shift = kShift;
    analyse_hud(frame, result.analysis, result.out);
    return result;
}

// The left panel's inner rectangle is (0, 101)-(64, 135).
TEST(HudAnalysis, ALeftPanelNeedsThreePolygonsCloseToItsInnerRectangle) {
    struct Case {
        const char* name;
        float left;  // where the panel's union box starts
        unsigned polygons;
        bool found;
    };
    const Case cases[] = {
        {"exactly the inner rectangle", 0, 3, true},
        {"two polygons are no panel", 0, 2, false},
        {"2 pixels right of the edge", 2, 3, true},
        {"3 pixels right of the edge", 3, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame;
        quad(frame, c.left, 101, 64, 118);
        quad(frame, c.left, 118, 64, 135);
        if (c.polygons == 3) quad(frame, 10, 110, 20, 120);
        const Analysed a = analyse(frame);
        EXPECT_EQ(a.analysis.slots[HudAnalysis::kLeftPanel].found, c.found);
        ASSERT_EQ(a.out.polygons.size(), c.polygons);
        const float moved = c.found ? -static_cast<float>(kShift) : 0;
        EXPECT_FLOAT_EQ(lefts(a.out)[0], c.left + moved);
        EXPECT_EQ(a.out.polygons[0].hud_normal_copy, 0);
    }
}

// An intruder is an overlay polygon of no region reaching into the panel's outer rectangle
// (0, 99)-(72, 137) without lying within it; a polygon lying within is in the panel's region or,
// not being an overlay, never classified.
TEST(HudAnalysis, AnIntruderStopsAPanelButAPolygonWithinItDoesNot) {
    struct Case {
        const char* name;
        float x0, y0, x1, y1;
        bool overlay;
        bool found;
    };
    const Case cases[] = {
        {"a 3D polygon wholly inside the outer rectangle", 66, 100, 71, 136, false, true},
        {"an overlay reaching 2 pixels in from outside", 70, 90, 90, 101, true, false},
        {"an overlay reaching 1 pixel in", 71, 90, 90, 100, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame;
        quad(frame, 0, 101, 64, 118);
        quad(frame, 0, 118, 64, 135);
        quad(frame, 10, 110, 20, 120);
        quad(frame, c.x0, c.y0, c.x1, c.y1);
        frame.polygons.back().orthographic = c.overlay ? 1 : 0;
        const Analysed a = analyse(frame);
        EXPECT_EQ(a.analysis.slots[HudAnalysis::kLeftPanel].found, c.found);
    }
}

TEST(HudAnalysis, TheMiddleBarIsStretchedAtItsSplitsWithItsTextureFollowing) {
    Frame frame;
    constexpr std::uint32_t kKey = 0x1234;
    quad(frame, 0, 120, 30, 140, kKey);         // the key: at the left edge, 30 wide
    quad(frame, 30, 120, 226, 140, kKey, 480);  // the middle, spanning the left split
    quad(frame, 226, 120, 256, 140, kKey, 0);   // the right end
    quad(frame, 100, 122, 110, 130, 0x99);      // another texture on the bar
    const Analysed a = analyse(frame);
    const HudSlot& bar = a.analysis.slots[HudAnalysis::kMiddleBar];
    ASSERT_TRUE(bar.found);
    EXPECT_FLOAT_EQ(bar.xl, 30);
    EXPECT_FLOAT_EQ(bar.xr, 226);
    EXPECT_FLOAT_EQ(bar.yt, 120);
    ASSERT_EQ(a.out.polygons.size(), 4u);
    // The key moves left as a whole; the middle's left edge goes with it, its right edge with
    // the right end; the other texture stays.
    const Frame& out = a.out;
    EXPECT_EQ(out.vertices[0].x16, -43 * 16);
    EXPECT_EQ(out.vertices[4].x16, (30 - 43) * 16);
    EXPECT_EQ(out.vertices[6].x16, (226 + 43) * 16);
    EXPECT_EQ(out.vertices[8].x16, (226 + 43) * 16);
    EXPECT_EQ(out.vertices[12].x16, 100 * 16);
    // One texel a pixel: the left edge's s moves back by 43 texels (16 each), the right's on.
    EXPECT_EQ(out.vertices[4].s, 480 - 43 * 16);
    EXPECT_EQ(out.vertices[6].s, 480 + (196 + 43) * 16);
}

TEST(HudAnalysis, SecondCopiesAreDrawnOnlyBesideAFoundMiddleBar) {
    Frame frame;
    quad(frame, 40, 150, 60, 160);  // a first copy and its wide second copy
    frame.polygons.back().hud_normal_copy = 1;
    quad(frame, -20, 150, 80, 160);
    frame.polygons.back().hud_wide_copy = 1;
    const Analysed a = analyse(frame);
    ASSERT_EQ(a.out.polygons.size(), 1u) << "without a middle bar the second copy is left out";
    EXPECT_FLOAT_EQ(lefts(a.out)[0], 40);
}

TEST(HudAnalysis, TheDisplayPlansThe2dHudOnceTheWideSceneIsBuilt) {
    Arm9Io io;
    VideoMemory vram;
    std::array<std::uint8_t, 2048> palette{};
    std::array<std::uint8_t, 2048> oam{};
    Display display{vram, palette, oam};
    vram.attach(io);
    display.attach(io);
    Frame wide;
    quad(wide, 0, 101, 64, 118);
    quad(wide, 0, 118, 64, 135);
    quad(wide, 10, 110, 20, 120);
    std::vector<std::uint32_t> picture(256 * 192);
    unsigned built_polygons = 0;
    display.connect_3d({[] { return std::uint64_t{1}; }, [] {},
                        [&picture] { return std::span<const std::uint32_t>(picture); },
                        [&wide](bool) -> const Frame& { return wide; }});
    display.connect_graphics_hardware_3d({[&built_polygons](const Frame& frame) {
        built_polygons = static_cast<unsigned>(frame.polygons.size());
        return frame.vertices.empty() || frame.vertices[0].x16 == -43 * 16;
    }});
    // A sprite at (8, 110), in the left panel's rectangle.
    for (unsigned i = 0; i < 128; ++i) oam[i * 8 + 1] = 0x02;  // hidden
    oam[0] = 110;
    oam[1] = 0;
    oam[2] = 8;
    display.set_hud_shift(kShift);
    auto frame = [&display] {
        for (unsigned line = 0; line < 263; ++line) {
            display.line_start(line);
            if (line == 192) display.frame_end();
            if (line < 192) display.line_hblank(line);
        }
    };
    display.set_graphics_hardware_3d(true);
    frame();
    EXPECT_FALSE(display.hud_plan().in_force()) << "the scene is not wide";

    display.set_widescreen(true);
    frame();
    EXPECT_EQ(built_polygons, 3u);
    EXPECT_TRUE(display.scene_built()) << "the panel moved left by 43";
    EXPECT_TRUE(display.hud_plan().in_force());
    EXPECT_EQ(display.hud_plan().sprite_offset(0), -static_cast<int>(kShift));
    EXPECT_EQ(display.packed_hud_plan()[0] & 0x80000000u, 0x80000000u);
}

}  // namespace
}  // namespace orvane::nds
