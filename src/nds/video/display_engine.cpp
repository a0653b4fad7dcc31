#include "nds/video/display_engine.h"

#include <algorithm>
#include <cstring>

#include "nds/arm9_io.h"

namespace orvane::nds {

// Engine A takes the low 1 KB of palette RAM and OAM, and engine B the high 1 KB. The pictures
// start white, and each side buffer holds 2 * 44 columns per line, which is 16896 words over 192
// lines.
DisplayEngine::DisplayEngine(unsigned index, const VideoMemory& video_memory,
                             std::span<const std::uint8_t, 2048> palette_ram,
                             std::span<const std::uint8_t, 2048> oam)
    : index_(index),
      video_memory_(video_memory),
      palette_(palette_ram.subspan(index == 0 ? 0 : 1024, 1024)),
      oam_(oam.subspan(index == 0 ? 0 : 1024, 1024)),
      backgrounds_(video_memory.window(index == 0 ? VideoMemory::kBackgroundsA
                                                  : VideoMemory::kBackgroundsB)),
      sprites_(video_memory.window(index == 0 ? VideoMemory::kSpritesA : VideoMemory::kSpritesB)),
      extended_(video_memory.extended_palettes(index)),
      lcd_(video_memory.window(VideoMemory::kLcd)),
      picture_(width * height, white_pixel),
      pre_brightness_(width * height, white_pixel),
      sides_before_(2 * side_width * height, 0),
      sides_after_(2 * side_width * height, 0) {}

void DisplayEngine::attach(Arm9Io& io) {
    // Engine B's registers sit 0x1000 above engine A's, so every offset below serves both engines.
    const std::uint32_t base = index_ == 0 ? 0x04000000 : 0x04001000;
    // The getter captures the field by reference, so each read returns the field's current value
    // rather than the value it had when attached.
    auto read16 = [](const std::uint16_t& field) {
        return [&field] { return std::uint32_t{field}; };
    };
    // A 16-bit register taking the bits under the mask.
    auto write16 = [](std::uint16_t& field, std::uint32_t writable) {
        return [&field, writable](std::uint32_t value, std::uint32_t mask) {
            field = static_cast<std::uint16_t>(merge_masked(field, value, mask & writable));
        };
    };

    // Engine B keeps only the DISPCNT bits in dispcnt_mask_b, while engine A accepts all 32.
    const std::uint32_t dispcnt_mask = index_ == 0 ? 0xFFFFFFFF : dispcnt_mask_b;
    io.add_register(
        base, 4, [this] { return regs_.dispcnt; },
        [this, dispcnt_mask](std::uint32_t value, std::uint32_t mask) {
            regs_.dispcnt = merge_masked(regs_.dispcnt, value, mask & dispcnt_mask);
        });
    for (unsigned n = 0; n < 4; ++n) {
        io.add_register(base + 0x08 + 2 * n, 2, read16(regs_.bgcnt[n]),
                        write16(regs_.bgcnt[n], 0xFFFF));
        // The scroll offsets have no reader and keep 9 bits, so a write of 0xFFFF stores 0x1FF
        // (511).
        io.add_register(base + 0x10 + 4 * n, 2, nullptr, write16(regs_.hofs[n], 0x1FF));
        io.add_register(base + 0x12 + 4 * n, 2, nullptr, write16(regs_.vofs[n], 0x1FF));
    }
    for (unsigned n = 0; n < 2; ++n) {
        const std::uint32_t at = base + 0x20 + 0x10 * n;
        // Pointers to PA-PD of BG2 (n = 0) or BG3, so one loop can register them at at + 0, 2, 4
        // and 6.
        std::int16_t* matrix[4] = {&regs_.pa[n], &regs_.pb[n], &regs_.pc[n], &regs_.pd[n]};
        for (unsigned i = 0; i < 4; ++i) {
            // The signed parameter is merged as its raw 16 bits and then cast back, so all 16 bits
            // are writable.
            io.add_register(at + 2 * i, 2, nullptr,
                            [field = matrix[i]](std::uint32_t value, std::uint32_t mask) {
                                *field = static_cast<std::int16_t>(
                                    merge_masked(static_cast<std::uint16_t>(*field), value, mask));
                            });
        }
        // The X reference point is at at + 8 and Y is at at + 0x0C, each 32 bits wide.
        io.add_register(at + 0x08, 4, nullptr, [this, n](std::uint32_t value, std::uint32_t mask) {
            write_reference(n, false, value, mask);
        });
        io.add_register(at + 0x0C, 4, nullptr, [this, n](std::uint32_t value, std::uint32_t mask) {
            write_reference(n, true, value, mask);
        });
    }
    for (unsigned n = 0; n < 2; ++n) {
        io.add_register(base + 0x40 + 2 * n, 2, nullptr, write16(regs_.winh[n], 0xFFFF));
        io.add_register(base + 0x44 + 2 * n, 2, nullptr, write16(regs_.winv[n], 0xFFFF));
    }
    // WININ and WINOUT keep 6 enable bits in each byte.
    io.add_register(base + 0x48, 2, read16(regs_.winin), write16(regs_.winin, 0x3F3F));
    io.add_register(base + 0x4A, 2, read16(regs_.winout), write16(regs_.winout, 0x3F3F));
    io.add_register(base + 0x4C, 2, nullptr, write16(regs_.mosaic, 0xFFFF));
    io.add_register(base + 0x50, 2, read16(regs_.bldcnt), write16(regs_.bldcnt, 0x3FFF));
    io.add_register(base + 0x52, 2, read16(regs_.bldalpha), write16(regs_.bldalpha, 0x1F1F));
    // Only a write that touches the low byte changes BLDY, and the coefficient is clamped, so
    // writing 0x1F stores 16.
    io.add_register(base + 0x54, 2, nullptr, [this](std::uint32_t value, std::uint32_t mask) {
        if (mask & 0xFF) regs_.bldy = static_cast<std::uint8_t>(std::min(value & 0x1F, 16u));
    });
    // Only the factor in bits 0-4 and the mode in bits 14-15 are writable.
    io.add_register(base + 0x6C, 2, read16(regs_.master_bright),
                    write16(regs_.master_bright, 0xC01F));
}

// The merged value is sign-extended from bit 27. Copying it to the internal point makes a write
// during the frame take effect from the next line drawn.
void DisplayEngine::write_reference(unsigned bg, bool y, std::uint32_t value, std::uint32_t mask) {
    std::int32_t& stored = y ? regs_.y[bg] : regs_.x[bg];
    stored = sign_extend28(merge_masked(static_cast<std::uint32_t>(stored), value, mask));
    (y ? regs_.internal_y[bg] : regs_.internal_x[bg]) = stored;
}

void DisplayEngine::begin_frame() {
    ++frames_;
    // Each frame restarts from the reference points as last written, undoing the per-line
    // advances.
    regs_.internal_x = regs_.x;
    regs_.internal_y = regs_.y;
}

std::uint32_t DisplayEngine::map_base(std::uint16_t cnt) const {
    // BGCNT bits 8-12 pick a 2 KB map block, and engine A adds DISPCNT bits 27-29 in 64 KB steps.
    // For example, screen base 3 with map base 1 gives 0x1800 + 0x10000 = 0x11800.
    const std::uint32_t base = ((cnt >> 8) & 0x1F) * 0x800;
    return index_ == 0 ? base + ((regs_.dispcnt >> 27) & 7) * 0x10000 : base;
}

std::uint32_t DisplayEngine::char_base(std::uint16_t cnt) const {
    // BGCNT bits 2-5 pick a 16 KB block, and engine A adds DISPCNT bits 24-26 in 64 KB steps. For
    // example, 2 and 1 give 0x18000.
    const std::uint32_t base = ((cnt >> 2) & 0xF) * 0x4000;
    return index_ == 0 ? base + ((regs_.dispcnt >> 24) & 7) * 0x10000 : base;
}

void DisplayEngine::refresh_colours() {
    // Skips conversion when this engine's 1 KB half still matches the bytes the colours were last
    // made from.
    if (std::memcmp(colours_made_from_.data(), palette_.data(), colours_made_from_.size()) == 0) {
        return;
    }
    std::memcpy(colours_made_from_.data(), palette_.data(), colours_made_from_.size());
    for (unsigned i = 0; i < colours_.size(); ++i) {
        // Each entry is two little-endian bytes, so 1024 bytes give 512 colours.
        colours_[i] = pixel_from_colour(palette_[2 * i] | palette_[2 * i + 1] << 8);
    }
}

void DisplayEngine::draw_line(unsigned line) {
    // Lines from 192 on are ignored, so the reference points do not advance for them.
    if (line >= height) return;
    refresh_colours();
    if (wide_) {
        // The left side covers columns -44 to -1 and the right side covers 256 to 299. Both reuse
        // the entry buffers before the main part does.
        draw_part(line, -static_cast<int>(side_width), side_width);
        output_side(line, 0);
        draw_part(line, width, side_width);
        output_side(line, 1);
    }
    // These are cleared after the sides are drawn, so any record that stays valid comes from the
    // main part's drawing.
    bitmaps_[0][line].valid = 0;
    bitmaps_[1][line].valid = 0;
    draw_part(line, 0, width);
    if ((regs_.dispcnt & 7) == 7) add_not_done("background mode 7, which is none");
    output(line);
    // Advancing after drawing means the next line uses the moved reference point.
    advance_reference_points();
}

void DisplayEngine::draw_part(unsigned line, int x0, unsigned count) {
    part_x0_ = x0;
    part_width_ = count;
    // Both layer entries of each column start as the backdrop, palette entry 0, with priority 4.
    const std::uint32_t backdrop = palette_pixel(0);
    std::fill_n(front_.begin(), count, Entry{backdrop, 4, layer_backdrop, 0, 0});
    std::fill_n(behind_.begin(), count, Entry{backdrop, 4, layer_backdrop, 0, 0});
    std::fill_n(sprite_window_.begin(), count, 0);
    // The flags are cleared only when the previous part set any.
    if (flags_present_) flags_.fill(0);
    flags_present_ = false;

    // Display mode 1 is the only one that shows the layers.
    const bool layers_shown = ((regs_.dispcnt >> 16) & 3) == 1 || layers_always_;
    const bool sprites_on = regs_.dispcnt & (1u << 12);
    if (layers_shown) {
        // Window sprites (DISPCNT bit 15, with sprites on in bit 12) go first because
        // compute_windows reads the sprite-window mask they set.
        if (sprites_on && (regs_.dispcnt & (1u << 15))) draw_sprites(line, true);
        compute_windows();
        if (sprites_on) draw_sprites(line, false);
        draw_backgrounds(line);
        compose();
    }
    // Restores the full-line span for code that runs outside a part.
    part_x0_ = 0;
    part_width_ = width;
}

int DisplayEngine::side_column(int x, SideRule rule) {
    if (x >= 0 && x < static_cast<int>(width)) return x;
    switch (rule) {
        case SideRule::kMirror:
            // The mirror reflects the column about the screen edge: -1 maps to 0, -44 to 43, 256
            // to 255 and 299 to 212. kContinue returns columns outside 0-255 unchanged.
            return x < 0 ? -1 - x : 511 - x;
        case SideRule::kEdge:
            return x < 0 ? 0 : static_cast<int>(width) - 1;
        default:
            return x;
    }
}

void DisplayEngine::snapshot_line(LineRecord& record, LineRecord* next, std::uint32_t palette_copy,
                                  std::uint32_t oam_copy, bool advance) {
    namespace lr = line_record;
    // pair puts its first value in the low half and its second in the high half. u16 keeps a
    // signed parameter's bits, so -256 becomes 0xFF00.
    auto pair = [](std::uint32_t low, std::uint32_t high) { return (low & 0xFFFF) | high << 16; };
    auto u16 = [](std::int16_t value) { return static_cast<std::uint32_t>(value) & 0xFFFF; };
    record[lr::dispcnt] = regs_.dispcnt;
    record[lr::bgcnt] = pair(regs_.bgcnt[0], regs_.bgcnt[1]);
    record[lr::bgcnt + 1] = pair(regs_.bgcnt[2], regs_.bgcnt[3]);
    for (unsigned n = 0; n < 4; ++n) record[lr::scroll + n] = pair(regs_.hofs[n], regs_.vofs[n]);
    for (unsigned n = 0; n < 2; ++n) {
        record[lr::matrix + 2 * n] = pair(u16(regs_.pa[n]), u16(regs_.pb[n]));
        record[lr::matrix + 2 * n + 1] = pair(u16(regs_.pc[n]), u16(regs_.pd[n]));
        record[lr::reference + 2 * n] = static_cast<std::uint32_t>(regs_.internal_x[n]);
        record[lr::reference + 2 * n + 1] = static_cast<std::uint32_t>(regs_.internal_y[n]);
    }
    std::uint32_t edges = 0, flags = 0;
    for (unsigned n = 0; n < 2; ++n) {
        // WINxH holds the left edge in its high byte. The record stores left then right as bytes
        // 0-1 for window 0 and bytes 2-3 for window 1.
        const std::uint32_t left = regs_.winh[n] >> 8, right = regs_.winh[n] & 0xFF;
        edges |= (left | right << 8) << (16 * n);
        if (regs_.window_active[n]) flags |= lr::window0_active << n;
        // A right edge below the left one, for example left 200 and right 40, marks the window as
        // wrapping.
        if (right < left) flags |= lr::window0_wraps << n;
    }
    if (three_d_elsewhere_) flags |= lr::three_d_elsewhere;
    record[lr::window_edges] = edges;
    record[lr::window_flags] = flags;
    record[lr::window_inside] = pair(regs_.winin, regs_.winout);
    record[lr::mosaic] = regs_.mosaic;
    record[lr::blend] = pair(regs_.bldcnt, regs_.bldalpha);
    record[lr::brightness] = pair(regs_.bldy, regs_.master_bright);
    record[lr::palette_copy] = palette_copy;
    record[lr::oam_copy] = oam_copy;
    if (next) (*next)[lr::consumer] = 0;
    // Without advance the processor also draws this line, and its draw_line does the advancing, so
    // advancing here would count the line twice.
    if (!advance) return;
    advance_reference_points();
    if ((regs_.dispcnt & 7) == 7) add_not_done("background mode 7, which is none");
    if (((regs_.dispcnt >> 16) & 3) == 3) add_not_done("the display fed from main memory");
}

}  // namespace orvane::nds
