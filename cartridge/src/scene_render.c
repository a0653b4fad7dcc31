/* The polygon renderer's scenes: each builds one 3D picture through the command ports, shows it
   on the top screen (display mode 1, BG0 only) for one frame under its tag, and gives the screen
   back. The host compares the pictures with its golden files and probe pixels; what the
   cartridge can read back (DISP3DCNT's overflow bit) it checks itself. Textures live in banks
   C-E, never in bank A, which holds the results screen. */
#include "cart.h"
#include "gx_scenes.h"
#include "render_tags.h"

#define GX(command) REG32(0x04000400 + 4 * (command))
#define REG_DISP3DCNT REG16(0x04000060)
#define REG_EDGE_COLOR(i) REG16(0x04000330 + 2 * (i))
#define REG_ALPHA_TEST_REF REG16(0x04000340)
#define REG_CLEAR_COLOR REG32(0x04000350)
#define REG_CLEAR_DEPTH REG16(0x04000354)
#define REG_FOG_COLOR REG32(0x04000358)
#define REG_FOG_OFFSET REG16(0x0400035C)
#define REG_FOG_TABLE(i) REG8(0x04000360 + (i))
#define REG_TOON_TABLE(i) REG16(0x04000380 + 2 * (i))

enum { TRIANGLES = 0, QUADS = 1, TRIANGLE_STRIP = 2 };
#define BOTH_SIDES 0xC0u
#define ATTR(alpha, id) (BOTH_SIDES | (u32)(alpha) << 16 | (u32)(id) << 24)

/* Screen pixels in clip coordinates for the identity matrices and the full viewport: the x and
   y that the viewport turns back into exactly (px, py). */
static void vertex(s32 px, s32 py, s32 z) {
    s32 x = 32 * px - 4096;
    s32 y = 4096 - (128 * py + 2) / 3;
    GX(0x23) = (u16)x | (u32)(u16)y << 16;
    GX(0x23) = (u16)z;
}

/* The same for a projection with w = z + 1.0: the point at (px, py) and depth z. */
static void perspective_vertex(s32 px, s32 py, s32 z) {
    s32 w = z + 4096;
    s32 x = px * w / 128 - w;
    s32 y = w - py * w / 96;
    GX(0x23) = (u16)x | (u32)(u16)y << 16;
    GX(0x23) = (u16)z;
}

static void texcoord(s32 s, s32 t) { GX(0x22) = (u16)(s * 16) | (u32)(u16)(t * 16) << 16; }

/* A rectangle of columns x0 to x1 - 1 and rows y0 to y1 - 1, anticlockwise from its top left,
   with texture coordinates of one texel a pixel from (s0, t0). */
static void rect_st(s32 x0, s32 y0, s32 x1, s32 y1, s32 z, s32 s0, s32 t0) {
    GX(0x40) = QUADS;
    texcoord(s0, t0);
    vertex(x0, y0, z);
    texcoord(s0, t0 + y1 - y0);
    vertex(x0, y1, z);
    texcoord(s0 + x1 - x0, t0 + y1 - y0);
    vertex(x1, y1, z);
    texcoord(s0 + x1 - x0, t0);
    vertex(x1, y0, z);
}
static void rect(s32 x0, s32 y0, s32 x1, s32 y1, s32 z) { rect_st(x0, y0, x1, y1, z, 0, 0); }

static void triangle(s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2, s32 z) {
    GX(0x40) = TRIANGLES;
    vertex(x0, y0, z);
    vertex(x1, y1, z);
    vertex(x2, y2, z);
}

static void start_list(u32 disp3dcnt) {
    cart_gx_tag = 0; /* no earlier list's tag names the frames swapped from here on */
    REG_DISP3DCNT = disp3dcnt;
    REG_CLEAR_COLOR = 0x1F0000 | 0x0C63; /* dark grey, opaque, ID 0 */
    REG_CLEAR_DEPTH = 0x7FFF;
    REG_ALPHA_TEST_REF = 0;
    GX(0x10) = 0; /* MTX_MODE projection */
    GX(0x15) = 0;
    GX(0x10) = 3; /* texture */
    GX(0x15) = 0;
    GX(0x10) = 2; /* position and vector */
    GX(0x15) = 0;
    GX(0x60) = 0xBFFF0000; /* VIEWPORT: the whole screen */
    GX(0x2A) = 0;          /* TEXIMAGE_PARAM: no texture */
    GX(0x2B) = 0;
}

/* Swaps the list in, and shows the frame that draws it under the tag. */
static void show(u32 tag, u32 swap_parameter) {
    GX(0x50) = swap_parameter;
    REG_POWCNT1 = 0x820F; /* 2D engines, 3D rendering and geometry on; engine A on top */
    REG_DISPCNT = 1u << 16 | 1u << 8 | 1u << 3;
    swi_vblank_intr_wait(); /* the swap takes place here; the next frame draws it */
    cart_gx_tag = tag;
    swi_vblank_intr_wait();
    cart_gx_tag = 0;
}

/* Leaves no 3D behind: an empty list over a clear plane of alpha 0, as before the scenes. */
static void finish(void) {
    REG_DISP3DCNT = 0;
    REG_CLEAR_COLOR = 0;
    REG_CLEAR_DEPTH = 0x7FFF;
    GX(0x50) = 0;
    display_start();
    swi_vblank_intr_wait();
}

/* Banks C (texture slot 0), D (slot 1) and E (texture palettes) in the LCD window to be filled. */
#define TEXTURES ((volatile u16*)0x06840000)
#define TEXTURE_WORDS ((volatile u16*)0x06860000)
#define PALETTES ((volatile u16*)0x06880000)

static void texture_banks_to_lcd(void) {
    REG8(0x04000242) = 0x80;
    REG8(0x04000243) = 0x80;
    REG8(0x04000244) = 0x80;
}

static void texture_banks_mapped(void) {
    REG8(0x04000242) = 0x83; /* C: texture slot 0 */
    REG8(0x04000243) = 0x8B; /* D: texture slot 1 */
    REG8(0x04000244) = 0x83; /* E: texture palette slots 0-3 */
}

static void store8(volatile u16* base, u32 offset, u8 value) {
    volatile u16* at = base + offset / 2;
    *at = (u16)(offset & 1 ? (*at & 0xFF) | value << 8 : (*at & 0xFF00) | value);
}

void scene_render_fill(Check* check) {
    start_list(0);
    GX(0x29) = ATTR(31, 1);
    GX(0x20) = 0x001F;
    rect(8, 8, 40, 40, 0);
    /* Gouraud: a colour at each corner. */
    GX(0x40) = TRIANGLES;
    GX(0x20) = 0x001F;
    vertex(60, 8, 0);
    GX(0x20) = 0x03E0;
    vertex(48, 60, 0);
    GX(0x20) = 0x7C00;
    vertex(110, 40, 0);
    GX(0x20) = 0x7FFF;
    /* Slopes: x-major, y-major, 45 degrees, one pixel wide, no width. */
    triangle(120, 8, 122, 70, 250, 20, 0);
    triangle(8, 50, 8, 120, 40, 120, 0);
    triangle(50, 70, 50, 120, 100, 120, 0);
    triangle(110, 70, 110, 130, 111, 130, 0);
    triangle(120, 80, 120, 130, 120, 130, 0);
    /* Clipped at the screen's corner into a polygon of more vertices. */
    GX(0x29) = ATTR(31, 2);
    GX(0x20) = 0x7E10;
    GX(0x40) = QUADS;
    vertex(200, 100, 0);
    vertex(180, 200, -3000);
    vertex(270, 200, 3000);
    vertex(260, 90, 0);
    /* Back-facing: clockwise. */
    GX(0x20) = 0x03FF;
    triangle(130, 140, 170, 140, 130, 180, 0);
    /* Wireframe. */
    GX(0x29) = ATTR(0, 3);
    GX(0x20) = 0x7FFF;
    rect(180, 30, 230, 80, 0);
    /* A viewport reaching past the right edge: x runs on past 255 to 511. */
    GX(0x29) = ATTR(31, 4);
    GX(0x20) = 0x7C1F;
    GX(0x60) = 200 | 0u << 8 | 100u << 16 | 191u << 24;
    rect(0, 150, 120, 190, 0);
    show(RENDER_TAG_FILL, 0);
    check_true(check, 1);
    finish();
}

void scene_render_depth(Check* check) {
    start_list(0);
    REG_CLEAR_DEPTH = 0x7FFE;
    GX(0x20) = 0x001F;
    GX(0x29) = ATTR(31, 1);
    rect(10, 10, 90, 90, 1000);
    GX(0x20) = 0x03E0;
    GX(0x29) = ATTR(31, 2);
    rect(50, 50, 130, 130, -1000);
    GX(0x20) = 0x7C00;
    GX(0x29) = ATTR(31, 3);
    rect(20, 100, 100, 180, 2000);
    /* The same depth again with the "equal" test: drawn, and not drawn 2 units on. */
    GX(0x20) = 0x7FFF;
    GX(0x29) = ATTR(31, 4) | 1u << 14;
    rect(15, 15, 45, 45, 1000);
    rect(60, 15, 85, 45, 1002);
    /* At the far plane (depth 0xFFFE00), behind the cleared 0xFFFC00: not drawn. */
    GX(0x29) = ATTR(31, 5);
    rect(150, 10, 200, 60, 4096);
    /* Through the near plane: clipped there. */
    GX(0x20) = 0x03FF;
    GX(0x40) = QUADS;
    vertex(150, 80, -5000);
    vertex(150, 160, -5000);
    vertex(240, 160, 3000);
    vertex(240, 80, 3000);
    show(RENDER_TAG_DEPTH, 0);
    check_true(check, 1);
    finish();
}

/* Texture formats, laid out in texture slot 0 one after another; each is 8 x 8 texels. */
enum {
    TEX_A3I5 = 0x000,
    TEX_4COLOUR = 0x040,
    TEX_16COLOUR = 0x050,
    TEX_256COLOUR = 0x070,
    TEX_4X4 = 0x0B0, /* 4 blocks of 4 bytes; palette words at slot 1 offset 0x58 */
    TEX_A5I3 = 0x0C0,
    TEX_DIRECT = 0x100,
};

static void make_textures(void) {
    texture_banks_to_lcd();
    for (u32 i = 0; i < 64; ++i) {
        u32 s = i % 8, t = i / 8;
        store8(TEXTURES, TEX_A3I5 + i, (u8)((t << 5) | (s * 4)));
        store8(TEXTURES, TEX_256COLOUR + i, (u8)((s + t) & 15));
        store8(TEXTURES, TEX_A5I3 + i, (u8)((s * 4 + 3) << 3 | (t & 7)));
        TEXTURES[TEX_DIRECT / 2 + i] = (u16)((s + t) & 1 ? 0x8000 | (s * 4) | (t * 4) << 10 : s);
    }
    for (u32 i = 0; i < 16; ++i) store8(TEXTURES, TEX_4COLOUR + i, (u8)(0xE4 ^ (i * 0x11)));
    for (u32 i = 0; i < 32; ++i) store8(TEXTURES, TEX_16COLOUR + i, (u8)(i * 0x13));
    for (u32 i = 0; i < 16; ++i) store8(TEXTURES, TEX_4X4 + i, (u8)(0xE4 + i * 0x1B));
    /* The blocks' palette words: modes 0 to 3, palette offsets 0, 1, 2, 3 (in 4-byte steps). */
    for (u32 b = 0; b < 4; ++b) TEXTURE_WORDS[TEX_4X4 / 4 + b] = (u16)(b << 14 | b);
    for (u32 i = 0; i < 256; ++i) {
        u32 r = (i * 7) & 31, g = (i * 13) & 31, b = (31 - i) & 31;
        PALETTES[i] = (u16)(r | g << 5 | b << 10);
    }
    texture_banks_mapped();
}

void scene_render_textures(Check* check) {
    make_textures();
    start_list(1);
    GX(0x20) = 0x7FFF;
    GX(0x29) = ATTR(31, 1);
    /* 8 x 8 textures drawn as 16 x 16 with repeat: 32 pixels show each twice each way. */
    const u32 repeat = 3u << 16;
    GX(0x2A) = 1u << 26 | repeat | TEX_A3I5 / 8;
    rect_st(40, 4, 72, 36, 0, 0, 0);
    GX(0x2A) = 2u << 26 | repeat | TEX_4COLOUR / 8;
    GX(0x2B) = 1;
    rect_st(76, 4, 108, 36, 0, 0, 0);
    GX(0x2A) = 2u << 26 | repeat | 1u << 29 | TEX_4COLOUR / 8; /* colour 0 transparent */
    rect_st(112, 4, 144, 36, 0, 0, 0);
    GX(0x2A) = 3u << 26 | repeat | TEX_16COLOUR / 8;
    GX(0x2B) = 2;
    rect_st(148, 4, 180, 36, 0, 0, 0);
    GX(0x2A) = 4u << 26 | repeat | TEX_256COLOUR / 8;
    GX(0x2B) = 3;
    rect_st(184, 4, 216, 36, 0, 0, 0);
    GX(0x2A) = 5u << 26 | repeat | TEX_4X4 / 8;
    GX(0x2B) = 0;
    rect_st(4, 40, 36, 72, 0, 0, 0);
    GX(0x2A) = 6u << 26 | repeat | TEX_A5I3 / 8;
    GX(0x2B) = 4;
    rect_st(40, 40, 72, 72, 0, 0, 0);
    GX(0x2A) = 7u << 26 | repeat | TEX_DIRECT / 8;
    rect_st(76, 40, 108, 72, 0, 0, 0);
    /* Repeat with flip, and clamping, in both directions from -12 texels on. */
    GX(0x2A) = 7u << 26 | repeat | 3u << 18 | TEX_DIRECT / 8;
    rect_st(112, 40, 144, 72, 0, -12, -12);
    GX(0x2A) = 7u << 26 | TEX_DIRECT / 8;
    rect_st(148, 40, 180, 72, 0, -12, -12);
    /* Width 8, flip: s = 8 is texel 7 (one column of each texel). */
    GX(0x2A) = 7u << 26 | 1u << 16 | 1u << 18 | TEX_DIRECT / 8;
    rect_st(184, 40, 200, 72, 0, 0, 0);
    /* Texture slot 3 has no bank: nothing drawn. */
    GX(0x2A) = 7u << 26 | repeat | 0x60000 / 8;
    rect_st(204, 40, 236, 72, 0, 0, 0);
    /* A floor in perspective (w grows with z), which smoothed textures filter. */
    GX(0x10) = 0;
    for (u32 i = 0; i < 16; ++i) GX(0x16) = i % 5 == 0 || i == 11 ? 0x1000 : 0;
    GX(0x10) = 2;
    GX(0x2A) = 4u << 26 | repeat | TEX_256COLOUR / 8;
    GX(0x2B) = 3;
    GX(0x40) = QUADS;
    texcoord(0, 0);
    perspective_vertex(40, 90, 4096);
    texcoord(0, 64);
    perspective_vertex(4, 180, 0);
    texcoord(64, 64);
    perspective_vertex(250, 180, 0);
    texcoord(64, 0);
    perspective_vertex(200, 90, 4096);
    show(RENDER_TAG_TEXTURE, 0);
    check_true(check, 1);
    finish();
}

void scene_render_blending(Check* check) {
    make_textures();
    start_list(1 | 1u << 2 | 1u << 3); /* textures, alpha test, blending */
    REG_ALPHA_TEST_REF = 15;
    for (u32 i = 0; i < 32; ++i) REG_TOON_TABLE(i) = (u16)(i | (31 - i) << 10);
    const u32 repeat = 3u << 16;
    GX(0x20) = 0x3DEF;
    /* Modulation, decal and toon with a direct-colour texture; toon without a texture. */
    for (u32 mode = 0; mode < 3; ++mode) {
        GX(0x29) = ATTR(31, 1) | mode << 4;
        GX(0x2A) = 7u << 26 | repeat | TEX_DIRECT / 8;
        rect_st(4 + 36 * (s32)mode, 4, 36 + 36 * (s32)mode, 36, 0, 0, 0);
    }
    GX(0x2A) = 0;
    GX(0x29) = ATTR(31, 1) | 2u << 4;
    GX(0x20) = 0x0010;
    rect(112, 4, 144, 36, 0);
    /* Translucent over an opaque backing: one ID twice (blended once), two IDs (twice). */
    GX(0x20) = 0x7C00;
    GX(0x29) = ATTR(31, 2);
    rect(4, 50, 200, 100, 500);
    GX(0x20) = 0x001F;
    GX(0x29) = ATTR(16, 10);
    rect(10, 40, 70, 110, 0);
    rect(40, 40, 100, 110, 0);
    GX(0x29) = ATTR(16, 11);
    rect(110, 40, 170, 110, 0);
    GX(0x29) = ATTR(16, 12) | 1u << 11; /* depth update: hides what comes behind */
    rect(140, 40, 200, 110, 0);
    GX(0x20) = 0x03E0;
    GX(0x29) = ATTR(31, 3);
    rect(150, 60, 250, 80, 200);
    /* The alpha test at 15: alpha 15 hidden, alpha 16 drawn. */
    GX(0x29) = ATTR(15, 13);
    rect(10, 120, 60, 170, 0);
    GX(0x29) = ATTR(16, 14);
    rect(70, 120, 120, 170, 0);
    /* A translucent texture (A3I5) modulated. */
    GX(0x20) = 0x7FFF;
    GX(0x29) = ATTR(31, 15);
    GX(0x2A) = 1u << 26 | repeat | TEX_A3I5 / 8;
    rect_st(130, 120, 162, 152, 0, 0, 0);
    show(RENDER_TAG_BLEND, 0);
    check_true(check, 1);
    finish();
}

void scene_render_shadows(Check* check) {
    start_list(1u << 3);
    /* A floor (ID 1) with two boxes on it: one of the floor's ID, one of another. */
    GX(0x20) = 0x5294;
    GX(0x29) = ATTR(31, 1);
    rect(10, 10, 246, 180, 2000);
    GX(0x20) = 0x001F;
    GX(0x29) = ATTR(31, 1);
    rect(40, 40, 100, 100, 1000);
    GX(0x20) = 0x03E0;
    GX(0x29) = ATTR(31, 2);
    rect(150, 40, 210, 100, 1000);
    /* The shadow volume: its mask, then the shadow of ID 1 in front of everything. */
    GX(0x20) = 0;
    GX(0x29) = ATTR(20, 0) | 3u << 4;
    rect(70, 70, 190, 150, 3000);
    GX(0x29) = ATTR(20, 1) | 3u << 4;
    rect(70, 70, 190, 150, -4000);
    show(RENDER_TAG_SHADOW, 0);
    check_true(check, 1);
    finish();
}

void scene_render_post(Check* check) {
    /* 2,049 polygons overflow the lists: DISP3DCNT bit 13, which 0x2000 clears. */
    start_list(0);
    GX(0x29) = ATTR(31, 0);
    GX(0x40) = TRIANGLE_STRIP;
    for (u32 i = 0; i < 2051; ++i) vertex(1, 1, 0);
    GX(0x41) = 0;
    check_word(check, REG_DISP3DCNT & 0x2000u, 0x2000);
    REG_DISP3DCNT = 0x2000;
    check_word(check, REG_DISP3DCNT, 0);
    GX(0x50) = 0;
    swi_vblank_intr_wait();

    /* Edge marking, fog (shift 2) and anti-aliasing, with the rear-plane bit (not done). */
    start_list(1u << 4 | 1u << 5 | 1u << 7 | 2u << 8 | 1u << 14);
    REG_CLEAR_COLOR = 0x0A1F8000 | 0x2108; /* fog, alpha 31, ID 10 */
    for (u32 i = 0; i < 8; ++i) REG_EDGE_COLOR(i) = (u16)(0x7FFF - i * 0x0C63);
    REG_FOG_COLOR = 0x7FFF | 31u << 16;
    REG_FOG_OFFSET = 0x2000 - 0x20;
    for (u32 i = 0; i < 32; ++i) REG_FOG_TABLE(i) = (u8)(i * 4);
    GX(0x20) = 0x001F;
    GX(0x29) = ATTR(31, 8) | 1u << 15;
    rect(10, 10, 120, 90, -2000);
    GX(0x20) = 0x03E0;
    GX(0x29) = ATTR(31, 16) | 1u << 15;
    rect(60, 40, 200, 130, 0);
    GX(0x20) = 0x7C00;
    GX(0x29) = ATTR(31, 24);
    triangle(130, 20, 100, 180, 250, 150, 1500);
    show(RENDER_TAG_POST, 0);
    check_true(check, 1);
    finish();
}

void scene_render_layers(Check* check) {
    /* BG1 (priority 0, above the 3D) and BG2 (priority 3, below it), from bank B: tile 1 solid
       colour 1, tile 2 solid colour 2; BG1 covers rows 64-95, BG2 the left half. */
    REG8(0x04000241) = 0x81; /* bank B: engine A backgrounds */
    volatile u16* bg = (volatile u16*)0x06000000;
    for (u32 i = 0; i < 16; ++i) {
        bg[i] = 0; /* tile 0: transparent */
        bg[16 + i] = 0x1111;
        bg[32 + i] = 0x2222;
    }
    volatile u16* map1 = (volatile u16*)0x06000800;
    volatile u16* map2 = (volatile u16*)0x06001000;
    for (u32 i = 0; i < 1024; ++i) {
        u32 row = i / 32, column = i % 32;
        map1[i] = row >= 8 && row < 12 ? 1 : 0;
        map2[i] = column < 16 ? 2 : 0;
    }
    REG16(0x05000000) = 0x0000;
    REG16(0x05000002) = 0x7FE0;
    REG16(0x05000004) = 0x421F;
    REG16(0x04000008) = 1;             /* BG0 (3D): priority 1 */
    REG16(0x0400000A) = 0 | 1u << 8;   /* BG1: priority 0, map 0x800 */
    REG16(0x0400000C) = 3 | 2u << 8;   /* BG2: priority 3, map 0x1000 */
    for (u32 i = 0; i < 4; ++i) REG32(0x04000010 + 4 * i) = 0; /* no scrolling */
    REG16(0x04000050) = 1u << 6 | 1u << 10 | 1u << 13; /* alpha: over BG2 and the backdrop */
    REG16(0x04000052) = 0x1010;

    start_list(1u << 3);
    REG_CLEAR_COLOR = 0; /* no 3D where no polygon is */
    GX(0x20) = 0x001F;
    GX(0x29) = ATTR(31, 1);
    rect(20, 20, 236, 60, 0);
    GX(0x20) = 0x7FFF;
    GX(0x29) = ATTR(12, 2);
    rect(40, 50, 216, 170, 0);
    GX(0x50) = 0;
    REG_POWCNT1 = 0x820F;
    REG_DISPCNT = 1u << 16 | 7u << 8 | 1u << 3;
    swi_vblank_intr_wait();
    cart_gx_tag = RENDER_TAG_LAYERS;
    swi_vblank_intr_wait();
    cart_gx_tag = 0;
    REG16(0x04000050) = 0;
    REG16(0x04000008) = 0;
    REG16(0x0400000A) = 0;
    REG16(0x0400000C) = 0;
    check_true(check, 1);
    finish();
}

/* GMRG: 48 quads translucent through their textures alone (A3I5, then A5I3), full polygon alpha
   and equal settings: 24 apart, then four stacks of six, white and red in turn, each one 3
   pixels right of and below the one it covers. */
void scene_gpu_merging(Check* check) {
    make_textures();
    start_list(1 | 1u << 3); /* textures, blending */
    const u32 repeat = 3u << 16;
    GX(0x29) = ATTR(31, 1);
    GX(0x2A) = 1u << 26 | repeat | TEX_A3I5 / 8;
    GX(0x2B) = 0;
    for (u32 i = 0; i < 24; ++i) {
        s32 x = 6 + (s32)(i % 8) * 31, y = 6 + (s32)(i / 8) * 30;
        GX(0x20) = i & 1 ? 0x7FFF : 0x03FF;
        rect_st(x, y, x + 24, y + 24, 0, (s32)i, 0);
    }
    GX(0x2A) = 6u << 26 | repeat | TEX_A5I3 / 8;
    GX(0x2B) = 4;
    for (u32 i = 0; i < 24; ++i) {
        s32 stack = (s32)(i / 6), level = (s32)(i % 6);
        s32 x = 12 + stack * 60 + level * 3, y = 104 + level * 3;
        GX(0x20) = level & 1 ? 0x001F : 0x7FFF;
        rect_st(x, y, x + 36, y + 36, -256 * level, 0, 0);
    }
    show(RENDER_TAG_MERGE, 0);
    check_true(check, 1);
    finish();
}

/* GATL: five overlapping quads of one 1024 x 1024 4-colour texture (banks C and D, squares of
   16 texels in four colours), each through its own palette of the same four colours. */
void scene_gpu_atlas(Check* check) {
    texture_banks_to_lcd();
    volatile u32* texels = (volatile u32*)TEXTURES; /* 64 words a row, C then D */
    for (u32 row = 0; row < 1024; ++row) {
        for (u32 word = 0; word < 64; ++word)
            texels[row * 64 + word] = ((word ^ (row >> 4)) & 3) * 0x55555555u;
    }
    static const u16 colours[4] = {0x7FFF, 0x001F, 0x03E0, 0x7C00};
    for (u32 palette = 0; palette < 5; ++palette) {
        for (u32 i = 0; i < 4; ++i) PALETTES[palette * 4 + i] = colours[i];
    }
    texture_banks_mapped();
    start_list(1);
    GX(0x20) = 0x7FFF;
    GX(0x29) = ATTR(31, 1);
    GX(0x2A) = 2u << 26 | 7u << 20 | 7u << 23; /* 4 colours, 1024 x 1024, at 0 */
    for (u32 i = 0; i < 5; ++i) {
        s32 x = 16 + (s32)i * 36, y = 12 + (s32)i * 28;
        GX(0x2B) = i; /* palette i: 8 bytes each */
        rect_st(x, y, x + 80, y + 80, -256 * (s32)i, 200 * (s32)i, 160 * (s32)i);
    }
    show(RENDER_TAG_ATLAS, 0);
    check_true(check, 1);
    finish();
}

/* GWID: a floor in perspective reaching out to x = -60 and 316, and a left panel (three 2D
   overlay polygons over (0, 101)-(64, 135)) with a sprite in it. */
void scene_gpu_wide(Check* check) {
    REG8(0x04000241) = 0x82; /* bank B: engine A's sprites */
    volatile u16* tiles = (volatile u16*)0x06400000;
    for (u32 i = 0; i < 64; ++i) tiles[i] = 0x4444; /* 16 x 16, 1D: colour 4 */
    REG16(0x05000200 + 2 * 4) = 0x7C1F;
    volatile u16* oam = (volatile u16*)0x07000000;
    for (u32 i = 0; i < 128; ++i) oam[i * 4] = 0x0200; /* hidden */
    oam[0] = 112;
    oam[1] = 8 | 1u << 14;
    oam[2] = 0;

    start_list(0);
    REG_CLEAR_COLOR = 0x1F0000 | 0x2D6B;
    GX(0x10) = 0; /* projection with w = z + 1.0 */
    for (u32 i = 0; i < 16; ++i) GX(0x16) = i % 5 == 0 || i == 11 ? 0x1000 : 0;
    GX(0x10) = 2;
    GX(0x29) = ATTR(31, 1);
    GX(0x40) = QUADS;
    GX(0x20) = 0x03E0;
    perspective_vertex(-60, 60, 4096);
    GX(0x20) = 0x001F;
    perspective_vertex(-60, 190, 0);
    GX(0x20) = 0x7C00;
    perspective_vertex(316, 190, 0);
    GX(0x20) = 0x7FE0;
    perspective_vertex(316, 60, 4096);
    /* The panel, in 2D: the identity projection again, nearer than the floor. */
    GX(0x10) = 0;
    GX(0x15) = 0;
    GX(0x10) = 2;
    GX(0x29) = ATTR(31, 2);
    GX(0x20) = 0x4210;
    rect(0, 101, 64, 118, -2048);
    rect(0, 118, 64, 135, -2048);
    GX(0x20) = 0x7FFF;
    rect(10, 110, 20, 120, -3072);
    GX(0x50) = 0;
    REG_POWCNT1 = 0x820F;
    REG_DISPCNT = 1u << 16 | 1u << 8 | 1u << 3 | 1u << 12 | 1u << 4;
    swi_vblank_intr_wait();
    cart_gx_tag = RENDER_TAG_WIDE;
    swi_vblank_intr_wait();
    cart_gx_tag = 0;
    oam[0] = 0x0200;
    check_true(check, 1);
    finish();
}

/* GCAP's 3D for frame k: a quad whose place and colour follow k over a clear plane. */
static void capture_list(u32 k) {
    start_list(0);
    REG_CLEAR_COLOR = 0x1F0000 | (k & 1 ? 0x1084 : 0x2108);
    GX(0x29) = ATTR(31, 1);
    GX(0x20) = (u16)(0x001F << (5 * (k % 3)));
    rect(30 + 24 * (s32)k, 30, 150 + 24 * (s32)k, 160, 0);
    GX(0x20) = 0x7FFF;
    triangle(128, 20, 60, 180, 196, 180, 1024);
    GX(0x50) = 0;
}

/* GCAP: 3D on both screens. Each frame engine A draws the 3D on the screen whose turn it is
   (POWCNT1 bit 15 flipping) and captures it into bank C or D in turn; the next frame engine B
   shows that capture on the other screen, from bank C as a direct-colour bitmap, from bank D as
   twelve 64 x 64 bitmap sprites. The frame under the tag shows bank C's capture on top. */
void scene_gpu_captures(Check* check) {
    volatile u16* sub_oam = (volatile u16*)0x07000400;
    for (u32 j = 0; j < 128; ++j) sub_oam[j * 4] = 0x0200;
    for (u32 j = 0; j < 12; ++j) {
        u32 row = j / 4, column = j % 4;
        sub_oam[j * 4] = (u16)(64 * row | 3u << 10);                 /* bitmap sprite */
        sub_oam[j * 4 + 1] = (u16)(64 * column | 3u << 14);          /* 64 x 64 */
        sub_oam[j * 4 + 2] = (u16)((256 * row + 8 * column) | 15u << 12);
    }
    REG16(0x0400100E) = 0x4084; /* engine B's BG3: 256 x 256 direct colour at 0 */
    REG16(0x04001030) = 0x100;
    REG16(0x04001032) = 0;
    REG16(0x04001034) = 0;
    REG16(0x04001036) = 0x100;
    REG32(0x04001038) = 0;
    REG32(0x0400103C) = 0;
    REG16(0x0400006C) = 0;
    REG16(0x0400106C) = 0;

    capture_list(0);
    swi_vblank_intr_wait(); /* list 0 swapped: frame 1 draws it */
    for (u32 frame = 1; frame <= 4; ++frame) {
        const int bank_c = frame & 1; /* this frame captures into C, and B shows D's sprites */
        REG_POWCNT1 = bank_c ? 0x820F : 0x020F;
        REG8(0x04000242) = bank_c ? 0x80 : 0x84;
        REG8(0x04000243) = bank_c ? 0x84 : 0x80;
        REG_DISPCNT = 1u << 16 | 1u << 8 | 1u << 3;
        REG32(0x04001000) = 1u << 16 | 5 | 1u << 5 | (frame == 1 ? 0 : bank_c ? 1u << 12 : 1u << 11);
        REG32(0x04000064) = 1u << 31 | 3u << 20 | (bank_c ? 2u : 3u) << 16 | 16;
        capture_list(frame);
        cart_gx_tag = frame == 2 ? RENDER_TAG_CAPTURE : 0;
        swi_vblank_intr_wait();
    }
    cart_gx_tag = 0;
    for (u32 j = 0; j < 12; ++j) sub_oam[j * 4] = 0x0200;
    REG16(0x0400100E) = 0;
    check_true(check, (REG32(0x04000064) & 1u << 31) == 0);
    finish();
}
