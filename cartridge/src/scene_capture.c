/* CAPT: display capture. Engine A shows a direct-colour bitmap from bank A and bank B holds
   another pattern in the LCD controller's window; each case fills its destination bank with a
   sentinel, captures one frame and checks the whole bank against the host's model, and that the
   enable bit cleared by the next frame. */
#include "cart.h"
#include "display_patterns.h"

#define CAPTURE_ENABLE 0x80000000u

static const u32 expected_hashes[CAPTURE_CASE_COUNT] = EXPECT_CAPTURE_HASHES;

static void fill_bank(u32 bank, u16 value) {
    REG_DMA_FILL(0) = value | (u32)value << 16;
    REG_DMA_SOURCE(0) = (u32)&REG_DMA_FILL(0);
    REG_DMA_DESTINATION(0) = (u32)VRAM_LCDC_BANK(bank);
    REG_DMA_CONTROL(0) = DMA_ENABLE | DMA_START_NOW | DMA_32BIT | DMA_SOURCE_FIXED |
                         DMA_DESTINATION_INCREMENT | (BANK_HALFWORDS / 2);
}

/* Engine A: mode 5 with BG2 a 256 x 256 direct-colour bitmap at the start of bank A, nothing
   else on and no effects. */
static void show_bitmap(void) {
    REG_VRAMCNT_A = 0x81; /* engine A's backgrounds at 0x06000000 */
    volatile u16* bitmap = (volatile u16*)0x06000000;
    for (u32 y = 0; y < DISPLAY_HEIGHT; ++y) {
        for (u32 x = 0; x < DISPLAY_WIDTH; ++x) bitmap[y * 256 + x] = capture_pattern_a(x, y);
    }
    REG8(0x04000241) = 0x80; /* bank B in the LCD controller's window */
    REG8(0x04000242) = 0x80;
    REG8(0x04000243) = 0x80;
    volatile u16* source_b = VRAM_LCDC_BANK(CAPTURE_BANK_B);
    for (u32 i = 0; i < BANK_HALFWORDS; ++i) source_b[i] = capture_pattern_b(i);

    REG16(0x0400000C) = 0x4084; /* BG2CNT: 256 x 256, bitmap, direct colour */
    REG16(0x04000020) = 0x100;  /* BG2PA-PD: identity */
    REG16(0x04000022) = 0;
    REG16(0x04000024) = 0;
    REG16(0x04000026) = 0x100;
    REG32(0x04000028) = 0;
    REG32(0x0400002C) = 0;
    REG16(0x04000050) = 0; /* BLDCNT */
    REG16(0x0400004C) = 0; /* MOSAIC */
}

static u32 dispcnt_for(u32 display_mode) {
    return 5u | 1u << 10 | display_mode << 16 | CAPTURE_BANK_B << 18;
}

void scene_capture(Check* check) {
    show_bitmap();
    for (u32 i = 0; i < CAPTURE_CASE_COUNT; ++i) {
        const CaptureCase* c = &capture_cases[i];
        const u32 bank = (c->dispcapcnt >> 16) & 3;
        swi_vblank_intr_wait();
        fill_bank(bank, CAPTURE_SENTINEL);
        REG_DISPCNT = dispcnt_for(c->display_mode);
        REG_MASTER_BRIGHT_A = c->master_bright;
        REG_DISPCAPCNT = c->dispcapcnt | CAPTURE_ENABLE;
        swi_vblank_intr_wait();
        check_word(check, REG_DISPCAPCNT, c->dispcapcnt);
        check_word(check, capture_bank_hash(VRAM_LCDC_BANK(bank)), expected_hashes[i]);
        if (i == CAPTURE_CASE_WHITE) check_word(check, VRAM_LCDC_BANK(bank)[0], 0xFFFF);
    }
    REG_MASTER_BRIGHT_A = 0;
    display_start();
}
