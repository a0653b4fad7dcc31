/*
 * Turns a HUD analysis into a plan for the 2D layers and packs that plan into words. The plan
 * holds screen areas whose pixels move sideways, per-sprite horizontal offsets, and the rectangles
 * where moved content lands. plan_hud decodes sprite bounds from OAM, then has a Planner add each
 * found panel, the field bar, the bottom menu and an optional top-right text element. When no bar,
 * menu or top-right element is found, it moves sprites near the four corners instead. A sprite
 * keeps the first offset it is given, so the order of these steps decides which element owns a
 * sprite.
 */
#include "nds/video/hud_plan.h"

#include <cmath>

namespace orvane::nds {

namespace {

struct Box {
    float x0, y0, x1, y1;
};

struct SpriteBox {
    bool present = false;
    Box box{};
};

constexpr float kBottom = 192;

// Width and height in pixels by shape (square, wide, tall) and size.
constexpr unsigned kSpriteSizes[3][4][2] = {
    {{8, 8}, {16, 16}, {32, 32}, {64, 64}},
    {{16, 8}, {32, 8}, {32, 16}, {64, 32}},
    {{8, 16}, {8, 32}, {16, 32}, {32, 64}},
};

// Each OAM entry takes 8 bytes, with attr0 and attr1 stored little-endian in the first four. An
// entry that is hidden (bit 9 set without affine) or has shape 3 stays absent.
std::array<SpriteBox, HudPlan::sprites> sprite_boxes(std::span<const std::uint8_t, 1024> oam) {
    std::array<SpriteBox, HudPlan::sprites> boxes{};
    for (unsigned i = 0; i < HudPlan::sprites; ++i) {
        const unsigned attr0 = oam[i * 8] | oam[i * 8 + 1] << 8;
        const unsigned attr1 = oam[i * 8 + 2] | oam[i * 8 + 3] << 8;
        const bool affine = attr0 & 0x100;
        const unsigned shape = attr0 >> 14;
        if ((!affine && (attr0 & 0x200)) || shape == 3) continue;
        // An affine sprite with bit 9 set covers twice its size.
        const unsigned scale = affine && (attr0 & 0x200) ? 2 : 1;
        int y = static_cast<int>(attr0 & 0xFF);
        // Y is an 8-bit field, so 250 becomes −6.
        if (y >= 192) y -= 256;
        // X is a 9-bit signed value, so 0x1F0 gives 0xF0 − 0x100 = −16.
        const int x = static_cast<int>((attr1 & 0x1FF) ^ 0x100) - 0x100;
        const auto& size = kSpriteSizes[shape][attr1 >> 14];
        boxes[i] = {true,
                    {static_cast<float>(x), static_cast<float>(y),
                     static_cast<float>(x + static_cast<int>(size[0] * scale)),
                     static_cast<float>(y + static_cast<int>(size[1] * scale))}};
    }
    return boxes;
}

class Planner {
public:
    Planner(const HudAnalysis& analysis, std::span<const std::uint8_t, 1024> oam,
            std::uint16_t layers)
        : shift_(static_cast<int>(analysis.shift)), layers_(layers), boxes_(sprite_boxes(oam)) {}

    void add_area(HudRect rect, int dx) {
        // An area past the limit is dropped without notice, and every area carries the same layer
        // mask.
        if (plan.areas.size() < HudPlan::max_areas) plan.areas.push_back({rect, dx, layers_});
    }
    void add_moved(HudRect rect) {
        if (plan.moved_areas.size() < HudPlan::max_moved_areas) plan.moved_areas.push_back(rect);
    }
    // Moves the sprites whose top-left corner lies in the rectangle, or, in the whole-box mode,
    // those lying wholly inside unless another one lies there only partly.
    void move_sprites(Box area, int dx, bool whole_box) {
        std::bitset<HudPlan::sprites> chosen;
        for (unsigned i = 0; i < HudPlan::sprites; ++i) {
            if (!boxes_[i].present) continue;
            const Box& b = boxes_[i].box;
            if (!whole_box) {
                chosen[i] = b.x0 >= area.x0 && b.x0 < area.x1 && b.y0 >= area.y0 && b.y0 < area.y1;
                continue;
            }
            const bool inside =
                b.x0 >= area.x0 && b.y0 >= area.y0 && b.x1 <= area.x1 && b.y1 <= area.y1;
            const bool touches =
                b.x0 < area.x1 && b.x1 > area.x0 && b.y0 < area.y1 && b.y1 > area.y0;
            // In whole-box mode, a single sprite straddling the border cancels the whole call, so
            // nothing in the area moves.
            if (touches && !inside) return;
            chosen[i] = inside;
        }
        bool any = false;
        Box moved{};
        for (unsigned i = 0; i < HudPlan::sprites; ++i) {
            // A sprite already moved by an earlier element keeps that move.
            if (!chosen[i] || plan.moved[i]) continue;
            plan.moved[i] = true;
            plan.sprite_offsets[i] = dx;
            const Box& b = boxes_[i].box;
            moved = any ? Box{std::fmin(moved.x0, b.x0), std::fmin(moved.y0, b.y0),
                              std::fmax(moved.x1, b.x1), std::fmax(moved.y1, b.y1)}
                        : b;
            any = true;
        }
        // The recorded rectangle is the union of the newly moved sprites, widened to whole pixels
        // and shifted by dx.
        if (any) add_moved(shifted(whole_pixels(moved), dx));
    }

    static HudRect whole_pixels(Box box) {
        // x0 and y0 are truncated toward zero, while x1 and y1 are rounded up.
        return {static_cast<int>(box.x0), static_cast<int>(box.y0),
                static_cast<int>(std::ceil(box.x1)), static_cast<int>(std::ceil(box.y1))};
    }
    static HudRect shifted(HudRect rect, int dx) {
        return {rect.x0 + dx, rect.y0, rect.x1 + dx, rect.y1};
    }

    int shift() const { return shift_; }
    HudPlan plan;

private:
    int shift_;
    std::uint16_t layers_;
    std::array<SpriteBox, HudPlan::sprites> boxes_;
};

// side is −1 for a leftward move and +1 for a rightward one, scaled by the shift.
struct Panel {
    HudAnalysis::Slot slot;
    int side;
    HudRect rect;
};
// These rectangles match the region rectangles that the analysis uses for the three panels.
constexpr Panel kPanels[] = {
    {HudAnalysis::kLeftPanel, -1, {0, 99, 72, 137}},
    {HudAnalysis::kRightPanel, +1, {184, 99, 256, 137}},
    {HudAnalysis::kTopRightPanel, +1, {128, 44, 256, 106}},
};

Box as_box(HudRect rect) {
    return {static_cast<float>(rect.x0), static_cast<float>(rect.y0), static_cast<float>(rect.x1),
            static_cast<float>(rect.y1)};
}

// A HUD element drawn by the text background at the top right, away from everything else.
bool probe_top_right(const HudProbe& probe) {
    auto any = [&probe](unsigned x0, unsigned x1, unsigned y0, unsigned y1) {
        for (unsigned y = y0; y < y1; ++y)
            if (probe(x0, x1, y)) return true;
        return false;
    };
    // Requires content in rows 0–33 between x 150 and 256, with nothing in the 12 columns just
    // left of it and nothing in the 8 rows just below it.
    return any(150, 256, 0, 34) && !any(138, 150, 0, 34) && !any(150, 256, 34, 42);
}

}  // namespace

HudPlan plan_hud(const HudAnalysis& analysis, std::span<const std::uint8_t, 1024> oam,
                 std::uint32_t dispcnt, const HudProbe& probe) {
    // With no shift, nothing moves and the plan is empty.
    if (analysis.shift == 0) return {};
    // When dispcnt bits 3 and 9 are both set and the background mode in bits 0–2 is below 6, areas
    // apply to layer mask bit 1; otherwise their mask is 0.
    const bool probed = (dispcnt & 0x208) == 0x208 && (dispcnt & 7) < 6;
    Planner planner(analysis, oam, probed ? 1u << 1 : 0);
    const int n = planner.shift();
    const auto& slots = analysis.slots;

    for (const Panel& panel : kPanels) {
        const HudSlot& slot = slots[panel.slot];
        if (!slot.found) continue;
        const int dx = panel.side * n;
        planner.add_area(panel.rect, dx);
        // Sprites whose top-left corner lies in the panel rectangle move with it. The rectangle
        // recorded as moved is the panel's found box, shifted.
        planner.move_sprites(as_box(panel.rect), dx, false);
        planner.add_moved(
            Planner::shifted(Planner::whole_pixels({slot.x0, slot.y0, slot.x1, slot.y1}), dx));
    }

    const HudSlot& bar = slots[HudAnalysis::kFieldBar];
    if (bar.found) {
        const int x = static_cast<int>(bar.xr);
        const int y = static_cast<int>(bar.yt);
        // Below the key's top, the field bar splits at its right split: the left part moves by −n
        // and the right part by +n. Sprites from the bar's top to beyond the bottom are split the
        // same way.
        planner.add_area({0, y, x, 192}, -n);
        planner.add_area({x, y, 256, 192}, n);
        planner.move_sprites({-8, bar.y0, bar.xr, 200}, -n, false);
        planner.move_sprites({bar.xr, bar.y0, 264, 200}, n, false);
        planner.add_moved({x + n, static_cast<int>(bar.y0), 256 + n, 192});
    }

    const HudSlot& menu = slots[HudAnalysis::kBottomMenu];
    if (menu.found) {
        // The menu moves left across the full width, from its top down.
        planner.add_area({0, static_cast<int>(menu.y0), 256, 192}, -n);
        planner.move_sprites({-64, menu.y0, 256, kBottom}, -n, false);
    }

    bool further = false;
    // The probe is consulted only when the 3D frame showed nothing at the top right and the layer
    // conditions hold.
    if (!analysis.top_right_in_3d && probed && probe && probe_top_right(probe)) {
        further = true;
        planner.add_area({150, 0, 256, 34}, n);
    }

    if (!bar.found && !menu.found && !further) {
        // As a fallback, sprite groups lying wholly inside each corner box move outward: the two
        // left groups by −n and the two right groups by +n.
        planner.move_sprites({-32, -12, 48, 32}, -n, true);
        planner.move_sprites({-8, 152, 40, 196}, -n, true);
        planner.move_sprites({208, -12, 288, 32}, n, true);
        planner.move_sprites({216, 152, 264, 196}, n, true);
    }
    return std::move(planner.plan);
}

std::array<std::uint32_t, HudPlan::packed_words> pack_hud_plan(const HudPlan& plan) {
    std::array<std::uint32_t, HudPlan::packed_words> words{};
    if (!plan.in_force()) return words;
    // Word 0 holds the area count, with bit 31 marking the plan as in force. After it come one
    // byte per sprite offset, four to a word; one moved bit per sprite, 32 to a word; and three
    // words per area.
    words[0] = static_cast<std::uint32_t>(plan.areas.size()) | 0x80000000u;
    constexpr unsigned offsets_at = 1;
    constexpr unsigned mask_at = offsets_at + HudPlan::sprites / 4;
    constexpr unsigned areas_at = mask_at + HudPlan::sprites / 32;
    for (unsigned i = 0; i < HudPlan::sprites; ++i) {
        const auto offset = static_cast<std::uint8_t>(plan.sprite_offset(i));
        // For example, sprite 5 with offset −32 puts 0xE0 in bits 8–15 of the second offset word.
        words[offsets_at + i / 4] |= std::uint32_t{offset} << (8 * (i % 4));
        if (plan.moved[i]) words[mask_at + i / 32] |= 1u << (i % 32);
    }
    auto low = [](int value) { return static_cast<std::uint32_t>(value) & 0xFFFF; };
    for (std::size_t a = 0; a < plan.areas.size(); ++a) {
        const HudArea& area = plan.areas[a];
        std::uint32_t* out = &words[areas_at + 3 * a];
        // Coordinates and dx keep their low 16 bits, so a negative value is stored in two's
        // complement. For example, x0 = −8 becomes 0xFFF8.
        out[0] = low(area.rect.x0) | low(area.rect.x1) << 16;
        out[1] = low(area.rect.y0) | low(area.rect.y1) << 16;
        // dx is a 16-bit two's-complement field, so a negative one keeps the layer mask.
        out[2] = low(area.dx) | std::uint32_t{area.layers} << 16;
    }
    return words;
}

}  // namespace orvane::nds
