/*
 * Tests of the polygon renderer build a frame by hand through RendererFixture, write registers
 * through its I/O space, call draw() and check the picture or the front buffer's pixels. Picture
 * words hold an 18-bit colour in the low bits and an alpha of up to 63 from bit 18, as opaque()
 * shows. Later tests cover texture formats, fog, edge marking, anti-aliasing, the polygon setup
 * helpers, drawing with workers and scene dumps. busy_scene builds one seeded random scene that
 * the worker and scene-dump tests share.
 */
#include "nds/gpu3d/polygon_renderer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "nds/gpu3d/polygon_renderer_fixture.h"
#include "nds/gpu3d/polygon_setup.h"
#include "nds/gpu3d/scene_dump.h"

namespace orvane::nds::testing {
namespace {

// Colours have six bits per channel: red in bits 0-5, green in 6-11 and blue in 12-17, so kWhite
// is 63 in all three.
constexpr std::uint32_t kRed = 0x3F;
constexpr std::uint32_t kGreen = 0x3F << 6;
constexpr std::uint32_t kBlue = 0x3Fu << 12;
constexpr std::uint32_t kWhite = 0x3FFFF;

using Renderer = RendererFixture;

// Writing 0x7FFF reads back 0x4FFF, so bits 12 and 13 do not stick. After set_overflow bit 13
// reads as set. Writing 0x2003, with bit 13 set, clears it, and the other bits take the written
// value.
TEST_F(Renderer, Disp3dcntKeepsItsBitsAndClearsTheStatusBitsWrittenWithOne) {
    reg(PolygonRenderer::disp3dcnt_address, 2, 0x7FFF);
    EXPECT_EQ(io.read(PolygonRenderer::disp3dcnt_address, 2), 0x4FFFu);
    renderer.set_overflow();
    EXPECT_EQ(io.read(PolygonRenderer::disp3dcnt_address, 2), 0x6FFFu);
    reg(PolygonRenderer::disp3dcnt_address, 2, 0x2003);
    EXPECT_EQ(io.read(PolygonRenderer::disp3dcnt_address, 2), 0x0003u);

    // Writing all ones shows how wide each register is: the clear colour keeps 0x3F1FFFFF, the fog
    // colour 0x1F7FFF, and a fog table entry seven bits.
    reg(PolygonRenderer::clear_color_address, 4, 0xFFFFFFFF);
    reg(PolygonRenderer::fog_color_address, 4, 0xFFFFFFFF);
    reg(PolygonRenderer::fog_table_address + 3, 1, 0xFF);
    EXPECT_EQ(renderer.registers().clear_color, 0x3F1FFFFFu);
    EXPECT_EQ(renderer.registers().fog_color, 0x1F7FFFu);
    EXPECT_EQ(renderer.registers().fog_table[3], 0x7F);
    // Write-only registers read nothing.
    EXPECT_EQ(io.read(PolygonRenderer::clear_color_address, 4), 0u);
}

// Each case pairs a clear depth with the 24-bit depth the test expects: 0x7FFE becomes 0xFFFC00
// (0x7FFE × 0x200), 0x7FFF reaches the top value 0xFFFFFF, and 0 stays 0.
TEST_F(Renderer, TheClearPlaneTakesEveryFieldOfClearColorAndClearDepth) {
    struct Case {
        std::uint16_t clear_depth;
        std::uint32_t depth;
    };
    for (Case c : {Case{0x7FFF, 0xFFFFFF}, Case{0x7FFE, 0xFFFC00}, Case{0, 0}}) {
        reg(PolygonRenderer::clear_depth_address, 2, c.clear_depth);
        // Red 31, fog, alpha 16, polygon ID 5.
        reg(PolygonRenderer::clear_color_address, 4, 0x0510801F);
        draw();
        // Pixel 1000 is row 3, column 232 of the 256-wide plane; any pixel of an empty frame shows
        // the clear plane.
        const PolygonRenderer::Pixel& p = renderer.front()[1000];
        EXPECT_EQ(p.depth, c.depth) << c.clear_depth;
        // Alpha 16 appears as 33 of 63, the same 2a + 1 widening that the alpha-test and blending
        // cases expect.
        EXPECT_EQ(p.color, kRed | 33u << 18);
        EXPECT_EQ(p.opaque_id, 5);
        EXPECT_EQ(p.translucent_id, 5);
        EXPECT_EQ(p.translucent, 1);
        EXPECT_EQ(p.fog, 1);
    }
}

// A 10 × 10 rectangle gives exactly 100 pixels, so column 20 and row 20 stay empty.
TEST_F(Renderer, ARectangleCoversItsColumnsAndRowsUpToButNotIncludingItsRightAndBottom) {
    rect(10, 10, 20, 20, attr(31), kRed);
    draw();
    EXPECT_EQ(drawn_count(), 100u);
    EXPECT_EQ(at(10, 10), opaque(kRed));
    EXPECT_EQ(at(19, 19), opaque(kRed));
    EXPECT_EQ(at(20, 15), 0u);
    EXPECT_EQ(at(15, 20), 0u);
}

// Each shape is drawn front-facing, then again with its vertex order reversed and back_facing set.
// The two pictures must match pixel for pixel.
TEST_F(Renderer, BackFacingPolygonsCoverWhatTheirFrontFacingTwinsDo) {
    // Slopes of every kind: y-major, x-major, 45 degrees, a sliver.
    const std::vector<std::vector<std::pair<int, int>>> shapes = {
        {{30, 10}, {10, 100}, {120, 60}},
        {{5, 40}, {200, 70}, {180, 30}},
        {{50, 50}, {50, 150}, {150, 150}, {150, 50}},
        {{60, 20}, {10, 70}, {60, 120}, {110, 70}},
        {{100, 10}, {100, 180}, {101, 180}},
        {{0, 0}, {3, 190}, {255, 191}, {250, 2}, {128, 1}},
    };
    for (const auto& shape : shapes) {
        frame = {};
        std::vector<Corner> corners;
        for (auto [x, y] : shape) corners.push_back({x, y});
        // polygon() takes an initializer_list, so it is given no corners and the vector's vertices
        // are pushed by hand afterwards. first_vertex is 0 because the frame was just reset.
        GeometryEngine::Polygon& front = polygon({}, attr(31));
        for (const Corner& c : corners) {
            GeometryEngine::Vertex v;
            v.x = c.x, v.y = c.y, v.z = c.z, v.w = c.w, v.color = kWhite;
            frame.vertices.push_back(v);
        }
        // The count is patched after the push because polygon() set it from the empty list.
        front.vertex_count = static_cast<std::uint8_t>(corners.size());
        draw();
        const std::vector<std::uint32_t> front_picture(renderer.picture().begin(),
                                                       renderer.picture().end());
        // This check keeps the later comparison from passing on two empty pictures.
        ASSERT_GT(drawn_count(), 0u);

        frame.polygons[0].back_facing = 1;
        // Reversing the whole vertex list is enough because the frame holds only this one polygon;
        // the reversal turns the winding clockwise.
        std::reverse(frame.vertices.begin(), frame.vertices.end());
        draw();
        EXPECT_TRUE(
            std::equal(front_picture.begin(), front_picture.end(), renderer.picture().begin()))
            << shape.size() << " corners from " << shape[0].first << "," << shape[0].second;
    }
}

// Each quad is drawn whole, then as two triangles that share the diagonal from (x0, y0) to (x1,
// y1). Equal counts mean the shared edge loses no pixels. A pixel drawn by both triangles still
// counts once.
TEST_F(Renderer, TwoTrianglesOfAQuadCoverItWithoutGaps) {
    for (auto [x0, y0, x1, y1] :
         {std::array{10, 10, 60, 60}, std::array{10, 10, 200, 30}, std::array{40, 5, 47, 180}}) {
        frame = {};
        rect(x0, y0, x1, y1, attr(31), kRed);
        draw();
        const unsigned whole = drawn_count();
        frame = {};
        polygon({{x0, y0}, {x0, y1}, {x1, y1}}, attr(31));
        polygon({{x0, y0}, {x1, y1}, {x1, y0}}, attr(31));
        draw();
        EXPECT_EQ(drawn_count(), whole) << x1 << "," << y1;
    }
}

// Alpha 0 gives the wireframe: the 100-pixel rectangle minus its 8 × 8 interior leaves the 36
// outline pixels.
TEST_F(Renderer, AWireframePolygonDrawsOnlyItsOutline) {
    rect(10, 10, 20, 20, attr(0), kGreen);
    draw();
    EXPECT_EQ(drawn_count(), 36u);
    EXPECT_EQ(at(10, 15), opaque(kGreen));
    EXPECT_EQ(at(19, 15), opaque(kGreen));
    EXPECT_EQ(at(15, 10), opaque(kGreen));
    EXPECT_EQ(at(15, 19), opaque(kGreen));
    EXPECT_EQ(at(15, 15), 0u);
}

// The first rectangle keeps only columns 250-255, 6 × 10 = 60 pixels. The second starts past the
// right edge and adds nothing, and neither wraps round to column 0.
TEST_F(Renderer, NothingIsDrawnPastTheRightOfThePicture) {
    rect(250, 10, 300, 20, attr(31), kRed);
    rect(300, 30, 511, 40, attr(31), kRed);
    draw();
    EXPECT_EQ(drawn_count(), 60u);
    EXPECT_EQ(at(255, 10), opaque(kRed));
    EXPECT_EQ(at(0, 10), 0u);
    EXPECT_EQ(at(0, 30), 0u);
}

// The rectangles are drawn farthest-last and nearest in the middle. Point (25, 25) lies in all
// three and must show green, the smallest z, while each corner point lies in one rectangle only.
TEST_F(Renderer, TheNearerPolygonWinsWhateverTheOrder) {
    rect(0, 0, 30, 30, attr(31), kRed, 0x500000);
    rect(10, 10, 40, 40, attr(31), kGreen, 0x300000);
    rect(20, 20, 50, 50, attr(31), kBlue, 0x600000);
    draw();
    EXPECT_EQ(at(5, 5), opaque(kRed));
    EXPECT_EQ(at(25, 25), opaque(kGreen));
    EXPECT_EQ(at(45, 45), opaque(kBlue));
}

// The second polygon sets attr bit 14 and is drawn over the first. Under Z-buffering a z step of
// up to ±512 still draws and 513 does not. Under W-buffering a w step of 255 draws and 256 does
// not.
TEST_F(Renderer, TheEqualTestPassesWithinItsMargin) {
    struct Case {
        bool w_buffering;
        std::int32_t step;  // z for Z-buffering, w for W-buffering
        bool drawn;
    };
    for (Case c : {Case{false, 512, true}, Case{false, 513, false}, Case{false, -512, true},
                   Case{true, 255, true}, Case{true, 256, false}}) {
        frame = {};
        frame.w_buffering = c.w_buffering;
        const std::int32_t z = 0x400000, w = 0x8000;
        // Only one of z and w differs between the two polygons in each case, chosen by the
        // buffering mode.
        const std::int32_t z2 = c.w_buffering ? z : z + c.step;
        const std::int32_t w2 = c.w_buffering ? w + c.step : w;
        polygon({{0, 0, z, w}, {0, 10, z, w}, {10, 10, z, w}, {10, 0, z, w}}, attr(31));
        polygon({{0, 0, z2, w2, 0, 0, kRed},
                 {0, 10, z2, w2, 0, 0, kRed},
                 {10, 10, z2, w2, 0, 0, kRed},
                 {10, 0, z2, w2, 0, 0, kRed}},
                attr(31) | 1u << 14);
        draw();
        EXPECT_EQ(at(5, 5) == opaque(kRed), c.drawn) << c.w_buffering << " " << c.step;
    }
}

// With W-buffering, green wins by its smaller w despite its larger z, and the stored depth is w
// itself (0x2000). With W-buffering off, red wins by z.
TEST_F(Renderer, WBufferingTestsDepthsAgainstWNotZ) {
    frame.w_buffering = 1;
    // The first is nearer by z, the second by w.
    polygon({{0, 0, 0x100000, 0x9000, 0, 0, kRed},
             {0, 10, 0x100000, 0x9000, 0, 0, kRed},
             {10, 10, 0x100000, 0x9000, 0, 0, kRed},
             {10, 0, 0x100000, 0x9000, 0, 0, kRed}},
            attr(31));
    polygon({{0, 0, 0x700000, 0x2000, 0, 0, kGreen},
             {0, 10, 0x700000, 0x2000, 0, 0, kGreen},
             {10, 10, 0x700000, 0x2000, 0, 0, kGreen},
             {10, 0, 0x700000, 0x2000, 0, 0, kGreen}},
            attr(31));
    draw();
    EXPECT_EQ(at(5, 5), opaque(kGreen));
    EXPECT_EQ(renderer.front()[5 * 256 + 5].depth, 0x2000u);
    frame.w_buffering = 0;
    draw();
    EXPECT_EQ(at(5, 5), opaque(kRed));
}

// A z of -512 still draws, and its stored depth is 0.
TEST_F(Renderer, DepthsBeforeTheNearPlaneClampToZero) {
    rect(0, 0, 10, 10, attr(31), kRed, -512);
    draw();
    EXPECT_EQ(at(5, 5), opaque(kRed));
    EXPECT_EQ(renderer.front()[5 * 256 + 5].depth, 0u);
}

// disp3dcnt bit 2 turns the alpha test on. With reference 15, alpha 15 is hidden and alpha 16
// draws, seen as alpha 33.
TEST_F(Renderer, TheAlphaTestHidesAlphaUpToItsReference) {
    reg(PolygonRenderer::disp3dcnt_address, 2, 1u << 2);
    reg(PolygonRenderer::alpha_test_ref_address, 2, 15);
    rect(0, 0, 10, 10, attr(15), kRed);
    rect(20, 0, 30, 10, attr(16), kRed);
    draw();
    EXPECT_EQ(at(5, 5), 0u);
    EXPECT_EQ(at(25, 5), kRed | 33u << 18);
}

// disp3dcnt bit 3 turns blending on over a black clear plane. The top pair shares ID 1, so their
// overlap at (15, 5) blends only once, like (5, 5). The bottom pair has IDs 1 and 2, so their
// overlap blends twice.
TEST_F(Renderer, TranslucentPolygonsBlendOnceForEachPolygonId) {
    reg(PolygonRenderer::disp3dcnt_address, 2, 1u << 3);
    reg(PolygonRenderer::clear_color_address, 4, 31u << 16);  // black, alpha 31
    // Alpha 15 is 31 of 63: each channel goes 31/63 of the way to white.
    rect(0, 0, 20, 20, attr(15, 1), kWhite);
    rect(10, 0, 30, 20, attr(15, 1), kWhite);
    rect(0, 30, 20, 50, attr(15, 1), kWhite);
    rect(10, 30, 30, 50, attr(15, 2), kWhite);
    draw();
    const std::uint32_t once = 31 | 31 << 6 | 31 << 12 | 63u << 18;
    // Integer arithmetic: 32 × 31 = 992, 992 / 63 = 15, and 31 + 15 = 46.
    const std::uint32_t twice = 46 | 46 << 6 | 46 << 12 | 63u << 18;  // 31 + 32 * 31 / 63
    EXPECT_EQ(at(5, 5), once);
    EXPECT_EQ(at(15, 5), once);
    EXPECT_EQ(at(15, 35), twice);
    // The front pixel records the ID of the translucent polygon that blended there.
    EXPECT_EQ(renderer.front()[5 * 256 + 15].translucent_id, 1);

    // Without blending the colour is the polygon's own, with its alpha.
    reg(PolygonRenderer::disp3dcnt_address, 2, 0);
    draw();
    // Alpha 15 shows as 31, by the same 2a + 1 widening.
    EXPECT_EQ(at(15, 35), kWhite | 31u << 18);
}

// Both rectangles are translucent (alpha 20). The first leaves the clear depth 0xFFFFFF from the
// fixture's clear-depth write. The second sets attr bit 11 and stores its z 0x300000.
TEST_F(Renderer, TranslucentPixelsWriteDepthOnlyWhenAsked) {
    rect(0, 0, 10, 10, attr(20), kRed, 0x300000);
    rect(20, 0, 30, 10, attr(20) | 1u << 11, kRed, 0x300000);
    draw();
    EXPECT_EQ(renderer.front()[5 * 256 + 5].depth, 0xFFFFFFu);
    EXPECT_EQ(renderer.front()[5 * 256 + 25].depth, 0x300000u);
}

// Polygon mode 3 marks both shadow rectangles; blending is on. At (15, 5) the shadow meets the
// floor, which has its own ID 1, so the pixel stays red. At (25, 5) it covers the box, which has
// ID 2, so the pixel is no longer green. (35, 5) is box outside the shadow.
TEST_F(Renderer, ShadowsDrawWhereTheMaskFoundSomethingInFrontOfAnotherPolygonId) {
    reg(PolygonRenderer::disp3dcnt_address, 2, 1u << 3);
    rect(0, 0, 40, 20, attr(31, 1), kRed, 0x200000);     // the floor, ID 1
    rect(20, 0, 40, 20, attr(31, 2), kGreen, 0x180000);  // a box on it, ID 2
    // The shadow volume's mask fails the depth test against what stands in front of it.
    rect(10, 0, 30, 20, attr(20, 0, 3), 0, 0x300000);
    // The shadow itself, ID 1: drawn over the box (another ID) but not the floor (its own).
    rect(10, 0, 30, 20, attr(20, 1, 3), 0, 0x100000);
    draw();
    EXPECT_EQ(at(5, 5), opaque(kRed));
    EXPECT_EQ(at(15, 5), opaque(kRed));
    EXPECT_NE(at(25, 5), opaque(kGreen));
    EXPECT_EQ(at(35, 5), opaque(kGreen));
}

// A direct-colour 8 x 8 texture at the start of slot 0 with one texel per colour.
struct TexturedRenderer : RendererFixture {
    // Bank 0 is mapped with 0x80 for writing, which is the LCD controller's window in bank_bytes.
    // The 64 texels are written row by row at 2 × (t × 8 + s), then the bank is mapped with 0x83
    // as texture slot 0. The disp3dcnt write replaces every other bit with 1, as the format tests
    // also write.
    void direct_texture(std::uint16_t (*texel)(int s, int t)) {
        vram.set_vramcnt(0, 0x80);
        for (int t = 0; t < 8; ++t)
            for (int s = 0; s < 8; ++s)
                vram.write(0x06800000 + static_cast<std::uint32_t>(2 * (t * 8 + s)), 2,
                           texel(s, t));
        vram.set_vramcnt(0, 0x83);
        reg(PolygonRenderer::disp3dcnt_address, 2, 1);
    }
    // Format 7 in TEXIMAGE_PARAM bits 26-28, matching the direct cases of
    // EachFormatReadsItsTexels.
    static constexpr std::uint32_t direct = 7u << 26;
};

// The texel is red 10 of 31 with bit 15 set. The vertex colour is red 40 and green 10. s and t run
// 0-128 over 8 pixels, which at 16 per texel covers the 8-texel texture once.
TEST_F(TexturedRenderer, PolygonModesCombineTheVertexColourWithTheTexel) {
    direct_texture([](int, int) -> std::uint16_t { return 0x8000 | 10; });  // red 21 of 63
    const std::uint32_t vertex = 40 | 10 << 6;
    auto textured = [&](int x, std::uint32_t polygon_attr, bool with_texture) {
        auto& p = polygon({{x, 0, 0x400000, 0x1000, 0, 0, vertex},
                           {x, 8, 0x400000, 0x1000, 0, 128, vertex},
                           {x + 8, 8, 0x400000, 0x1000, 128, 128, vertex},
                           {x + 8, 0, 0x400000, 0x1000, 128, 0, vertex}},
                          polygon_attr, with_texture ? direct : 0);
        (void)p;
    };
    // Toon entry 20 is the one that vertex red 40 picks. 0x001F is red 31, which reads as 63.
    reg(PolygonRenderer::toon_table_address + 2 * 20, 2, 0x001F);
    textured(0, attr(31, 0, 0), true);    // modulation
    textured(10, attr(31, 0, 1), true);   // decal
    textured(20, attr(31, 0, 2), false);  // toon
    textured(30, attr(31, 0, 2), true);   // toon, textured
    draw();
    EXPECT_EQ(at(4, 4), opaque(14 | 0 << 6));  // (41 * 22 - 1) >> 6, (11 * 1 - 1) >> 6
    EXPECT_EQ(at(14, 4), opaque(20));          // 21 * 63 >> 6
    EXPECT_EQ(at(24, 4), opaque(63));          // TOON_TABLE[40 >> 1]
    EXPECT_EQ(at(34, 4), opaque(21));          // (64 * 22 - 1) >> 6

    // With bit 1 added, the untextured toon pixel keeps vertex green 10 beside full red. Every
    // channel in these expectations stays at most 63.
    reg(PolygonRenderer::disp3dcnt_address, 2, 1 | 1u << 1);  // highlight
    draw();
    EXPECT_EQ(at(24, 4), opaque(63 | 10 << 6));
    EXPECT_EQ(at(34, 4), opaque(63 | 0 << 6));  // 63 + 14, at most 63
}

// The texture is 8 texels wide. With flags 0x1, s 8 wraps to texel 0 and -1 to texel 7. With 0x5,
// s 8 mirrors to 7, 9 to 6 and 16 back to 0. With 0x0, s clamps to 0-7.
TEST_F(TexturedRenderer, CoordinatesRepeatFlipOrClampByTheSize) {
    // Texel s has red s + 1.
    direct_texture(
        [](int s, int) -> std::uint16_t { return static_cast<std::uint16_t>(0x8000 | (s + 1)); });
    // Texel n holds red n + 1 of 31, seen as 2(n + 1) + 1 of 63.
    auto red_of = [](int texel) { return opaque(2 * static_cast<std::uint32_t>(texel + 1) + 1); };
    struct Case {
        std::uint32_t flags;  // TEXIMAGE_PARAM bits 16-19
        int s;
        int texel;
    };
    for (Case c : {Case{0x5, 8, 7}, Case{0x5, 9, 6}, Case{0x5, 16, 0}, Case{0x1, 8, 0},
                   Case{0x1, -1, 7}, Case{0x0, 8, 7}, Case{0x0, -3, 0}, Case{0x5, -1, 0}}) {
        frame = {};
        // A one-pixel rectangle samples the single texel at (s, 0), since textured_rect scales s
        // by 16 per texel.
        textured_rect(0, 0, 1, 1, direct | c.flags << 16, 0, c.s, 0);
        draw();
        EXPECT_EQ(at(0, 0), red_of(c.texel)) << "flags " << c.flags << " s " << c.s;
    }
}

// One format read at one texel: format goes into TEXIMAGE_PARAM bits 26-28, s picks the texel in
// row 0, and color0_transparent sets bit 29.
struct FormatCase {
    const char* name;
    std::uint32_t format;
    std::vector<std::uint8_t> texels;  // at the start of slot 0
    int s;
    bool color0_transparent;
    std::uint32_t expected;  // 0: not drawn
};

TEST_F(TexturedRenderer, EachFormatReadsItsTexels) {
    // Palette: 0 black, 1 red, 2 green, 3 blue, 7 white.
    const std::initializer_list<std::uint8_t> palette = {0, 0, 0x1F, 0, 0xE0, 0x03, 0x00, 0x7C,
                                                         0, 0, 0,    0, 0,    0,    0xFF, 0x7F};
    // Traces: 4-colour 0xE4 holds two-bit indices 0, 1, 2, 3 from the low bits, so s 1 is red.
    // 16-colour 0x21 has index 2 in its high nibble at s 1, which is green. A5I3 20 << 3 | 2 is
    // green with alpha 20, seen as 41.
    const std::vector<FormatCase> cases = {
        {"A3I5", 1, {0xA3}, 0, false, kBlue | 45u << 18},
        {"4-colour", 2, {0xE4}, 1, false, opaque(kRed)},
        {"4-colour, colour 0", 2, {0xE4}, 0, false, opaque(0)},
        {"4-colour, colour 0 transparent", 2, {0xE4}, 0, true, 0},
        {"16-colour", 3, {0x21}, 1, false, opaque(kGreen)},
        {"256-colour", 4, {7}, 0, false, opaque(kWhite)},
        {"256-colour, colour 0 transparent", 4, {0}, 0, true, 0},
        {"A5I3", 6, {20 << 3 | 2}, 0, false, kGreen | 41u << 18},
        {"A5I3, alpha 0", 6, {2}, 0, false, 0},
        {"direct", 7, {0x1F, 0x80}, 0, false, opaque(kRed)},
        {"direct, bit 15 clear", 7, {0x1F, 0x00}, 0, false, 0},
    };
    reg(PolygonRenderer::disp3dcnt_address, 2, 1);
    bank_bytes(4, 0, palette, 0x83);  // bank E: texture palettes
    for (const FormatCase& c : cases) {
        // Each case rewrites the first 16 bytes of bank 0 and zeroes those past its own texels, so
        // bytes from an earlier case cannot leak in.
        vram.set_vramcnt(0, 0x80);
        for (std::uint32_t i = 0; i < 16; ++i)
            vram.write(0x06800000 + i, 1, i < c.texels.size() ? c.texels[i] : 0);
        vram.set_vramcnt(0, 0x83);
        frame = {};
        textured_rect(0, 0, 1, 1, c.format << 26 | (c.color0_transparent ? 1u << 29 : 0), 0, c.s);
        draw();
        EXPECT_EQ(at(0, 0), c.expected) << c.name;
    }

    // With no bank in the texture slots, texels are transparent.
    vram.set_vramcnt(0, 0);
    draw();
    EXPECT_EQ(at(0, 0), 0u);
    // Reads past the slots too: a 1024 x 1024 texture at the last address runs off their end.
    vram.set_vramcnt(0, 0x83);
    frame = {};
    // Format 4 with both size fields at 7 and the address field at 0xFFFF, sampled at (100, 100),
    // runs past the slots, and the pixel must stay empty.
    textured_rect(0, 0, 1, 1, 4u << 26 | 7u << 20 | 7u << 23 | 0xFFFF, 0, 100, 100);
    draw();
    EXPECT_EQ(at(0, 0), 0u);
}

// The texel bytes 0xE4 give indices 0-3 across each row of four. The palette word's top two bits
// choose the mode. Mode 1 makes index 2 half red and half green. Mode 3 mixes red and green 5 : 3,
// giving 63 × 5 / 8 = 39 and 63 × 3 / 8 = 23, and index 3 mixes them the other way.
TEST_F(TexturedRenderer, CompressedBlocksTakeTheirModeFromThePaletteWord) {
    reg(PolygonRenderer::disp3dcnt_address, 2, 1);
    // Palette: red, green, blue, white.
    bank_bytes(4, 0, {0x1F, 0, 0xE0, 0x03, 0x00, 0x7C, 0xFF, 0x7F}, 0x83);
    struct Case {
        std::uint16_t word;
        int s;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {0x0000, 2, opaque(kBlue)},        {0x0000, 3, 0},  // mode 0: index 3 transparent
        {0x4000, 2, opaque(31 | 31 << 6)}, {0x4000, 3, 0},
        {0x8000, 3, opaque(kWhite)},       {0xC000, 2, opaque(39 | 23 << 6)},
        {0xC000, 3, opaque(23 | 39 << 6)},
    };
    for (bool slot2 : {false, true}) {
        // Texel data at slot 0 or slot 2; its palette words in slot 1 (bank B), the second half
        // for slot 2.
        const unsigned data_bank = slot2 ? 2 : 0;
        for (const Case& c : cases) {
            // Both data banks are unmapped first, so each case has only its own bank in the
            // texture slots.
            vram.set_vramcnt(0, 0);
            vram.set_vramcnt(2, 0);
            bank_bytes(data_bank, 0, {0xE4, 0xE4, 0xE4, 0xE4}, slot2 ? 0x93 : 0x83);
            bank_bytes(1, slot2 ? 0x10000 : 0,
                       {static_cast<std::uint8_t>(c.word), static_cast<std::uint8_t>(c.word >> 8)},
                       0x8B);
            frame = {};
            textured_rect(0, 0, 1, 1, 5u << 26 | (slot2 ? 0x40000 / 8 : 0), 0, c.s);
            draw();
            EXPECT_EQ(at(0, 0), c.expected)
                << "word " << c.word << " s " << c.s << " slot 2 " << slot2;
        }
    }
}

TEST_F(TexturedRenderer, SmoothedTexturesWeighTheFourTexelsAround) {
    direct_texture([](int s, int) -> std::uint16_t { return s < 4 ? 0x8000 : 0x801F; });
    // A default Settings with only smoothing turned on; set_settings replaces the renderer's
    // settings whole.
    PolygonRenderer::Settings settings;
    settings.smoothed_textures = true;
    renderer.set_settings(settings);
    textured_rect(0, 0, 8, 1, direct);
    draw();
    // Pixel x samples around s = x texels: texels 3 and 4 mix half and half at pixel 4.
    EXPECT_EQ(at(3, 0), opaque(0));
    EXPECT_EQ(at(4, 0), opaque(32));  // (63 * 128 + 128) / 256
    EXPECT_EQ(at(5, 0), opaque(kRed));
    frame = {};
    // Half a texel on, every pixel lands on one texel.
    polygon({{0, 0, 0x400000, 0x1000, 8, 0},
             {0, 1, 0x400000, 0x1000, 8, 16},
             {8, 1, 0x400000, 0x1000, 136, 16},
             {8, 0, 0x400000, 0x1000, 136, 0}},
            attr(31), direct);
    draw();
    EXPECT_EQ(at(3, 0), opaque(0));
    EXPECT_EQ(at(4, 0), opaque(kRed));
}

TEST_F(Renderer, FogMixesColourAndAlphaByTheTable) {
    // Fog table entry i is 4i, and the fog colour is blue 31 with alpha 31. Only the first
    // rectangle sets attr bit 15, and it is the one that gets fog.
    for (unsigned i = 0; i < 32; ++i) reg(PolygonRenderer::fog_table_address + i, 1, 4 * i);
    reg(PolygonRenderer::fog_color_address, 4, 0x7C00 | 31u << 16);
    // m = 0x400000 / 512 - offset = 5; step 1 at shift 10: d = T[4] = 16.
    reg(PolygonRenderer::fog_offset_address, 2, 0x2000 - 5);
    rect(0, 0, 10, 10, attr(31) | 1u << 15, kRed);
    rect(20, 0, 30, 10, attr(31), kRed);
    struct Case {
        std::uint16_t disp3dcnt;
        std::uint32_t expected;
    };
    // Density 16 of 128 leaves red 63 × 112 / 128 = 55 and adds blue 63 × 16 / 128 = 7. With
    // disp3dcnt bit 6 also set, the colour stays plain red. Density 124 gives red 1 and blue 61.
    const Case cases[] = {
        {1u << 7 | 10u << 8, opaque(55 | 7 << 12)},
        {1u << 7 | 10u << 8 | 1u << 6, opaque(kRed)},
        // Shifts past 10 leave no step: the table's last entry (124) for depths past the offset.
        {1u << 7 | 11u << 8, opaque(1 | 61 << 12)},
        {1u << 7 | 15u << 8, opaque(1 | 61 << 12)},
    };
    for (const Case& c : cases) {
        reg(PolygonRenderer::disp3dcnt_address, 2, c.disp3dcnt);
        draw();
        EXPECT_EQ(at(5, 5), c.expected) << std::hex << c.disp3dcnt;
        // The rectangle without bit 15 is unchanged in every case.
        EXPECT_EQ(at(25, 5), opaque(kRed));
    }
    // Density 127 counts as 128: all fog.
    reg(PolygonRenderer::fog_table_address + 31, 1, 127);
    reg(PolygonRenderer::disp3dcnt_address, 2, 1u << 7 | 12u << 8);
    draw();
    EXPECT_EQ(at(5, 5), opaque(kBlue));
}

// disp3dcnt bit 5 turns edge marking on. Rectangle ID 8 stands against the clear plane, so its
// outline takes the green entry and its interior stays red.
TEST_F(Renderer, EdgeMarkingOutlinesPolygonsAgainstFartherOnesOfAnotherId) {
    reg(PolygonRenderer::edge_color_address + 2, 2, 0x03E0);  // IDs 8-15: green
    reg(PolygonRenderer::disp3dcnt_address, 2, 1u << 5);
    rect(10, 10, 20, 20, attr(31, 8), kRed);
    draw();
    EXPECT_EQ(at(10, 15), opaque(kGreen));
    EXPECT_EQ(at(19, 15), opaque(kGreen));
    EXPECT_EQ(at(15, 10), opaque(kGreen));
    EXPECT_EQ(at(15, 15), opaque(kRed));

    // A Settings value with edge_marking 0 turns the outline off even though the register bit
    // stays set.
    PolygonRenderer::Settings off;
    off.edge_marking = 0;
    renderer.set_settings(off);
    draw();
    EXPECT_EQ(at(10, 15), opaque(kRed));
}

// disp3dcnt bit 4 is on. More than 50 pixels with alpha between 1 and 62 must lie along the
// slanted edges, while the interior point (50, 60) stays fully white.
TEST_F(Renderer, AntiAliasingGivesSlantedEdgesPartialCoverage) {
    reg(PolygonRenderer::disp3dcnt_address, 2, 1u << 4);
    polygon({{10, 10}, {40, 100}, {100, 60}}, attr(31));
    draw();
    unsigned partial = 0;
    for (std::uint32_t p : renderer.picture()) partial += (p >> 18) > 0 && (p >> 18) < 63;
    EXPECT_GT(partial, 50u);
    EXPECT_EQ(at(50, 60), opaque(kWhite));
}

// The count under rear_plane_not_done goes up by one for each draw with bit 14 set, so two draws
// give 2.
TEST_F(Renderer, TheRearPlaneBitmapIsListedAsNotDone) {
    reg(PolygonRenderer::disp3dcnt_address, 2, 1u << 14);
    draw();
    draw();
    ASSERT_EQ(renderer.not_done().count(PolygonRenderer::rear_plane_not_done), 1u);
    EXPECT_EQ(renderer.not_done().at(PolygonRenderer::rear_plane_not_done), 2u);
}

// Shifts come in steps of four. A w below 0x1000 gets a negative shift (1 needs -12 to reach
// 0x1000), a w from 0x1000 to 0xFFFF gets none, and a larger w a positive shift that brings it
// within 16 bits. A w of 0 gets 0.
TEST(PolygonSetup, WNormalisationBringsTheLargestWToSixteenBits) {
    struct Case {
        std::uint32_t w;
        std::int32_t shift;
    };
    for (Case c : {Case{0, 0}, Case{1, -12}, Case{0xFFF, -4}, Case{0x1000, 0}, Case{0xFFFF, 0},
                   Case{0x10000, 4}, Case{0x1000000, 12}, Case{0xFFFFFFFF, 16}}) {
        EXPECT_EQ(w_normalisation_shift(c.w), c.shift) << std::hex << c.w;
    }
}

// The list holds six vertices. Only the first polygon survives: the others start at 4 with three
// vertices, have two vertices, or have eleven. The kept one keeps its index 0 in the frame.
TEST(PolygonSetup, PolygonsWithoutTheirVerticesAreSkipped) {
    GeometryEngine::Frame frame;
    frame.vertices.resize(6);
    GeometryEngine::Polygon p;
    p.vertex_count = 3;
    frame.polygons.push_back(p);  // kept
    p.first_vertex = 4;
    frame.polygons.push_back(p);  // runs past the list
    p.first_vertex = 0;
    p.vertex_count = 2;
    frame.polygons.push_back(p);
    p.vertex_count = 11;
    frame.polygons.push_back(p);
    std::vector<PreparedPolygon> prepared;
    prepare_polygons(frame, 0, false, prepared);
    ASSERT_EQ(prepared.size(), 1u);
    EXPECT_EQ(prepared[0].index, 0u);
}

// A busy scene: overlapping textured, translucent and shadowed polygons with every pass on.
void busy_scene(RendererFixture& f) {
    // A fixed seed gives the same scene on every run; r(n) returns a value from 0 to n - 1.
    std::mt19937 random(7);
    auto r = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Four direct texels (red, green, blue, white, each with bit 15 set) go at the start of bank
    // 0, mapped as slot 0.
    f.bank_bytes(0, 0, {0x1F, 0x80, 0xE0, 0x83, 0x00, 0xFC, 0xFF, 0xFF}, 0x83);
    // 0x1FF sets bits 0-8. Because bit 8 is already set, adding 4 << 8 puts 5 in the shift field
    // of bits 8-11.
    f.reg(PolygonRenderer::disp3dcnt_address, 2, 0x1FF | 4u << 8);
    for (unsigned i = 0; i < 32; ++i) f.reg(PolygonRenderer::fog_table_address + i, 1, 3 * i);
    for (int i = 0; i < 300; ++i) {
        // Corners may fall off the picture: x runs from -20 and y from -4.
        const int x = r(300) - 20, y = r(200) - 4;
        const std::int32_t z = r(0xFFFFFF), w = 0x100 + r(0x20000);
        const std::uint32_t color = static_cast<std::uint32_t>(random()) & 0x3FFFF;
        // Every third polygon gets a random alpha, which can be 0 for a wireframe; the others are
        // opaque.
        const std::uint32_t a = i % 3 == 0 ? static_cast<std::uint32_t>(r(32)) : 31;
        const std::uint32_t polygon_attr =
            RendererFixture::attr(a, static_cast<unsigned>(r(64)), static_cast<unsigned>(r(4))) |
            1u << 15 | 1u << 11;
        // The third corner flips the colour's low twelve bits, red and green. The texture format
        // is random in bits 26-28, with 0x30000 setting flags bits 16 and 17.
        f.polygon({{x, y, z, w, 0, 0, color},
                   {x + r(60) - 30, y + r(60) + 1, z / 2, w / 2, 0, 300, color},
                   {x + r(80), y + r(40), z, w * 2, 300, 300, color ^ 0xFFF}},
                  polygon_attr, (static_cast<std::uint32_t>(r(8)) << 26) | 0x30000);
    }
}

// The second renderer copies the registers and draws the same frame and video memory with seven
// workers. The first drew with none, as the fixture sets.
TEST_F(Renderer, WorkersDrawTheSamePicture) {
    busy_scene(*this);
    draw();
    const std::vector<std::uint32_t> alone(renderer.picture().begin(), renderer.picture().end());
    PolygonRenderer pooled;
    pooled.registers() = renderer.registers();
    pooled.set_workers(7);
    pooled.draw(frame, vram);
    EXPECT_TRUE(std::equal(alone.begin(), alone.end(), pooled.picture().begin()));
}

// keep_scene makes the renderer hold the scene it drew, which is then written into the dump beside
// the picture.
TEST_F(Renderer, ASceneDumpReadBackDrawsTheSamePicture) {
    busy_scene(*this);
    PolygonRenderer::Settings settings;
    settings.keep_scene = true;
    renderer.set_settings(settings);
    draw();
    const std::vector<std::uint32_t> drawn(renderer.picture().begin(), renderer.picture().end());
    ASSERT_NE(renderer.scene(), nullptr);

    SceneDump dump;
    dump.edge_marking = 2;
    dump.scene = *renderer.scene();
    dump.screens[0].pixels = drawn;
    dump.screens[1].master_bright = 0x8010;
    const std::vector<std::uint8_t> bytes = write_scene_dump(dump);
    // The expected size grows by 32 bytes for each vertex, 24 for each polygon and 4 for each
    // picture pixel, added to fixed-size sections.
    EXPECT_EQ(bytes.size(), 8 + 3 * 4 + 7 * 4 + 16 + 32 + 64 + 8 + 8 + 32 * frame.vertices.size() +
                                8 + 24 * frame.polygons.size() + 8 + 2 * 0x80000 + 8 + 2 * 0x18000 +
                                2 * (1 + 2 + 8) + 4 * drawn.size());

    auto read = read_scene_dump(bytes);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->edge_marking, 2u);
    EXPECT_EQ(read->screens[1].master_bright, 0x8010);
    EXPECT_EQ(read->screens[0].pixels, drawn);
    ASSERT_EQ(read->scene.frame.polygons.size(), frame.polygons.size());
    EXPECT_EQ(read->scene.frame.polygons[3].polygon_attr, frame.polygons[3].polygon_attr);
    EXPECT_EQ(read->scene.textures[0], 0x1F);
    EXPECT_EQ(read->scene.textures[0x20000], 0xFFFF);  // slot 1 unmapped

    // The read-back scene is drawn by a fresh renderer, with neither the fixture's registers nor
    // its video memory.
    PolygonRenderer again;
    again.set_workers(0);
    again.draw(read->scene);
    EXPECT_TRUE(std::equal(drawn.begin(), drawn.end(), again.picture().begin()));
}

// A file with three vertices and one polygon reads back. Four files are then refused: an empty
// one, one with a changed eighth byte, one cut short by a byte, and one with a byte added.
TEST(SceneDumpReader, RefusesFilesThatDoNotHoldWhatTheySay) {
    SceneDump dump;
    dump.scene.frame.vertices.resize(3);
    dump.scene.frame.polygons.resize(1);
    const std::vector<std::uint8_t> good = write_scene_dump(dump);
    ASSERT_TRUE(read_scene_dump(good));

    auto refused = [](std::vector<std::uint8_t> bytes) { return !read_scene_dump(bytes).ok(); };
    EXPECT_TRUE(refused({}));
    std::vector<std::uint8_t> bytes = good;
    bytes[7] = '2';
    EXPECT_TRUE(refused(bytes));
    EXPECT_TRUE(refused(std::vector<std::uint8_t>(good.begin(), good.end() - 1)));
    bytes = good;
    bytes.push_back(0);
    EXPECT_TRUE(refused(bytes));
    // A vertex count far past the file's size.
    bytes = good;
    // The vertex count sits after the sections summed here, the same leading terms as the size
    // check above. Setting its byte 5 to 0x40 makes the count far larger than the file.
    const std::size_t vertex_count_at = 8 + 12 + 28 + 16 + 32 + 64 + 8;
    bytes[vertex_count_at + 5] = 0x40;
    EXPECT_TRUE(refused(bytes));
    auto message = read_scene_dump(bytes);
    EXPECT_EQ(message.error(), "not a 3D scene file: its vertex count is more than the file holds");
}

}  // namespace
}  // namespace orvane::nds::testing
