/*
 * Tests plan_hud, which turns a HUD analysis, engine A's OAM bytes, a DISPCNT value and an
 * optional probe into a HudPlan of moved areas and per-sprite offsets. It also tests
 * pack_hud_plan, which flattens such a plan into 32-bit words. Each test hides every sprite,
 * places a few squares and fills one analysis slot marked found with the shift kShift. It then
 * compares areas, sprite offsets, moved_areas or packed words. The cases cover panels, the split
 * field bar, the bottom menu, corner sprites, and a probed top-right element whose move depends on
 * DISPCNT and on 3D.
 */
#include "nds/video/hud_plan.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace orvane::nds {
namespace {

// The shift is small enough that -20 packs as the single byte 0xEC in the packed-plan test.
constexpr int kShift = 20;
// The probe test takes this value down to 0x200 to drop 3D, and ORs 6 into its low bits for mode
// 6.
constexpr std::uint32_t kBg1With3d = 0x208;

// Engine A's OAM with every sprite hidden; sprites are set as 8 x 8, 16 x 16 or 32 x 32 squares.
struct Oam {
    Oam() {
        // Attribute 0 of 0x0200 hides a sprite, so only the squares placed later are seen by the
        // plan.
        for (unsigned i = 0; i < 128; ++i) set16(i * 8, 0x0200);
    }
    void set16(unsigned offset, unsigned value) {
        bytes[offset] = static_cast<std::uint8_t>(value);
        bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    // y keeps its low 8 bits and x its low 9, so x -8 is stored as 504 and -60 as 452; the plan
    // must read these back as negative. size goes into bits 14-15 of attribute 1.
    Oam& square(unsigned index, int x, int y, unsigned size = 0, unsigned attr0_extra = 0) {
        set16(index * 8, (static_cast<unsigned>(y) & 0xFF) | attr0_extra);
        set16(index * 8 + 2, (static_cast<unsigned>(x) & 0x1FF) | size << 14);
        return *this;
    }
    std::array<std::uint8_t, 1024> bytes{};
};

// Marks the slot found and sets kShift, so a caller passes only the box and any extra values.
HudAnalysis analysis_with(HudAnalysis::Slot slot, HudSlot values) {
    HudAnalysis analysis;
    analysis.shift = kShift;
    values.found = true;
    analysis.slots[slot] = values;
    return analysis;
}

std::vector<int> offsets(const HudPlan& plan, std::initializer_list<unsigned> sprites) {
    std::vector<int> out;
    for (unsigned sprite : sprites) out.push_back(plan.sprite_offset(sprite));
    return out;
}

// A shift of 0 leaves the plan out of force even with a found panel and a visible sprite, and
// every packed word is zero.
TEST(PlanHud, WithoutAShiftThereIsNoPlan) {
    Oam oam;
    oam.square(0, 0, 0);
    HudAnalysis analysis = analysis_with(HudAnalysis::kLeftPanel, {});
    analysis.shift = 0;
    const HudPlan plan = plan_hud(analysis, oam.bytes, kBg1With3d, nullptr);
    EXPECT_FALSE(plan.in_force());
    for (std::uint32_t word : pack_hud_plan(plan)) EXPECT_EQ(word, 0u);
}

TEST(PlanHud, PanelsMoveTheirAreaAndTheSpritesWhoseCornerLiesInside) {
    struct Case {
        HudAnalysis::Slot slot;
        HudRect area;
        int dx;
        int inside_x, inside_y;  // a sprite's corner inside the panel; one 8 below it is not
    } cases[] = {
        {HudAnalysis::kLeftPanel, {0, 99, 72, 137}, -kShift, 71, 130},
        {HudAnalysis::kRightPanel, {184, 99, 256, 137}, kShift, 184, 99},
        {HudAnalysis::kTopRightPanel, {128, 44, 256, 106}, kShift, 200, 98},
    };
    // Sprite 0 has its corner inside. Sprite 1 sits at y = area.y1, which the area excludes.
    // Sprite 2 is inside but hidden. Only sprite 0 therefore gets dx.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        Oam oam;
        oam.square(0, c.inside_x, c.inside_y).square(1, c.inside_x, c.area.y1);
        oam.square(2, c.inside_x, c.inside_y, 0, 0x0200);  // hidden
        // For the left panel the box is (0.5, 101.25)-(63.5, 135.5), which becomes (0, 101)-(64,
        // 136) before it is shifted.
        const HudSlot box{true, c.area.x0 + 0.5f, c.area.y0 + 2.25f, c.area.x1 - 8.5f,
                          c.area.y1 - 1.5f};
        const HudPlan plan = plan_hud(analysis_with(c.slot, box), oam.bytes, kBg1With3d, nullptr);
        ASSERT_EQ(plan.areas.size(), 1u);
        // The area is the slot's fixed outer rectangle, not the analysed box. Its layer mask 1 <<
        // 1 is the bit that moves BG1 in the layers test.
        EXPECT_EQ(plan.areas[0], (HudArea{c.area, c.dx, 1u << 1}));
        EXPECT_EQ(offsets(plan, {0, 1, 2}), (std::vector<int>{c.dx, 0, 0}));
        const HudRect sprite{c.inside_x + c.dx, c.inside_y, c.inside_x + 8 + c.dx, c.inside_y + 8};
        // The panel's box: left and top truncated, right and bottom rounded up.
        const HudRect panel{c.area.x0 + c.dx, c.area.y0 + 2, c.area.x1 - 8 + c.dx, c.area.y1 - 1};
        // moved_areas lists the moved sprite's 8 x 8 rectangle first and the panel's box second,
        // both shifted by dx.
        EXPECT_EQ(plan.moved_areas, (std::vector<HudRect>{sprite, panel}));
    }
}

TEST(PlanHud, TheFieldBarSplitsAtItsRightPart) {
    Oam oam;
    // Sprite 0 at x -8 and sprite 1 at x 99 lie left of the split and move left. Sprite 2 at x 100
    // moves right. Sprite 3 at y 150 lies above the top of 160 and stays.
    oam.square(0, -8, 165).square(1, 99, 165).square(2, 100, 190).square(3, 20, 150);
    const HudPlan plan =
        plan_hud(analysis_with(HudAnalysis::kFieldBar, {true, -2, 158, 256, 192, 30, 100, 160}),
                 oam.bytes, 0, nullptr);
    // The split at x 100 and the top at 160 come from the slot's trailing values. The box's own
    // top of 158 shows only in moved_areas.
    EXPECT_EQ(plan.areas, (std::vector<HudArea>{{{0, 160, 100, 192}, -kShift, 0},
                                                {{100, 160, 256, 192}, kShift, 0}}));
    EXPECT_EQ(offsets(plan, {0, 1, 2, 3}), (std::vector<int>{-kShift, -kShift, kShift, 0}));
    ASSERT_EQ(plan.moved_areas.size(), 3u);
    // The third moved area is the box's part right of the split, moved right by the shift, with
    // its top still at 158.
    EXPECT_EQ(plan.moved_areas[2], (HudRect{100 + kShift, 158, 256 + kShift, 192}));
}

TEST(PlanHud, TheBottomMenuMovesLeftAndStopsTheCorners) {
    Oam oam;
    // Sprite 0 at x -60 moves with the menu. Sprite 1 at y 149 lies above the area's top of 150,
    // which is 150.5 truncated, and stays.
    oam.square(0, -60, 160).square(1, 10, 149).square(2, 230, 170);
    const HudPlan plan =
        plan_hud(analysis_with(HudAnalysis::kBottomMenu, {true, 0, 150.5f, 256, 192}), oam.bytes, 0,
                 nullptr);
    EXPECT_EQ(plan.areas, (std::vector<HudArea>{{{0, 150, 256, 192}, -kShift, 0}}));
    // Sprite 2 lies in the bottom-right corner but moves with the menu.
    EXPECT_EQ(offsets(plan, {0, 1, 2}), (std::vector<int>{-kShift, 0, -kShift}));
}

TEST(PlanHud, CornerSpritesMoveOutwardUnlessOneOverlapsTheCornerPartly) {
    HudAnalysis analysis;
    analysis.shift = kShift;
    Oam oam;
    // Two 16 x 16 squares, one in the top-left corner and one in the bottom-right.
    oam.square(0, 0, 0, 1).square(1, 220, 160, 1);
    HudPlan plan = plan_hud(analysis, oam.bytes, 0, nullptr);
    EXPECT_EQ(offsets(plan, {0, 1}), (std::vector<int>{-kShift, kShift}));
    EXPECT_TRUE(plan.in_force()) << "moved sprites alone make a plan";
    EXPECT_TRUE(plan.areas.empty());

    // Once this sprite overlaps the top-left corner only partly, that corner's sprites stop
    // moving. The bottom-right sprite still moves right.
    oam.square(2, 30, 20, 2);  // 32 x 32 from (30, 20): partly in the top-left corner
    plan = plan_hud(analysis, oam.bytes, 0, nullptr);
    EXPECT_EQ(offsets(plan, {0, 1, 2}), (std::vector<int>{0, kShift, 0}));
}

TEST(PlanHud, TheProbedTopRightElementMovesRightUnlessItIsDrawnIn3d) {
    // BG1 has pixels only in columns 150-255 of rows 0-33.
    const HudProbe probe = [](unsigned, unsigned x1, unsigned y) { return x1 > 150 && y < 34; };
    const HudProbe spread = [](unsigned, unsigned x1, unsigned y) { return x1 > 140 && y < 34; };
    struct Case {
        const char* what;
        std::uint32_t dispcnt;
        bool in_3d;
        const HudProbe* probe;
        bool moved;
    } cases[] = {
        {"BG1 and 3D in mode 0", kBg1With3d, false, &probe, true},
        {"drawn in 3D", kBg1With3d, true, &probe, false},
        {"BG1 without 3D", 0x200, false, &probe, false},
        {"mode 6", kBg1With3d | 6, false, &probe, false},
        {"pixels left of column 150", kBg1With3d, false, &spread, false},
    };
    for (const Case& c : cases) {
        HudAnalysis analysis;
        analysis.shift = kShift;
        analysis.top_right_in_3d = c.in_3d;
        Oam oam;
        oam.square(0, 0, 0);
        // Earlier tests pass nullptr, and then no top-right element is found at all.
        const HudPlan plan = plan_hud(analysis, oam.bytes, c.dispcnt, *c.probe);
        if (c.moved) {
            EXPECT_EQ(plan.areas, (std::vector<HudArea>{{{150, 0, 256, 34}, kShift, 1u << 1}}))
                << c.what;
            // Sprite 0 sits in the top-left corner. It stays only when the top-right element
            // moves, and otherwise moves left with the corner.
            EXPECT_EQ(plan.sprite_offset(0), 0) << c.what << ": the corners stay";
        } else {
            EXPECT_TRUE(plan.areas.empty()) << c.what;
            EXPECT_EQ(plan.sprite_offset(0), -kShift) << c.what << ": the corners move";
        }
    }
}

// The expected words trace the layout: words 1-32 hold one signed byte per sprite, four to a word.
// Word 33 starts the moved-sprite mask. The one area sits in words 37-39: x0 | x1 << 16, y0 | y1
// << 16, and dx as 16 bits below the layer mask.
TEST(PlanHud, PackedPlanKeepsTheLayerMaskOfANegativeShift) {
    Oam oam;
    oam.square(5, 10, 110);
    const HudPlan plan = plan_hud(analysis_with(HudAnalysis::kLeftPanel, {true, 0, 101, 64, 135}),
                                  oam.bytes, kBg1With3d, nullptr);
    const auto words = pack_hud_plan(plan);
    // The top bit is the one the display test checks to see that a plan is in force.
    EXPECT_EQ(words[0], 0x80000001u);
    EXPECT_EQ(words[1 + 5 / 4], std::uint32_t{0xEC} << 8) << "sprite 5's offset, -20 as a byte";
    EXPECT_EQ(words[33], 1u << 5) << "the moved-sprite mask";
    EXPECT_EQ(words[37], 0u | 72u << 16);
    EXPECT_EQ(words[38], 99u | 137u << 16);
    EXPECT_EQ(words[39], 0x0002FFECu);
}

}  // namespace
}  // namespace orvane::nds
