/*
 * Turns each line's top two layer entries into final colours, using the blend and fade effects set
 * by bldcnt, bldalpha and bldy, then writes the line out through the display mode and master
 * brightness. write_composition_flags marks the pixels where the 3D layer on BG0 must later be
 * combined with the 2D result. compose leaves those pixels untouched, and output and output_side
 * put the flags into the picture so the 3D composition can finish them. Flags count only while
 * flags_present_ is set, and output reads composed_, so compose must run for a line before that
 * line is output.
 */
#include <algorithm>

#include "nds/video/composition.h"
#include "nds/video/display_engine.h"

namespace orvane::nds {

void DisplayEngine::compose() {
    const unsigned bldcnt = regs_.bldcnt;
    // Bits 6–7 of bldcnt select the effect: 0 is none, 1 is alpha blend, and 2 and 3 are the two
    // fades, which fade tells apart by the mode it is given.
    const unsigned mode = (bldcnt >> 6) & 3;
    // Each coefficient is a 5-bit field clamped to 16, so a field value of 20 acts as 16.
    const unsigned eva = std::min(regs_.bldalpha & 0x1Fu, 16u);
    const unsigned evb = std::min((regs_.bldalpha >> 8) & 0x1Fu, 16u);
    const unsigned evy = regs_.bldy;
    const bool fades = mode == 2 || mode == 3;
    for (unsigned x = 0; x < part_width_; ++x) {
        const Entry& front = front_[x];
        std::uint32_t colour = front.colour;
        // A pixel flagged for the 3D composition keeps its plain front colour here, because the
        // blend with 3D is done later from the flags.
        if (flags_present_ && composition::waits_for_3d(flags_[x])) {
            composed_[x] = colour;
            continue;
        }
        const bool special = front.flags & (flag_3d | flag_semi_transparent);
        // An opaque 2D pixel with effects off needs nothing more.
        if (!special && mode == 0) {
            composed_[x] = colour;
            continue;
        }
        const Entry& behind = behind_[x];
        // First-target bits start at bit 0 and second-target bits at bit 8, both indexed by layer.
        // For example, front layer 2 tests bit 2 and behind layer 0 tests bit 8.
        const bool first = bldcnt & (1u << front.layer);
        const bool second = bldcnt & (0x100u << behind.layer);
        // Bit 5 of the window mask enables colour effects at this pixel. It gates only the fades
        // and the ordinary alpha blend, not the blends of 3D or semi-transparent pixels.
        const bool allowed = windows_[x] & 0x20;
        // A 3D or semi-transparent pixel blends whenever the pixel behind it is a second target,
        // whatever the mode. A 3D pixel uses its own alpha, while a semi-transparent one uses eva
        // and evb.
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
            // A non-special pixel reaches here only with mode 1, 2 or 3, because mode 0 returned
            // earlier, so the else branch is always a fade.
            if (mode == 1) {
                if (second) colour = alpha_blend(colour, behind.colour, eva, evb);
            } else {
                colour = fade(colour, mode, evy);
            }
        }
        composed_[x] = colour;
    }
}

// Fills the line's pre-brightness row according to the display mode in dispcnt bits 16–17, then
// derives the picture row from it through master brightness.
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
    for (unsigned x = 0; x < width; ++x)
        after[x] = master_brightness(before[x], regs_.master_bright);
    // Flags apply only in display mode 1, the only mode that shows the composed layers.
    if (!flags_present_ || ((regs_.dispcnt >> 16) & 3) != 1) return;
    // The composition of the 3D scene reads its flags from the picture and applies master
    // brightness itself where the 2D colour waits for the 3D.
    for (unsigned x = 0; x < width; ++x) {
        // Flag bits are ORed into the colour words of both rows so they travel with the colour. A
        // pixel with no flags keeps the colour it was given.
        const std::uint32_t flags = flags_[x];
        if (flags == 0) continue;
        if (composition::waits_for_3d(flags)) after[x] = before[x];
        before[x] |= flags;
        after[x] |= flags;
    }
}

void DisplayEngine::output_side(unsigned line, unsigned side) {
    // Each line stores two strips of side_width entries, one for side 0 and one for side 1.
    std::uint32_t* before = sides_before_.data() + (line * 2 + side) * side_width;
    std::uint32_t* after = sides_after_.data() + (line * 2 + side) * side_width;
    const unsigned mode = (regs_.dispcnt >> 16) & 3;
    for (unsigned i = 0; i < side_width; ++i) {
        // Only the layers reach past the DS's own screen; the LCD window's lines do not.
        const std::uint32_t colour = mode == 1 ? composed_[i] : mode == 0 ? white_pixel : 0;
        // Only mode 1 gives the strips colour from composed_ and flags. Mode 0 strips are white,
        // and modes 2 and 3 leave them zero.
        const std::uint32_t flags = mode == 1 && flags_present_ ? flags_[i] : 0;
        before[i] = colour | flags;
        // As in output, a pixel waiting for 3D skips master brightness, and the flags are ORed in
        // afterwards.
        after[i] =
            (composition::waits_for_3d(flags) ? colour
                                              : master_brightness(colour, regs_.master_bright)) |
            flags;
    }
}

// Decides per pixel how BG0 must combine with the two 2D entries, based on BG0's priority relative
// to theirs. It writes only nonzero flags and sets flags_present_ when it does.
void DisplayEngine::write_composition_flags() {
    const std::uint32_t bldcnt = regs_.bldcnt;
    const unsigned mode = (bldcnt >> 6) & 3;
    const std::int8_t priority = static_cast<std::int8_t>(regs_.bgcnt[0] & 3);
    const bool bg0_first = bldcnt & 1;
    const bool bg0_second = bldcnt & 0x100;
    const unsigned eva = std::min(regs_.bldalpha & 0x1Fu, 16u);
    const unsigned evb = std::min((regs_.bldalpha >> 8) & 0x1Fu, 16u);
    for (unsigned x = 0; x < part_width_; ++x) {
        // BG0 must be enabled by the window (bit 0). If the behind entry has a smaller priority
        // number than BG0, BG0 lies below both entries and is skipped.
        if (!(windows_[x] & 1) || behind_[x].priority < priority) continue;
        const Entry& front = front_[x];
        const bool effects = windows_[x] & 0x20;
        std::uint32_t flags = 0;
        // An equal priority number puts BG0 in front of the front entry. BG0 is then blended over
        // the front entry if that entry is a second target; failing that it is faded, and
        // otherwise it is marked as plainly in front.
        if (priority <= front.priority) {
            if (bldcnt & (0x100u << front.layer)) {
                flags = composition::blend_3d_over;
            } else if ((mode == 2 || mode == 3) && bg0_first && effects) {
                flags = composition::fade_flags(mode, regs_.bldy);
            } else {
                flags = composition::bg0_in_front;
            }
        } else if (bg0_second && ((front.flags & flag_semi_transparent) ||
                                  (mode == 1 && (bldcnt & (1u << front.layer)) && effects))) {
            // With BG0 behind the front entry, it is blended under only if it is a second target
            // and the front is either semi-transparent or an ordinary mode-1 first target inside
            // an effects window.
            flags = composition::blend_under_flags(eva, evb);
        }
        if (flags == 0) continue;
        flags_[x] = flags;
        flags_present_ = true;
    }
}

}  // namespace orvane::nds
