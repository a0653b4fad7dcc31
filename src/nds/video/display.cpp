#include "nds/video/display.h"

#include <algorithm>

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

std::uint16_t blend(std::uint16_t a, std::uint16_t b, unsigned eva, unsigned evb) {
    std::uint16_t out = kOpaque;
    for (unsigned shift = 0; shift < 15; shift += 5) {
        const unsigned mixed = (((a >> shift) & 0x1F) * eva + ((b >> shift) & 0x1F) * evb) >> 4;
        out |= static_cast<std::uint16_t>(std::min(mixed, 31u) << shift);
    }
    return out;
}

}  // namespace

Display::Display(VideoMemory& video_memory, std::span<const std::uint8_t, 2048> palette_ram,
                 std::span<const std::uint8_t, 2048> oam)
    : video_memory_(video_memory),
      oam_(oam),
      engine_a_(0, video_memory, palette_ram, oam),
      engine_b_(1, video_memory, palette_ram, oam) {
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
    renderer_.draw();
    picture_3d_ = renderer_.picture();
    if (picture_3d_.size() < std::size_t{width} * height) picture_3d_ = {};
    engine_a_.set_3d_picture(picture_3d_);
    ++counters_.frames_3d_drawn;
}

void Display::plan_frame_hud() {
    // The plan needs the wide 3D scene on the graphics hardware, which the processor's path
    // never builds: engine A has no plan here.
    plan_ = {};
    packed_plan_ = pack_hud_plan(plan_);
    engine_a_.set_hud_plan(nullptr);
}

void Display::line_hblank(unsigned line) {
    if (line >= height) return;
    if (line == 0) capturing_ = dispcapcnt_ & capture_enable;
    // Capture takes the composed layers whatever the display mode shows.
    engine_a_.set_layers_always(capturing_);
    engine_a_.draw_line(line);
    engine_b_.draw_line(line);
    if (capturing_) capture_line(line);
}

void Display::capture_line(unsigned line) {
    const std::uint32_t cnt = dispcapcnt_;
    const CaptureSize size = kCaptureSizes[(cnt >> 20) & 3];
    const unsigned source = (cnt >> 29) & 3;
    if (source != 0 && (cnt & kSourceBFromMemory)) {
        ++not_done_["a capture from the display fed from main memory"];
    } else {
        const auto composed = engine_a_.composed_line();
        const std::size_t row = std::size_t{line} * width;
        const bool source_a = source != 1;
        const bool source_b = source != 0;
        const std::uint32_t b_bank = (engine_a_.registers().dispcnt >> 18) & 3;
        const std::uint32_t b_start = line * size.width + ((cnt >> 26) & 3) * kCaptureOffsetStep;
        const unsigned eva = std::min(cnt & 0x1Fu, 16u);
        const unsigned evb = std::min((cnt >> 8) & 0x1Fu, 16u);
        for (unsigned x = 0; x < size.width; ++x) {
            std::uint16_t a = 0;
            if (source_a) {
                if (!(cnt & kSourceA3dOnly))
                    a = colour_from_pixel(composed[x]) | kOpaque;
                else if (!picture_3d_.empty())
                    a = colour_from_pixel(picture_3d_[row + x]) | kOpaque;
                else
                    a = kOpaque;
            }
            std::uint16_t b = 0;
            if (source_b) {
                const std::uint32_t at = (b_start + x) % kBankHalfwords;
                b = static_cast<std::uint16_t>(
                    video_memory_.peek(kLcdWindow + b_bank * kBankSize + at * 2, 2));
            }
            capture_row_[x] = source == 0 ? a : source == 1 ? b : blend(a, b, eva, evb);
        }
        // Writes go through video memory so that its change counters see them; a row never
        // crosses the bank's end, which is a multiple of every row's length.
        const std::uint32_t bank = (cnt >> 16) & 3;
        const std::uint32_t start =
            (line * size.width + ((cnt >> 18) & 3) * kCaptureOffsetStep) % kBankHalfwords;
        const std::uint32_t base = kLcdWindow + bank * kBankSize + start * 2;
        for (unsigned x = 0; x < size.width; x += 2) {
            video_memory_.write(base + x * 2, 4,
                                capture_row_[x] | std::uint32_t{capture_row_[x + 1]} << 16);
        }
    }
    if (line + 1 >= size.height) {
        capturing_ = false;
        dispcapcnt_ &= ~capture_enable;
        ++counters_.captures;
    }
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
