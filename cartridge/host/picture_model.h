/* The host's model of the two 2D engines, written from the DS rules for what the picture scenes
   use: it draws the pictures that the console's engines must show for a scene's data. */
#ifndef CART_PICTURE_MODEL_H
#define CART_PICTURE_MODEL_H

#include "pictures.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MODEL_WIDTH 256u
#define MODEL_HEIGHT 192u

/* What a scene put in memory: the banks in the LCD window's layout, palette and OAM. */
typedef struct ModelMemory {
    const u16* banks; /* PICTURE_BANK_BYTES / 2 halfwords */
    const u16* palette;
    const u16* oam;
} ModelMemory;

/* Draws engine `engine`'s picture (0 = A, 1 = B) with the registers as written, in 18-bit
   words (bits 0-5 red, 6-11 green, 12-17 blue) after master brightness. The windows' line
   states are those left by a whole frame drawn with the same registers. */
void model_draw(const ModelMemory* memory, const PictureRegisters* registers, u32 engine,
                u32* picture);

/* The banks the CPU reaches at a video memory address (0x06000000-0x06FFFFFF) with these
   VRAMCNT values: how many, and in `offsets` (room for 9) the byte's offset in the LCD
   window's layout for each. */
u32 model_cpu_banks(const u8* vramcnt, u32 address, u32* offsets);

/* A 15-bit DS colour as an 18-bit picture word. */
u32 model_colour18(u32 colour15);

#ifdef __cplusplus
}
#endif

#endif
