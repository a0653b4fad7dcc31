#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace orvane::nds {

// One HUD element found among the 3D overlay polygons: its box and, for bars, where the bar
// splits into a left and a right part and its top.
struct HudSlot {
    bool found = false;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float xl = 0, xr = 0, yt = 0;
};

// What the 3D HUD analysis of the wide frame found, and the shift N in DS pixels.
struct HudAnalysis {
    enum Slot : unsigned {
        kLeftPanel,
        kRightPanel,
        kTopRightPanel,
        kMiddleBar,
        kFieldBar,
        kBottomMenu,
    };
    std::array<HudSlot, 6> slots{};
    bool top_right_in_3d = false;
    unsigned shift = 0;
};

struct HudRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const HudRect&) const = default;
};

// A part of the backgrounds in `layers` (bit n: BG n) that is drawn `dx` pixels further.
struct HudArea {
    HudRect rect;
    int dx = 0;
    std::uint16_t layers = 0;
    bool operator==(const HudArea&) const = default;
};

// How engine A moves its HUD sideways for a wide main screen.
struct HudPlan {
    static constexpr unsigned max_areas = 8;
    static constexpr unsigned max_moved_areas = 16;
    static constexpr unsigned sprites = 128;
    // Word 0, the sprite offsets, the moved-sprite mask, then three words for each area.
    static constexpr unsigned packed_words = 1 + sprites / 4 + sprites / 32 + 3 * max_areas;

    std::vector<HudArea> areas;
    // Where something moved to, for the input's stylus mapping.
    std::vector<HudRect> moved_areas;
    std::array<int, sprites> sprite_offsets{};
    std::bitset<sprites> moved;

    bool in_force() const { return !areas.empty() || moved.any(); }
    int sprite_offset(unsigned sprite) const { return moved[sprite] ? sprite_offsets[sprite] : 0; }
};

// Whether the probed text background has a pixel that is not transparent in columns x0 to x1 - 1
// of line y.
using HudProbe = std::function<bool(unsigned x0, unsigned x1, unsigned y)>;

// Plans the 2D HUD's move from engine A's OAM (its 1 KB) and DISPCNT and the 3D analysis. The
// probed background is BG1 when DISPCNT enables BG1 and 3D in a mode below 6; the probe may be
// empty.
HudPlan plan_hud(const HudAnalysis& analysis, std::span<const std::uint8_t, 1024> oam,
                 std::uint32_t dispcnt, const HudProbe& probe);

// The plan as the graphics hardware takes it; all zero when no plan is in force.
std::array<std::uint32_t, HudPlan::packed_words> pack_hud_plan(const HudPlan& plan);

}  // namespace orvane::nds
