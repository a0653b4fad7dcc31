/* The picture scenes' data. Every value comes from a seed, so the cartridge and the host make
   the same bytes; the patterns are cheap to compute, since the cartridge writes hundreds of
   kilobytes of them. */
#include "pictures.h"

#include "random.h"

/* Storage offsets of the usual mapping: A engine A backgrounds, B engine A sprites, C engine B
   backgrounds, D engine B sprites, E engine A background extended palettes, F engine A sprite
   extended palette, H engine B background extended palettes, I engine B sprite extended
   palette. */
#define A_BG 0x00000u
#define A_OBJ 0x20000u
#define B_BG 0x40000u
#define B_OBJ 0x60000u
#define A_BG_EXT 0x80000u
#define A_OBJ_EXT 0x90000u
#define B_BG_EXT 0x98000u
#define B_OBJ_EXT 0xA0000u

static const u8 usual_banks[9] = {0x81, 0x82, 0x84, 0x84, 0x84, 0x85, 0x00, 0x82, 0x83};

static const u32 engine_bg[2] = {A_BG, B_BG};
static const u32 engine_obj[2] = {A_OBJ, B_OBJ};

static void put16(u16* banks, u32 offset, u32 value) {
    banks[offset / 2] = (u16)value;
}

/* Colours come in ramps of 16, dark to light, each ramp of one of 16 hues: 16-colour palettes
   are one ramp, and 256-colour tiles and bitmaps run through all of them. */
static u32 ramp_colour(u32 index, u32 seed) {
    static const u8 hues[16][3] = {{31, 6, 6},   {31, 18, 4},  {30, 29, 6},  {14, 30, 6},
                                   {4, 28, 12},  {4, 28, 26},  {6, 18, 31},  {10, 8, 31},
                                   {20, 8, 31},  {30, 8, 26},  {31, 12, 16}, {24, 20, 12},
                                   {16, 24, 28}, {28, 24, 30}, {20, 30, 20}, {30, 30, 30}};
    const u8* hue = hues[((index >> 4) + seed) & 15];
    u32 level = (index & 15) + 5, colour = 0;
    for (u32 c = 0; c < 3; ++c) colour |= (hue[c] * level / 20) << (5 * c);
    return colour;
}

static void fill_colours(u16* out, u32 count, u32 seed) {
    for (u32 i = 0; i < count; ++i) out[i] = (u16)ramp_colour(i, seed + i / 256);
}

static void fill_colours_in(u16* banks, u32 offset, u32 count, u32 seed) {
    fill_colours(banks + offset / 2, count, seed);
}

static u32 distance(u32 x, u32 y) {
    u32 dx = 2 * x > 7 ? 2 * x - 7 : 7 - 2 * x, dy = 2 * y > 7 ? 2 * y - 7 : 7 - 2 * y;
    return (dx + dy) / 2;
}

/* A tile's pixel: a diamond of a ramp's colours with transparent (0) corners, a notch in one
   corner so that flips show, and a size that varies with the tile. */
static u32 tile_pixel(u32 tile, u32 x, u32 y, u32 colours, u32 seed) {
    u32 d = distance(x, y);
    if (d > 7 - (tile + seed) % 3 || (x < 2 && y == 0)) return 0;
    if (colours == 16) return 1 + (d + tile) % 15;
    return 1 + (((tile + seed) % 16) * 16 + d * 2) % 255;
}

static void fill_tiles4(u16* banks, u32 offset, u32 count, u32 seed) {
    for (u32 tile = 0; tile < count; ++tile) {
        for (u32 y = 0; y < 8; ++y) {
            for (u32 x = 0; x < 8; x += 4) {
                u32 half = 0;
                for (u32 i = 0; i < 4; ++i) half |= tile_pixel(tile, x + i, y, 16, seed) << (4 * i);
                put16(banks, offset + tile * 32 + y * 4 + x / 2, half);
            }
        }
    }
}

static void fill_tiles8(u16* banks, u32 offset, u32 count, u32 seed) {
    for (u32 tile = 0; tile < count; ++tile) {
        for (u32 y = 0; y < 8; ++y) {
            for (u32 x = 0; x < 8; x += 2) {
                u32 half = tile_pixel(tile, x, y, 256, seed) | tile_pixel(tile, x + 1, y, 256, seed)
                                                                   << 8;
                put16(banks, offset + tile * 64 + y * 8 + x, half);
            }
        }
    }
}

/* Text map entries: any of 256 tiles, flips and palette from the random bits. */
static void fill_text_map(u16* banks, u32 offset, u32 entries, u32 seed) {
    u32 state = seed | 1;
    for (u32 i = 0; i < entries; ++i) {
        u32 r = next_random(&state);
        put16(banks, offset + 2 * i, (r & 0xFF) | ((r >> 8) & 0x3F) << 10);
    }
}

/* Affine maps hold one byte per tile. */
static void fill_byte_map(u16* banks, u32 offset, u32 bytes, u32 seed) {
    u32 state = seed | 1;
    for (u32 i = 0; i < bytes; i += 2) put16(banks, offset + i, next_random(&state) & 0xFFFF);
}

/* An 8-bit bitmap: bands and blocks, never colour 0. */
static u32 bitmap_pixel(u32 x, u32 y, u32 seed) {
    return 1 + ((x / 16) * 16 + (y / 4) % 16 + ((x ^ y) & 32) + seed) % 255;
}

static void fill_bitmap8(u16* banks, u32 offset, u32 width, u32 height, u32 seed) {
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; x += 2) {
            put16(banks, offset + y * width + x,
                  bitmap_pixel(x, y, seed) | bitmap_pixel(x + 1, y, seed) << 8);
        }
    }
}

/* A direct-colour bitmap: a gradient, with 16 x 16 blocks left transparent (bit 15 clear). */
static void fill_bitmap16(u16* banks, u32 offset, u32 width, u32 height, u32 seed) {
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            u32 colour = (x / 8 + seed) % 32 | ((y / 8) % 32) << 5 | ((x + y) / 16 % 32) << 10;
            u32 opaque = ((x / 16 + y / 16 + seed) % 3 != 0) ? 0x8000u : 0;
            put16(banks, offset + 2 * (y * width + x), colour | opaque);
        }
    }
}

/* The text backgrounds' set: 4-bit tiles at 0 (character base 0), 8-bit tiles at 0x4000 (base
   1), maps of 256 x 256 at 0x8000 (screen base 16), 512 x 256 at 0x9000 (18), 256 x 512 at
   0xA000 (20) and 512 x 512 at 0xC000 (24). */
static void fill_text_set(u16* banks, u32 base, u32 seed) {
    fill_tiles4(banks, base, 256, seed);
    fill_tiles8(banks, base + 0x4000, 256, seed + 1);
    fill_text_map(banks, base + 0x8000, 32 * 32, seed + 2);
    fill_text_map(banks, base + 0x9000, 64 * 32, seed + 3);
    fill_text_map(banks, base + 0xA000, 32 * 64, seed + 4);
    fill_text_map(banks, base + 0xC000, 64 * 64, seed + 5);
}

#define BG_4BIT_SMALL(priority) ((priority) | 16u << 8)
#define BG_8BIT_WIDE(priority) ((priority) | 1u << 2 | 0x80u | 18u << 8 | 1u << 14)
#define BG_4BIT_TALL(priority) ((priority) | 20u << 8 | 2u << 14)
#define BG_8BIT_LARGE(priority) ((priority) | 1u << 2 | 0x80u | 24u << 8 | 3u << 14)

#define DISPLAY_ON (1u << 16)
#define BG_ON(n) (1u << (8 + (n)))
#define OBJ_ON (1u << 12)
#define OBJ_1D (1u << 4)
#define WIN0_ON (1u << 13)
#define WIN1_ON (1u << 14)
#define OBJWIN_ON (1u << 15)
#define BG_EXT_PALETTES (1u << 30)
#define OBJ_EXT_PALETTE (1u << 31)

/* Sprites: 128 entries of every shape, size, depth and flip, some hidden and some of the
   forbidden shape 3; `kinds` adds affine, double-size, bitmap and semi-transparent ones. */
enum { SPRITES_PLAIN = 0, SPRITES_EXTRA = 1, SPRITES_SEMI = 2, SPRITES_WINDOW = 4 };

static void fill_oam(u16* oam, u32 seed, u32 kinds, int two_d) {
    u32 state = seed | 1;
    for (u32 i = 0; i < 128; ++i) {
        u32 r = next_random(&state), s = next_random(&state);
        u32 shape = r % 3, size = (r >> 2) & 3, depth8 = (r >> 4) & 1;
        u32 y = (r >> 8) & 0xFF, x = (r >> 16) & 0x1FF;
        u32 attr0 = y | shape << 14 | depth8 << 13;
        u32 attr1 = x | size << 14 | (s & 3) << 12;
        u32 tile = (s >> 4) & 0x1FF;
        if (depth8 && two_d) tile &= ~1u;
        u32 attr2 = tile | ((s >> 16) & 3) << 10 | ((s >> 20) & 15) << 12;
        if (i % 17 == 5) attr0 |= 0x200; /* hidden */
        if (i % 23 == 7) attr0 |= 3u << 14;
        if ((kinds & SPRITES_EXTRA) && i % 3 == 0) {
            attr0 |= 0x100 | ((s >> 24) & 1) << 9; /* affine, maybe double size */
            attr1 = (attr1 & ~0x3E00u) | ((s >> 25) & 31) << 9;
        }
        if ((kinds & SPRITES_EXTRA) && i % 5 == 1) {
            attr0 = (attr0 & ~0x2000u) | 3u << 10; /* bitmap */
            attr2 = (attr2 & 0xFC00u) | (0x200 + ((s >> 4) & 0xFF));
        }
        if ((kinds & SPRITES_EXTRA) && i % 7 == 2) attr0 |= 0x1000; /* vertical mosaic */
        if ((kinds & SPRITES_SEMI) && i % 4 == 3 && (attr0 & 0xC00) == 0) attr0 |= 1u << 10;
        if ((kinds & SPRITES_WINDOW) && i % 9 == 4 && (attr0 & 0xC00) == 0) attr0 |= 2u << 10;
        oam[4 * i] = (u16)attr0;
        oam[4 * i + 1] = (u16)attr1;
        oam[4 * i + 2] = (u16)attr2;
    }
    /* The 32 affine parameter groups: rotations and scales, some mirrored. */
    for (u32 g = 0; g < 32; ++g) {
        static const s16 c[8] = {256, 222, 181, 128, 0, -128, -222, 300};
        static const s16 sn[8] = {0, 128, 181, 222, 256, 222, 128, 40};
        s32 scale = 192 + (s32)(g % 4) * 64;
        oam[16 * g + 3] = (u16)(c[g % 8] * scale / 256);
        oam[16 * g + 7] = (u16)(-sn[g % 8] * scale / 256);
        oam[16 * g + 11] = (u16)(sn[g % 8] * scale / 256);
        oam[16 * g + 15] = (u16)(c[g % 8] * scale / 256);
    }
}

/* 4-bit tiles in the first 32 KB, 8-bit ones in the next; a 16 KB bank takes half the 4-bit
   ones and shows them again wherever it repeats. */
static void fill_sprite_tiles(u16* banks, u32 offset, u32 bytes, u32 seed) {
    fill_tiles4(banks, offset, bytes < 0x8000 ? bytes / 32 : 1024, seed);
    if (bytes >= 0x10000) fill_tiles8(banks, offset + 0x8000, 512, seed + 1);
}

static void fill_palettes(u16* palette, u32 seed) {
    fill_colours(palette, PICTURE_PALETTE_HALFWORDS, seed);
}

void picture_fill(u32 picture, u16* banks, u16* palette, u16* oam) {
    u32 seed = 0x91C70000u + picture * 0x100;
    fill_palettes(palette, seed);
    for (u32 i = 0; i < PICTURE_OAM_HALFWORDS; ++i) oam[i] = (i % 4 == 0) ? 0x200 : 0;
    switch (picture) {
        case PICTURE_TEXT:
            for (u32 e = 0; e < 2; ++e) fill_text_set(banks, engine_bg[e], seed + 16 * e);
            fill_text_set(banks, A_BG + 0x10000, seed + 32);
            fill_colours_in(banks, A_BG_EXT, 4 * 4096, seed + 48);
            break;
        case PICTURE_AFFINE:
            for (u32 e = 0; e < 2; ++e) {
                u32 bg = engine_bg[e];
                fill_tiles8(banks, bg, 256, seed + 16 * e);
                fill_byte_map(banks, bg + 0x4000, 64 * 64, seed + 16 * e + 1);
                fill_byte_map(banks, bg + 0x8000, 128 * 128, seed + 16 * e + 2);
                fill_text_map(banks, bg + 0xC000, 32 * 32, seed + 16 * e + 3);
            }
            break;
        case PICTURE_EXTENDED:
            /* Engine A: an 8-bit bitmap in banks A and B, a direct one in bank D. Engine B: 8-bit
               tiles and a map of 16-bit entries in bank C, coloured from bank H. */
            fill_bitmap8(banks, A_BG, 512, 512, seed);
            fill_bitmap16(banks, 0x60000, 256, 256, seed + 1);
            fill_tiles8(banks, B_BG, 256, seed + 2);
            fill_text_map(banks, B_BG + 0x4000, 128 * 128, seed + 3);
            fill_colours_in(banks, B_BG_EXT, 4 * 4096, seed + 4);
            break;
        case PICTURE_LARGE_BITMAP:
            /* Engine A's 512 KB backgrounds have banks A, B and D (its third quarter is unmapped);
               engine B's are bank C. */
            fill_bitmap8(banks, 0x00000, 512, 512, seed);
            fill_bitmap8(banks, 0x60000, 512, 256, seed + 1);
            fill_bitmap8(banks, B_BG, 512, 256, seed + 2);
            break;
        case PICTURE_SPRITES:
        case PICTURE_SPRITES_EXTRA:
        case PICTURE_WINDOWS:
        case PICTURE_BLENDING:
        case PICTURE_BUSY:
            for (u32 e = 0; e < 2; ++e) {
                fill_text_set(banks, engine_bg[e], seed + 16 * e);
                int small = picture == PICTURE_BLENDING && e == 1; /* bank I */
                u32 obj = small ? B_OBJ_EXT : engine_obj[e];
                fill_sprite_tiles(banks, obj, small ? 0x4000 : 0x20000, seed + 16 * e + 8);
                if (picture == PICTURE_SPRITES_EXTRA)
                    fill_bitmap16(banks, obj + 0x10000, 256, 128, seed + e);
            }
            {
                u32 kinds = picture == PICTURE_SPRITES_EXTRA ? SPRITES_EXTRA
                            : picture == PICTURE_WINDOWS     ? SPRITES_WINDOW
                            : picture == PICTURE_SPRITES     ? SPRITES_PLAIN
                                                             : SPRITES_SEMI;
                fill_oam(oam, seed + 5, kinds, 0);
                fill_oam(oam + 512, seed + 6, kinds, 1);
            }
            if (picture == PICTURE_SPRITES_EXTRA) fill_colours_in(banks, A_OBJ_EXT, 4096, seed + 7);
            if (picture == PICTURE_BLENDING) fill_bitmap16(banks, 0x60000, 256, 192, seed + 9);
            break;
        default:
            break;
    }
}

static void set_affine(PictureEngineRegisters* e, u32 bg, s32 pa, s32 pb, s32 pc, s32 pd, s32 x,
                       s32 y) {
    e->pa[bg - 2] = (s16)pa;
    e->pb[bg - 2] = (s16)pb;
    e->pc[bg - 2] = (s16)pc;
    e->pd[bg - 2] = (s16)pd;
    e->x[bg - 2] = x;
    e->y[bg - 2] = y;
}

/* The four text backgrounds of the text set, with priorities; scrolls move with the frame. */
static void text_backgrounds(PictureEngineRegisters* e, u32 frame, u32 engine) {
    e->bgcnt[0] = BG_4BIT_SMALL(1);
    e->bgcnt[1] = BG_8BIT_WIDE(1) | (frame & 1) << 13;
    e->bgcnt[2] = BG_4BIT_TALL(2) | 0x40;
    e->bgcnt[3] = BG_8BIT_LARGE(3);
    for (u32 n = 0; n < 4; ++n) {
        e->hofs[n] = (u16)(0xFE00u | ((frame * 37 + n * 101 + engine * 11) & 0x1FF));
        e->vofs[n] = (u16)((frame * 23 + n * 57 + engine * 5) & 0x1FF);
    }
}

static void picture_engine(u32 picture, u32 frame, u32 engine, PictureEngineRegisters* e) {
    u32 k = frame % 4;
    switch (picture) {
        case PICTURE_TEXT:
            /* Engine A takes its tiles and maps from the second 64 KB and has its extended palettes
               in bank E; engine B ignores those bits and has no bank for its extended palettes. */
            e->dispcnt = DISPLAY_ON | BG_ON(0) | BG_ON(1) | BG_ON(2) | BG_ON(3) | BG_EXT_PALETTES |
                         1u << 24 | 1u << 27 | (engine ? 1u << 3 : 0);
            text_backgrounds(e, frame, engine);
            e->mosaic = (u16)((2 + k) << 4); /* vertical only */
            break;
        case PICTURE_AFFINE: {
            static const s16 matrices[4][4] = {
                {256, 0, 0, 256}, {222, -128, 128, 222}, {128, 64, 0, 128}, {-300, 50, -40, 310}};
            const s16* m = matrices[k];
            if (engine == 0) {
                e->dispcnt = DISPLAY_ON | 2 | BG_ON(2) | BG_ON(3);
                e->bgcnt[2] = 1 | 16u << 8 | 3u << 14 | 1u << 13; /* 1024 x 1024, wrapping */
                e->bgcnt[3] = 0 | 8u << 8 | 2u << 14;             /* 512 x 512, not wrapping */
                set_affine(e, 2, m[0], m[1], m[2], m[3], (s32)(k * 1000) - 5000,
                           3000 + (s32)k * 700);
                set_affine(e, 3, 300, 20, -20, 300, -30 * 256 - (s32)k * 512, -20 * 256);
            } else {
                e->dispcnt = DISPLAY_ON | 1 | BG_ON(2) | BG_ON(3);
                e->bgcnt[2] = 1 | 0x80 | 24u << 8;    /* text, 8-bit */
                e->bgcnt[3] = 0 | 8u << 8 | 1u << 13; /* 128 x 128, wrapping */
                e->hofs[2] = (u16)(k * 9);
                set_affine(e, 3, m[3], m[2], m[1], m[0], -64 * 256 + (s32)k * 300, -(s32)k * 4000);
            }
            break;
        }
        case PICTURE_EXTENDED:
            if (engine == 0) {
                e->dispcnt = DISPLAY_ON | 5 | BG_ON(2) | BG_ON(3);
                e->bgcnt[2] = 1 | 0x80 | k << 14 | (k & 1) << 13; /* 8-bit bitmap, each size */
                e->bgcnt[3] = 0 | 0x80 | 0x04 | 24u << 8 | (k & 1) << 14; /* direct colour */
                set_affine(e, 2, 256, 0, 0, 256, (s32)k * 20 * 256, (s32)k * 10 * 256);
                set_affine(e, 3, 240, 30, -30, 240, 40 * 256, -16 * 256);
            } else {
                e->dispcnt = DISPLAY_ON | 3 | BG_ON(3) | BG_EXT_PALETTES;
                e->bgcnt[3] = 0 | 8u << 8 | k << 14 | (k & 1) << 13; /* 16-bit map entries */
                set_affine(e, 3, 256 - (s32)k * 32, 0, 0, 256, -(s32)k * 2000, 1000);
            }
            break;
        case PICTURE_LARGE_BITMAP:
            e->dispcnt = DISPLAY_ON | 6 | BG_ON(2);
            e->bgcnt[2] = (u16)((k & 1) << 14);
            if (engine == 0)
                set_affine(e, 2, 256 + (s32)k * 16, 0, 0, 256, (s32)k * 50 * 256,
                           (100 + (s32)k * 60) * 256);
            else
                set_affine(e, 2, 256, 0, 0, 256, (s32)k * 40 * 256, (200 + (s32)k * 10) * 256);
            break;
        case PICTURE_SPRITES:
        case PICTURE_SPRITES_EXTRA:
            e->dispcnt = DISPLAY_ON | OBJ_ON | BG_ON(0) | (engine == 0 ? OBJ_1D | 1u << 20 : 0);
            e->bgcnt[0] = BG_4BIT_SMALL(1);
            e->hofs[0] = (u16)(k * 3);
            if (picture == PICTURE_SPRITES_EXTRA) {
                e->dispcnt |= OBJ_EXT_PALETTE | (engine == 0 ? 1u << 6 : 1u << 5);
                e->mosaic = (u16)((1 + k) << 12);
            }
            break;
        case PICTURE_WINDOWS:
            e->dispcnt = DISPLAY_ON | OBJ_ON | BG_ON(0) | BG_ON(1) | BG_ON(2) | WIN0_ON | WIN1_ON |
                         OBJWIN_ON | OBJ_1D;
            text_backgrounds(e, 0, engine);
            if (engine == 0) {
                e->winh[0] = (u16)((200 + k * 5) << 8 | (50 + k)); /* left 200, right 50: wraps */
                e->winv[0] = 20 << 8 | 120;
                e->winh[1] = 60 << 8 | 180;
                e->winv[1] = 80 << 8 | 170;
            } else {
                e->winh[0] = (u16)((30 + k * 7) << 8 | 140);
                e->winv[0] = 10 << 8 | 100;
                e->winh[1] = 100 << 8 | 250;
                e->winv[1] = 150 << 8 | 40; /* from line 150 into the next frame's line 40 */
            }
            e->winin = 0xC0C0 | 0x03 << 8 | 0x31;
            e->winout = 0x13 << 8 | 0x26;
            e->bldcnt = 2u << 6 | 0x03 | 0x20;
            e->bldy = (u16)(6 + 2 * k);
            break;
        case PICTURE_BLENDING: {
            e->dispcnt = DISPLAY_ON | OBJ_ON | BG_ON(0) | BG_ON(1) | OBJ_1D;
            text_backgrounds(e, 0, engine);
            u32 step = engine == 0 ? k : (k + 2) % 4;
            if (step == 0) {
                e->bldcnt = 1u << 6 | 0x01 | 0x10 | 0x2200;
                e->bldalpha = (u16)(0x0814 | 0xE0E0); /* EVA 20 counts as 16 */
            } else if (step == 1) {
                /* Semi-transparent sprites blend with EVA and EVB whatever the mode; BG1 alone is
                   brightened. */
                e->bldcnt = 2u << 6 | 0x02 | 0x0600;
                e->bldalpha = 0x0808;
                e->bldy = 0x14;
                e->master_bright = 0x4005 | 0x3F00;
            } else if (step == 2) {
                e->bldcnt = 3u << 6 | 0x22;
                e->bldy = 9;
                e->master_bright = 0x800C;
                if (engine == 0)
                    e->dispcnt = (e->dispcnt & ~0x30000u) | 3u << 16; /* black, not done */
            } else {
                e->bldcnt = 1u << 6 | 0x10 | 0x0300;
                e->bldalpha = 0x0A06;
                /* Engine A shows bank D directly; engine B keeps only bit 16 of display mode 3. */
                e->dispcnt =
                    (e->dispcnt & ~0x30000u) | (engine == 0 ? 2u << 16 | 3u << 18 : 3u << 16);
            }
            if (engine == 1 && step == 2) e->dispcnt &= ~0x30000u; /* white */
            break;
        }
        case PICTURE_BUSY:
            e->dispcnt = DISPLAY_ON | OBJ_ON | BG_ON(0) | BG_ON(1) | BG_ON(2) | BG_ON(3) | WIN0_ON |
                         WIN1_ON | (engine == 0 ? OBJ_1D | 1u << 20 : 0);
            text_backgrounds(e, frame, engine);
            e->bgcnt[1] &= (u16) ~(1u << 13);
            e->winh[0] = (u16)((16 + k * 4) << 8 | 120);
            e->winv[0] = 24 << 8 | 150;
            e->winh[1] = 150 << 8 | 40;
            e->winv[1] = 100 << 8 | 180;
            e->winin = 0x1F << 8 | 0x3B;
            e->winout = 0x37;
            e->bldcnt = 1u << 6 | 0x05 | 0x3A00;
            e->bldalpha = (u16)(0x0A00 | (6 + k));
            e->mosaic = 0;
            break;
        default:
            break;
    }
}

void picture_registers(u32 picture, u32 frame, PictureRegisters* out) {
    u8* bytes = (u8*)out;
    for (u32 i = 0; i < sizeof *out; ++i) bytes[i] = 0;
    for (u32 i = 0; i < 9; ++i) out->vramcnt[i] = usual_banks[i];
    if (picture == PICTURE_TEXT) out->vramcnt[7] = 0; /* engine B: extended palettes, no bank */
    if (picture == PICTURE_EXTENDED) {
        out->vramcnt[1] = 0x89; /* B: engine A backgrounds, second 128 KB */
        out->vramcnt[3] = 0x99; /* D: engine A backgrounds, fourth 128 KB */
    }
    if (picture == PICTURE_LARGE_BITMAP) {
        out->vramcnt[1] = 0x89;
        out->vramcnt[3] = 0x99;
        for (u32 i = 4; i < 9; ++i) out->vramcnt[i] = 0;
    }
    if (picture == PICTURE_SPRITES_EXTRA)
        out->vramcnt[8] = 0; /* engine B: no sprite palette bank */
    if (picture == PICTURE_BLENDING) {
        out->vramcnt[3] = 0x80; /* D in the LCD window, shown by engine A's display mode 2 */
        out->vramcnt[8] = 0x82; /* I: engine B's sprites */
    }
    for (u32 e = 0; e < 2; ++e) picture_engine(picture, frame, e, &out->engine[e]);
}
