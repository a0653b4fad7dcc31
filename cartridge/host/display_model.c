#include "display_model.h"

#include <stdlib.h>
#include <string.h>

#include "display_patterns.h"
#include "picture_model.h"
#include "scene_count.h"

static const u32 capture_widths[4] = {128, 256, 256, 256};
static const u32 capture_heights[4] = {128, 64, 128, 192};

/* Per 5-bit channel, (a * eva + b * evb) / 16, at most 31; the result is opaque. */
static u16 blend(u16 a, u16 b, u32 eva, u32 evb) {
    u16 out = 0x8000;
    for (u32 shift = 0; shift < 15; shift += 5) {
        u32 v = (((a >> shift) & 31u) * eva + ((b >> shift) & 31u) * evb) >> 4;
        out |= (u16)((v > 31 ? 31 : v) << shift);
    }
    return out;
}

void capture_model_bank(u32 index, u16* bank) {
    const CaptureCase* c = &capture_cases[index];
    const u32 cnt = c->dispcapcnt;
    for (u32 i = 0; i < BANK_HALFWORDS; ++i) bank[i] = CAPTURE_SENTINEL;
    const u32 source = (cnt >> 29) & 3;
    if (source != 0 && (cnt & (1u << 25))) return;
    const u32 width = capture_widths[(cnt >> 20) & 3], height = capture_heights[(cnt >> 20) & 3];
    u32 eva = cnt & 31u, evb = (cnt >> 8) & 31u;
    if (eva > 16) eva = 16;
    if (evb > 16) evb = 16;
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            /* Source A is the layers: the bitmap, or, for the 3D alone, black with no 3D. */
            u16 a = (cnt & (1u << 24)) ? 0x8000 : capture_pattern_a(x, y);
            u16 b = capture_pattern_b((y * width + x + ((cnt >> 26) & 3) * 0x4000) % BANK_HALFWORDS);
            u16 value = source == 0 ? a : source == 1 ? b : blend(a, b, eva, evb);
            bank[(y * width + x + ((cnt >> 18) & 3) * 0x4000) % BANK_HALFWORDS] = value;
        }
    }
}

/* The results screen's layout: squares of 16 every 22 pixels in rows of 11 from (8, 8), and a
   bar 4 high at line 176 one pixel longer every 4 frames. */
static void results_screen(u32 frames, u16* bank_a) {
    for (u32 i = 0; i < 256 * 192; ++i) bank_a[i] = 0x2886;
    for (u32 scene = 0; scene < CART_SCENE_COUNT; ++scene) {
        u32 left = 8 + (scene % 11) * 22, top = 8 + (scene / 11) * 22;
        for (u32 y = top; y < top + 16; ++y)
            for (u32 x = left; x < left + 16; ++x) bank_a[y * 256 + x] = 0x03E0;
    }
    u32 length = (frames / 4) % 257;
    for (u32 y = 176; y < 180; ++y)
        for (u32 x = 0; x < length; ++x) bank_a[y * 256 + x] = 0x7FFF;
}

void screen_model(u32 frame, u32* top, u32* bottom) {
    u16* banks = calloc(PICTURE_BANK_BYTES / 2, sizeof(u16));
    u16* palette = calloc(PICTURE_PALETTE_HALFWORDS, sizeof(u16));
    u16* oam = calloc(PICTURE_OAM_HALFWORDS, sizeof(u16));
    if (!banks || !palette || !oam) abort();

    /* The picture of frame N is drawn after the cartridge's handler counted N - 1 VBlanks. */
    results_screen(frame - 1, banks);
    u16* bank_c = banks + 0x40000 / 2;
    for (u32 y = 0; y < 192; ++y)
        for (u32 x = 0; x < 256; ++x) bank_c[y * 256 + x] = brightness_pattern(x);

    PictureRegisters registers;
    memset(&registers, 0, sizeof registers);
    registers.vramcnt[0] = 0x80; /* A in the LCD controller's window */
    registers.vramcnt[2] = 0x84; /* C: engine B's backgrounds */
    registers.engine[0].dispcnt = 2u << 16;
    PictureEngineRegisters* b = &registers.engine[1];
    b->dispcnt = 5u | 1u << 10 | 1u << 16;
    b->bgcnt[2] = 0x4084;
    b->pa[0] = 0x100;
    b->pd[0] = 0x100;

    const ModelMemory memory = {banks, palette, oam};
    model_draw(&memory, &registers, 0, top);
    u32* picture = malloc(sizeof(u32) * MODEL_WIDTH * MODEL_HEIGHT);
    if (!picture) abort();
    for (u32 line = 0; line < MODEL_HEIGHT; ++line) {
        b->master_bright = brightness_line(line);
        model_draw(&memory, &registers, 1, picture);
        memcpy(bottom + line * MODEL_WIDTH, picture + line * MODEL_WIDTH, sizeof(u32) * MODEL_WIDTH);
    }
    free(picture);
    free(oam);
    free(palette);
    free(banks);
}
