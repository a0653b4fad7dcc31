/* The picture scenes: each fills video memory, palette and OAM from the shared generators,
   sets both engines' registers, and holds the picture for the parameter block's number of
   frames, naming itself in the picture record so that a host can compare what the engines
   drew. The CPU-side checks are what reads back: palette, OAM and the registers' masks. */
#include "cart.h"
#include "pictures.h"

#define PALETTE ((volatile u16*)0x05000000)
#define OAM ((volatile u16*)0x07000000)
#define VRAM_LCDC ((u16*)0x06800000)

u32 cart_scene_running;

static u16 palette_data[PICTURE_PALETTE_HALFWORDS];
static u16 oam_data[PICTURE_OAM_HALFWORDS];
static PictureRegisters registers;

static volatile u8* vramcnt(u32 bank) {
    return &REG8(0x04000240 + bank + (bank >= 7));
}

static void apply(const PictureRegisters* r) {
    for (u32 bank = 0; bank < 9; ++bank) *vramcnt(bank) = r->vramcnt[bank];
    for (u32 e = 0; e < 2; ++e) {
        const PictureEngineRegisters* x = &r->engine[e];
        u32 base = 0x04000000 + 0x1000 * e;
        REG32(base) = x->dispcnt;
        for (u32 n = 0; n < 4; ++n) {
            REG16(base + 0x08 + 2 * n) = x->bgcnt[n];
            REG16(base + 0x10 + 4 * n) = x->hofs[n];
            REG16(base + 0x12 + 4 * n) = x->vofs[n];
        }
        for (u32 i = 0; i < 2; ++i) {
            u32 at = base + 0x20 + 0x10 * i;
            REG16(at) = (u16)x->pa[i];
            REG16(at + 2) = (u16)x->pb[i];
            REG16(at + 4) = (u16)x->pc[i];
            REG16(at + 6) = (u16)x->pd[i];
            REG32(at + 8) = (u32)x->x[i];
            REG32(at + 12) = (u32)x->y[i];
        }
        REG16(base + 0x40) = x->winh[0];
        REG16(base + 0x42) = x->winh[1];
        REG16(base + 0x44) = x->winv[0];
        REG16(base + 0x46) = x->winv[1];
        REG16(base + 0x48) = x->winin;
        REG16(base + 0x4A) = x->winout;
        REG16(base + 0x4C) = x->mosaic;
        REG16(base + 0x50) = x->bldcnt;
        REG16(base + 0x52) = x->bldalpha;
        REG16(base + 0x54) = x->bldy;
        REG16(base + 0x6C) = x->master_bright;
    }
}

/* What the CPU reads back: DISPCNT (engine B keeps only its bits), the background controls
   whole, and the effect registers under their masks. */
static void check_registers(Check* check, const PictureRegisters* r) {
    for (u32 e = 0; e < 2; ++e) {
        const PictureEngineRegisters* x = &r->engine[e];
        u32 base = 0x04000000 + 0x1000 * e;
        check_word(check, REG32(base), e == 0 ? x->dispcnt : x->dispcnt & 0xC0B1FFF7u);
        for (u32 n = 0; n < 4; ++n) check_word(check, REG16(base + 0x08 + 2 * n), x->bgcnt[n]);
        check_word(check, REG16(base + 0x48), x->winin & 0x3F3Fu);
        check_word(check, REG16(base + 0x4A), x->winout & 0x3F3Fu);
        check_word(check, REG16(base + 0x50), x->bldcnt & 0x3FFFu);
        check_word(check, REG16(base + 0x52), x->bldalpha & 0x1F1Fu);
        check_word(check, REG16(base + 0x6C), x->master_bright & 0xC01Fu);
    }
}

static void apply_frame(Check* check, u32 picture, u32 frame) {
    picture_registers(picture, frame, &registers);
    apply(&registers);
    check_registers(check, &registers);
    /* The registers must be in place before line 0 is drawn. */
    check_true(check, REG_VCOUNT >= 192);
}

static void copy_and_check(Check* check, volatile u16* to, const u16* from, u32 count) {
    for (u32 i = 0; i < count; ++i) to[i] = from[i];
    u32 differences = 0;
    for (u32 i = 0; i < count; ++i) differences += to[i] != from[i];
    check_word(check, differences, 0);
}

void picture_scene(Check* check, u32 picture) {
    /* Every bank in the LCD controller's window, cleared by DMA, then filled. */
    for (u32 bank = 0; bank < 9; ++bank) *vramcnt(bank) = 0x80;
    REG_DMA_FILL(0) = 0;
    REG_DMA_SOURCE(0) = (u32)&REG_DMA_FILL(0);
    REG_DMA_DESTINATION(0) = (u32)VRAM_LCDC;
    REG_DMA_CONTROL(0) = DMA_ENABLE | DMA_START_NOW | DMA_32BIT | DMA_SOURCE_FIXED |
                         DMA_DESTINATION_INCREMENT | (PICTURE_BANK_BYTES / 4);
    picture_fill(picture, VRAM_LCDC, palette_data, oam_data);
    copy_and_check(check, PALETTE, palette_data, PICTURE_PALETTE_HALFWORDS);
    copy_and_check(check, OAM, oam_data, PICTURE_OAM_HALFWORDS);

    /* Two frames with the first registers, so that the windows' line states have gone round
       once with them, then the frames held. */
    u32 hold = cart_params.picture_frames;
    swi_vblank_intr_wait();
    apply_frame(check, picture, 0);
    swi_vblank_intr_wait();
    apply_frame(check, picture, 0);
    cart_picture_record.frames = frames_now();
    cart_picture_record.first = frames_now() + 1;
    cart_picture_record.scene = cart_scene_running;
    for (u32 frame = 0; frame < hold; ++frame) {
        swi_vblank_intr_wait();
        cart_picture_record.frames = frames_now();
        if (frame + 1 < hold) apply_frame(check, picture, frame + 1);
    }
    cart_picture_record.scene = PICTURE_RECORD_NONE;
    display_start();
}
