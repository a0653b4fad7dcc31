/* BRIT: the masks of DISPCAPCNT, POWCNT1 and both MASTER_BRIGHT, then, to the end of the run,
   engine B's gradient on the bottom screen with MASTER_BRIGHT rewritten before every line by
   HBlank DMA from a table. */
#include "cart.h"
#include "display_patterns.h"

#define BRIGHTNESS_DMA 3

/* Line 0's value is set in VBlank; the DMA at line y's horizontal blank writes line y + 1's. */
static u16 line_values[DISPLAY_HEIGHT + 1];

/* Runs from the VBlank interrupt: restarts the table for the next frame. */
static void brightness_vblank(void) {
    REG_DMA_CONTROL(BRIGHTNESS_DMA) = 0;
    REG_MASTER_BRIGHT_B = line_values[0];
    REG_DMA_SOURCE(BRIGHTNESS_DMA) = (u32)&line_values[1];
    REG_DMA_DESTINATION(BRIGHTNESS_DMA) = 0x0400106C;
    REG_DMA_CONTROL(BRIGHTNESS_DMA) = DMA_ENABLE | DMA_START_HBLANK | DMA_REPEAT | DMA_16BIT |
                                      DMA_SOURCE_INCREMENT | DMA_DESTINATION_FIXED | 1;
}

static void check_mask(Check* check, u32 address, u32 width, u32 written, u32 want) {
    if (width == 4) {
        REG32(address) = written;
        check_word(check, REG32(address), want);
        REG32(address) = 0;
    } else {
        REG16(address) = (u16)written;
        check_word(check, REG16(address), want);
        REG16(address) = 0;
    }
}

void scene_brightness(Check* check) {
    /* Inside VBlank, so the capture enable and the screens' swap never reach a line. */
    check_mask(check, 0x04000064, 4, 0xFFFFFFFFu, 0xEF3F1F1Fu);
    check_mask(check, 0x04000304, 2, 0xFFFF, 0x820F);
    REG_POWCNT1 = 0x8003;
    check_mask(check, 0x0400006C, 2, 0xFFFF, 0xC01F);
    check_mask(check, 0x0400106C, 2, 0xFFFF, 0xC01F);

    REG8(0x04000242) = 0x84; /* bank C: engine B's backgrounds */
    volatile u16* bitmap = (volatile u16*)0x06200000;
    for (u32 y = 0; y < DISPLAY_HEIGHT; ++y) {
        for (u32 x = 0; x < DISPLAY_WIDTH; ++x) bitmap[y * 256 + x] = brightness_pattern(x);
    }
    REG16(0x0400100C) = 0x4084; /* BG2CNT: 256 x 256, bitmap, direct colour */
    REG16(0x04001020) = 0x100;
    REG16(0x04001022) = 0;
    REG16(0x04001024) = 0;
    REG16(0x04001026) = 0x100;
    REG32(0x04001028) = 0;
    REG32(0x0400102C) = 0;
    REG16(0x04001050) = 0;
    REG16(0x0400104C) = 0;

    for (u32 line = 0; line < DISPLAY_HEIGHT; ++line) line_values[line] = brightness_line(line);
    line_values[DISPLAY_HEIGHT] = line_values[0];
    cache_flush_data(line_values, sizeof line_values);

    swi_vblank_intr_wait();
    REG32(0x04001000) = 5u | 1u << 10 | 1u << 16; /* mode 5, BG2, the layers shown */
    brightness_vblank();
    vblank_duty = brightness_vblank;
    swi_vblank_intr_wait();
    /* In line 100's horizontal blank the DMA has already written line 101's value. */
    while (REG_VCOUNT != 100 || !(REG_DISPSTAT & DISPSTAT_IN_HBLANK)) {
    }
    check_word(check, REG_MASTER_BRIGHT_B, line_values[101]);
}
