/* The picture scenes' data: what each scene puts in video memory, palette and OAM, and the
   registers of both engines for each frame it holds. The cartridge writes these to the console;
   the host model draws the same data by the DS rules to get the pictures the engines must show. */
#ifndef CART_PICTURES_H
#define CART_PICTURES_H

#include "cart_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PICTURE_TEXT,
    PICTURE_AFFINE,
    PICTURE_EXTENDED,
    PICTURE_LARGE_BITMAP,
    PICTURE_SPRITES,
    PICTURE_SPRITES_EXTRA,
    PICTURE_WINDOWS,
    PICTURE_BLENDING,
    PICTURE_BUSY,
    PICTURE_COUNT
};

/* The nine banks as the LCD controller's window lays them out: A at 0, B 0x20000, C 0x40000,
   D 0x60000, E 0x80000, F 0x90000, G 0x94000, H 0x98000, I 0xA0000. */
#define PICTURE_BANK_BYTES 0xA4000u
#define PICTURE_PALETTE_HALFWORDS 1024u /* both engines: A's 1 KB, then B's */
#define PICTURE_OAM_HALFWORDS 1024u

typedef struct PictureEngineRegisters {
    u32 dispcnt;
    u16 bgcnt[4];
    u16 hofs[4];
    u16 vofs[4];
    s16 pa[2], pb[2], pc[2], pd[2]; /* BG2, BG3 */
    s32 x[2], y[2];
    u16 winh[2]; /* right | left << 8 */
    u16 winv[2]; /* bottom | top << 8 */
    u16 winin, winout, mosaic, bldcnt, bldalpha, bldy, master_bright;
} PictureEngineRegisters;

typedef struct PictureRegisters {
    u8 vramcnt[9]; /* A to I */
    PictureEngineRegisters engine[2];
} PictureRegisters;

/* Fills the banks (which start zeroed), the whole palette and the whole OAM. Video memory is
   written in halfwords only, as the hardware takes it. */
void picture_fill(u32 picture, u16* banks, u16* palette, u16* oam);
/* The registers for the held frame `frame` (0 first). */
void picture_registers(u32 picture, u32 frame, PictureRegisters* out);

#ifdef __cplusplus
}
#endif

#endif
