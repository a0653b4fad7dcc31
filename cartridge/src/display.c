/* The top screen shows the results: engine A in display mode 2 shows VRAM bank A as a 256 x 192
   picture of 15-bit colours. One square per scene, up to 64 in rows of 11 (grey: not run,
   green: passed, red: failed), and a bar that grows with the frame count. The picture scenes
   take the video memory over; display_start gives it back. */
#include "cart.h"

#define WIDTH 256u
#define HEIGHT 192u
#define COLOUR_BACKGROUND 0x2886u /* dark blue */
#define COLOUR_NOT_RUN 0x4210u
#define COLOUR_PASSED 0x03E0u
#define COLOUR_FAILED 0x001Fu
#define COLOUR_BAR 0x7FFFu
#define SQUARE 16u
#define STEP 22u
#define COLUMNS 11u
#define LEFT 8u
#define TOP 8u
#define BAR_TOP 176u
#define BAR_HEIGHT 4u

static void fill(u32 x, u32 y, u32 width, u32 height, u16 colour) {
    for (u32 row = y; row < y + height; ++row) {
        volatile u16* line = VRAM_LCDC_A + row * WIDTH;
        for (u32 column = x; column < x + width; ++column) line[column] = colour;
    }
}

void display_start(void) {
    REG_POWCNT1 = 0x8003; /* both screens' LCDs and engine A on, engine A on the top screen */
    for (u32 bank = 1; bank < 9; ++bank) REG8(0x04000240 + bank + (bank >= 7)) = 0;
    REG_VRAMCNT_A = 0x80;      /* bank A enabled in the LCD controller's window */
    REG_DISPCNT = 0x00020000u; /* display mode 2: bank A shown directly */
    REG32(0x04001000) = 0;     /* engine B: display mode 0, a white screen */
    REG16(0x0400006C) = 0;     /* no master brightness left from a picture, on either engine */
    REG16(0x0400106C) = 0;
    /* Clear the picture by DMA from the fill register, two pixels a word. */
    REG_DMA_FILL(0) = COLOUR_BACKGROUND | (u32)COLOUR_BACKGROUND << 16;
    REG_DMA_SOURCE(0) = (u32)&REG_DMA_FILL(0);
    REG_DMA_DESTINATION(0) = (u32)VRAM_LCDC_A;
    REG_DMA_CONTROL(0) = DMA_ENABLE | DMA_START_NOW | DMA_32BIT | DMA_SOURCE_FIXED |
                         DMA_DESTINATION_INCREMENT | (WIDTH * HEIGHT / 2);
}

void display_results(void) {
    for (u32 scene = 0; scene < results_scene_count(); ++scene) {
        u32 status = results_status(scene);
        u16 colour = status == SCENE_PASSED   ? COLOUR_PASSED
                     : status == SCENE_FAILED ? COLOUR_FAILED
                                              : COLOUR_NOT_RUN;
        fill(LEFT + (scene % COLUMNS) * STEP, TOP + (scene / COLUMNS) * STEP, SQUARE, SQUARE,
             colour);
    }
}

void display_frames(u32 frames) {
    /* One pixel of bar every 4 frames, wrapping across the width; drawn whole, so that the
       picture depends on the frame count alone. */
    u32 length = (frames / 4) % (WIDTH + 1);
    fill(0, BAR_TOP, length, BAR_HEIGHT, COLOUR_BAR);
    fill(length, BAR_TOP, WIDTH - length, BAR_HEIGHT, COLOUR_BACKGROUND);
}
