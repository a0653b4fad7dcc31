#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "nds/gpu3d/geometry_engine.h"
#include "nds/video/display_engine.h"
#include "nds/video/hud_plan.h"
#include "nds/video/video_memory.h"

namespace orvane::nds {

class Arm9Io;

// One line of a screen that shows a stored capture: how the bitmap there maps onto the capture
// (24 bytes). Texel (tx, ty) of the line's bitmap, (x + PA * i) >> 8 and (y + PC * i) >> 8 for
// column i, lies at row (capture_row + ty) mod 256 and column tx of the capture's bank.
struct CaptureLine {
    std::uint8_t valid = 0;
    std::uint8_t wrap = 0;
    std::uint16_t capture_row = 0;
    std::int32_t x = 0, y = 0;
    std::int16_t pa = 0, pb = 0, pc = 0, pd = 0;
    std::uint32_t reserved = 0;
};
static_assert(sizeof(CaptureLine) == 24);

// A capture kept for recognising it when it is shown: its bank and the 65,536 pixels it wrote
// there, by halfword in the bank, as 18-bit colours (-1 where it wrote nothing).
struct CaptureSlot {
    std::uint64_t stamp = 0;  // the frame count after the capture; 0 for an empty slot
    unsigned bank = 0;
    bool intact = false;  // the bank still holds it, as sampled at the last frame's start
    std::vector<std::int32_t> picture;
};

// The capture of this frame when it is tracked for the graphics hardware: its DISPCAPCNT, the
// stamp its slot gets, and the slot whose capture is its source B (0 when the bank's content is
// not a capture kept).
struct TrackedCapture {
    bool active = false;
    std::uint32_t dispcapcnt = 0;
    std::uint64_t stamp = 0;
    std::uint64_t source_stamp = 0;
};

// What the presentation is told about one screen's picture each frame.
struct ScreenRecord {
    enum Kind : std::uint8_t {
        // The picture as drawn, after master brightness.
        kDrawn = 0,
        // Engine A's picture before master brightness, with composition flags, into which the
        // 3D scene drawn by the graphics hardware is to be composed (compose_3d_picture), then
        // master_bright applied.
        kCompose3d = 1,
        // The picture shows a stored capture that the graphics hardware can show at its own
        // resolution.
        kCapture = 2,
    };
    std::uint8_t kind = kDrawn;
    std::uint64_t capture_stamp = 0;
    std::uint16_t master_bright = 0;
    // Kind 2: the picture before master brightness, where bit 23 marks the pixels that equal
    // the capture; per line how the bitmap maps onto it, and the capture row of the bitmap's
    // first row (a display in VRAM mode: row 0, no transformation).
    std::array<CaptureLine, 192> lines{};
    std::uint16_t capture_row = 0;
};

// What the graphics hardware's 2D renderer is given for one engine and frame.
struct Graphics2dPackage {
    bool used = false;
    std::array<LineRecord, DisplayEngine::height> lines{};
    // The distinct copies of the engine's palette and OAM halves made during the frame, in the
    // order the lines took them (a line record names its entries).
    std::vector<std::array<std::uint8_t, 1024>> palettes;
    std::vector<std::array<std::uint8_t, 1024>> oams;
};

// Video memory for the graphics hardware's 2D renderer: the bank storage as the frame began,
// the 256-byte pieces that changed while its lines were drawn (each applies from its line on),
// and where each page of the engines' windows lies in the storage.
struct VramMirror {
    static constexpr std::uint32_t piece_size = 256;
    static constexpr std::size_t max_changes = 8192;
    // A page that shows no bank.
    static constexpr std::int16_t unmapped = -1;

    struct Change {
        std::uint32_t piece;  // offset in the bank storage / piece_size
        std::uint32_t line;
        std::array<std::uint8_t, piece_size> data;
    };
    // For each page, the 8 KB unit of the bank storage it starts at (offset / 0x2000).
    struct Pages {
        std::array<std::int16_t, 32> backgrounds_a{};
        std::array<std::int16_t, 8> backgrounds_b{};
        std::array<std::int16_t, 16> sprites_a{};
        std::array<std::int16_t, 8> sprites_b{};
        std::array<std::int16_t, 64> lcd{};
        // Per engine the five 8 KB extended-palette slots (four backgrounds, then sprites).
        std::array<std::array<std::int16_t, 5>, 2> extended{};
    };

    std::vector<std::uint8_t> start;  // VideoMemory::storage_size bytes
    // Sorted by piece, then line, at the frame's end.
    std::vector<Change> changes;
    Pages pages;
};

// The polygon renderer as the display drives it: how many geometry swaps happened, drawing the
// latest frame, and its picture (256 x 192, 6-bit alpha in bits 18-23).
struct Renderer3dSeam {
    std::function<std::uint64_t()> swap_count;
    std::function<void()> draw;
    std::function<std::span<const std::uint32_t>()> picture;
    // The geometry engine's last finished frame, or its widened copy.
    std::function<const GeometryEngine::Frame&(bool wide)> frame;
};

// The graphics hardware's 3D renderer as the display drives it: builds its scene from a
// geometry frame at the start of a display frame, answering whether a scene was built.
struct GraphicsHardware3dSeam {
    std::function<bool(const GeometryEngine::Frame&)> build_scene;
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
        std::uint64_t scenes_built = 0;     // for the graphics hardware
        // Frames after the first swap while the graphics hardware was asked for the 3D, as it
        // or the processor drew them.
        std::uint64_t frames_3d_graphics_hardware = 0;
        std::uint64_t frames_3d_processor_instead = 0;
    };

    static constexpr const char* cannot_draw_3d = "the graphics hardware cannot draw";
    static constexpr unsigned capture_slots = 4;  // three kept, one being written
    static constexpr unsigned recent_frames = 3;

    // The whole palette RAM and OAM; each engine uses its half.
    Display(VideoMemory& video_memory, std::span<const std::uint8_t, 2048> palette_ram,
            std::span<const std::uint8_t, 2048> oam);
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // Both engines' registers, DISPCAPCNT and POWCNT1.
    void attach(Arm9Io& io);
    void connect_3d(Renderer3dSeam renderer) { renderer_ = std::move(renderer); }
    void connect_graphics_hardware_3d(GraphicsHardware3dSeam seam) {
        hardware_3d_ = std::move(seam);
    }

    // Whether the graphics hardware is wanted for the 2D engines, and the check mode in which
    // the processor draws them as well, from the next frame on.
    void set_graphics_hardware_2d(bool wanted, bool check) {
        gpu_2d_wanted_ = wanted;
        check_2d_ = check;
    }
    // Whether engine 0 (A) or 1 (B) is drawn by the graphics hardware this frame.
    bool engine_on_graphics_hardware(unsigned engine) const { return engine_gpu_[engine & 1]; }
    // The last finished frame's packages (per engine) and the video memory they read.
    const Graphics2dPackage& package_2d(unsigned engine) const {
        return shown_packages_[engine & 1];
    }
    const VramMirror& vram_mirror() const { return mirror_; }

    // Who draws the 3D scenes from the next frame on: the graphics hardware when it is asked for
    // and `cannot_draw` is empty, else the processor; a reason is counted for every frame the
    // processor draws in its place.
    void set_graphics_hardware_3d(bool asked, std::string cannot_draw = {});
    // Whether this frame's 3D is drawn by the graphics hardware, and its scene was built.
    bool three_d_on_graphics_hardware() const { return gpu_3d_; }
    bool scene_built() const { return scene_built_; }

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
    // The engine (0 A, 1 B) shown on screen 0 (top) or 1 in the last finished frame.
    unsigned screen_engine(unsigned screen) const { return screen_engines_[screen & 1]; }

    std::uint32_t dispcapcnt() const { return dispcapcnt_; }
    std::uint16_t powcnt1() const { return powcnt1_; }
    const Counters& counters() const { return counters_; }
    // What the game asked of the display that it does not do, with how often.
    const std::map<std::string, std::uint64_t>& not_done() const { return not_done_; }
    // Why the processor drew 3D frames asked of the graphics hardware, with their frames.
    const std::map<std::string, std::uint64_t>& reasons_3d() const { return reasons_3d_; }

    // The captures kept for the graphics hardware, this frame's tracked capture, and engine A's
    // composed lines with their composition flags as the tracked capture took them.
    const CaptureSlot& capture_slot(unsigned slot) const { return slots_[slot % capture_slots]; }
    const TrackedCapture& tracked_capture() const { return tracked_; }
    std::span<const std::uint32_t> tracked_composed() const { return tracked_composed_; }

    // Widescreen: engine A draws its wide sides and the graphics hardware's scene is built from
    // the geometry engine's wide frame, from the next frame on.
    void set_widescreen(bool on) {
        widescreen_ = on;
        engine_a_.set_wide(on);
    }
    bool widescreen() const { return widescreen_; }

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
    void build_3d_scene();
    void capture_line(unsigned line);
    void check_slots();
    void prepare_tracked_capture();
    bool capture_recent() const;
    // A halfword of bank A-D as an 18-bit pixel, wherever the bank is mapped.
    std::uint32_t bank_pixel(unsigned bank, std::uint32_t halfword) const;
    // Kind 2: whether the engine's picture shows a kept capture, and the record's lines.
    void recognise_capture(const DisplayEngine& engine, ScreenRecord& record,
                           std::vector<std::uint32_t>& picture);
    // The line's capture sources as 15-bit colours.
    void source_a_row(unsigned line, unsigned width);
    void source_b_row(unsigned line, unsigned width);
    void plan_frame_hud();
    // The graphics hardware's 2D side (display_hardware.cpp).
    void choose_2d_renderers();
    void refresh_mirror();
    void record_vram_changes(unsigned line);
    void snapshot_line(unsigned engine, unsigned line);
    void finish_packages();

    VideoMemory& video_memory_;
    std::span<const std::uint8_t, 2048> palette_ram_;
    std::span<const std::uint8_t, 2048> oam_;
    DisplayEngine engine_a_;
    DisplayEngine engine_b_;
    Renderer3dSeam renderer_;
    GraphicsHardware3dSeam hardware_3d_;

    std::uint32_t dispcapcnt_ = 0;
    std::uint16_t powcnt1_ = 0;
    bool capturing_ = false;
    bool tracking_ = false;
    std::array<CaptureSlot, capture_slots> slots_;
    int capture_slot_ = -1;  // the slot this frame's tracked capture writes
    TrackedCapture tracked_;
    std::vector<std::uint32_t> tracked_composed_;
    std::array<bool, width> row_from_3d_{};
    std::uint64_t swaps_drawn_ = 0;
    std::uint64_t swaps_built_ = 0;
    bool gpu_3d_asked_ = false;
    std::string gpu_3d_cannot_;
    bool gpu_3d_ = false;
    bool scene_built_ = false;
    std::span<const std::uint32_t> picture_3d_;

    std::array<std::vector<std::uint32_t>, 2> drawn_;
    std::array<std::vector<std::uint32_t>, 2> shown_;
    std::array<ScreenRecord, 2> records_{};
    std::array<std::uint8_t, 2> screen_engines_{0, 1};
    VideoWindow lcd_;
    std::array<std::uint16_t, width> row_a_{};
    std::array<std::uint16_t, width> row_b_{};

    bool widescreen_ = false;
    bool gpu_2d_wanted_ = false;
    bool check_2d_ = false;
    std::array<bool, 2> engine_gpu_{};
    std::array<Graphics2dPackage, 2> packages_;
    std::array<Graphics2dPackage, 2> shown_packages_;
    VramMirror mirror_;
    std::vector<std::uint8_t> mirror_now_;  // the storage as the last line's changes left it
    std::array<std::uint32_t, VideoMemory::block_count> frame_counters_{};
    std::array<std::uint32_t, VideoMemory::block_count> line_counters_{};
    std::uint64_t hardware_blocks_ = 0;  // bit n: block n is read by an engine drawn there
    std::uint64_t blocks_beyond_ = 0;

    // The plan needs the wide 3D scene built for the graphics hardware (and its HUD analysis),
    // which the processor's path never builds.
    bool wide_scene_on_graphics_hardware_ = false;
    HudAnalysis analysis_;
    GeometryEngine::Frame hud_frame_;  // the wide frame with the HUD moved
    HudPlan plan_;
    std::array<std::uint32_t, HudPlan::packed_words> packed_plan_{};

    Counters counters_;
    std::map<std::string, std::uint64_t> not_done_;
    std::map<std::string, std::uint64_t> reasons_3d_;
};

}  // namespace orvane::nds
