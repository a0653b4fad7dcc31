/* The 2D engines drawn by the DS rules, one line at a time: sprites (window sprites first),
   backgrounds from BG3 to BG0 into a front and a behind entry per column, windows, colour
   effects, display mode and master brightness. Video memory is read through page tables built
   from the VRAMCNT values, as the banks are mapped. */
#include "picture_model.h"

#include <string.h>

/* 16 KB, the step of every page table below. */
#define PAGE 0x4000u
/* Up to nine banks can overlap on one page; add drops any beyond this. */
#define MAX_BANKS_ON_PAGE 9u
#define NO_BANK 0xFFFFFFFFu

/* A window of 16 KB pages, each listing the storage offsets of the banks mapped there. */
typedef struct PageWindow {
    /* Number of pages in the window; addresses past it wrap by modulo, so a window mirrors. */
    u32 pages;
    u32 count[64];
    u32 offset[64][MAX_BANKS_ON_PAGE];
} PageWindow;

typedef struct Mapping {
    PageWindow bg[2], obj[2], lcdc;
    PageWindow ext[2]; /* 8 KB slots: four for backgrounds, the fifth for sprites */
} Mapping;

typedef struct Engine {
    u32 index;
    u32 dispcnt;
    u16 bgcnt[4], hofs[4], vofs[4];
    /* Affine parameters and reference points for BG2 (index 0) and BG3 (index 1). */
    s32 pa[2], pb[2], pc[2], pd[2], x[2], y[2];
    u32 win_left[2], win_right[2], win_top[2], win_bottom[2];
    u32 winin, winout, mosaic, bldcnt, bldalpha, bldy, master_bright;
} Engine;

typedef struct Entry {
    u32 colour;
    /* Lower wins; backgrounds use 0-3, sprites their priority minus one, the backdrop 4. */
    s32 priority;
    u32 layer; /* 0-3 backgrounds, 4 sprites, 5 backdrop */
    /* Set for semi-transparent sprites (mode 1); effect then blends them regardless of the blend
       mode. */
    u32 semi;
} Entry;

typedef struct Line {
    /* The top two candidates per column, which colour effects need as first and second target. */
    Entry front[256], behind[256];
    u8 sprite_window[256];
    u8 enable[256]; /* per column: bits 0-3 backgrounds, 4 sprites, 5 effects */
} Line;

/* Each bank's start in the LCD window's layout: banks 0-3 take 128 KB each, bank 4 64 KB, banks 5
   and 6 16 KB each, bank 7 32 KB, bank 8 16 KB. */
static const u32 bank_offsets[9] = {0x00000, 0x20000, 0x40000, 0x60000, 0x80000,
                                    0x90000, 0x94000, 0x98000, 0xA0000};
/* Each bank's VRAMCNT value is masked with its entry before bit 7 (enable), the MST field (bits
   0-2) and OFS (bits 3-4) are read. */
static const u8 bank_masks[9] = {0x9B, 0x9B, 0x9F, 0x9F, 0x87, 0x9F, 0x9F, 0x83, 0x83};

static void add(PageWindow* window, u32 page, u32 offset) {
    if (window->count[page] < MAX_BANKS_ON_PAGE)
        window->offset[page][window->count[page]++] = offset;
}

static void add_pages(PageWindow* window, u32 first, u32 pages, u32 offset) {
    for (u32 i = 0; i < pages; ++i) add(window, first + i, offset + i * PAGE);
}

/* Rebuilds every window from nothing, so a bank that is disabled or whose MST has no case here
   appears nowhere. */
static void build_mapping(const u8* vramcnt, Mapping* m) {
    memset(m, 0, sizeof *m);
    m->bg[0].pages = 32;
    m->bg[1].pages = 8;
    m->obj[0].pages = 16;
    m->obj[1].pages = 8;
    m->lcdc.pages = 64;
    m->ext[0].pages = m->ext[1].pages = 5;
    for (u32 bank = 0; bank < 9; ++bank) {
        u32 value = vramcnt[bank] & bank_masks[bank];
        if (!(value & 0x80)) continue;
        u32 mst = value & 7, ofs = (value >> 3) & 3, at = bank_offsets[bank];
        /* Page of a 16 KB bank within the first 32 KB step: OFS 0, 1, 2, 3 give 0, 1, 4, 5; banks
           5 and 6 also mirror two pages further, so OFS 3 lands on pages 5 and 7. */
        u32 p = (ofs & 1) + 4 * (ofs >> 1);
        if (mst == 0) {
            /* MST 0 maps a bank at its own place in the LCD window, with a length in pages that
               matches its size. */
            u32 size = bank < 4 ? 8 : bank == 4 ? 4 : bank == 7 ? 2 : 1;
            add_pages(&m->lcdc, at / PAGE, size, at);
            continue;
        }
        switch (bank) {
            case 0:
            case 1:
            case 2:
            case 3:
                if (mst == 1) add_pages(&m->bg[0], 8 * ofs, 8, at);
                if (mst == 2 && bank < 2) add_pages(&m->obj[0], 8 * (ofs & 1), 8, at);
                if (mst == 4 && bank == 2) add_pages(&m->bg[1], 0, 8, at);
                if (mst == 4 && bank == 3) add_pages(&m->obj[1], 0, 8, at);
                break;
            case 4:
                if (mst == 1) add_pages(&m->bg[0], 0, 4, at);
                if (mst == 2) add_pages(&m->obj[0], 0, 4, at);
                if (mst == 4) {
                    /* Extended palette slots are 8 KB each; bank 4 fills the four background slots
                       in order. */
                    for (u32 s = 0; s < 4; ++s) add(&m->ext[0], s, at + s * 0x2000);
                }
                break;
            case 5:
            case 6:
                if (mst == 1) {
                    add(&m->bg[0], p, at);
                    add(&m->bg[0], p + 2, at);
                }
                if (mst == 2) {
                    add(&m->obj[0], p, at);
                    add(&m->obj[0], p + 2, at);
                }
                if (mst == 4) {
                    /* OFS bit 0 picks slots 0-1 or 2-3; the second 8 KB half of the bank fills the
                       next slot. */
                    add(&m->ext[0], 2 * (ofs & 1), at);
                    add(&m->ext[0], 2 * (ofs & 1) + 1, at + 0x2000);
                }
                if (mst == 5) add(&m->ext[0], 4, at);
                break;
            case 7:
                if (mst == 1) {
                    /* Bank 7's two pages appear at pages 0-1 and again at 4-5. */
                    add_pages(&m->bg[1], 0, 2, at);
                    add_pages(&m->bg[1], 4, 2, at);
                }
                if (mst == 2) {
                    for (u32 s = 0; s < 4; ++s) add(&m->ext[1], s, at + s * 0x2000);
                }
                break;
            case 8:
                if (mst == 1) {
                    /* The step jumps from 3 to 6, so bank 8 covers pages 2, 3, 6 and 7. */
                    for (u32 page = 2; page < 8; page += (page == 3 ? 3 : 1))
                        add(&m->bg[1], page, at);
                }
                if (mst == 2) {
                    for (u32 page = 0; page < 8; ++page) add(&m->obj[1], page, at);
                }
                if (mst == 3) add(&m->ext[1], 4, at);
                break;
        }
    }
}

/* The mapping is static and rebuilt on every call from the given values. */
u32 model_cpu_banks(const u8* vramcnt, u32 address, u32* offsets) {
    static Mapping mapping;
    build_mapping(vramcnt, &mapping);
    const PageWindow* windows[8] = {&mapping.bg[0],  &mapping.bg[1], &mapping.obj[0],
                                    &mapping.obj[1], &mapping.lcdc,  &mapping.lcdc,
                                    &mapping.lcdc,   &mapping.lcdc};
    /* Address bits 21-23 pick the window: 0 and 1 engine A and B backgrounds, 2 and 3 their
       sprites, 4-7 all the LCD window. */
    const PageWindow* window = windows[(address >> 21) & 7];
    /* Bits 14-20 give the page, wrapped into the window; a 32-page window repeats every 512 KB. */
    u32 page = ((address >> 14) & 0x7F) % window->pages;
    for (u32 i = 0; i < window->count[page]; ++i)
        offsets[i] = window->offset[page][i] + (address & (PAGE - 1));
    return window->count[page];
}

typedef struct Context {
    const u8* banks;
    const u16* palette; /* the engine's 512 halfwords: backgrounds, then sprites */
    const u16* oam;     /* the engine's 512 halfwords */
    const Mapping* mapping;
    const Engine* engine;
} Context;

/* The OR of the bytes of every bank on the page; 0 where none is. */
static u32 read8(const Context* c, const PageWindow* window, u32 offset, u32 page_size) {
    /* page_size is PAGE for the ordinary windows and 0x2000 for extended palette slots. */
    u32 page = (offset / page_size) % window->pages;
    u32 value = 0;
    for (u32 i = 0; i < window->count[page]; ++i)
        value |= c->banks[window->offset[page][i] + offset % page_size];
    return value;
}

static u32 read16(const Context* c, const PageWindow* window, u32 offset, u32 page_size) {
    /* Halfword reads are aligned down to an even offset before the two bytes are joined. */
    offset &= ~1u;
    return read8(c, window, offset, page_size) | read8(c, window, offset + 1, page_size) << 8;
}

static u32 bg8(const Context* c, u32 offset) {
    return read8(c, &c->mapping->bg[c->engine->index], offset, PAGE);
}
static u32 bg16(const Context* c, u32 offset) {
    return read16(c, &c->mapping->bg[c->engine->index], offset, PAGE);
}
static u32 obj8(const Context* c, u32 offset) {
    return read8(c, &c->mapping->obj[c->engine->index], offset, PAGE);
}
static u32 obj16(const Context* c, u32 offset) {
    return read16(c, &c->mapping->obj[c->engine->index], offset, PAGE);
}

static int ext_mapped(const Context* c, u32 slot) {
    return c->mapping->ext[c->engine->index].count[slot] != 0;
}
static u32 ext_colour(const Context* c, u32 slot, u32 index) {
    /* With a page size of 0x2000, each slot is one page of the ext window. */
    return read16(c, &c->mapping->ext[c->engine->index], slot * 0x2000 + index * 2, 0x2000);
}

u32 model_colour18(u32 colour15) {
    /* Each 5-bit channel doubles into 6 bits: red 31 becomes 62, so full white is not 0x3FFFF. */
    return (colour15 & 0x1F) << 1 | ((colour15 >> 5) & 0x1F) << 7 | ((colour15 >> 10) & 0x1F) << 13;
}

static void put_background(Line* line, const Engine* e, u32 layer, u32 x, u32 colour15) {
    /* Bit `layer` of the column's window enable mask gates the pixel. */
    if (!(line->enable[x] & (1u << layer))) return;
    Entry pixel = {model_colour18(colour15), (s32)(e->bgcnt[layer] & 3), layer, 0};
    /* A pixel that loses to the front may still replace the behind entry; on ties it wins both,
       because backgrounds are drawn from BG3 down to BG0 and the lower number must win. Sprites
       store priority minus one, so they beat a background of the same priority value. */
    if (line->front[x].priority < pixel.priority) {
        if (line->behind[x].priority >= pixel.priority) line->behind[x] = pixel;
    } else {
        line->behind[x] = line->front[x];
        line->front[x] = pixel;
    }
}

static u32 char_base(const Engine* e, u32 bg) {
    /* BGCNT bits 2-5 step 16 KB; engine 0 adds DISPCNT bits 24-26 in 64 KB steps. */
    return ((e->bgcnt[bg] >> 2) & 15) * 0x4000 +
           (e->index == 0 ? ((e->dispcnt >> 24) & 7) * 0x10000 : 0);
}
static u32 screen_base(const Engine* e, u32 bg) {
    /* BGCNT bits 8-12 step 2 KB; engine 0 adds DISPCNT bits 27-29 in 64 KB steps. */
    return ((e->bgcnt[bg] >> 8) & 31) * 0x800 +
           (e->index == 0 ? ((e->dispcnt >> 27) & 7) * 0x10000 : 0);
}

/* 256-colour tile pixels take the extended palette when it is on and its slot has a bank. */
static void put_8bit_tile_pixel(const Context* c, Line* line, u32 bg, u32 slot, u32 x, u32 index,
                                u32 palette) {
    const Engine* e = c->engine;
    /* Index 0 is transparent in both palettes. */
    if (index == 0) return;
    /* DISPCNT bit 30 turns background extended palettes on; with it off, or the slot unmapped, the
       ordinary 256-colour palette is used. */
    if ((e->dispcnt & (1u << 30)) && ext_mapped(c, slot))
        put_background(line, e, bg, x, ext_colour(c, slot, palette * 256 + index));
    else
        put_background(line, e, bg, x, c->palette[index]);
}

static void draw_text(const Context* c, Line* line, u32 bg, u32 y) {
    const Engine* e = c->engine;
    /* BGCNT bits 14-15: bit 0 doubles the width to 512, bit 1 the height. */
    u32 control = e->bgcnt[bg], size = control >> 14;
    u32 width = (size & 1) ? 512 : 256, height = (size & 2) ? 512 : 256;
    if (control & 0x40) y -= y % (((e->mosaic >> 4) & 15) + 1);
    u32 ty = (y + e->vofs[bg]) & (height - 1);
    u32 tiles = char_base(e, bg), map = screen_base(e, bg);
    for (u32 x = 0; x < 256; ++x) {
        u32 tx = (x + e->hofs[bg]) & (width - 1);
        /* The map is made of 32x32-tile blocks of 0x800 bytes; a 512x512 map has them in order
           top-left, top-right, bottom-left, bottom-right. */
        u32 block = tx / 256 + (ty / 256) * (width / 256);
        u32 entry = bg16(c, map + block * 0x800 + ((ty % 256) / 8 * 32 + (tx % 256) / 8) * 2);
        /* Map entry: tile number in bits 0-9, horizontal flip bit 10, vertical flip bit 11,
           palette in bits 12-15. */
        u32 tile = entry & 0x3FF, px = tx % 8, py = ty % 8, palette = entry >> 12;
        if (entry & 0x400) px = 7 - px;
        if (entry & 0x800) py = 7 - py;
        if (control & 0x80) {
            /* BGCNT bit 13 moves BG0 and BG1 to extended palette slots 2 and 3. */
            u32 slot = bg < 2 && (control & 0x2000) ? bg + 2 : bg;
            put_8bit_tile_pixel(c, line, bg, slot, x, bg8(c, tiles + tile * 64 + py * 8 + px),
                                palette);
        } else {
            u32 byte = bg8(c, tiles + tile * 32 + py * 4 + px / 2);
            /* Two 4-bit pixels per byte, the even pixel in the low nibble. */
            u32 index = (px & 1) ? byte >> 4 : byte & 15;
            if (index) put_background(line, e, bg, x, c->palette[palette * 16 + index]);
        }
    }
}

enum { AFFINE_TILES, AFFINE_ENTRIES16, BITMAP8, BITMAP16, LARGE_BITMAP };

static void draw_affine(const Context* c, Line* line, u32 bg, u32 y, u32 kind) {
    const Engine* e = c->engine;
    /* Only BG2 and BG3 are affine; i picks their parameter set. */
    u32 control = e->bgcnt[bg], size = control >> 14, i = bg - 2;
    u32 width = 128u << size, height = 128u << size;
    if (kind == BITMAP8 || kind == BITMAP16) {
        static const u32 widths[4] = {128, 256, 512, 512}, heights[4] = {128, 256, 256, 512};
        width = widths[size];
        height = heights[size];
    }
    if (kind == LARGE_BITMAP) {
        width = (control & 0x4000) ? 1024 : 512;
        height = (control & 0x4000) ? 512 : 1024;
    }
    int wrap = (control & 0x2000) != 0;
    /* The reference point is advanced by PB and PD once per line from the registers as loaded, so
       a whole frame uses one set of parameters. */
    s32 line_x = e->x[i] + e->pb[i] * (s32)y, line_y = e->y[i] + e->pd[i] * (s32)y;
    for (u32 x = 0; x < 256; ++x) {
        /* Values are 8.8 fixed point; shifting by 8 gives the texel, rounding toward minus
           infinity. */
        s32 sx = (line_x + e->pa[i] * (s32)x) >> 8, sy = (line_y + e->pc[i] * (s32)x) >> 8;
        /* BGCNT bit 13 wraps outside points into the layer; without it they leave the column to
           lower layers. */
        if (wrap) {
            sx &= (s32)width - 1;
            sy &= (s32)height - 1;
        } else if (sx < 0 || sy < 0 || sx >= (s32)width || sy >= (s32)height) {
            continue;
        }
        u32 tx = (u32)sx, ty = (u32)sy;
        switch (kind) {
            case AFFINE_TILES: {
                /* Affine tile maps hold one byte per tile, width / 8 tiles per row. */
                u32 tile = bg8(c, screen_base(e, bg) + (ty / 8) * (width / 8) + tx / 8);
                u32 index = bg8(c, char_base(e, bg) + tile * 64 + (ty % 8) * 8 + tx % 8);
                if (index) put_background(line, e, bg, x, c->palette[index]);
                break;
            }
            case AFFINE_ENTRIES16: {
                u32 entry = bg16(c, screen_base(e, bg) + ((ty / 8) * (width / 8) + tx / 8) * 2);
                u32 px = tx % 8, py = ty % 8;
                if (entry & 0x400) px = 7 - px;
                if (entry & 0x800) py = 7 - py;
                u32 index = bg8(c, char_base(e, bg) + (entry & 0x3FF) * 64 + py * 8 + px);
                if (!index) break;
                /* With extended palettes on, an entry whose slot has no bank draws nothing, unlike
                   put_8bit_tile_pixel's fallback. */
                if (!(e->dispcnt & (1u << 30)))
                    put_background(line, e, bg, x, c->palette[index]);
                else if (ext_mapped(c, bg))
                    put_background(line, e, bg, x, ext_colour(c, bg, (entry >> 12) * 256 + index));
                break;
            }
            case BITMAP8: {
                /* Bitmap bases come from BGCNT bits 8-12 in 16 KB steps, without the DISPCNT base. */
                u32 index = bg8(c, ((control >> 8) & 31) * 0x4000 + ty * width + tx);
                if (index) put_background(line, e, bg, x, c->palette[index]);
                break;
            }
            case BITMAP16: {
                u32 colour = bg16(c, ((control >> 8) & 31) * 0x4000 + (ty * width + tx) * 2);
                /* Only pixels with bit 15 set are drawn. */
                if (colour & 0x8000) put_background(line, e, bg, x, colour);
                break;
            }
            case LARGE_BITMAP: {
                /* Engine B has 128 KB of background memory, so rows wrap: 256 rows at width 512,
                   128 at width 1024. */
                if (e->index == 1) ty %= 0x20000 / width;
                u32 index = bg8(c, ty * width + tx);
                if (index) put_background(line, e, bg, x, c->palette[index]);
                break;
            }
        }
    }
}

static void draw_extended(const Context* c, Line* line, u32 bg, u32 y) {
    u32 control = c->engine->bgcnt[bg];
    /* BGCNT bit 7 off means a 16-bit-entry tile map; on, bit 2 chooses a direct-colour or a
       256-colour bitmap. */
    if (!(control & 0x80))
        draw_affine(c, line, bg, y, AFFINE_ENTRIES16);
    else
        draw_affine(c, line, bg, y, (control & 4) ? BITMAP16 : BITMAP8);
}

/* Widths and heights in dots, indexed by shape (attribute 0 bits 14-15) and size (attribute 1 bits
   14-15). */
static const u8 sprite_sizes[3][4][2] = {
    {{8, 8}, {16, 16}, {32, 32}, {64, 64}},
    {{16, 8}, {32, 8}, {32, 16}, {64, 32}},
    {{8, 16}, {8, 32}, {16, 32}, {32, 64}},
};

/* The sprite's colour at texel (tx, ty), or 0x10000 where it is transparent. */
static u32 sprite_texel(const Context* c, u32 a0, u32 a2, u32 w, u32 tx, u32 ty) {
    const Engine* e = c->engine;
    u32 tile = a2 & 0x3FF, palette = a2 >> 12;
    /* Mode 3 sprites are bitmaps of 15-bit colours. */
    if (((a0 >> 10) & 3) == 3) {
        u32 base, stride;
        if (e->dispcnt & 0x40) {
            /* One-dimensional bitmap sprites: DISPCNT bit 22 sets the tile step to 128 or 256
               bytes. */
            base = tile * (128u << ((e->dispcnt >> 22) & 1));
            stride = w * 2;
        } else if (e->dispcnt & 0x20) {
            /* Two-dimensional bitmaps lie in a 256-dot-wide area: each tile column is 16 bytes and
               each tile row eight 512-byte lines. */
            base = (tile & 0x1F) * 0x10 + (tile & 0x3E0) * 0x80;
            stride = 512;
        } else {
            /* With DISPCNT bit 5 clear, the area is 128 dots wide: 16 tile columns, eight 256-byte
               lines per tile row. */
            base = (tile & 0x0F) * 0x10 + (tile & 0x3F0) * 0x80;
            stride = 256;
        }
        u32 colour = obj16(c, base + ty * stride + tx * 2);
        return (colour & 0x8000) ? colour & 0x7FFF : 0x10000;
    }
    int one_d = (e->dispcnt & 0x10) != 0;
    /* DISPCNT bits 20-21 set the one-dimensional tile step: 32, 64, 128 or 256 bytes. */
    u32 boundary = 32u << ((e->dispcnt >> 20) & 3);
    if (a0 & 0x2000) {
        u32 offset = one_d ? tile * boundary + ((ty / 8) * (w / 8) + tx / 8) * 64
                           : tile * 32 + (ty / 8) * 1024 + (tx / 8) * 64;
        u32 index = obj8(c, offset + (ty % 8) * 8 + tx % 8);
        if (!index) return 0x10000;
        /* DISPCNT bit 31 selects the sprite extended palette in slot 4; unmapped, the texel is
           transparent. */
        if (!(e->dispcnt & (1u << 31))) return c->palette[256 + index];
        return ext_mapped(c, 4) ? ext_colour(c, 4, palette * 256 + index) : 0x10000;
    }
    u32 offset = one_d ? tile * boundary + ((ty / 8) * (w / 8) + tx / 8) * 32
                       : (tile + (ty / 8) * 32 + tx / 8) * 32;
    u32 byte = obj8(c, offset + (ty % 8) * 4 + (tx % 8) / 2);
    u32 index = (tx & 1) ? byte >> 4 : byte & 15;
    /* Sprite colours start at palette halfword 256. */
    return index ? c->palette[256 + palette * 16 + index] : 0x10000;
}

static void draw_sprites(const Context* c, Line* line, u32 y, int window_pass) {
    const Engine* e = c->engine;
    /* Later entries only replace a front pixel of strictly lower priority, so on ties the lower
       OAM index stays in front. */
    for (u32 i = 0; i < 128; ++i) {
        u32 a0 = c->oam[4 * i], a1 = c->oam[4 * i + 1], a2 = c->oam[4 * i + 2];
        int affine = (a0 & 0x100) != 0;
        u32 shape = a0 >> 14, mode = (a0 >> 10) & 3;
        /* Without affine, attribute 0 bit 9 hides the sprite; shape 3 has no size. */
        if ((!affine && (a0 & 0x200)) || shape == 3) continue;
        /* The window pass draws only mode 2 (window) sprites, the normal pass all others. */
        if ((mode == 2) != window_pass) continue;
        u32 w = sprite_sizes[shape][a1 >> 14][0], h = sprite_sizes[shape][a1 >> 14][1];
        u32 bw = w, bh = h;
        /* Double-size affine sprites take twice the box but keep their texture size. */
        if (affine && (a0 & 0x200)) {
            bw *= 2;
            bh *= 2;
        }
        /* Sprite mosaic blocks start at screen line 0, not at the sprite's top: a line whose
           block begins above the sprite draws nothing of it. */
        u32 sprite_y = (a0 & 0x1000) ? y - y % (((e->mosaic >> 12) & 15) + 1) : y;
        u32 row = (sprite_y - (a0 & 0xFF)) & 0xFF;
        if (row >= bh) continue;
        s32 sx = (s32)(a1 & 0x1FF);
        /* X is a 9-bit signed position: 500 becomes -12. */
        if (sx >= 256) sx -= 512;
        /* Each affine group spreads PA, PB, PC, PD over the fourth halfword of four consecutive
           entries, 16 halfwords per group. */
        const u16* group = c->oam + 16 * ((a1 >> 9) & 31);
        s32 priority = (s32)((a2 >> 10) & 3) - 1;
        for (u32 bx = 0; bx < bw; ++bx) {
            s32 x = sx + (s32)bx;
            if (x < 0 || x >= 256) continue;
            u32 tx, ty;
            if (affine) {
                /* The matrix maps box coordinates around the box centre to texture coordinates
                   around the texture centre. */
                s32 cx = (s32)bx - (s32)bw / 2, cy = (s32)row - (s32)bh / 2;
                s32 ux = (((s16)group[3] * cx + (s16)group[7] * cy) >> 8) + (s32)w / 2;
                s32 uy = (((s16)group[11] * cx + (s16)group[15] * cy) >> 8) + (s32)h / 2;
                if (ux < 0 || uy < 0 || ux >= (s32)w || uy >= (s32)h) continue;
                tx = (u32)ux;
                ty = (u32)uy;
            } else {
                tx = (a1 & 0x1000) ? w - 1 - bx : bx;
                ty = (a1 & 0x2000) ? h - 1 - row : row;
            }
            u32 colour = sprite_texel(c, a0, a2, w, tx, ty);
            /* The sentinel lies outside 16 bits, so colour 0 from a bitmap sprite still draws. */
            if (colour == 0x10000) continue;
            if (window_pass) {
                line->sprite_window[x] = 1;
                continue;
            }
            /* Enable bit 4 lets sprites show in this column, set by window_enables before this
               pass. */
            if (!(line->enable[x] & 0x10)) continue;
            Entry* front = &line->front[x];
            if (front->layer == 5 || front->priority > priority) {
                /* Sprites never move the old front into behind; that slot keeps what later
                   backgrounds put there. */
                Entry pixel = {model_colour18(colour), priority, 4, mode == 1};
                *front = pixel;
            }
        }
    }
}

static void window_states(const Engine* e, u8 active[2][MODEL_HEIGHT]) {
    for (u32 w = 0; w < 2; ++w) {
        int state = 0;
        for (u32 pass = 0; pass < 2; ++pass) {
            for (u32 y = 0; y < (pass ? MODEL_HEIGHT : 263u); ++y) {
                /* The bottom test comes first, so a window whose top equals its bottom is switched
                   off there. */
                if (y == e->win_bottom[w])
                    state = 0;
                else if (y == e->win_top[w])
                    state = 1;
                if (pass) active[w][y] = (u8)state;
            }
        }
    }
}

static void window_enables(const Engine* e, Line* line, const u8 active[2][MODEL_HEIGHT], u32 y) {
    for (u32 x = 0; x < 256; ++x) {
        /* With none of windows 0, 1 and the sprite window on (DISPCNT bits 13-15), every layer and
           effects are enabled. */
        if (!(e->dispcnt & 0xE000)) {
            line->enable[x] = 0x3F;
            continue;
        }
        u32 enable = e->winout & 0x3F;
        /* Sprite window columns take WINOUT bits 8-13. */
        if ((e->dispcnt & 0x8000) && line->sprite_window[x]) enable = (e->winout >> 8) & 0x3F;
        /* Window 1 is tested before window 0, so window 0 overrides it where they overlap. */
        for (int w = 1; w >= 0; --w) {
            if (!(e->dispcnt & (0x2000u << w)) || !active[w][y]) continue;
            u32 left = e->win_left[w], right = e->win_right[w];
            /* A left past the right wraps: left 200, right 50 covers x < 50 and x >= 200; equal
               bounds cover nothing. */
            int inside = left <= right ? (left <= x && x < right) : (x < right || x >= left);
            if (inside) enable = (e->winin >> (8 * w)) & 0x3F;
        }
        line->enable[x] = (u8)enable;
    }
}

static u32 channel(u32 colour, u32 shift) {
    return (colour >> shift) & 63;
}

static u32 blend(u32 front, u32 behind, u32 eva, u32 evb) {
    u32 out = 0;
    for (u32 shift = 0; shift < 18; shift += 6) {
        /* Coefficients count sixteenths; sums over 63 clamp. */
        u32 v = (channel(front, shift) * eva + channel(behind, shift) * evb) >> 4;
        out |= (v > 63 ? 63 : v) << shift;
    }
    return out;
}

static u32 brightness(u32 colour, u32 mode, u32 factor) {
    u32 out = 0;
    for (u32 shift = 0; shift < 18; shift += 6) {
        u32 v = channel(colour, shift);
        /* Mode 2 brightens toward 63, mode 3 darkens: 20 with factor 8 rises to 20 + (43 * 8 >> 4)
           = 41. */
        v = mode == 2 ? v + ((63 - v) * factor >> 4) : v - (v * factor >> 4);
        out |= v << shift;
    }
    return out;
}

static u32 effect(const Engine* e, const Line* line, u32 x) {
    const Entry* front = &line->front[x];
    const Entry* behind = &line->behind[x];
    /* BLDCNT holds first targets in bits 0-5, the mode in bits 6-7 and second targets in bits
       8-13. */
    u32 mode = (e->bldcnt >> 6) & 3, first = e->bldcnt & 0x3F, second = (e->bldcnt >> 8) & 0x3F;
    u32 eva = e->bldalpha & 0x1F, evb = (e->bldalpha >> 8) & 0x1F;
    if (eva > 16) eva = 16;
    if (evb > 16) evb = 16;
    int allowed = (line->enable[x] & 0x20) != 0;
    int behind_second = (second >> behind->layer) & 1;
    /* A semi-transparent sprite blends with any second target behind it whatever the mode and
       window; otherwise it may only take brightness. */
    if (front->semi) {
        if (behind_second) return blend(front->colour, behind->colour, eva, evb);
        if ((mode == 2 || mode == 3) && (first & 0x10) && allowed)
            return brightness(front->colour, mode, e->bldy);
        return front->colour;
    }
    /* No effect when the mode is off, the front layer is no first target, or the window disallows
       effects. */
    if (mode == 0 || !((first >> front->layer) & 1) || !allowed) return front->colour;
    if (mode == 1)
        return behind_second ? blend(front->colour, behind->colour, eva, evb) : front->colour;
    return brightness(front->colour, mode, e->bldy);
}

static void draw_line(const Context* c, const u8 active[2][MODEL_HEIGHT], u32 y, u32* out) {
    const Engine* e = c->engine;
    static Line line;
    /* The backdrop fills both entries at priority 4, so any drawn layer beats it. */
    Entry backdrop = {model_colour18(c->palette[0]), 4, 5, 0};
    for (u32 x = 0; x < 256; ++x) line.front[x] = line.behind[x] = backdrop;
    memset(line.sprite_window, 0, sizeof line.sprite_window);
    /* The sprite window goes first, since window_enables reads its marks and the normal sprites
       and backgrounds read the enables it sets. */
    if (e->dispcnt & 0x1000) draw_sprites(c, &line, y, 1);
    window_enables(e, &line, active, y);
    if (e->dispcnt & 0x1000) draw_sprites(c, &line, y, 0);
    u32 mode = e->dispcnt & 7;
    for (int bg = 3; bg >= 0; --bg) {
        /* Mode 7 draws no background; mode 6 draws only BG2 as the large bitmap. */
        if (!(e->dispcnt & (0x100u << bg)) || mode == 7) continue;
        if (mode == 6) {
            if (bg == 2) draw_affine(c, &line, 2, y, LARGE_BITMAP);
            continue;
        }
        /* BG3 is affine in modes 1-2 and extended in 3-5; BG2 is affine in modes 2 and 4 and
           extended in 5; all others are text. */
        if (bg == 3 && mode >= 1) {
            if (mode <= 2)
                draw_affine(c, &line, 3, y, AFFINE_TILES);
            else
                draw_extended(c, &line, 3, y);
        } else if (bg == 2 && (mode == 2 || mode == 4)) {
            draw_affine(c, &line, 2, y, AFFINE_TILES);
        } else if (bg == 2 && mode == 5) {
            draw_extended(c, &line, 2, y);
        } else {
            draw_text(c, &line, (u32)bg, y);
        }
    }
    /* DISPCNT bits 16-17: 0 shows white, 1 the layers, 2 a bank from the LCD window, 3 black. */
    u32 display = (e->dispcnt >> 16) & 3;
    for (u32 x = 0; x < 256; ++x) {
        u32 colour = effect(e, &line, x);
        if (display == 0) colour = 0x3FFFF;
        if (display == 2) {
            /* DISPCNT bits 18-19 pick the 128 KB bank, read as 256x192 15-bit pixels. */
            u32 bank = (e->dispcnt >> 18) & 3;
            colour = model_colour18(
                read16(c, &c->mapping->lcdc, bank * 0x20000 + y * 512 + x * 2, PAGE));
        }
        if (display == 3) colour = 0;
        u32 bright = (e->master_bright >> 14) & 3, factor = e->master_bright & 0x1F;
        if (factor > 16) factor = 16;
        /* Master brightness mode 1 brightens and 2 darkens, through brightness modes 2 and 3; a
           factor of 0 changes nothing. */
        if ((bright == 1 || bright == 2) && factor)
            colour = brightness(colour, bright == 1 ? 2 : 3, factor);
        out[x] = colour;
    }
}

/* The registers as the engine keeps them: masks, 9-bit scrolls, 28-bit reference points. */
static void load_engine(const PictureEngineRegisters* r, u32 index, Engine* e) {
    memset(e, 0, sizeof *e);
    e->index = index;
    /* Engine B lacks the DISPCNT fields its mask clears. */
    e->dispcnt = index == 0 ? r->dispcnt : r->dispcnt & 0xC0B1FFF7u;
    for (u32 n = 0; n < 4; ++n) {
        e->bgcnt[n] = r->bgcnt[n];
        e->hofs[n] = r->hofs[n] & 0x1FF;
        e->vofs[n] = r->vofs[n] & 0x1FF;
    }
    for (u32 i = 0; i < 2; ++i) {
        e->pa[i] = r->pa[i];
        e->pb[i] = r->pb[i];
        e->pc[i] = r->pc[i];
        e->pd[i] = r->pd[i];
        /* Reference points are 28-bit signed: 0x0FFFFF00 sign-extends to -256, which is -1.0. */
        e->x[i] = (s32)((u32)r->x[i] << 4) >> 4;
        e->y[i] = (s32)((u32)r->y[i] << 4) >> 4;
        /* WINH holds the right edge in the low byte and the left in the high; WINV likewise bottom
           and top. */
        e->win_right[i] = r->winh[i] & 0xFF;
        e->win_left[i] = r->winh[i] >> 8;
        e->win_bottom[i] = r->winv[i] & 0xFF;
        e->win_top[i] = r->winv[i] >> 8;
    }
    e->winin = r->winin & 0x3F3F;
    e->winout = r->winout & 0x3F3F;
    e->mosaic = r->mosaic;
    e->bldcnt = r->bldcnt & 0x3FFF;
    e->bldalpha = r->bldalpha & 0x1F1F;
    e->bldy = (r->bldy & 0x1F) > 16 ? 16 : r->bldy & 0x1F;
    e->master_bright = r->master_bright & 0xC01F;
}

void model_draw(const ModelMemory* memory, const PictureRegisters* registers, u32 engine,
                u32* picture) {
    static Mapping mapping;
    Engine e;
    build_mapping(registers->vramcnt, &mapping);
    load_engine(&registers->engine[engine], engine, &e);
    /* Each engine's palette and OAM are 512 halfwords, engine B's following engine A's. */
    Context c = {(const u8*)memory->banks, memory->palette + 512 * engine,
                 memory->oam + 512 * engine, &mapping, &e};
    u8 active[2][MODEL_HEIGHT];
    /* Window line states come from one frame simulation and are shared by every line. */
    window_states(&e, active);
    for (u32 y = 0; y < MODEL_HEIGHT; ++y)
        draw_line(&c, (const u8(*)[MODEL_HEIGHT])active, y, picture + y * MODEL_WIDTH);
}
