#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "nds/video/hud_plan.h"
#include "nds/video/video_memory.h"

namespace orvane::nds {

class Arm9Io;

// The 18-bit pixel word: bits 0-5 red, 6-11 green, 12-17 blue.
inline constexpr std::uint32_t white_pixel = 0x3FFFF;

// A 15-bit DS colour as an 18-bit pixel: each 5-bit channel shifted left by one.
constexpr std::uint32_t pixel_from_colour(std::uint32_t colour) {
    return ((colour & 0x001F) << 1) | ((colour & 0x03E0) << 2) | ((colour & 0x7C00) << 3);
}

// One line of an engine's registers for the graphics hardware's 2D renderer, 24 little-endian
// words: 0 the consumer's; 1 DISPCNT; 2 BG0CNT | BG1CNT << 16; 3 BG2CNT | BG3CNT << 16; 4-7
// HOFS | VOFS << 16 of BG0-BG3; 8, 9 PA | PB << 16 and PC | PD << 16 of BG2; 10, 11 those of
// BG3; 12, 13 the internal X and Y of BG2; 14, 15 those of BG3; 16 the window edges (left 0,
// right 0, left 1, right 1 as bytes); 17 the window flags (see below); 18 WININ | WINOUT << 16;
// 19 MOSAIC; 20 BLDCNT | BLDALPHA << 16; 21 BLDY | MASTER_BRIGHT << 16; 22 and 23 the line's
// entries in the palette and OAM copies.
using LineRecord = std::array<std::uint32_t, 24>;
namespace line_record {
inline constexpr unsigned consumer = 0, dispcnt = 1, bgcnt = 2, scroll = 4, matrix = 8,
                          reference = 12, window_edges = 16, window_flags = 17, window_inside = 18,
                          mosaic = 19, blend = 20, brightness = 21, palette_copy = 22,
                          oam_copy = 23;
// Window flags: window 0 and 1 vertically active, window 0 and 1 wrapping, 3D left to the
// graphics hardware.
inline constexpr std::uint32_t window0_active = 1, window1_active = 2, window0_wraps = 4,
                               window1_wraps = 8, three_d_elsewhere = 1u << 16;
}  // namespace line_record

// A line of a direct-colour bitmap background as the engine drew it (28 bytes), from which the
// display recognises a capture being shown.
struct BitmapRecord {
    std::uint8_t valid = 0;
    std::uint8_t wrap = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t reserved = 0;
    std::uint32_t address = 0;  // the bitmap's first byte in the ARM9's view of VRAM
    std::int32_t x = 0, y = 0;  // the internal reference point of the line
    std::int16_t pa = 0, pb = 0, pc = 0, pd = 0;
};
static_assert(sizeof(BitmapRecord) == 28);

// One of the two 2D engines (index 0 = A, 1 = B): its registers and a renderer that draws one
// line at a time into a 256 x 192 picture of 18-bit pixels.
class DisplayEngine {
public:
    static constexpr unsigned width = 256;
    static constexpr unsigned height = 192;
    static constexpr std::uint32_t dispcnt_mask_b = 0xC0B1FFF7;
    // Each wide side of a line: columns -44 to -1 on the left, 256 to 299 on the right.
    static constexpr unsigned side_width = 44;

    struct Registers {
        std::uint32_t dispcnt = 0;
        std::array<std::uint16_t, 4> bgcnt{};
        std::array<std::uint16_t, 4> hofs{};
        std::array<std::uint16_t, 4> vofs{};
        // BG2 and BG3: the affine matrix and reference point as written.
        std::array<std::int16_t, 2> pa{}, pb{}, pc{}, pd{};
        std::array<std::int32_t, 2> x{}, y{};
        // The reference point of the line being drawn.
        std::array<std::int32_t, 2> internal_x{}, internal_y{};
        std::array<std::uint16_t, 2> winh{}, winv{};
        std::array<bool, 2> window_active{};
        std::uint16_t winin = 0;
        std::uint16_t winout = 0;
        std::uint16_t mosaic = 0;
        std::uint16_t bldcnt = 0;
        std::uint16_t bldalpha = 0;
        std::uint8_t bldy = 0;
        std::uint16_t master_bright = 0;
    };

    // The whole palette RAM and OAM; the engine uses its 1 KB half of each.
    DisplayEngine(unsigned index, const VideoMemory& video_memory,
                  std::span<const std::uint8_t, 2048> palette_ram,
                  std::span<const std::uint8_t, 2048> oam);
    DisplayEngine(const DisplayEngine&) = delete;
    DisplayEngine& operator=(const DisplayEngine&) = delete;

    // The registers at 0x04000000 (A) or 0x04001000 (B).
    void attach(Arm9Io& io);

    // At line 0: counts the frame and reloads the internal reference points.
    void begin_frame();
    // At every line start: windows become active at their top line and inactive at their bottom.
    void update_windows(unsigned line);
    // Draws a visible line into the picture and advances the reference points.
    void draw_line(unsigned line);

    // The 3D scene for BG0 when DISPCNT bit 3 is set (engine A): 256 x 192 pixels with a 6-bit
    // alpha in bits 18-23. An empty span means none; the pixels must outlive their use.
    void set_3d_picture(std::span<const std::uint32_t> picture) { picture_3d_ = picture; }
    // In place of drawing a visible line when the graphics hardware draws it: the line's register
    // record, with the indexes of its palette and OAM copies; word 0 of the following line's
    // record (null after the last line) is cleared. With `advance` (the processor does not draw
    // the line too) the reference points advance and the cases not drawn are counted as
    // drawing would.
    void snapshot_line(LineRecord& record, LineRecord* next, std::uint32_t palette_copy,
                       std::uint32_t oam_copy, bool advance);

    // Whether the wide sides are drawn with every visible line (engine A, widescreen).
    void set_wide(bool on) { wide_ = on; }
    bool wide() const { return wide_; }
    // A line's 88 side pixels (44 left, then 44 right), before master brightness (with the
    // composition flags when the 3D is left to the graphics hardware) or after it.
    std::span<const std::uint32_t, 2 * side_width> side_line(unsigned line, bool after) const {
        return std::span<const std::uint32_t, 2 * side_width>(
            (after ? sides_after_ : sides_before_).data() + (line % height) * 2 * side_width,
            2 * side_width);
    }

    // Whether the graphics hardware draws the 3D layer (engine A): then no 3D pixel is put and
    // the engine leaves composition flags for it in bits 18-31 of its pictures (see
    // composition.h).
    void set_3d_left_to_graphics_hardware(bool on) { three_d_elsewhere_ = on; }
    bool three_d_left_to_graphics_hardware() const { return three_d_elsewhere_; }
    // Composes the layers of every line, whatever the display mode shows (for display capture).
    void set_layers_always(bool on) { layers_always_ = on; }
    // Whether text background `bg` has a pixel that is not transparent in columns x0 to x1 - 1
    // of the line (the widescreen HUD's probe); draws nothing.
    bool text_pixels_in(unsigned bg, unsigned line, unsigned x0, unsigned x1);
    // The widescreen HUD plan to draw with (engine A), or null; it must outlive its use.
    void set_hud_plan(const HudPlan* plan) {
        hud_plan_ = plan && plan->in_force() ? plan : nullptr;
    }

    unsigned index() const { return index_; }
    const Registers& registers() const { return regs_; }
    // The output after master brightness, and before it.
    std::span<const std::uint32_t> picture() const { return picture_; }
    std::span<const std::uint32_t> pre_brightness_picture() const { return pre_brightness_; }
    // The last drawn line's composed colours, before display mode and master brightness.
    std::span<const std::uint32_t, width> composed_line() const { return composed_; }
    // The direct-colour bitmap of BG2 (0) or BG3 (1) on a line, as last drawn.
    const BitmapRecord& bitmap_record(unsigned bg, unsigned line) const {
        return bitmaps_[bg & 1][line % height];
    }
    // The last drawn line's composition flags, and whether any is set.
    std::span<const std::uint32_t, width> composition_flags() const { return flags_; }
    bool composition_flags_present() const { return flags_present_; }
    // What the game used that is not drawn, with how often it was met.
    const std::map<std::string, std::uint64_t>& not_done() const { return not_done_; }
    std::uint64_t frames() const { return frames_; }

private:
    // One layer entry of a column.
    struct Entry {
        std::uint32_t colour;
        std::int8_t priority;
        std::uint8_t layer;  // 0-3 backgrounds, 4 sprites, 5 backdrop
        std::uint8_t alpha;  // of a 3D pixel
        std::uint8_t flags;
    };
    static constexpr std::uint8_t flag_3d = 1;
    static constexpr std::uint8_t flag_semi_transparent = 2;
    static constexpr std::uint8_t layer_sprites = 4;
    static constexpr std::uint8_t layer_backdrop = 5;
    // A column of a background line where the layer has no pixel.
    static constexpr std::uint32_t transparent = 0xFFFFFFFF;

    // The reference points are 28-bit signed numbers.
    static constexpr std::int32_t sign_extend28(std::uint32_t value) {
        return static_cast<std::int32_t>(value << 4) >> 4;
    }

    // Register writes.
    void write_reference(unsigned bg, bool y, std::uint32_t value, std::uint32_t mask);
    void add_not_done(const char* what) { ++not_done_[what]; }

    // Palette RAM of this engine as pixels: background colours from 0, sprite colours from 256.
    std::uint32_t palette_pixel(unsigned entry) const { return colours_[entry & 0x1FF]; }
    // Converts the palette again when its bytes changed since the last line.
    void refresh_colours();
    // A colour of an extended palette slot (0-3 backgrounds, 4 sprites).
    std::uint32_t extended_pixel(unsigned slot, unsigned entry) const {
        return pixel_from_colour(
            extended_.read16(slot * VideoMemory::extended_palette_size + (entry & 0xFFF) * 2));
    }
    std::uint32_t map_base(std::uint16_t cnt) const;
    std::uint32_t char_base(std::uint16_t cnt) const;

    // Draws the layers of columns part_x0_ to part_x0_ + part_width_ - 1 into entries 0 on.
    void draw_part(unsigned line, int x0, unsigned count);
    bool side_part() const { return part_x0_ != 0; }
    // The layer column a wide side's screen column takes: mirrored (x < 0 as -1 - x, x >= 256 as
    // 511 - x), or the edge column (0 or 255), or the column itself.
    enum class SideRule { kContinue, kMirror, kEdge };
    static int side_column(int x, SideRule rule);
    // A column's window enable bits, at x clamped to 0-255 (the sprite window is the part's).
    std::uint8_t window_at(int x, unsigned i) const;
    void output_side(unsigned line, unsigned side);
    // The affine reference point of BG2 (n = 0) or BG3 at side entry i.
    void side_reference(unsigned n, unsigned i, SideRule rule, std::int32_t& x,
                        std::int32_t& y) const;

    // Layers (backgrounds.cpp): each fills line_ and puts it.
    void draw_backgrounds(unsigned line);
    void draw_text(unsigned bg, unsigned line);
    // The text background's line into line_.
    void fetch_text(unsigned bg, unsigned line);
    void draw_affine(unsigned bg);
    void draw_extended(unsigned bg, unsigned line);
    void draw_large_bitmap();
    void draw_3d(unsigned line);
    // BG0's place among the line's layers for a 3D scene drawn elsewhere (effects.cpp).
    void write_composition_flags();
    // Moves the HUD's parts of a text background line as the plan says.
    void apply_hud_plan(unsigned bg, unsigned line);
    void put_background(unsigned bg, std::uint8_t flags = 0, const std::uint8_t* alphas = nullptr);
    void advance_reference_points();

    // Sprites (sprites.cpp): the window sprites only set the sprite-window mask.
    void draw_sprites(unsigned line, bool window_sprites);

    // Windows (layer_windows.cpp; a name apart from the Windows platform files): the enable bits of
    // every column for this line.
    void compute_windows();

    // Effects (effects.cpp): colour effects into the composed line, then display mode and
    // master brightness into the pictures.
    void compose();
    void output(unsigned line);

    unsigned index_;
    const VideoMemory& video_memory_;
    std::span<const std::uint8_t, 1024> palette_;
    std::span<const std::uint8_t, 1024> oam_;
    VideoWindow backgrounds_;
    VideoWindow sprites_;
    VideoWindow extended_;
    VideoWindow lcd_;
    std::span<const std::uint32_t> picture_3d_;
    bool layers_always_ = false;
    bool three_d_elsewhere_ = false;
    bool wide_ = false;
    int part_x0_ = 0;
    unsigned part_width_ = width;
    const HudPlan* hud_plan_ = nullptr;

    Registers regs_;

    std::array<Entry, width> front_{};
    std::array<Entry, width> behind_{};
    std::array<std::uint8_t, width> sprite_window_{};
    std::array<std::uint8_t, width> windows_{};
    std::array<std::uint32_t, width> line_{};
    std::array<std::uint8_t, width> line_alpha_{};
    std::array<std::uint32_t, width> composed_{};
    std::array<std::uint32_t, width> flags_{};
    bool flags_present_ = false;
    std::array<std::uint32_t, 512> colours_{};
    std::array<std::uint8_t, 1024> colours_made_from_{};

    std::vector<std::uint32_t> picture_;
    std::vector<std::uint32_t> pre_brightness_;
    std::array<std::array<BitmapRecord, height>, 2> bitmaps_{};
    std::vector<std::uint32_t> sides_before_;
    std::vector<std::uint32_t> sides_after_;
    std::map<std::string, std::uint64_t> not_done_;
    std::uint64_t frames_ = 0;
};

}  // namespace orvane::nds
