#include "nds/video/display.h"

#include <algorithm>
#include <cstring>

#include "base/profile.h"
#include "nds/arm9_io.h"

namespace orvane::nds {

namespace {

constexpr std::uint32_t kLcdWindow = 0x06800000;
constexpr std::uint32_t kBankSize = 0x20000;
constexpr std::uint32_t kBankHalfwords = kBankSize / 2;
constexpr std::uint32_t kCaptureOffsetStep = 0x4000;  // halfwords
constexpr std::uint32_t kSourceA3dOnly = 1u << 24;
constexpr std::uint32_t kSourceBFromMemory = 1u << 25;
constexpr std::uint16_t kOpaque = 0x8000;

struct CaptureSize {
    unsigned width, height;
};
constexpr CaptureSize kCaptureSizes[4] = {{128, 128}, {256, 64}, {256, 128}, {256, 192}};

// An 18-bit pixel as the 15-bit colour that capture stores.
constexpr std::uint16_t colour_from_pixel(std::uint32_t pixel) {
    return static_cast<std::uint16_t>(((pixel >> 1) & 0x1F) | ((pixel >> 2) & 0x3E0) |
                                      ((pixel >> 3) & 0x7C00));
}

// The three 5-bit channels 10 bits apart, so that one multiplication weighs them all.
constexpr std::uint32_t spread(std::uint16_t colour) {
    return (colour & 0x1Fu) | (colour & 0x3E0u) << 5 | (colour & 0x7C00u) << 10;
}

// Per channel min(31, (a * eva + b * evb) >> 4), opaque; eva and evb are at most 16.
constexpr std::uint16_t blend(std::uint16_t a, std::uint16_t b, unsigned eva, unsigned evb) {
    constexpr std::uint32_t fields = 0x3Fu | 0x3Fu << 10 | 0x3Fu << 20;
    constexpr std::uint32_t overflow = 0x20u | 0x20u << 10 | 0x20u << 20;
    std::uint32_t sum = ((spread(a) * eva + spread(b) * evb) >> 4) & fields;
    sum |= ((sum & overflow) >> 5) * 0x1F;
    return static_cast<std::uint16_t>(kOpaque | (sum & 0x1F) | (sum >> 5 & 0x3E0) |
                                      (sum >> 10 & 0x7C00));
}

}  // namespace

Display::Display(VideoMemory& video_memory, std::span<const std::uint8_t, 2048> palette_ram,
                 std::span<const std::uint8_t, 2048> oam)
    : video_memory_(video_memory),
      oam_(oam),
      engine_a_(0, video_memory, palette_ram, oam),
      engine_b_(1, video_memory, palette_ram, oam),
      lcd_(video_memory.window(VideoMemory::kLcd)) {
    for (unsigned screen = 0; screen < 2; ++screen) {
        drawn_[screen].assign(std::size_t{width} * height, white_pixel);
        shown_[screen].assign(std::size_t{width} * height, white_pixel);
    }
}

void Display::attach(Arm9Io& io) {
    engine_a_.attach(io);
    engine_b_.attach(io);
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

void Display::begin_frame() {
    engine_a_.begin_frame();
    engine_b_.begin_frame();
    draw_3d();
    plan_frame_hud();
}

void Display::draw_3d() {
    if (!renderer_.swap_count) return;
    const std::uint64_t swaps = renderer_.swap_count();
    if (swaps == swaps_drawn_) return;
    swaps_drawn_ = swaps;
    {
        ZoneScope zone(kZoneProcessor3d);
        profile_state.raster_ran = true;
        renderer_.draw();
    }
    picture_3d_ = renderer_.picture();
    if (picture_3d_.size() < std::size_t{width} * height) picture_3d_ = {};
    engine_a_.set_3d_picture(picture_3d_);
    ++counters_.frames_3d_drawn;
}

void Display::plan_frame_hud() {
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
    if (line == 0) capturing_ = dispcapcnt_ & capture_enable;
    // Capture takes the composed layers whatever the display mode shows.
    engine_a_.set_layers_always(capturing_);
    {
        ZoneScope zone(kZone2dMain);
        engine_a_.draw_line(line);
    }
    {
        ZoneScope zone(kZone2dSub);
        engine_b_.draw_line(line);
    }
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
    if (source != 0 && (cnt & kSourceBFromMemory)) {
        ++not_done_["a capture from the display fed from main memory"];
    } else {
        if (source != 1) source_a_row(line, size.width);
        if (source != 0) source_b_row(line, size.width);
        if (source >= 2) {
            const unsigned eva = std::min(cnt & 0x1Fu, 16u);
            const unsigned evb = std::min((cnt >> 8) & 0x1Fu, 16u);
            for (unsigned x = 0; x < size.width; ++x)
                row_a_[x] = blend(row_a_[x], row_b_[x], eva, evb);
        }
        // Writes go through video memory so that its change counters see them; a row never
        // crosses a page, whose size is a multiple of every row's length.
        const std::uint32_t bank = (cnt >> 16) & 3;
        const std::uint32_t start =
            (line * size.width + ((cnt >> 18) & 3) * kCaptureOffsetStep) % kBankHalfwords;
        video_memory_.write_bytes(kLcdWindow + bank * kBankSize + start * 2,
                                  source == 1 ? row_b_.data() : row_a_.data(), size.width * 2);
    }
    if (line + 1 >= size.height) {
        capturing_ = false;
        dispcapcnt_ &= ~capture_enable;
        ++counters_.captures;
    }
}

void Display::source_a_row(unsigned line, unsigned width) {
    if (dispcapcnt_ & kSourceA3dOnly) {
        if (picture_3d_.empty()) {
            std::fill(row_a_.begin(), row_a_.begin() + width, kOpaque);
            return;
        }
        const std::uint32_t* row = picture_3d_.data() + std::size_t{line} * Display::width;
        for (unsigned x = 0; x < width; ++x) row_a_[x] = colour_from_pixel(row[x]) | kOpaque;
        return;
    }
    const auto composed = engine_a_.composed_line();
    for (unsigned x = 0; x < width; ++x) row_a_[x] = colour_from_pixel(composed[x]) | kOpaque;
}

void Display::source_b_row(unsigned line, unsigned width) {
    const std::uint32_t bank = (engine_a_.registers().dispcnt >> 18) & 3;
    const std::uint32_t start =
        (line * width + ((dispcapcnt_ >> 26) & 3) * kCaptureOffsetStep) % kBankHalfwords;
    std::uint8_t scratch[Display::width * 2];
    const std::uint8_t* bytes = lcd_.bytes(bank * kBankSize + start * 2, width * 2, scratch);
    std::memcpy(row_b_.data(), bytes, width * 2);
}

void Display::frame_end() {
    const bool a_on_top = powcnt1_ & engine_a_on_top;
    for (unsigned screen = 0; screen < 2; ++screen) {
        const DisplayEngine& engine = (screen == 0) == a_on_top ? engine_a_ : engine_b_;
        const auto picture = engine.picture();
        std::copy(picture.begin(), picture.end(), drawn_[screen].begin());
        records_[screen] = {0, 0, engine.registers().master_bright};
    }
    std::swap(drawn_, shown_);
    ++counters_.frames;
}

}  // namespace orvane::nds
