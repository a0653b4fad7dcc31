#version 450
#extension GL_GOOGLE_include_directive : require
// One 2D engine's picture of 256 x 192 pixels, drawn from the lines' register records, the
// palette and OAM copies the lines name and the video memory as it was when each line was
// drawn: a workgroup a line, a thread a column, with exactly the rules of the processor's
// engine (sprites, text, affine, extended and bitmap backgrounds, windows, colour effects,
// BG0's composition flags for a 3D scene drawn here, display mode and master brightness).
// Every address taken from game data wraps within its window as on the DS, so no read leaves
// its buffer.
layout(local_size_x = 256) in;

// The engine's windows in the bank storage: 8 KB units (offset / 0x2000), -1 where no bank is
// mapped. Background pages from 0 (32 used by engine A, 8 by B), sprite pages from 32 (16 or
// 8), the LCD-controller window's 64 pages from 48, the five extended-palette slots from 112.
layout(std430, binding = 0) readonly buffer Layout {
    int layout_2d[];
};
// The 256-byte pieces that changed while the lines were drawn: per piece of the storage 0, or 1 +
// the number of its line table; the tables, 96 words each, give for every line (two 16-bit
// halves a word, the even line low) the entry of the change that line sees, 0xFFFF for the
// frame's start; then each entry's 64 words of data.
layout(std430, binding = 1) readonly buffer Changes {
    uint u_changes[];
};
// The bank storage as the frame began.
layout(std430, binding = 2) readonly buffer Video {
    uint u_video[];
};
// The frame's palette copies and OAM copies, 256 words (1 KB) each.
layout(std430, binding = 3) readonly buffer Palettes {
    uint u_palettes[];
};
layout(std430, binding = 4) readonly buffer Sprites {
    uint u_sprites[];
};
// 24 words a line (the engine's line records).
layout(std430, binding = 5) readonly buffer Lines {
    uint u_lines[];
};
layout(std430, binding = 6) writeonly buffer Picture {
    uint u_picture[];
};
layout(push_constant) uniform Engine {
    uint index;           // 0 engine A, 1 engine B
    uint pre_brightness;  // 1: the picture before master brightness (for Compose's kind 1)
    uint palette_copies;
    uint oam_copies;
    uint changes;  // entries in the change list
} u_engine;

#include "compose_rules.glsl"

const uint kStorage = 0xA4000u;
const uint kPieces = kStorage / 256u;
const uint kTableWords = 96u;
const uint kChangeData = kPieces + kPieces * kTableWords;
const uint kNone = 0xFFFFFFFFu;
const uint kTransparent = 0xFFFFFFFFu;
const uint kWhite = 0x3FFFFu;

const uint kBackgroundPages = 0u;
const uint kSpritePages = 32u;
const uint kLcdPages = 48u;
const uint kExtendedSlots = 112u;

// Line record words.
const uint kDispcnt = 1u, kBgcnt = 2u, kScroll = 4u, kMatrix = 8u, kReference = 12u,
           kWindowEdges = 16u, kWindowFlags = 17u, kWindowInside = 18u, kMosaic = 19u,
           kBlending = 20u, kBrightness = 21u, kPaletteCopy = 22u, kOamCopy = 23u;

const uint kLayerSprites = 4u;
const uint kLayerBackdrop = 5u;
const uint kSemiTransparent = 2u;

// Sprite sizes by shape * 4 + size as 8 << (2 bits): square 8-64; wide 16x8, 32x8, 32x16,
// 64x32; tall 8x16, 8x32, 16x32, 32x64. (Constants, not arrays, which some drivers copy per
// thread.)
const uint kSpriteWidthShifts = 0x0090E9E4u;  // 0 1 2 3, 1 2 2 3, 0 0 1 2 from bit 0
const uint kSpriteHeightShifts = 0x00E990E4u;  // 0 1 2 3, 0 0 1 2, 1 2 2 3
uint sprite_width(uint shape, uint size) {
    return 8u << ((kSpriteWidthShifts >> (2u * (shape * 4u + size))) & 3u);
}
uint sprite_height(uint shape, uint size) {
    return 8u << ((kSpriteHeightShifts >> (2u * (shape * 4u + size))) & 3u);
}
// Extended bitmap sizes by BGnCNT bits 14-15: 128x128, 256x256, 512x256, 512x512.
uint bitmap_width(uint size) { return 128u << min(size, 2u); }
uint bitmap_height(uint size) { return size == 0u ? 128u : size == 3u ? 512u : 256u; }

shared uint s_record[24];
shared int s_layout[128];
shared uint s_palette[256];  // the line's palette copy
// The sprites with a row on the line, in OAM order: their number, attributes 0 and 1 and 2,
// first column (9-bit signed), box width and row within the box.
shared uint s_sprite_count;
shared uint s_sprite_list[128];
shared uint s_sprite_attributes[128];  // attribute 0 | attribute 1 << 16
shared uint s_sprite_attribute2[128];
shared int s_sprite_x0[128];
shared uint s_sprite_box[128];  // box width | row << 16

uint g_line;
uint g_palette;  // first word of the line's palette copy
uint g_oam;      // and of its OAM copy

uint record(uint word) { return s_record[word]; }

// A word of the storage as the line sees it: the newest change of its piece made at or before
// the line, else the frame's start. (Looked up, not searched: drivers that run every path of
// a group of columns in lock step pay for a search at each of the many places that read.)
uint storage_word(uint offset) {
    uint table = u_engine.changes != 0u ? u_changes[offset >> 8] : 0u;
    if (table != 0u) {
        uint pair = u_changes[kPieces + (table - 1u) * kTableWords + (g_line >> 1)];
        uint entry = (pair >> ((g_line & 1u) * 16u)) & 0xFFFFu;
        if (entry != 0xFFFFu)
            return u_changes[kChangeData + entry * 64u + ((offset & 255u) >> 2)];
    }
    return u_video[offset >> 2];
}

// The storage offset of an address in a window of 16 KB pages, or kNone where nothing is mapped.
uint window_offset(uint first_page, uint page_mask, uint address) {
    int unit = s_layout[first_page + ((address >> 14) & page_mask)];
    if (unit < 0) return kNone;
    uint at = uint(unit) * 0x2000u + (address & 0x3FFFu);
    return at < kStorage ? at : kNone;
}

uint read8_at(uint at) {
    if (at == kNone) return 0u;
    return (storage_word(at & ~3u) >> ((at & 3u) * 8u)) & 0xFFu;
}

uint read16_at(uint at) {
    if (at == kNone) return 0u;
    return (storage_word(at & ~3u) >> ((at & 2u) * 8u)) & 0xFFFFu;
}

uint background_mask() { return u_engine.index == 0u ? 31u : 7u; }
uint sprite_mask() { return u_engine.index == 0u ? 15u : 7u; }

uint background_read8(uint address) {
    return read8_at(window_offset(kBackgroundPages, background_mask(), address));
}
uint background_read16(uint address) {
    return read16_at(window_offset(kBackgroundPages, background_mask(), address & ~1u));
}
uint sprite_read8(uint address) {
    return read8_at(window_offset(kSpritePages, sprite_mask(), address));
}
uint sprite_read16(uint address) {
    return read16_at(window_offset(kSpritePages, sprite_mask(), address & ~1u));
}

bool has_extended_palette(uint slot) { return s_layout[kExtendedSlots + slot] >= 0; }

uint pixel_from_colour(uint colour) {
    return ((colour & 0x001Fu) << 1) | ((colour & 0x03E0u) << 2) | ((colour & 0x7C00u) << 3);
}

// Palette entry 0-511 (backgrounds, then sprites from 256) of the line's copy.
uint palette_pixel(uint entry) {
    entry &= 0x1FFu;
    uint word = s_palette[entry >> 1];
    return pixel_from_colour((word >> ((entry & 1u) * 16u)) & 0xFFFFu);
}

uint extended_pixel(uint slot, uint entry) {
    int unit = s_layout[kExtendedSlots + slot];
    if (unit < 0) return 0u;
    uint at = uint(unit) * 0x2000u + (entry & 0xFFFu) * 2u;
    return pixel_from_colour(at < kStorage ? read16_at(at) : 0u);
}

uint oam_half(uint offset) {
    return (u_sprites[g_oam + ((offset & 0x3FFu) >> 2)] >> ((offset & 2u) * 8u)) & 0xFFFFu;
}

int signed16(uint value) { return int(value << 16) >> 16; }

// A layer entry of the column.
struct Entry {
    uint colour;
    int priority;
    uint layer;
    uint flags;
};

Entry g_front;
Entry g_behind;
uint g_window;

void put_background(uint bg, uint colour) {
    if (colour == kTransparent || (g_window & (1u << bg)) == 0u) return;
    int priority = int((record(kBgcnt + (bg >> 1)) >> ((bg & 1u) * 16u)) & 3u);
    Entry pixel = Entry(colour, priority, bg, 0u);
    if (g_front.priority < priority) {
        if (g_behind.priority >= priority) g_behind = pixel;
    } else {
        g_behind = g_front;
        g_front = pixel;
    }
}

uint bgcnt(uint bg) { return (record(kBgcnt + (bg >> 1)) >> ((bg & 1u) * 16u)) & 0xFFFFu; }

uint map_base(uint cnt) {
    uint base = ((cnt >> 8) & 0x1Fu) * 0x800u;
    return u_engine.index == 0u ? base + ((record(kDispcnt) >> 27) & 7u) * 0x10000u : base;
}

uint char_base(uint cnt) {
    uint base = ((cnt >> 2) & 0xFu) * 0x4000u;
    return u_engine.index == 0u ? base + ((record(kDispcnt) >> 24) & 7u) * 0x10000u : base;
}

uint text_pixel(uint bg, uint x) {
    uint cnt = bgcnt(bg);
    uint size = cnt >> 14;
    uint layer_width = (size & 1u) != 0u ? 512u : 256u;
    uint layer_height = (size & 2u) != 0u ? 512u : 256u;
    uint line = g_line;
    if ((cnt & (1u << 6)) != 0u) line -= line % (((record(kMosaic) >> 4) & 0xFu) + 1u);
    uint scroll = record(kScroll + bg);
    uint sy = (line + (scroll >> 16)) & (layer_height - 1u);
    uint row_base =
        map_base(cnt) + (sy >> 8) * (layer_width / 256u) * 0x800u + ((sy >> 3) & 31u) * 64u;
    uint tiles = char_base(cnt);
    uint tile_row = sy & 7u;
    uint sx = ((scroll & 0xFFFFu) + x) & (layer_width - 1u);
    uint entry = background_read16(row_base + (sx >> 8) * 0x800u + ((sx >> 3) & 31u) * 2u);
    uint tile = entry & 0x3FFu;
    uint column = (entry & (1u << 10)) != 0u ? 7u - (sx & 7u) : sx & 7u;
    uint row = (entry & (1u << 11)) != 0u ? 7u - tile_row : tile_row;
    uint palette = entry >> 12;
    if ((cnt & 0x80u) != 0u) {
        uint index = background_read8(tiles + tile * 64u + row * 8u + column);
        if (index == 0u) return kTransparent;
        uint slot = bg < 2u && (cnt & (1u << 13)) != 0u ? bg + 2u : bg;
        bool extended = (record(kDispcnt) & (1u << 30)) != 0u && has_extended_palette(slot);
        return extended ? extended_pixel(slot, palette * 256u + index) : palette_pixel(index);
    }
    uint index =
        (background_read8(tiles + tile * 32u + row * 4u + (column >> 1)) >> ((column & 1u) * 4u)) &
        0xFu;
    return index == 0u ? kTransparent : palette_pixel(palette * 16u + index);
}

// BG2 (n = 0) or BG3's texel coordinates at column x.
ivec2 affine_texel(uint n, uint x) {
    uint pab = record(kMatrix + 2u * n), pcd = record(kMatrix + 2u * n + 1u);
    int px = int(record(kReference + 2u * n)) + signed16(pab) * int(x);
    int py = int(record(kReference + 2u * n + 1u)) + signed16(pcd) * int(x);
    return ivec2(px >> 8, py >> 8);
}

// Folds a texel into a layer of power-of-two sizes; false outside one that does not wrap.
bool fold(inout ivec2 t, uint width, uint height, bool wrap) {
    if (wrap) {
        t.x &= int(width - 1u);
        t.y &= int(height - 1u);
        return true;
    }
    return uint(t.x) < width && uint(t.y) < height;
}

uint affine_pixel(uint bg, uint x) {
    uint cnt = bgcnt(bg);
    uint size = 128u << (cnt >> 14);
    ivec2 t = affine_texel(bg - 2u, x);
    if (!fold(t, size, size, (cnt & (1u << 13)) != 0u)) return kTransparent;
    uint tile = background_read8(map_base(cnt) + uint(t.y >> 3) * (size >> 3) + uint(t.x >> 3));
    uint index = background_read8(char_base(cnt) + tile * 64u + uint(t.y & 7) * 8u + uint(t.x & 7));
    return index == 0u ? kTransparent : palette_pixel(index);
}

uint extended_background_pixel(uint bg, uint x) {
    uint cnt = bgcnt(bg);
    uint size = cnt >> 14;
    bool wrap = (cnt & (1u << 13)) != 0u;
    ivec2 t = affine_texel(bg - 2u, x);
    if ((cnt & 0x80u) == 0u) {
        uint layer_size = 128u << size;
        bool extended = (record(kDispcnt) & (1u << 30)) != 0u;
        if (!fold(t, layer_size, layer_size, wrap) || (extended && !has_extended_palette(bg)))
            return kTransparent;
        uint entry = background_read16(
            map_base(cnt) + (uint(t.y >> 3) * (layer_size >> 3) + uint(t.x >> 3)) * 2u);
        uint column = (entry & (1u << 10)) != 0u ? 7u - uint(t.x & 7) : uint(t.x & 7);
        uint row = (entry & (1u << 11)) != 0u ? 7u - uint(t.y & 7) : uint(t.y & 7);
        uint index = background_read8(char_base(cnt) + (entry & 0x3FFu) * 64u + row * 8u + column);
        if (index == 0u) return kTransparent;
        return extended ? extended_pixel(bg, (entry >> 12) * 256u + index) : palette_pixel(index);
    }
    uint width = bitmap_width(size), height = bitmap_height(size);
    uint base = ((cnt >> 8) & 0x1Fu) * 0x4000u;
    if (!fold(t, width, height, wrap)) return kTransparent;
    uint texel = uint(t.y) * width + uint(t.x);
    if ((cnt & (1u << 2)) != 0u) {
        uint colour = background_read16(base + texel * 2u);
        return (colour & 0x8000u) != 0u ? pixel_from_colour(colour) : kTransparent;
    }
    uint index = background_read8(base + texel);
    return index == 0u ? kTransparent : palette_pixel(index);
}

uint large_bitmap_pixel(uint x) {
    uint cnt = bgcnt(2u);
    bool wide = (cnt & (1u << 14)) != 0u;
    uint width = wide ? 1024u : 512u;
    uint height = wide ? 512u : 1024u;
    // Engine B's 128 KB hold fewer rows than the bitmap has.
    uint rows = u_engine.index == 0u ? height : (wide ? 128u : 256u);
    ivec2 t = affine_texel(0u, x);
    if (!fold(t, width, height, (cnt & (1u << 13)) != 0u)) return kTransparent;
    uint index = background_read8((uint(t.y) % rows) * width + uint(t.x));
    return index == 0u ? kTransparent : palette_pixel(index);
}

// Sprite n's attributes 0-2.
uvec3 sprite_attributes(uint n) {
    return uvec3(oam_half(n * 8u), oam_half(n * 8u + 2u), oam_half(n * 8u + 4u));
}

// Whether a sprite (its attributes) has a row on this line that may be drawn, and that row (dy).
bool sprite_on_line(uvec3 attr, out uint dy) {
    dy = 0u;
    bool affine = (attr.x & (1u << 8)) != 0u;
    if (!affine && (attr.x & (1u << 9)) != 0u) return false;  // hidden
    uint shape = attr.x >> 14;
    if (shape == 3u) return false;
    uint h = sprite_height(shape, attr.y >> 14);
    uint box_h = affine && (attr.x & (1u << 9)) != 0u ? 2u * h : h;
    uint mosaic = ((record(kMosaic) >> 12) & 0xFu) + 1u;
    uint line = (attr.x & (1u << 12)) != 0u ? g_line - g_line % mosaic : g_line;
    dy = (line - (attr.x & 0xFFu)) & 0xFFu;
    if (dy >= box_h) return false;
    uint dispcnt = record(kDispcnt);
    bool deep = (attr.x & (1u << 13)) != 0u;
    bool bitmap = ((attr.x >> 10) & 3u) == 3u;
    if (deep && (dispcnt & (1u << 31)) != 0u && !has_extended_palette(4u) && !bitmap) return false;
    return true;
}

// The colour of column i of a sprite's box (attributes, row dy of the box), or kTransparent.
uint sprite_pixel(uvec3 attr, uint dy, int i) {
    uint dispcnt = record(kDispcnt);
    bool affine = (attr.x & (1u << 8)) != 0u;
    uint shape = attr.x >> 14;
    uint w = sprite_width(shape, attr.y >> 14);
    uint h = sprite_height(shape, attr.y >> 14);
    bool doubled = affine && (attr.x & (1u << 9)) != 0u;
    uint box_w = doubled ? 2u * w : w, box_h = doubled ? 2u * h : h;

    uint tile = attr.z & 0x3FFu;
    uint palette = attr.z >> 12;
    bool deep = (attr.x & (1u << 13)) != 0u;
    bool bitmap = ((attr.x >> 10) & 3u) == 3u;
    uint tile_bytes = deep ? 64u : 32u;
    uint base, stride;
    if (bitmap) {
        if ((dispcnt & (1u << 6)) != 0u) {
            base = tile * ((dispcnt & (1u << 22)) != 0u ? 256u : 128u);
            stride = w * 2u;
        } else {
            bool wide = (dispcnt & (1u << 5)) != 0u;
            uint mask = wide ? 0x1Fu : 0x0Fu;
            base = (tile & mask) * 0x10u + (tile & ~mask) * 0x80u;
            stride = wide ? 512u : 256u;
        }
    } else if ((dispcnt & (1u << 4)) != 0u) {
        base = tile << (5u + ((dispcnt >> 20) & 3u));
        stride = (w / 8u) * tile_bytes;
    } else {
        base = tile * 32u;
        stride = 1024u;
    }

    uint tx, ty;
    if (affine) {
        uint group = ((attr.y >> 9) & 0x1Fu) * 32u;
        int pa = signed16(oam_half(group + 6u));
        int pb = signed16(oam_half(group + 14u));
        int pc = signed16(oam_half(group + 22u));
        int pd = signed16(oam_half(group + 30u));
        int iy = int(dy) - int(box_h / 2u);
        int ix = i - int(box_w / 2u);
        int sx = ((pa * ix + pb * iy) >> 8) + int(w / 2u);
        int sy = ((pc * ix + pd * iy) >> 8) + int(h / 2u);
        if (uint(sx) >= w || uint(sy) >= h) return kTransparent;
        tx = uint(sx);
        ty = uint(sy);
    } else {
        ty = (attr.y & (1u << 13)) != 0u ? h - 1u - dy : dy;
        tx = (attr.y & (1u << 12)) != 0u ? w - 1u - uint(i) : uint(i);
    }

    if (bitmap) {
        uint colour = sprite_read16(base + ty * stride + tx * 2u);
        return (colour & 0x8000u) != 0u ? pixel_from_colour(colour) : kTransparent;
    }
    uint at = base + (ty >> 3) * stride + (tx >> 3) * tile_bytes;
    uint index;
    if (deep) {
        index = sprite_read8(at + (ty & 7u) * 8u + (tx & 7u));
    } else {
        index = (sprite_read8(at + (ty & 7u) * 4u + (tx & 7u) / 2u) >> ((tx & 1u) * 4u)) & 0xFu;
    }
    if (index == 0u) return kTransparent;
    if (!deep) return palette_pixel(256u + palette * 16u + index);
    return (dispcnt & (1u << 31)) != 0u ? extended_pixel(4u, palette * 256u + index)
                                        : palette_pixel(256u + index);
}

// The column's window enable bits (bits 0-3 backgrounds, 4 sprites, 5 colour effects).
uint window_bits(uint x, bool in_sprite_window) {
    uint dispcnt = record(kDispcnt);
    if ((dispcnt & 0xE000u) == 0u) return 0x3Fu;
    uint edges = record(kWindowEdges);
    uint flags = record(kWindowFlags);
    uint inside = record(kWindowInside);
    for (uint n = 0u; n < 2u; ++n) {
        if ((dispcnt & (1u << (13u + n))) == 0u || (flags & (1u << n)) == 0u) continue;
        uint left = (edges >> (16u * n)) & 0xFFu;
        uint right = (edges >> (16u * n + 8u)) & 0xFFu;
        bool contains = right < left ? (x < right || x >= left) : (left <= x && x < right);
        if (contains) return (inside >> (8u * n)) & 0x3Fu;
    }
    if ((dispcnt & (1u << 15)) != 0u && in_sprite_window) return (inside >> 24) & 0x3Fu;
    return (inside >> 16) & 0x3Fu;
}

// BG0's composition flags where the 3D scene is drawn by the graphics hardware.
uint composition_flags() {
    uint bldcnt = record(kBlending) & 0xFFFFu;
    uint mode = (bldcnt >> 6) & 3u;
    int priority = int(bgcnt(0u) & 3u);
    if ((g_window & 1u) == 0u || g_behind.priority < priority) return 0u;
    bool effects = (g_window & 0x20u) != 0u;
    uint bldalpha = record(kBlending) >> 16;
    uint eva = min(bldalpha & 0x1Fu, 16u);
    uint evb = min((bldalpha >> 8) & 0x1Fu, 16u);
    if (priority <= g_front.priority) {
        if ((bldcnt & (0x100u << g_front.layer)) != 0u) return kBg0InFront | kBlend;
        if ((mode == 2u || mode == 3u) && (bldcnt & 1u) != 0u && effects)
            return kBg0InFront | (mode << 24) | ((record(kBrightness) & 0xFFu) << 26);
        return kBg0InFront;
    }
    if ((bldcnt & 0x100u) != 0u &&
        ((g_front.flags & kSemiTransparent) != 0u ||
         (mode == 1u && (bldcnt & (1u << g_front.layer)) != 0u && effects)))
        return kBlend | (evb << 18) | (eva << 26);
    return 0u;
}

bool waits_for_3d(uint flags) { return (flags & (kBlend | (1u << 25) | kBg0InFront)) == kBlend; }

// The colour effects on the column's front and behind entries.
uint colour_effects(uint flags) {
    uint colour = g_front.colour;
    if (flags != 0u && waits_for_3d(flags)) return colour;
    uint bldcnt = record(kBlending) & 0xFFFFu;
    uint mode = (bldcnt >> 6) & 3u;
    bool special = (g_front.flags & kSemiTransparent) != 0u;
    if (!special && mode == 0u) return colour;
    uint bldalpha = record(kBlending) >> 16;
    uint eva = min(bldalpha & 0x1Fu, 16u);
    uint evb = min((bldalpha >> 8) & 0x1Fu, 16u);
    uint evy = record(kBrightness) & 0xFFu;
    bool fades = mode == 2u || mode == 3u;
    bool first = (bldcnt & (1u << g_front.layer)) != 0u;
    bool second = (bldcnt & (0x100u << g_behind.layer)) != 0u;
    bool allowed = (g_window & 0x20u) != 0u;
    if (special) {
        if (second) return alpha_blend(colour, g_behind.colour, eva, evb);
        if (fades && first && allowed) return fade(colour, mode, evy);
        return colour;
    }
    if (first && allowed) {
        if (mode == 1u) return second ? alpha_blend(colour, g_behind.colour, eva, evb) : colour;
        return fade(colour, mode, evy);
    }
    return colour;
}

void main() {
    uint x = gl_LocalInvocationID.x;
    g_line = gl_WorkGroupID.x;
    if (x < 24u) s_record[x] = u_lines[g_line * 24u + x];
    if (x < 117u) s_layout[x] = layout_2d[x];
    barrier();
    uint palette_copies = max(u_engine.palette_copies, 1u);
    uint oam_copies = max(u_engine.oam_copies, 1u);
    g_palette = (record(kPaletteCopy) % palette_copies) * 256u;
    g_oam = (record(kOamCopy) % oam_copies) * 256u;
    s_palette[x] = u_palettes[g_palette + x];
    uint dispcnt = record(kDispcnt);
    bool sprites_on = (dispcnt & (1u << 12)) != 0u;
    if (x < 128u) {
        uint dy;
        uvec3 attr = sprite_attributes(x);
        bool on = sprites_on && sprite_on_line(attr, dy);
        int x0 = int(attr.y & 0x1FFu);
        s_sprite_attributes[x] = on ? attr.x | attr.y << 16 : 0u;
        s_sprite_attribute2[x] = attr.z;
        s_sprite_x0[x] = x0 >= 256 ? x0 - 512 : x0;
        bool doubled = (attr.x & 0x300u) == 0x300u;
        uint w = sprite_width(attr.x >> 14, attr.y >> 14);
        s_sprite_box[x] = (doubled ? 2u * w : w) | dy << 16;
        s_sprite_list[x] = on ? 1u : 0u;
    }
    barrier();
    if (x == 0u) {
        uint count = 0u;
        for (uint n = 0u; n < 128u; ++n)
            if (s_sprite_list[n] != 0u) s_sprite_list[count++] = n;
        s_sprite_count = count;
    }
    barrier();

    uint backdrop = palette_pixel(0u);
    g_front = Entry(backdrop, 4, kLayerBackdrop, 0u);
    g_behind = g_front;
    uint flags = 0u;
    uint composed = backdrop;
    uint display_mode = (dispcnt >> 16) & 3u;
    if (display_mode == 1u) {
        // The sprites whose box covers the column, as bits by OAM number. A column visits only
        // its own sprites, each once through one call of sprite_pixel: window sprites mark the
        // sprite window, the others make the sprite entry, which the window may then hide.
        // (Drivers that run a group of columns in lock step then run as many rounds as its
        // busiest column has sprites, rather than every branch for every sprite on the line.)
        uvec4 cover = uvec4(0u);
        uint sprite_count = s_sprite_count;
        for (uint k = 0u; k < sprite_count; ++k) {
            uint n = s_sprite_list[k];
            if (uint(int(x) - s_sprite_x0[n]) < (s_sprite_box[n] & 0xFFFFu))
                cover[n >> 5] |= 1u << (n & 31u);
        }
        bool window_sprites = (dispcnt & (1u << 15)) != 0u;
        bool in_sprite_window = false;
        Entry sprite = g_front;
        for (uint word = 0u; word < 4u; ++word) {
            uint bits = cover[word];
            while (bits != 0u) {
                uint n = word * 32u + uint(findLSB(bits));
                bits &= bits - 1u;
                uint attributes = s_sprite_attributes[n];
                uint attribute2 = s_sprite_attribute2[n];
                uint mode = (attributes >> 10) & 3u;
                int priority = int((attribute2 >> 10) & 3u) - 1;
                if (mode == 2u ? !window_sprites || in_sprite_window
                               : sprite.layer != kLayerBackdrop && sprite.priority <= priority)
                    continue;
                uvec3 attr = uvec3(attributes & 0xFFFFu, attributes >> 16, attribute2);
                uint colour = sprite_pixel(attr, s_sprite_box[n] >> 16, int(x) - s_sprite_x0[n]);
                if (colour == kTransparent) continue;
                if (mode == 2u)
                    in_sprite_window = true;
                else
                    sprite = Entry(colour, priority, kLayerSprites,
                                   mode == 1u ? kSemiTransparent : 0u);
            }
        }
        g_window = window_bits(x, in_sprite_window);
        if ((g_window & 0x10u) != 0u) g_front = sprite;

        uint bg_mode = dispcnt & 7u;
        if (bg_mode == 6u) {
            if ((dispcnt & (1u << 10)) != 0u) put_background(2u, large_bitmap_pixel(x));
        } else if (bg_mode != 7u) {
            if ((dispcnt & (1u << 11)) != 0u) {
                uint colour = bg_mode == 0u   ? text_pixel(3u, x)
                              : bg_mode <= 2u ? affine_pixel(3u, x)
                                              : extended_background_pixel(3u, x);
                put_background(3u, colour);
            }
            if ((dispcnt & (1u << 10)) != 0u) {
                uint colour = bg_mode == 0u || bg_mode == 1u || bg_mode == 3u ? text_pixel(2u, x)
                              : bg_mode == 2u || bg_mode == 4u ? affine_pixel(2u, x)
                                                               : extended_background_pixel(2u, x);
                put_background(2u, colour);
            }
            if ((dispcnt & (1u << 9)) != 0u) put_background(1u, text_pixel(1u, x));
            if ((dispcnt & (1u << 8)) != 0u) {
                if (u_engine.index == 0u && (dispcnt & (1u << 3)) != 0u) {
                    // The 3D layer: drawn by the graphics hardware, which composes it by these
                    // flags (the processor's 3D picture never reaches this path).
                    if ((record(kWindowFlags) & (1u << 16)) != 0u) flags = composition_flags();
                } else {
                    put_background(0u, text_pixel(0u, x));
                }
            }
        }
        composed = colour_effects(flags);
    }

    uint before;
    if (display_mode == 0u) {
        before = kWhite;
    } else if (display_mode == 1u) {
        before = composed;
    } else if (display_mode == 2u) {
        uint bank = (dispcnt >> 18) & 3u;
        uint address = bank * 0x20000u + g_line * 512u + x * 2u;
        before = pixel_from_colour(read16_at(window_offset(kLcdPages, 63u, address)));
    } else {
        before = 0u;
    }
    uint after = master_brightness(before, record(kBrightness) >> 16);
    if (flags != 0u) {
        if (waits_for_3d(flags)) after = before;
        before |= flags;
        after |= flags;
    }
    u_picture[g_line * 256u + x] = u_engine.pre_brightness != 0u ? before : after;
}
