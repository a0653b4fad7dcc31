#include <algorithm>

#include "nds/video/display_engine.h"

namespace orvane::nds {

namespace {

// Applies the operation to each 6-bit channel of one pixel (and of a second one).
template <class Operation>
std::uint32_t per_channel(std::uint32_t a, std::uint32_t b, Operation operation) {
    std::uint32_t out = 0;
    for (unsigned shift = 0; shift < 18; shift += 6) {
        out |= operation((a >> shift) & 0x3F, (b >> shift) & 0x3F) << shift;
    }
    return out;
}

std::uint32_t alpha_blend(std::uint32_t front, std::uint32_t behind, unsigned eva, unsigned evb) {
    return per_channel(front, behind, [eva, evb](std::uint32_t f, std::uint32_t b) {
        return std::min<std::uint32_t>(63, (f * eva + b * evb) >> 4);
    });
}

std::uint32_t blend_3d(std::uint32_t front, std::uint32_t behind, unsigned alpha) {
    if (alpha == 63) return front;
    return per_channel(front, behind, [alpha](std::uint32_t f, std::uint32_t b) {
        return (b * (63 - alpha) + f * (alpha + 1)) >> 6;
    });
}

// Brighten (mode 2) or darken (mode 3) by the factor.
std::uint32_t fade(std::uint32_t colour, unsigned mode, unsigned factor) {
    if (mode == 2) {
        return per_channel(colour, 0, [factor](std::uint32_t c, std::uint32_t) {
            return c + (((63 - c) * factor) >> 4);
        });
    }
    return per_channel(
        colour, 0, [factor](std::uint32_t c, std::uint32_t) { return c - ((c * factor) >> 4); });
}

}  // namespace

void DisplayEngine::compose() {
    const unsigned bldcnt = regs_.bldcnt;
    const unsigned mode = (bldcnt >> 6) & 3;
    const unsigned eva = std::min(regs_.bldalpha & 0x1Fu, 16u);
    const unsigned evb = std::min((regs_.bldalpha >> 8) & 0x1Fu, 16u);
    const unsigned evy = regs_.bldy;
    const bool fades = mode == 2 || mode == 3;
    for (unsigned x = 0; x < width; ++x) {
        const Entry& front = front_[x];
        std::uint32_t colour = front.colour;
        const bool special = front.flags & (flag_3d | flag_semi_transparent);
        if (!special && mode == 0) {
            composed_[x] = colour;
            continue;
        }
        const Entry& behind = behind_[x];
        const bool first = bldcnt & (1u << front.layer);
        const bool second = bldcnt & (0x100u << behind.layer);
        const bool allowed = windows_[x] & 0x20;
        if (front.flags & flag_3d) {
            if (second) {
                colour = blend_3d(colour, behind.colour, front.alpha);
            } else if (fades && first && allowed) {
                colour = fade(colour, mode, evy);
            }
        } else if (front.flags & flag_semi_transparent) {
            if (second) {
                colour = alpha_blend(colour, behind.colour, eva, evb);
            } else if (fades && first && allowed) {
                colour = fade(colour, mode, evy);
            }
        } else if (first && allowed) {
            if (mode == 1) {
                if (second) colour = alpha_blend(colour, behind.colour, eva, evb);
            } else {
                colour = fade(colour, mode, evy);
            }
        }
        composed_[x] = colour;
    }
}

void DisplayEngine::output(unsigned line) {
    std::uint32_t* before = pre_brightness_.data() + line * width;
    switch ((regs_.dispcnt >> 16) & 3) {
        case 0:
            std::fill(before, before + width, white_pixel);
            break;
        case 1:
            std::copy(composed_.begin(), composed_.end(), before);
            break;
        case 2: {
            const unsigned bank = (regs_.dispcnt >> 18) & 3;
            std::uint8_t scratch[width * 2];
            const std::uint8_t* row =
                lcd_.bytes(bank * 0x20000 + line * width * 2, width * 2, scratch);
            for (unsigned x = 0; x < width; ++x) {
                before[x] = pixel_from_colour(row[2 * x] | row[2 * x + 1] << 8);
            }
            break;
        }
        default:
            std::fill(before, before + width, 0);
            add_not_done("the display fed from main memory");
            break;
    }

    std::uint32_t* after = picture_.data() + line * width;
    const unsigned brightness_mode = regs_.master_bright >> 14;
    const unsigned factor = std::min(regs_.master_bright & 0x1Fu, 16u);
    if ((brightness_mode != 1 && brightness_mode != 2) || factor == 0) {
        std::copy(before, before + width, after);
        return;
    }
    // Master brightness counts brighten as 1 and darken as 2; the colour effects as 2 and 3.
    const unsigned fade_mode = brightness_mode + 1;
    for (unsigned x = 0; x < width; ++x) after[x] = fade(before[x], fade_mode, factor);
}

}  // namespace orvane::nds
