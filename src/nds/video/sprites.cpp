/*
 * Draws one line of the engine's 128 OAM sprites into front_, or, on the window-sprite pass, marks
 * sprite_window_ instead. Each entry is decoded, checked against the line with mosaic and 8-bit
 * wrap, shifted by the HUD plan and clipped to the current part's columns. Its visible row is
 * expanded into row through the affine matrix or a plain, possibly flipped, texel walk over sprite
 * VRAM, then merged by priority where windows_ lets sprites show. The window pass must come before
 * compute_windows and the drawing pass after it.
 */
#include <algorithm>

#include "nds/video/display_engine.h"

namespace orvane::nds {

namespace {

// Width and height by shape (square, wide, tall) and size.
constexpr unsigned sprite_widths[3][4] = {{8, 16, 32, 64}, {16, 32, 32, 64}, {8, 8, 16, 32}};
// Indexed [shape][size], shape from attr0 bits 14-15 and size from attr1 bits 14-15: wide shape
// with size 1 is 32 by 8.
constexpr unsigned sprite_heights[3][4] = {{8, 16, 32, 64}, {8, 8, 16, 32}, {16, 32, 32, 64}};

constexpr unsigned mode_semi_transparent = 1;
constexpr unsigned mode_window = 2;
constexpr unsigned mode_bitmap = 3;

// OAM attributes are little-endian 16-bit values.
std::uint16_t half(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

void DisplayEngine::draw_sprites(unsigned line, bool window_sprites) {
    const std::uint32_t dispcnt = regs_.dispcnt;
    // The field stores the mosaic height minus one, so 0 gives 1 and leaves lines unchanged.
    const unsigned mosaic = ((regs_.mosaic >> 12) & 0xF) + 1;
    const bool one_dimensional = dispcnt & (1u << 4);
    // In 1D tile mode a tile number steps 32, 64, 128 or 256 bytes, chosen by DISPCNT bits 20-21.
    const unsigned boundary_shift = 5 + ((dispcnt >> 20) & 3);
    const bool bitmap_one_dimensional = dispcnt & (1u << 6);
    const bool bitmap_wide = dispcnt & (1u << 5);
    const unsigned bitmap_boundary = (dispcnt & (1u << 22)) ? 256 : 128;
    const bool extended = dispcnt & (1u << 31);
    const bool extended_mapped = video_memory_.has_extended_palette(index_, 4);
    const std::uint8_t* oam = oam_.data();

    // 128 columns fit the widest box, a 64-pixel sprite at double size.
    std::uint32_t row[128];
    std::uint8_t scratch[8];
    for (unsigned n = 0; n < 128; ++n) {
        const std::uint8_t* entry = oam + n * 8;
        const unsigned attr0 = half(entry), attr1 = half(entry + 2), attr2 = half(entry + 4);
        const unsigned mode = (attr0 >> 10) & 3;
        // Each pass takes only its own sprites: mode 2 on the window pass, every other mode
        // otherwise.
        if ((mode == mode_window) != window_sprites) continue;
        const bool affine = attr0 & (1u << 8);
        // Bit 9 hides a plain sprite but doubles the box of an affine one.
        if (!affine && (attr0 & (1u << 9))) continue;  // hidden
        const unsigned shape = attr0 >> 14;
        // Shape 3 has no row in the size tables.
        if (shape == 3) continue;
        const unsigned w = sprite_widths[shape][attr1 >> 14];
        const unsigned h = sprite_heights[shape][attr1 >> 14];
        const bool doubled = affine && (attr0 & (1u << 9));
        const unsigned box_w = doubled ? 2 * w : w, box_h = doubled ? 2 * h : h;
        const unsigned sprite_line = (attr0 & (1u << 12)) ? line - line % mosaic : line;
        const unsigned dy = (sprite_line - (attr0 & 0xFF)) & 0xFF;
        if (dy >= box_h) continue;
        int x0 = static_cast<int>(attr1 & 0x1FF);
        // X is 9-bit signed: 500 becomes -12.
        if (x0 >= 256) x0 -= 512;
        const bool moved = hud_plan_ && hud_plan_->moved[n];
        if (moved) x0 += hud_plan_->sprite_offsets[n];
        // The wide sides show a sprite that the HUD plan moved, or one that is partly on the
        // DS's own screen.
        const int box_right = x0 + static_cast<int>(box_w);
        // Unmoved sprites wholly off the DS screen are left out of the side parts.
        if (side_part() && !moved && (box_right <= 0 || x0 >= static_cast<int>(width))) continue;
        const int part_right = part_x0_ + static_cast<int>(part_width_);
        if (box_right <= part_x0_ || x0 >= part_right) continue;

        const unsigned tile = attr2 & 0x3FF;
        const unsigned palette = attr2 >> 12;
        const bool deep = attr0 & (1u << 13);
        const bool bitmap = mode == mode_bitmap;
        const unsigned tile_bytes = deep ? 64 : 32;
        // 256-colour sprites are dropped when DISPCNT asks for extended palettes but slot 4 has no
        // bank.
        if (deep && extended && !extended_mapped && !bitmap) continue;

        // Where the texel (tx, ty) of this sprite lies in the sprite window of VRAM.
        std::uint32_t base, stride;
        if (bitmap) {
            if (bitmap_one_dimensional) {
                // 1D bitmaps step 128 or 256 bytes per tile number, with rows of two bytes a
                // pixel.
                base = tile * bitmap_boundary;
                stride = w * 2;
            } else {
                const unsigned mask = bitmap_wide ? 0x1F : 0x0F;
                // 2D bitmaps: the low 4 or 5 tile bits pick a 16-byte (8-pixel) column and the
                // rest step 0x80; with mask 0x0F, tile 0x23 starts at 0x30 + 0x1000.
                base = (tile & mask) * 0x10 + (tile & ~mask) * 0x80;
                stride = bitmap_wide ? 512 : 256;
            }
        } else {
            // 2D tile mode places tiles in 32-byte units on rows of 1024 bytes (32 units).
            base = one_dimensional ? tile << boundary_shift : tile * 32;
            stride = one_dimensional ? (w / 8) * tile_bytes : 1024;
        }
        auto colour_of = [&](unsigned index) {
            // 16-colour sprites use one of 16 sixteen-entry palettes from entry 256; 256-colour
            // ones use extended slot 4 by palette number or the plain sprite palette.
            if (!deep) return palette_pixel(256 + palette * 16 + index);
            return extended ? extended_pixel(4, palette * 256 + index) : palette_pixel(256 + index);
        };
        auto texel = [&](unsigned tx, unsigned ty) -> std::uint32_t {
            if (bitmap) {
                const std::uint16_t colour = sprites_.read16(base + ty * stride + tx * 2);
                // Bit 15 of a bitmap pixel must be set for it to show.
                return (colour & 0x8000) ? pixel_from_colour(colour) : transparent;
            }
            const std::uint32_t at = base + (ty >> 3) * stride + (tx >> 3) * tile_bytes;
            unsigned index;
            if (deep) {
                index = sprites_.read8(at + (ty & 7) * 8 + (tx & 7));
            } else {
                // In 4-bit tiles the even pixel is the low nibble.
                index = (sprites_.read8(at + (ty & 7) * 4 + (tx & 7) / 2) >> ((tx & 1) * 4)) & 0xF;
            }
            return index == 0 ? transparent : colour_of(index);
        };

        if (affine) {
            // The parameters are the fourth halfword of four consecutive 8-byte entries, one
            // 32-byte group picked by attr1 bits 9-13.
            const std::uint8_t* group = oam + ((attr1 >> 9) & 0x1F) * 32;
            const int pa = static_cast<std::int16_t>(half(group + 6));
            const int pb = static_cast<std::int16_t>(half(group + 14));
            const int pc = static_cast<std::int16_t>(half(group + 22));
            const int pd = static_cast<std::int16_t>(half(group + 30));
            // Box coordinates are taken relative to the box centre, scaled by the 8.8 matrix and
            // moved to the texture centre: identity on a doubled 16-pixel sprite gives column 0 tx
            // = -16 + 8 = -8, outside, so transparent.
            const int iy = static_cast<int>(dy) - static_cast<int>(box_h / 2);
            for (unsigned i = 0; i < box_w; ++i) {
                const int ix = static_cast<int>(i) - static_cast<int>(box_w / 2);
                const int tx = ((pa * ix + pb * iy) >> 8) + static_cast<int>(w / 2);
                const int ty = ((pc * ix + pd * iy) >> 8) + static_cast<int>(h / 2);
                row[i] = static_cast<unsigned>(tx) < w && static_cast<unsigned>(ty) < h
                             ? texel(static_cast<unsigned>(tx), static_cast<unsigned>(ty))
                             : transparent;
            }
        } else {
            // Attr1 bit 13 flips vertically; bit 12 flips horizontally.
            const unsigned ty = (attr1 & (1u << 13)) ? h - 1 - dy : dy;
            const bool flip_x = attr1 & (1u << 12);
            if (bitmap) {
                for (unsigned i = 0; i < w; ++i) row[i] = texel(flip_x ? w - 1 - i : i, ty);
            } else {
                // A tile row at a time: 4 or 8 bytes that never cross a page.
                for (unsigned tx = 0; tx < w; tx += 8) {
                    // The offset of row ty & 7 inside the tile is 4 or 8 bytes per row.
                    const std::uint32_t at = base + (ty >> 3) * stride + (tx >> 3) * tile_bytes +
                                             (ty & 7) * (tile_bytes / 8);
                    // Gives either bytes in VRAM or, where banks overlap, their OR in scratch.
                    const std::uint8_t* texels = sprites_.bytes(at, tile_bytes / 8, scratch);
                    for (unsigned i = 0; i < 8; ++i) {
                        const unsigned index =
                            deep ? texels[i] : (texels[i >> 1] >> ((i & 1) * 4)) & 0xF;
                        row[flip_x ? w - 1 - (tx + i) : tx + i] =
                            index == 0 ? transparent : colour_of(index);
                    }
                }
            }
        }

        // Sprite column i lands on entry x0 + i - part_x0_ of the part.
        const unsigned first = x0 < part_x0_ ? static_cast<unsigned>(part_x0_ - x0) : 0;
        // Only columns inside both box and part are copied: x0 -10 with part_x0_ 0 starts at first
        // = 10.
        const unsigned last = static_cast<unsigned>(std::min(box_right, part_right) - x0);
        const int to_entry = x0 - part_x0_;
        if (window_sprites) {
            for (unsigned i = first; i < last; ++i) {
                if (row[i] != transparent)
                    sprite_window_[static_cast<unsigned>(to_entry + static_cast<int>(i))] = 1;
            }
            continue;
        }
        // Priority 0 to 3 is stored one lower, as -1 to 2.
        const auto priority = static_cast<std::int8_t>(static_cast<int>((attr2 >> 10) & 3) - 1);
        const std::uint8_t flags = mode == mode_semi_transparent ? flag_semi_transparent : 0;
        for (unsigned i = first; i < last; ++i) {
            const unsigned x = static_cast<unsigned>(to_entry + static_cast<int>(i));
            // Sprites are skipped where the window mask leaves out the sprite layer.
            if (row[i] == transparent || !(windows_[x] & (1u << layer_sprites))) continue;
            Entry& front = front_[x];
            // A sprite replaces only the backdrop or a numerically higher priority, so with equal
            // priority the lower OAM index, drawn first, stays.
            if (front.layer == layer_backdrop || front.priority > priority) {
                front = {row[i], priority, layer_sprites, 0, flags};
            }
        }
    }
}

}  // namespace orvane::nds
