/*
 * Turns the video state into the two screens' pictures. line_start(0) opens a frame through
 * begin_frame, which picks who draws the 3D and whether this frame's capture is tracked.
 * line_hblank draws each visible line on both engines and feeds the DISPCAPCNT capture into a VRAM
 * bank. frame_end places the engines on the screens and swaps the drawn and shown buffers. The
 * capture slots carry state across frames: a tracked capture is stored there, each slot is checked
 * against its bank at every frame's start, and it is recognised when a screen shows it again.
 */
#include "nds/video/display.h"

#include <algorithm>
#include <cstring>

#include "base/profile.h"
#include "nds/arm9_io.h"
#include "nds/video/composition.h"
#include "nds/video/hud_analysis.h"

namespace orvane::nds {

namespace {

// Bank b of the capture starts at kLcdWindow + b * kBankSize; captured rows are written through
// this address.
constexpr std::uint32_t kLcdWindow = 0x06800000;
constexpr std::uint32_t kBankSize = 0x20000;
// 65,536 halfwords, one per pixel of a 256 x 256 bank; every offset into a bank wraps modulo this.
constexpr std::uint32_t kBankHalfwords = kBankSize / 2;
// A DISPCAPCNT offset field times this step: for example field value 2 gives 0x8000 halfwords, the
// bank's second half.
constexpr std::uint32_t kCaptureOffsetStep = 0x4000;  // halfwords
constexpr std::uint32_t kSourceA3dOnly = 1u << 24;
constexpr std::uint32_t kSourceBFromMemory = 1u << 25;
constexpr std::uint16_t kOpaque = 0x8000;
constexpr std::uint32_t kSampleStep = 61;  // capture checks look at every 61st pixel

struct CaptureSize {
    unsigned width, height;
};
// Indexed by DISPCAPCNT bits 20-21.
constexpr CaptureSize kCaptureSizes[4] = {{128, 128}, {256, 64}, {256, 128}, {256, 192}};

// An 18-bit pixel as the 15-bit colour that capture stores.
constexpr std::uint16_t colour_from_pixel(std::uint32_t pixel) {
    // Keeps the top five bits of each 6-bit channel (bits 1-5, 7-11 and 13-17), dropping each
    // channel's lowest bit.
    return static_cast<std::uint16_t>(((pixel >> 1) & 0x1F) | ((pixel >> 2) & 0x3E0) |
                                      ((pixel >> 3) & 0x7C00));
}

// Whether the polygon renderer drew a pixel (its alpha, bits 18-23, is above 0).
constexpr bool drawn_by_3d(std::uint32_t pixel_3d) {
    return ((pixel_3d >> 18) & 0x3F) != 0;
}

// The three 5-bit channels 10 bits apart, so that one multiplication weighs them all.
constexpr std::uint32_t spread(std::uint16_t colour) {
    // Each 10-bit field holds up to 31 * 16 + 31 * 16 = 992, so the weighted sums in blend never
    // carry into the next channel.
    return (colour & 0x1Fu) | (colour & 0x3E0u) << 5 | (colour & 0x7C00u) << 10;
}

// Per channel min(31, (a * eva + b * evb) >> 4), opaque; eva and evb are at most 16.
constexpr std::uint16_t blend(std::uint16_t a, std::uint16_t b, unsigned eva, unsigned evb) {
    // After the shift by 4 each channel's result lies in the 6 bits at 0, 10 and 20; the low bits
    // of the next channel that slide below them are masked off.
    constexpr std::uint32_t fields = 0x3Fu | 0x3Fu << 10 | 0x3Fu << 20;
    constexpr std::uint32_t overflow = 0x20u | 0x20u << 10 | 0x20u << 20;
    std::uint32_t sum = ((spread(a) * eva + spread(b) * evb) >> 4) & fields;
    // A field of 32 or more has bit 5 set; that bit times 0x1F fills the low five bits, saturating
    // to 31. Example: 20 * 16 + 20 * 16 = 640, >> 4 = 40, giving 31.
    sum |= ((sum & overflow) >> 5) * 0x1F;
    return static_cast<std::uint16_t>(kOpaque | (sum & 0x1F) | (sum >> 5 & 0x3E0) |
                                      (sum >> 10 & 0x7C00));
}

}  // namespace

Display::Display(VideoMemory& video_memory, std::span<const std::uint8_t, 2048> palette_ram,
                 std::span<const std::uint8_t, 2048> oam)
    : video_memory_(video_memory),
      palette_ram_(palette_ram),
      oam_(oam),
      engine_a_(0, video_memory, palette_ram, oam),
      engine_b_(1, video_memory, palette_ram, oam),
      lcd_(video_memory.window(VideoMemory::kLcd)) {
    for (unsigned screen = 0; screen < 2; ++screen) {
        // Both buffers start white, so picture() shows white before the first frame_end.
        drawn_[screen].assign(std::size_t{width} * height, white_pixel);
        shown_[screen].assign(std::size_t{width} * height, white_pixel);
    }
}

void Display::attach(Arm9Io& io) {
    engine_a_.attach(io);
    engine_b_.attach(io);
    // A write's mask is narrowed to the writable bits of dispcapcnt_mask before merge_masked
    // combines it with the old value.
    io.add_register(
        dispcapcnt_address, 4, [this] { return dispcapcnt_; },
        [this](std::uint32_t value, std::uint32_t mask) {
            dispcapcnt_ = merge_masked(dispcapcnt_, value, mask & dispcapcnt_mask);
        });
    io.add_register(
        powcnt1_address, 2, [this] { return std::uint32_t{powcnt1_}; },
        [this](std::uint32_t value, std::uint32_t mask) {
            powcnt1_ =
                static_cast<std::uint16_t>(merge_masked(powcnt1_, value, mask & powcnt1_mask));
        });
}

void Display::line_start(unsigned line) {
    if (line == 0) begin_frame();
    engine_a_.update_windows(line);
    engine_b_.update_windows(line);
}

// Takes effect at the next begin_frame, where gpu_3d_ is recomputed.
void Display::set_graphics_hardware_3d(bool asked, std::string cannot_draw) {
    gpu_3d_asked_ = asked;
    gpu_3d_cannot_ = std::move(cannot_draw);
}

void Display::begin_frame() {
    engine_a_.begin_frame();
    engine_b_.begin_frame();
    // The slots' intact flags must be fresh before prepare_tracked_capture ranks them.
    check_slots();

    const std::uint64_t swaps = renderer_.swap_count ? renderer_.swap_count() : 0;
    gpu_3d_ = gpu_3d_asked_ && gpu_3d_cannot_.empty();
    const unsigned source = (dispcapcnt_ >> 29) & 3;
    // Tracked only when capture is enabled as the frame starts and the graphics hardware draws the
    // 3D; captures whose source B comes from main memory write nothing, so they are not tracked.
    tracking_ = gpu_3d_ && (dispcapcnt_ & capture_enable) &&
                !(source != 0 && (dispcapcnt_ & kSourceBFromMemory));
    tracked_ = {};
    if (tracking_) prepare_tracked_capture();
    // Frames before the first geometry swap have no 3D and are not counted.
    if (gpu_3d_asked_ && swaps > 0) {
        if (gpu_3d_) {
            ++counters_.frames_3d_graphics_hardware;
        } else {
            ++counters_.frames_3d_processor_instead;
            ++reasons_3d_[gpu_3d_cannot_];
        }
    }
    engine_a_.set_3d_left_to_graphics_hardware(gpu_3d_);

    choose_2d_renderers();
    // Without a 2D engine on the graphics hardware no line records changes, so stale ones are
    // dropped.
    if (engine_gpu_[0] || engine_gpu_[1]) {
        refresh_mirror();
    } else {
        mirror_.changes.clear();
    }

    // The graphics hardware draws the 3D, so the processor draws it only when the tracked capture
    // needs its picture; otherwise engine A is left without one.
    if (gpu_3d_) {
        build_3d_scene();
        // The capture takes the processor's 3D picture, composed as the graphics hardware will.
        if (tracking_) {
            draw_3d();
        } else {
            picture_3d_ = {};
        }
    } else {
        // When the processor draws the 3D, no scene is used, so frame_end never picks kCompose3d.
        scene_built_ = false;
        draw_3d();
    }
    wide_scene_on_graphics_hardware_ = gpu_3d_ && scene_built_ && widescreen_;
    plan_frame_hud();
}

// Reads the bank's storage directly, low byte first; a halfword past the bank wraps to its start.
std::uint32_t Display::bank_pixel(unsigned bank, std::uint32_t halfword) const {
    const std::uint8_t* at =
        video_memory_.storage() + VideoMemory::banks[bank].offset + (halfword % kBankHalfwords) * 2;
    return pixel_from_colour(at[0] | at[1] << 8);
}

bool Display::capture_recent() const {
    for (const CaptureSlot& slot : slots_) {
        // Stamped after one of the last three frames: the frame count then, plus one.
        if (slot.stamp != 0 && slot.stamp + recent_frames > counters_.frames) return true;
    }
    return false;
}

// A slot stays intact only if every sampled halfword it wrote still matches its bank; halfwords it
// never wrote (-1) are skipped. The flag is recomputed each frame, so a broken slot can become
// intact again.
void Display::check_slots() {
    for (CaptureSlot& slot : slots_) {
        if (slot.stamp == 0) continue;
        slot.intact = true;
        for (std::uint32_t i = 0; i < kBankHalfwords; i += kSampleStep) {
            if (slot.picture[i] < 0) continue;
            if (bank_pixel(slot.bank, i) != static_cast<std::uint32_t>(slot.picture[i])) {
                slot.intact = false;
                break;
            }
        }
    }
}

void Display::prepare_tracked_capture() {
    const std::uint32_t cnt = dispcapcnt_;
    tracked_.active = true;
    tracked_.dispcapcnt = cnt;
    // The same stamp capture_line gives the slot when the capture completes, so source and target
    // stamps compare directly.
    tracked_.stamp = counters_.frames + 1;
    int source = -1;
    if (((cnt >> 29) & 3) != 0) {
        // Source B is the bank engine A's display mode 2 shows: the newest kept capture still
        // there is its picture at the graphics hardware's resolution.
        const unsigned bank = (engine_a_.registers().dispcnt >> 18) & 3;
        for (unsigned i = 0; i < capture_slots; ++i) {
            const CaptureSlot& slot = slots_[i];
            if (slot.stamp == 0 || !slot.intact || slot.bank != bank) continue;
            if (source < 0 || slot.stamp > slots_[static_cast<unsigned>(source)].stamp)
                source = static_cast<int>(i);
        }
        if (source >= 0) tracked_.source_stamp = slots_[static_cast<unsigned>(source)].stamp;
    }
    // Overwrite an empty or broken slot before an intact one, else the oldest.
    int chosen = -1;
    // Pairs compare first on validity, so empty or broken slots rank below intact ones, then by
    // stamp. Example: (true, 5), (false, 9), (false, 0) picks the empty (false, 0).
    auto rank = [](const CaptureSlot& slot) {
        return std::pair{slot.stamp != 0 && slot.intact, slot.stamp};
    };
    for (unsigned i = 0; i < capture_slots; ++i) {
        // The source slot is never overwritten, so the capture can still be matched against it.
        if (static_cast<int>(i) == source) continue;
        if (chosen < 0 || rank(slots_[i]) < rank(slots_[static_cast<unsigned>(chosen)]))
            chosen = static_cast<int>(i);
    }
    CaptureSlot& slot = slots_[static_cast<unsigned>(chosen)];
    // The slot counts as empty until capture_line stamps it on the capture's last line; an
    // unfinished capture leaves it empty.
    slot.stamp = 0;
    slot.intact = false;
    slot.bank = (cnt >> 16) & 3;
    slot.picture.assign(kBankHalfwords, -1);
    capture_slot_ = chosen;
    tracked_composed_.assign(std::size_t{width} * height, 0);
}

// Rebuilds only after a new swap; a failed build is retried every frame because scene_built_ stays
// false.
void Display::build_3d_scene() {
    const std::uint64_t swaps = renderer_.swap_count ? renderer_.swap_count() : 0;
    if (swaps == swaps_built_ && scene_built_) return;
    swaps_built_ = swaps;
    scene_built_ = false;
    if (swaps == 0 || !hardware_3d_.build_scene || !renderer_.frame) return;
    const GeometryEngine::Frame* frame = &renderer_.frame(widescreen_);
    // With a HUD shift the scene is built from hud_frame_, the wide frame after analyse_hud moves
    // its HUD.
    if (widescreen_ && analysis_.shift >= 1) {
        analyse_hud(*frame, analysis_, hud_frame_);
        frame = &hud_frame_;
    }
    scene_built_ = hardware_3d_.build_scene(*frame);
    if (scene_built_) ++counters_.scenes_built;
}

void Display::draw_3d() {
    if (!renderer_.swap_count) return;
    const std::uint64_t swaps = renderer_.swap_count();
    // The picture stays that of the last swap; a frame that dropped it (the graphics hardware
    // drew the 3D and nothing was captured) takes it up again without drawing it twice.
    if (swaps == 0 || (swaps == swaps_drawn_ && !picture_3d_.empty())) return;
    if (swaps != swaps_drawn_) {
        swaps_drawn_ = swaps;
        ZoneScope zone(kZoneProcessor3d);
        profile_state.raster_ran = true;
        renderer_.draw();
        ++counters_.frames_3d_drawn;
    }
    picture_3d_ = renderer_.picture();
    // A picture smaller than 256 x 192 is treated as none.
    if (picture_3d_.size() < std::size_t{width} * height) picture_3d_ = {};
    engine_a_.set_3d_picture(picture_3d_);
}

void Display::plan_frame_hud() {
    // The plan is reset every frame and only refilled for a wide scene on the graphics hardware;
    // engine A keeps a pointer to plan_, and the packed copy is remade either way.
    plan_ = {};
    if (analysis_.shift > 0 && wide_scene_on_graphics_hardware_) {
        plan_ = plan_hud(analysis_, oam_.first<1024>(), engine_a_.registers().dispcnt,
                         [this](unsigned x0, unsigned x1, unsigned y) {
                             return engine_a_.text_pixels_in(1, y, x0, x1);
                         });
    }
    packed_plan_ = pack_hud_plan(plan_);
    engine_a_.set_hud_plan(&plan_);
}

void Display::line_hblank(unsigned line) {
    if (line >= height) return;
    if (engine_gpu_[0] || engine_gpu_[1]) {
        // Changes are recorded before the lines are snapshotted, so a snapshot sees this line's
        // VRAM state.
        record_vram_changes(line);
        for (unsigned n = 0; n < 2; ++n)
            if (engine_gpu_[n]) snapshot_line(n, line);
    }
    if (line == 0) capturing_ = dispcapcnt_ & capture_enable;
    // Capture takes the composed layers whatever the display mode shows.
    engine_a_.set_layers_always(capturing_);
    // In check mode the processor draws the engine even when the graphics hardware also does.
    if (!engine_gpu_[0] || check_2d_) {
        ZoneScope zone(kZone2dMain);
        engine_a_.draw_line(line);
    }
    if (!engine_gpu_[1] || check_2d_) {
        ZoneScope zone(kZone2dSub);
        engine_b_.draw_line(line);
    }
    // After drawing, since source A reads engine A's composed line.
    if (capturing_) {
        ZoneScope zone(kZoneCaptureCpu);
        profile_state.capture_made = true;
        capture_line(line);
    }
}

void Display::capture_line(unsigned line) {
    const std::uint32_t cnt = dispcapcnt_;
    const CaptureSize size = kCaptureSizes[(cnt >> 20) & 3];
    const unsigned source = (cnt >> 29) & 3;
    // Source 0 is A only, 1 is B only, 2 and 3 blend both. A source B from main memory writes
    // nothing, but its last line still ends the capture.
    if (source != 0 && (cnt & kSourceBFromMemory)) {
        ++not_done_["a capture from the display fed from main memory"];
    } else {
        if (source != 1) source_a_row(line, size.width);
        if (source != 0) source_b_row(line, size.width);
        if (source >= 2) {
            // A weight field above 16 counts as 16, for example 20 gives 16.
            const unsigned eva = std::min(cnt & 0x1Fu, 16u);
            const unsigned evb = std::min((cnt >> 8) & 0x1Fu, 16u);
            for (unsigned x = 0; x < size.width; ++x)
                row_a_[x] = blend(row_a_[x], row_b_[x], eva, evb);
        }
        // The blended result is in row_a_, so only source 1 writes row_b_.
        std::uint16_t* row = source == 1 ? row_b_.data() : row_a_.data();
        const std::uint32_t start =
            (line * size.width + ((cnt >> 18) & 3) * kCaptureOffsetStep) % kBankHalfwords;
        if (tracking_ && capture_slot_ >= 0) {
            // A mark of the frame in the lowest bit of each channel of what came from the 3D,
            // so that this capture can be told from an earlier one of the same scene.
            const std::uint64_t n = counters_.frames + 1;
            // Frame bits 0-2 go to the low bits of red, green and blue: n = 6 gives 0x0420. The
            // slot keeps the marked colours, which are also what the bank receives.
            const auto mark =
                static_cast<std::uint16_t>((n & 1) | ((n >> 1) & 1) << 5 | ((n >> 2) & 1) << 10);
            CaptureSlot& slot = slots_[static_cast<unsigned>(capture_slot_)];
            for (unsigned x = 0; x < size.width; ++x) {
                if (source != 1 && row_from_3d_[x]) row[x] ^= mark;
                slot.picture[(start + x) % kBankHalfwords] =
                    static_cast<std::int32_t>(pixel_from_colour(row[x]));
            }
        }
        // Writes go through video memory so that its change counters see them; a row never
        // crosses a page, whose size is a multiple of every row's length.
        const std::uint32_t bank = (cnt >> 16) & 3;
        video_memory_.write_bytes(kLcdWindow + bank * kBankSize + start * 2, row, size.width * 2);
    }
    if (line + 1 >= size.height) {
        capturing_ = false;
        dispcapcnt_ &= ~capture_enable;
        ++counters_.captures;
        if (tracking_ && capture_slot_ >= 0) {
            CaptureSlot& slot = slots_[static_cast<unsigned>(capture_slot_)];
            slot.stamp = counters_.frames + 1;
            slot.intact = true;
            capture_slot_ = -1;
        }
    }
}

void Display::source_a_row(unsigned line, unsigned width) {
    // Only what the 3D drew (alpha above 0) counts as taken from it; where it drew nothing
    // the capture holds the same colour at any resolution and is left unmarked.
    if (dispcapcnt_ & kSourceA3dOnly) {
        // No 3D picture gives opaque black, with nothing counted as drawn by the 3D.
        if (picture_3d_.empty()) {
            std::fill(row_a_.begin(), row_a_.begin() + width, kOpaque);
            std::fill(row_from_3d_.begin(), row_from_3d_.begin() + width, false);
            return;
        }
        // Rows are read at the full 256-pixel stride even when the capture is 128 wide.
        const std::uint32_t* row = picture_3d_.data() + std::size_t{line} * Display::width;
        for (unsigned x = 0; x < width; ++x) {
            row_a_[x] = colour_from_pixel(row[x]) | kOpaque;
            row_from_3d_[x] = drawn_by_3d(row[x]);
        }
        return;
    }
    const auto composed = engine_a_.composed_line();
    if (!tracking_) {
        // Untracked, the composed line is used as engine A drew it.
        for (unsigned x = 0; x < width; ++x) row_a_[x] = colour_from_pixel(composed[x]) | kOpaque;
        return;
    }
    // The 3D is left to the graphics hardware: the processor's 3D pixel goes in by the line's
    // composition flags, as the composition of the screen puts it.
    const auto flags = engine_a_.composition_flags();
    const bool has_3d = !picture_3d_.empty();
    const std::uint32_t* row_3d =
        has_3d ? picture_3d_.data() + std::size_t{line} * Display::width : nullptr;
    std::uint32_t* kept = tracked_composed_.data() + std::size_t{line} * Display::width;
    // All 256 columns are kept, whatever the capture's width.
    for (unsigned x = 0; x < Display::width; ++x) kept[x] = composed[x] | flags[x];
    for (unsigned x = 0; x < width; ++x) {
        const std::uint32_t pixel = composed[x] | flags[x];
        row_a_[x] = colour_from_pixel(compose_3d_pixel(pixel, has_3d ? row_3d[x] : 0)) | kOpaque;
        row_from_3d_[x] =
            (flags[x] & composition::bg0_in_front) != 0 && has_3d && drawn_by_3d(row_3d[x]);
    }
}

void Display::source_b_row(unsigned line, unsigned width) {
    if (((dispcapcnt_ >> 29) & 3) == 1) std::fill(row_from_3d_.begin(), row_from_3d_.end(), false);
    // Source B reads the bank engine A's display mode shows (DISPCNT bits 18-19), at the offset in
    // DISPCAPCNT bits 26-27.
    const std::uint32_t bank = (engine_a_.registers().dispcnt >> 18) & 3;
    const std::uint32_t start =
        (line * width + ((dispcapcnt_ >> 26) & 3) * kCaptureOffsetStep) % kBankHalfwords;
    // Room for one full 256-pixel row of halfwords.
    std::uint8_t scratch[Display::width * 2];
    const std::uint8_t* bytes = lcd_.bytes(bank * kBankSize + start * 2, width * 2, scratch);
    std::memcpy(row_b_.data(), bytes, width * 2);
}

void Display::frame_end() {
    // POWCNT1 bit 15 set puts engine A on screen 0 (top), else engine B.
    const bool a_on_top = powcnt1_ & engine_a_on_top;
    for (unsigned screen = 0; screen < 2; ++screen) {
        const unsigned index = (screen == 0) == a_on_top ? 0 : 1;
        screen_engines_[screen] = static_cast<std::uint8_t>(index);
        const DisplayEngine& engine = this->engine(index);
        ScreenRecord& record = records_[screen];
        record = {};
        record.master_bright = engine.registers().master_bright;
        std::vector<std::uint32_t>& picture = drawn_[screen];
        // Engine A in display mode 1 with a built graphics-hardware scene leaves its 3D to be
        // composed there.
        if (index == 0 && gpu_3d_ && scene_built_ &&
            ((engine.registers().dispcnt >> 16) & 3) == 1) {
            record.kind = ScreenRecord::kCompose3d;
        }
        // The screen's buffer keeps whatever it held, since the graphics hardware draws this
        // screen.
        if (engine_gpu_[index] && !check_2d_) continue;  // the graphics hardware draws it
        const auto drawn = record.kind == ScreenRecord::kCompose3d ? engine.pre_brightness_picture()
                                                                   : engine.picture();
        std::copy(drawn.begin(), drawn.end(), picture.begin());
        // Only the graphics hardware shows a kept capture; the processor's picture stays whole.
        if (record.kind == ScreenRecord::kDrawn && gpu_3d_)
            recognise_capture(engine, record, picture);
    }
    finish_packages();
    // shown_ now holds this frame; the other buffers are drawn into next frame.
    std::swap(drawn_, shown_);
    ++counters_.frames;
}

void Display::recognise_capture(const DisplayEngine& engine, ScreenRecord& record,
                                std::vector<std::uint32_t>& picture) {
    bool any = false;
    // Without an intact slot nothing can match.
    for (const CaptureSlot& slot : slots_) any |= slot.stamp != 0 && slot.intact;
    if (!any) return;
    const std::uint32_t dispcnt = engine.registers().dispcnt;
    const unsigned display_mode = (dispcnt >> 16) & 3;

    // The kept capture in a bank, by a sample of the bitmap's texels that equal it.
    auto slot_for = [this](unsigned bank) -> const CaptureSlot* {
        const CaptureSlot* best = nullptr;
        for (const CaptureSlot& slot : slots_) {
            if (slot.stamp == 0 || !slot.intact || slot.bank != bank) continue;
            if (!best || slot.stamp > best->stamp) best = &slot;
        }
        return best;
    };
    // 8.8 fixed point: x = 0x1000 (16.0), pa = 256 and column 3 give tx = (4096 + 768) >> 8 = 19.
    // The row wraps modulo 256 after adding capture_row.
    auto texel_of = [](const CaptureLine& line, unsigned x, bool& inside) {
        const std::int32_t tx = (line.x + line.pa * static_cast<std::int32_t>(x)) >> 8;
        const std::int32_t ty = (line.y + line.pc * static_cast<std::int32_t>(x)) >> 8;
        inside = line.wrap || (tx >= 0 && tx < 256 && ty >= 0 && ty < 256);
        return static_cast<std::uint32_t>((((ty & 255) + line.capture_row) & 255) * 256 +
                                          (tx & 255));
    };

    const CaptureSlot* found = nullptr;
    std::array<CaptureLine, height> lines{};
    std::uint16_t capture_row = 0;
    if (engine.index() == 0 && display_mode == 2) {
        found = slot_for((dispcnt >> 18) & 3);
        // Identity mapping: scale 256 (1.0) on both axes, no shear, capture row 0; each line's y
        // is set next. This case takes the slot without sampling.
        for (CaptureLine& line : lines) line = {1, 0, 0, 0, 0, 256, 0, 0, 256, 0};
        for (unsigned y = 0; y < height; ++y) lines[y].y = static_cast<std::int32_t>(y) << 8;
    } else if (display_mode == 1) {
        // A direct-colour bitmap of BG3, else BG2, 256 texels wide, in one bank at a row's start.
        for (unsigned bg = 2; bg-- > 0 && !found;) {
            const BitmapRecord* first = nullptr;
            for (unsigned y = 0; y < height && !first; ++y) {
                const BitmapRecord& r = engine.bitmap_record(bg, y);
                if (r.valid && r.width == 256) first = &r;
            }
            if (!first) continue;
            const auto spot = video_memory_.single_bank(first->address);
            // The bitmap must lie in one of banks A-D, starting on a 512-byte (256-halfword) row:
            // offset 0x4000 gives capture_row 32.
            if (!spot || spot->bank > 3 || spot->offset % 512 != 0) continue;
            const CaptureSlot* slot = slot_for(spot->bank);
            if (!slot) continue;
            capture_row = static_cast<std::uint16_t>(spot->offset / 512);
            for (unsigned y = 0; y < height; ++y) {
                const BitmapRecord& r = engine.bitmap_record(bg, y);
                // Only lines reading the same bitmap address as the first valid line are mapped.
                if (!r.valid || r.width != 256 || r.address != first->address) continue;
                lines[y] = {1, r.wrap, capture_row, r.x, r.y, r.pa, r.pb, r.pc, r.pd, 0};
            }
            // At least three quarters of at least 16 sampled texels must be the capture's.
            unsigned sampled = 0, equal = 0;
            // i runs through the screen's positions y * 256 + column in steps of 61 across lines,
            // so the sampled columns shift from line to line; a skipped line advances i by a whole
            // row.
            std::uint32_t i = 0;
            for (unsigned y = 0; y < height; ++y) {
                if (!lines[y].valid) {
                    i += width;
                    continue;
                }
                for (; i < (y + 1) * width; i += kSampleStep) {
                    bool inside = false;
                    const std::uint32_t at = texel_of(lines[y], i % width, inside);
                    if (!inside) continue;
                    ++sampled;
                    equal +=
                        slot->picture[at] >= 0 &&
                        static_cast<std::uint32_t>(slot->picture[at]) == bank_pixel(slot->bank, at);
                }
            }
            // Example: 20 sampled and 15 equal gives 60 >= 60, a match.
            if (sampled >= 16 && equal * 4 >= sampled * 3) found = slot;
        }
    }
    if (!found) return;

    record.kind = ScreenRecord::kCapture;
    record.capture_stamp = found->stamp;
    record.lines = lines;
    record.capture_row = capture_row;
    // The picture before master brightness, which the composition applies, with the pixels
    // that show the capture marked.
    const auto before = engine.pre_brightness_picture();
    std::copy(before.begin(), before.end(), picture.begin());
    // Bit 23 marks a pixel only where its colour equals what the capture wrote at the mapped
    // texel.
    for (unsigned y = 0; y < height; ++y) {
        if (!lines[y].valid) continue;
        for (unsigned x = 0; x < width; ++x) {
            bool inside = false;
            const std::uint32_t at = texel_of(lines[y], x, inside);
            if (!inside || found->picture[at] < 0) continue;
            std::uint32_t& pixel = picture[y * width + x];
            if ((pixel & composition::colour_bits) ==
                static_cast<std::uint32_t>(found->picture[at]))
                pixel |= 1u << 23;
        }
    }
}

}  // namespace orvane::nds
