/*
 * Works out which layers each column of the current line may show, as the 6-bit enable masks in
 * windows_. update_windows opens or closes the two rectangular windows as lines reach their
 * vertical edges, and compute_windows then fills windows_ for the whole part, with window_at used
 * for side parts whose columns lie off the DS screen. Both read sprite_window_, so the
 * window-sprite pass must run before compute_windows, and draw_sprites reads windows_ afterwards.
 */
#include <algorithm>

#include "nds/video/display_engine.h"

namespace orvane::nds {

void DisplayEngine::update_windows(unsigned line) {
    for (unsigned n = 0; n < 2; ++n) {
        const unsigned top = regs_.winv[n] >> 8;
        const unsigned bottom = regs_.winv[n] & 0xFF;
        // The bottom test comes first, so a window whose top equals its bottom closes on that line
        // and never opens; otherwise the flag stays set over following lines until the bottom line
        // arrives.
        if (line == bottom) {
            regs_.window_active[n] = false;
        } else if (line == top) {
            regs_.window_active[n] = true;
        }
    }
}

std::uint8_t DisplayEngine::window_at(int x, unsigned i) const {
    const std::uint32_t dispcnt = regs_.dispcnt;
    // Side-part columns lie outside 0 to width - 1; clamping gives columns left of the screen
    // column 0's mask and those right of it the last column's.
    const unsigned cx = static_cast<unsigned>(std::clamp(x, 0, static_cast<int>(width) - 1));
    for (unsigned n = 0; n < 2; ++n) {
        if (!(dispcnt & (1u << (13 + n))) || !regs_.window_active[n]) continue;
        const unsigned left = regs_.winh[n] >> 8;
        const unsigned right = regs_.winh[n] & 0xFF;
        // With right below left the window wraps: left 200, right 40 covers columns 200 and up
        // plus 0 to 39.
        const bool inside = right < left ? (cx < right || cx >= left) : (left <= cx && cx < right);
        // Window 0 is tested first, so it wins where the two windows overlap.
        if (inside) return static_cast<std::uint8_t>((regs_.winin >> (8 * n)) & 0x3F);
    }
    if ((dispcnt & (1u << 15)) && sprite_window_[i])
        return static_cast<std::uint8_t>((regs_.winout >> 8) & 0x3F);
    return static_cast<std::uint8_t>(regs_.winout & 0x3F);
}

void DisplayEngine::compute_windows() {
    const std::uint32_t dispcnt = regs_.dispcnt;
    // Bits 13 to 15 enable window 0, window 1 and the sprite window; with none set every layer
    // shows everywhere.
    if (!(dispcnt & 0xE000)) {
        windows_.fill(0x3F);
        return;
    }
    if (side_part()) {
        for (unsigned i = 0; i < part_width_; ++i)
            windows_[i] = window_at(part_x0_ + static_cast<int>(i), i);
        return;
    }
    // Painted from the weakest to the strongest: outside, the sprite window, window 1, window 0.
    windows_.fill(static_cast<std::uint8_t>(regs_.winout & 0x3F));
    if (dispcnt & (1u << 15)) {
        const auto inside = static_cast<std::uint8_t>((regs_.winout >> 8) & 0x3F);
        for (unsigned x = 0; x < width; ++x) {
            if (sprite_window_[x]) windows_[x] = inside;
        }
    }
    // Counting down paints window 0 last, so it overrides window 1 as in window_at.
    for (unsigned n = 2; n-- > 0;) {
        if (!(dispcnt & (1u << (13 + n))) || !regs_.window_active[n]) continue;
        const auto inside = static_cast<std::uint8_t>((regs_.winin >> (8 * n)) & 0x3F);
        const unsigned left = regs_.winh[n] >> 8;
        const unsigned right = regs_.winh[n] & 0xFF;
        if (right < left) {
            std::fill(windows_.begin(), windows_.begin() + right, inside);
            std::fill(windows_.begin() + left, windows_.end(), inside);
        } else {
            std::fill(windows_.begin() + left, windows_.begin() + right, inside);
        }
    }
}

}  // namespace orvane::nds
