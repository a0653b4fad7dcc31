/*
 * Draws one scanline of an engine's background layers. draw_backgrounds picks each layer's kind
 * from the DISPCNT mode and enable bits; each routine fills line_ with colours or the transparent
 * marker for the part being drawn, and put_background merges it into the per-column front and
 * behind entries. In side parts, off-screen columns take their source column or affine reference
 * from the side rules, and a HUD plan can move areas of text layers.
 */
#include <algorithm>

#include "nds/video/display_engine.h"

namespace orvane::nds {

namespace {

constexpr std::uint16_t wraps = 1u << 13;
constexpr std::uint16_t colours_256 = 1u << 7;
constexpr std::uint32_t extended_palettes_on = 1u << 30;

// The bitmap sizes of an extended background by BGnCNT bits 14-15.
constexpr unsigned bitmap_widths[4] = {128, 256, 512, 512};
constexpr unsigned bitmap_heights[4] = {128, 256, 256, 512};

// A texel coordinate of an affine layer folded into its size, or false when it lies outside
// a layer that does not wrap. Sizes are powers of two.
bool fold(std::int32_t& tx, std::int32_t& ty, unsigned width, unsigned height, bool wrap) {
    // Masking wraps negative coordinates too: with width 256, -1 becomes 255 and 257 becomes 1.
    if (wrap) {
        tx &= static_cast<std::int32_t>(width - 1);
        ty &= static_cast<std::int32_t>(height - 1);
        return true;
    }
    // A negative coordinate becomes a huge unsigned value, so it fails the same test as one past
    // the far edge.
    return static_cast<std::uint32_t>(tx) < width && static_cast<std::uint32_t>(ty) < height;
}

}  // namespace

void DisplayEngine::draw_backgrounds(unsigned line) {
    const std::uint32_t dispcnt = regs_.dispcnt;
    const unsigned mode = dispcnt & 7;
    auto enabled = [dispcnt](unsigned bg) { return (dispcnt & (0x100u << bg)) != 0; };
    // Mode 7 draws no background; mode 6 has only BG2, drawn as the large bitmap.
    if (mode == 7) return;
    if (mode == 6) {
        if (enabled(2)) draw_large_bitmap();
        return;
    }
    // Layers go from BG3 down to BG0, and put_background puts a new pixel in front on equal
    // priority, so the lower-numbered layer wins a tie. BG3 is text in mode 0, affine in 1-2 and
    // extended in 3-5.
    if (enabled(3)) {
        if (mode == 0) {
            draw_text(3, line);
        } else if (mode <= 2) {
            draw_affine(3);
        } else {
            draw_extended(3, line);
        }
    }
    if (enabled(2)) {
        if (mode == 0 || mode == 1 || mode == 3) {
            draw_text(2, line);
        } else if (mode == 2 || mode == 4) {
            draw_affine(2);
        } else {
            draw_extended(2, line);
        }
    }
    if (enabled(1)) draw_text(1, line);
    if (enabled(0)) {
        // Engine A with DISPCNT bit 3 set shows the 3D scene on BG0 instead of a text layer.
        if (index_ == 0 && (dispcnt & (1u << 3))) {
            // The sides take no 3D pixels; a scene drawn elsewhere still needs its flags there.
            if (!side_part()) {
                draw_3d(line);
            } else if (three_d_elsewhere_) {
                write_composition_flags();
            }
        } else {
            draw_text(0, line);
        }
    }
}

// Merges line_ into the two entries kept per column; transparent pixels and columns whose window
// mask leaves out this layer are skipped, and alphas, when given, supply each column's alpha.
void DisplayEngine::put_background(unsigned bg, std::uint8_t flags, const std::uint8_t* alphas) {
    const auto priority = static_cast<std::int8_t>(regs_.bgcnt[bg] & 3);
    const auto layer = static_cast<std::uint8_t>(bg);
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << bg);
    for (unsigned x = 0; x < part_width_; ++x) {
        const std::uint32_t colour = line_[x];
        if (colour == transparent || !(windows_[x] & bit)) continue;
        const Entry pixel{colour, priority, layer, alphas ? alphas[x] : std::uint8_t{0}, flags};
        Entry& front = front_[x];
        // Lower values lie in front. Example: with front at priority 1, a new pixel at 2 replaces
        // behind only if behind is at 2 or more; a new pixel at 0 or 1 pushes front into behind.
        if (front.priority < priority) {
            if (behind_[x].priority >= priority) behind_[x] = pixel;
        } else {
            behind_[x] = front;
            front = pixel;
        }
    }
}

void DisplayEngine::draw_text(unsigned bg, unsigned line) {
    fetch_text(bg, line);
    // Side parts already read moved HUD areas column by column inside fetch_text, so the plan is
    // applied here only on the screen's own part.
    if (hud_plan_ && !side_part()) apply_hud_plan(bg, line);
    put_background(bg);
}

bool DisplayEngine::text_pixels_in(unsigned bg, unsigned line, unsigned x0, unsigned x1) {
    fetch_text(bg, line);
    x1 = std::min(x1, width);
    for (unsigned x = x0; x < x1; ++x)
        if (line_[x] != transparent) return true;
    return false;
}

void DisplayEngine::fetch_text(unsigned bg, unsigned line) {
    const std::uint16_t cnt = regs_.bgcnt[bg];
    const unsigned size = cnt >> 14;
    const unsigned layer_width = (size & 1) ? 512 : 256;
    const unsigned layer_height = (size & 2) ? 512 : 256;
    if (cnt & (1u << 6)) line -= line % (((regs_.mosaic >> 4) & 0xF) + 1);
    // BGnCNT bit 14 makes the layer 512 wide and bit 15 512 high. Example: a 512-wide layer at sy
    // 260 has row_base in the second row of blocks, 0x1000 past the map base, at map row 0.
    const unsigned sy = (line + regs_.vofs[bg]) & (layer_height - 1);

    // Screen blocks of 32 x 32 entries (2 KB) lie side by side, then below one another.
    const std::uint32_t row_base =
        map_base(cnt) + (sy >> 8) * (layer_width / 256) * 0x800 + ((sy >> 3) & 31) * 64;
    const std::uint32_t tiles = char_base(cnt);
    const unsigned tile_row = sy & 7;

    const bool deep = cnt & colours_256;
    // BG0 and BG1 with BGnCNT bit 13 use extended palette slots 2 and 3; other layers use their
    // own number. The slot counts only for 256-colour tiles with DISPCNT bit 30 set and the slot
    // mapped.
    const unsigned extended_slot = bg < 2 && (cnt & (1u << 13)) ? bg + 2 : bg;
    const bool extended = deep && (regs_.dispcnt & extended_palettes_on) &&
                          video_memory_.has_extended_palette(index_, extended_slot);

    std::uint8_t scratch[8];
    if (side_part()) {
        // One column at a time: where each side column reads the layer, or the HUD plan's
        // moved part of the DS's own screen.
        const unsigned hofs = regs_.hofs[bg];
        // side_column gets kContinue for a 512-wide layer, kMirror for a scrolled 256-wide one and
        // kEdge for an unscrolled one.
        const SideRule rule = layer_width == 512 ? SideRule::kContinue
                              : hofs != 0        ? SideRule::kMirror
                                                 : SideRule::kEdge;
        for (unsigned i = 0; i < part_width_; ++i) {
            const int x = part_x0_ + static_cast<int>(i);
            int column = side_column(x, rule);
            // A column inside an area's destination rectangle (its source moved by dx) reads the
            // column it came from; with overlapping areas the last match in the plan wins.
            if (hud_plan_) {
                for (const HudArea& area : hud_plan_->areas) {
                    if (!(area.layers & (1u << bg)) || static_cast<int>(line) < area.rect.y0 ||
                        static_cast<int>(line) >= area.rect.y1 || x < area.rect.x0 + area.dx ||
                        x >= area.rect.x1 + area.dx) {
                        continue;
                    }
                    column = x - area.dx;
                }
            }
            // Example: column 300 with hofs 0 on a 512-wide layer reads the second screen block,
            // map column (300 >> 3) & 31 = 5, texel 4.
            const unsigned at = (static_cast<unsigned>(column) + hofs) & (layer_width - 1);
            const std::uint16_t entry =
                backgrounds_.read16(row_base + (at >> 8) * 0x800 + ((at >> 3) & 31) * 2);
            const unsigned texel = (entry & (1u << 10)) ? 7 - (at & 7) : at & 7;
            const unsigned row = (entry & (1u << 11)) ? 7 - tile_row : tile_row;
            const unsigned tile = entry & 0x3FF;
            const unsigned palette = entry >> 12;
            unsigned index;
            if (deep) {
                index = backgrounds_.read8(tiles + tile * 64 + row * 8 + texel);
            } else {
                index = (backgrounds_.read8(tiles + tile * 32 + row * 4 + texel / 2) >>
                         ((texel & 1) * 4)) &
                        0xF;
            }
            // Index 0 is transparent; without an extended palette a 256-colour tile ignores the
            // entry's palette field.
            line_[i] = index == 0 ? transparent
                       : deep     ? (extended ? extended_pixel(extended_slot, palette * 256 + index)
                                              : palette_pixel(index))
                                  : palette_pixel(palette * 16 + index);
        }
        return;
    }
    unsigned sx = regs_.hofs[bg] & (layer_width - 1);
    for (unsigned x = 0; x < width;) {
        const std::uint16_t entry =
            backgrounds_.read16(row_base + (sx >> 8) * 0x800 + ((sx >> 3) & 31) * 2);
        const unsigned tile = entry & 0x3FF;
        const bool flip_x = entry & (1u << 10);
        const unsigned row = (entry & (1u << 11)) ? 7 - tile_row : tile_row;
        const unsigned palette = entry >> 12;
        const unsigned first = sx & 7;
        // The run ends at the end of the current tile or the screen: with sx 13, first is 5 and
        // three texels are taken before the next map entry.
        const unsigned count = std::min(8 - first, width - x);
        if (deep) {
            const std::uint8_t* texels =
                backgrounds_.bytes(tiles + tile * 64 + row * 8, 8, scratch);
            for (unsigned i = 0; i < count; ++i) {
                const unsigned column = first + i;
                const unsigned index = texels[flip_x ? 7 - column : column];
                line_[x + i] = index == 0 ? transparent
                               : extended ? extended_pixel(extended_slot, palette * 256 + index)
                                          : palette_pixel(index);
            }
        } else {
            const std::uint8_t* texels =
                backgrounds_.bytes(tiles + tile * 32 + row * 4, 4, scratch);
            for (unsigned i = 0; i < count; ++i) {
                const unsigned column = flip_x ? 7 - (first + i) : first + i;
                const unsigned index = (texels[column >> 1] >> ((column & 1) * 4)) & 0xF;
                line_[x + i] = index == 0 ? transparent : palette_pixel(palette * 16 + index);
            }
        }
        x += count;
        sx = (sx + count) & (layer_width - 1);
    }
}

// Moves the areas of this layer that cover the line by dx, clipped to the screen: all source
// ranges are cleared first, then each destination is filled from the copy.
void DisplayEngine::apply_hud_plan(unsigned bg, unsigned line) {
    // The copy keeps source pixels that clearing or an earlier destination would overwrite.
    const std::array<std::uint32_t, width> drawn = line_;
    auto covers = [bg, line](const HudArea& area) {
        return (area.layers & (1u << bg)) && static_cast<int>(line) >= area.rect.y0 &&
               static_cast<int>(line) < area.rect.y1;
    };
    auto clipped = [](int x) { return static_cast<unsigned>(std::clamp(x, 0, int{width})); };
    // First what moved away, then where it went, so that an area may land on another's place.
    for (const HudArea& area : hud_plan_->areas) {
        if (!covers(area)) continue;
        for (unsigned x = clipped(area.rect.x0); x < clipped(area.rect.x1); ++x)
            line_[x] = transparent;
    }
    for (const HudArea& area : hud_plan_->areas) {
        if (!covers(area)) continue;
        for (unsigned x = clipped(area.rect.x0 + area.dx); x < clipped(area.rect.x1 + area.dx); ++x)
            line_[x] = drawn[static_cast<unsigned>(static_cast<int>(x) - area.dx)];
    }
}

// Affine layers step the reference point (8 fractional bits) by pa and pc per pixel; the map has
// one byte per tile, size / 8 tiles a row, over 256-colour tiles.
void DisplayEngine::draw_affine(unsigned bg) {
    const std::uint16_t cnt = regs_.bgcnt[bg];
    const unsigned size = 128u << (cnt >> 14);
    const bool wrap = cnt & wraps;
    const std::uint32_t map = map_base(cnt);
    const std::uint32_t tiles = char_base(cnt);
    const unsigned n = bg - 2;
    std::int32_t x = regs_.internal_x[n], y = regs_.internal_y[n];
    const std::int32_t pa = regs_.pa[n], pc = regs_.pc[n];
    const SideRule rule = wrap && size == 256 ? SideRule::kMirror : SideRule::kContinue;
    for (unsigned i = 0; i < part_width_; ++i, x += pa, y += pc) {
        if (side_part()) side_reference(n, i, rule, x, y);
        std::int32_t tx = x >> 8, ty = y >> 8;
        if (!fold(tx, ty, size, size, wrap)) {
            line_[i] = transparent;
            continue;
        }
        // Example: size 256 gives 32 tiles a row, so texel (18, 9) reads map byte 1 * 32 + 2.
        const unsigned tile = backgrounds_.read8(map + (ty >> 3) * (size >> 3) + (tx >> 3));
        const unsigned index = backgrounds_.read8(tiles + tile * 64 + (ty & 7) * 8 + (tx & 7));
        line_[i] = index == 0 ? transparent : palette_pixel(index);
    }
    put_background(bg);
}

// Without BGnCNT bit 7 the layer is a map of 16-bit entries with flips over 256-colour tiles; with
// it, a bitmap of 8-bit indices, or of direct colours when bit 2 is set.
void DisplayEngine::draw_extended(unsigned bg, unsigned line) {
    const std::uint16_t cnt = regs_.bgcnt[bg];
    const unsigned size = cnt >> 14;
    const bool wrap = cnt & wraps;
    const unsigned n = bg - 2;
    std::int32_t x = regs_.internal_x[n], y = regs_.internal_y[n];
    const std::int32_t pa = regs_.pa[n], pc = regs_.pc[n];

    if (!(cnt & colours_256)) {
        // A map of 16-bit entries over 256-colour tiles.
        const unsigned layer_size = 128u << size;
        const std::uint32_t map = map_base(cnt);
        const std::uint32_t tiles = char_base(cnt);
        const bool extended = regs_.dispcnt & extended_palettes_on;
        const bool slot_mapped = video_memory_.has_extended_palette(index_, bg);
        const SideRule rule = wrap && layer_size == 256 ? SideRule::kMirror : SideRule::kContinue;
        for (unsigned i = 0; i < part_width_; ++i, x += pa, y += pc) {
            if (side_part()) side_reference(n, i, rule, x, y);
            std::int32_t tx = x >> 8, ty = y >> 8;
            // With extended palettes on but no slot mapped for the layer, the whole row is
            // transparent.
            if (!fold(tx, ty, layer_size, layer_size, wrap) || (extended && !slot_mapped)) {
                line_[i] = transparent;
                continue;
            }
            const std::uint16_t entry =
                backgrounds_.read16(map + ((ty >> 3) * (layer_size >> 3) + (tx >> 3)) * 2);
            const unsigned column = (entry & (1u << 10)) ? 7 - (tx & 7) : tx & 7;
            const unsigned row = (entry & (1u << 11)) ? 7 - (ty & 7) : ty & 7;
            const unsigned index =
                backgrounds_.read8(tiles + (entry & 0x3FF) * 64 + row * 8 + column);
            line_[i] = index == 0 ? transparent
                       : extended ? extended_pixel(bg, (entry >> 12) * 256 + index)
                                  : palette_pixel(index);
        }
        put_background(bg);
        return;
    }

    const unsigned bitmap_width = bitmap_widths[size];
    const unsigned bitmap_height = bitmap_heights[size];
    const std::uint32_t base = ((cnt >> 8) & 0x1F) * 0x4000;
    const bool direct = cnt & (1u << 2);
    // Direct-colour bitmaps on the screen's own part record this line's source in
    // bitmaps_[n][line]: an address chosen by engine plus base, the size, wrap, the reference
    // point before stepping and all four parameters.
    if (direct && !side_part()) {
        BitmapRecord& record = bitmaps_[n][line];
        record.valid = 1;
        record.wrap = wrap ? 1 : 0;
        record.width = static_cast<std::uint16_t>(bitmap_width);
        record.height = static_cast<std::uint16_t>(bitmap_height);
        record.address = (index_ == 0 ? 0x06000000u : 0x06200000u) + base;
        record.x = x;
        record.y = y;
        record.pa = regs_.pa[n];
        record.pb = regs_.pb[n];
        record.pc = regs_.pc[n];
        record.pd = regs_.pd[n];
    }
    const SideRule rule = wrap && bitmap_width == 256 ? SideRule::kMirror : SideRule::kContinue;
    for (unsigned i = 0; i < part_width_; ++i, x += pa, y += pc) {
        if (side_part()) side_reference(n, i, rule, x, y);
        std::int32_t tx = x >> 8, ty = y >> 8;
        if (!fold(tx, ty, bitmap_width, bitmap_height, wrap)) {
            line_[i] = transparent;
            continue;
        }
        const std::uint32_t texel =
            static_cast<std::uint32_t>(ty) * bitmap_width + static_cast<std::uint32_t>(tx);
        // Texels are row-major: in a 256-wide bitmap, (10, 2) is texel 522, read as a direct
        // colour at base + 1044, where bit 15 clear makes it transparent.
        if (direct) {
            const std::uint16_t colour = backgrounds_.read16(base + texel * 2);
            line_[i] = (colour & 0x8000) ? pixel_from_colour(colour) : transparent;
        } else {
            const unsigned index = backgrounds_.read8(base + texel);
            line_[i] = index == 0 ? transparent : palette_pixel(index);
        }
    }
    put_background(bg);
}

// Mode 6's BG2 is a 512 x 1024 bitmap, or 1024 x 512 with BGnCNT bit 14, of 8-bit indices from
// offset 0, using affine set 0.
void DisplayEngine::draw_large_bitmap() {
    const std::uint16_t cnt = regs_.bgcnt[2];
    const bool wide = cnt & (1u << 14);
    const unsigned bitmap_width = wide ? 1024 : 512;
    const unsigned bitmap_height = wide ? 512 : 1024;
    // Engine B's 128 KB hold fewer rows than the bitmap has.
    const unsigned rows = index_ == 0 ? bitmap_height : (wide ? 128 : 256);
    const bool wrap = cnt & wraps;
    std::int32_t x = regs_.internal_x[0], y = regs_.internal_y[0];
    const std::int32_t pa = regs_.pa[0], pc = regs_.pc[0];
    for (unsigned i = 0; i < part_width_; ++i, x += pa, y += pc) {
        if (side_part()) side_reference(0, i, SideRule::kContinue, x, y);
        std::int32_t tx = x >> 8, ty = y >> 8;
        if (!fold(tx, ty, bitmap_width, bitmap_height, wrap)) {
            line_[i] = transparent;
            continue;
        }
        // Rows beyond those held repeat: in the wide form on engine B (128 rows), row 130 reads
        // row 2.
        const std::uint32_t row = static_cast<std::uint32_t>(ty) % rows;
        const unsigned index =
            backgrounds_.read8(row * bitmap_width + static_cast<std::uint32_t>(tx));
        line_[i] = index == 0 ? transparent : palette_pixel(index);
    }
    put_background(2);
}

// Sets the reference for side column i to the internal reference plus pa and pc times the column
// side_column picks; with pa 256, column 260 lies 260 texels to the right.
void DisplayEngine::side_reference(unsigned n, unsigned i, SideRule rule, std::int32_t& x,
                                   std::int32_t& y) const {
    const std::int32_t column = side_column(part_x0_ + static_cast<int>(i), rule);
    x = regs_.internal_x[n] + regs_.pa[n] * column;
    y = regs_.internal_y[n] + regs_.pc[n] * column;
}

// A scene drawn elsewhere only gets its composition flags; otherwise a 3D picture smaller than a
// whole screen leaves BG0 empty, and each pixel's alpha from bits 18-23, 0 meaning transparent,
// goes to put_background with flag_3d.
void DisplayEngine::draw_3d(unsigned line) {
    if (three_d_elsewhere_) {
        write_composition_flags();
        return;
    }
    if (picture_3d_.size() < std::size_t{width} * height) return;
    const std::uint32_t* row = picture_3d_.data() + line * width;
    for (unsigned x = 0; x < width; ++x) {
        const std::uint32_t pixel = row[x];
        const auto alpha = static_cast<std::uint8_t>((pixel >> 18) & 0x3F);
        line_[x] = alpha == 0 ? transparent : pixel & white_pixel;
        line_alpha_[x] = alpha;
    }
    put_background(0, flag_3d, line_alpha_.data());
}

// Adds pb and pd to the internal references of affine set 0 (BG2) in modes 2 and 4-6 and of set 1
// (BG3) in modes 1-5, each only when its layer is enabled; the sum is done unsigned so it wraps
// without overflow, then passes through sign_extend28.
void DisplayEngine::advance_reference_points() {
    const std::uint32_t dispcnt = regs_.dispcnt;
    const unsigned mode = dispcnt & 7;
    auto advance = [this](unsigned n) {
        regs_.internal_x[n] =
            sign_extend28(static_cast<std::uint32_t>(regs_.internal_x[n]) +
                          static_cast<std::uint32_t>(static_cast<std::int32_t>(regs_.pb[n])));
        regs_.internal_y[n] =
            sign_extend28(static_cast<std::uint32_t>(regs_.internal_y[n]) +
                          static_cast<std::uint32_t>(static_cast<std::int32_t>(regs_.pd[n])));
    };
    if ((dispcnt & (1u << 10)) && (mode == 2 || mode == 4 || mode == 5 || mode == 6)) advance(0);
    if ((dispcnt & (1u << 11)) && mode >= 1 && mode <= 5) advance(1);
}

}  // namespace orvane::nds
