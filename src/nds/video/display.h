#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "nds/video/display_engine.h"
#include "nds/video/hud_plan.h"
#include "nds/video/video_memory.h"

namespace orvane::nds {

class Arm9Io;

// What the presentation is told about one screen's picture each frame.
struct ScreenRecord {
    // 0: the picture as drawn. The other kinds belong to the graphics hardware's renderer.
    std::uint8_t kind = 0;
    std::uint64_t capture_stamp = 0;
    std::uint16_t master_bright = 0;
};

// The polygon renderer as the display drives it: how many geometry swaps happened, drawing the
// latest frame, and its picture (256 x 192, 6-bit alpha in bits 18-23).
struct Renderer3dSeam {
    std::function<std::uint64_t()> swap_count;
    std::function<void()> draw;
    std::function<std::span<const std::uint32_t>()> picture;
};

// Turns the video state into the two screens' pictures each frame: drives both 2D engines from
// the line timing, captures engine A's output into VRAM, places the engines on the screens and
// plans the widescreen HUD.
class Display {
public:
    static constexpr unsigned width = DisplayEngine::width;
    static constexpr unsigned height = DisplayEngine::height;
    static constexpr std::uint32_t dispcapcnt_address = 0x04000064;
    static constexpr std::uint32_t dispcapcnt_mask = 0xEF3F1F1F;
    static constexpr std::uint32_t powcnt1_address = 0x04000304;
    static constexpr std::uint32_t powcnt1_mask = 0x820F;
    static constexpr std::uint32_t capture_enable = 1u << 31;
    static constexpr std::uint16_t engine_a_on_top = 1u << 15;

    struct Counters {
        std::uint64_t frames = 0;
        std::uint64_t captures = 0;
        std::uint64_t frames_3d_drawn = 0;  // by the processor's polygon renderer
    };

    // The whole palette RAM and OAM; each engine uses its half.
    Display(VideoMemory& video_memory, std::span<const std::uint8_t, 2048> palette_ram,
            std::span<const std::uint8_t, 2048> oam);
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // Both engines' registers, DISPCAPCNT and POWCNT1.
    void attach(Arm9Io& io);
    void connect_3d(Renderer3dSeam renderer) { renderer_ = std::move(renderer); }

    // The line timing's hooks: every line start (0-262), the horizontal blank of lines 0-191,
    // and the start of vertical blank.
    void line_start(unsigned line);
    void line_hblank(unsigned line);
    void frame_end();

    DisplayEngine& engine(unsigned index) { return index == 0 ? engine_a_ : engine_b_; }
    const DisplayEngine& engine(unsigned index) const { return index == 0 ? engine_a_ : engine_b_; }
    // The last finished frame, 0 the top screen and 1 the bottom one.
    std::span<const std::uint32_t> picture(unsigned screen) const { return shown_[screen & 1]; }
    const ScreenRecord& screen_record(unsigned screen) const { return records_[screen & 1]; }

    std::uint32_t dispcapcnt() const { return dispcapcnt_; }
    std::uint16_t powcnt1() const { return powcnt1_; }
    const Counters& counters() const { return counters_; }
    // What the game asked of the display that it does not do, with how often.
    const std::map<std::string, std::uint64_t>& not_done() const { return not_done_; }

    // The widescreen HUD shift in DS pixels; 0 turns the HUD planning off.
    void set_hud_shift(unsigned shift) { analysis_.shift = shift; }
    // Set by the 3D HUD analysis of the wide frame, which the graphics hardware's path runs.
    HudAnalysis& hud_analysis() { return analysis_; }
    const HudPlan& hud_plan() const { return plan_; }
    const std::array<std::uint32_t, HudPlan::packed_words>& packed_hud_plan() const {
        return packed_plan_;
    }

private:
    void begin_frame();
    void draw_3d();
    void capture_line(unsigned line);
    // The line's capture sources as 15-bit colours.
    void source_a_row(unsigned line, unsigned width);
    void source_b_row(unsigned line, unsigned width);
    void plan_frame_hud();

    VideoMemory& video_memory_;
    std::span<const std::uint8_t, 2048> oam_;
    DisplayEngine engine_a_;
    DisplayEngine engine_b_;
    Renderer3dSeam renderer_;

    std::uint32_t dispcapcnt_ = 0;
    std::uint16_t powcnt1_ = 0;
    bool capturing_ = false;
    std::uint64_t swaps_drawn_ = 0;
    std::span<const std::uint32_t> picture_3d_;

    std::array<std::vector<std::uint32_t>, 2> drawn_;
    std::array<std::vector<std::uint32_t>, 2> shown_;
    std::array<ScreenRecord, 2> records_{};
    VideoWindow lcd_;
    std::array<std::uint16_t, width> row_a_{};
    std::array<std::uint16_t, width> row_b_{};

    // The plan needs the wide 3D scene built for the graphics hardware, which the processor's
    // path never builds.
    bool wide_scene_on_graphics_hardware_ = false;
    HudAnalysis analysis_;
    HudPlan plan_;
    std::array<std::uint32_t, HudPlan::packed_words> packed_plan_{};

    Counters counters_;
    std::map<std::string, std::uint64_t> not_done_;
};

}  // namespace orvane::nds
