/* The geometry engine's command input: packed GXFIFO words, the command ports, what GXSTAT and
   RAM_COUNT show while a swap holds the queue, the FIFO interrupt modes, and a GXFIFO DMA that
   has to wait behind a pending swap. */
#include "cart.h"
#include "gx_scenes.h"

#define REG_GXFIFO REG32(0x04000400)
#define GX_PORT(command) REG32(0x04000400 + 4 * (command))
#define REG_GXSTAT REG32(0x04000600)
#define REG_RAM_COUNT REG32(0x04000604)
#define REG_CLIPMTX_RESULT(i) REG32(0x04000640 + 4 * (i))
#define IRQ_GXFIFO (1u << 21)
#define DMA_START_GXFIFO (7u << 27)

#define LEVEL(stat) (((stat) >> 8) & 31)
#define DMA_WORDS 2000u

static u32 dma_words[DMA_WORDS] __attribute__((aligned(32)));

static void packed_words(Check* check) {
    GX_PORT(0x10) = 1;
    REG_GXFIFO = 0x00001111; /* two pushes, no parameter words */
    check_word(check, LEVEL(REG_GXSTAT), 2);
    REG_GXFIFO = 0x00001210; /* MTX_MODE waits for its parameter, and POP behind it */
    check_word(check, LEVEL(REG_GXSTAT), 2);
    REG_GXFIFO = 1;
    check_word(check, LEVEL(REG_GXSTAT), 2);
    REG_GXFIFO = 2; /* POP 2 */
    check_word(check, LEVEL(REG_GXSTAT), 0);
    REG_GXFIFO = 0; /* no command at all */
    check_word(check, REG_GXSTAT & (1u << 27), 0);
    REG_GXFIFO = 0x11FF0E80; /* 0x80, an unknown number, 0xFF: ignored; then a push */
    check_word(check, LEVEL(REG_GXSTAT), 1);
    GX_PORT(0x11) = 0;
    check_word(check, LEVEL(REG_GXSTAT), 2);
    GX_PORT(0x12) = 2;
    check_word(check, LEVEL(REG_GXSTAT), 0);
}

static void held_by_swap(Check* check) {
    GX_PORT(0x10) = 0;
    GX_PORT(0x15) = 0;
    GX_PORT(0x10) = 2;
    GX_PORT(0x15) = 0;
    swi_vblank_intr_wait();
    u32 counted = REG_RAM_COUNT;
    GX_PORT(0x50) = 0;
    cart_gx_tag = 0;
    GX_PORT(0x11) = 0;
    GX_PORT(0x11) = 0;
    GX_PORT(0x11) = 0;
    u32 stat = REG_GXSTAT;
    check_word(check, stat & 0x0FFFFFFDu, (1u << 27) | (1u << 26) | (1u << 25) | (1u << 14));
    GX_PORT(0x1C) = 4096; /* MTX_TRANS: 3 entries */
    GX_PORT(0x1C) = 0;
    GX_PORT(0x1C) = 0;
    GX_PORT(0x70) = 0; /* and a box test: 9 entries in all */
    GX_PORT(0x70) = 0;
    GX_PORT(0x70) = 0;
    stat = REG_GXSTAT;
    check_word(check, stat & 0x0FFFFFFDu, (1u << 27) | (1u << 25) | (1u << 14) | (5u << 16) | 1u);
    check_word(check, REG_RAM_COUNT, counted);
    check_word(check, REG_CLIPMTX_RESULT(12), 0); /* the translation waits too */
    swi_vblank_intr_wait();
    stat = REG_GXSTAT;
    check_word(check, stat & 0x0FFFFFFDu, (1u << 26) | (1u << 25) | (3u << 8));
    check_word(check, REG_CLIPMTX_RESULT(12), 4096);
    check_word(check, REG_RAM_COUNT, 0);
    GX_PORT(0x12) = 3;
    check_word(check, LEVEL(REG_GXSTAT), 0);
}

static void interrupt_modes(Check* check) {
    REG_IF = IRQ_GXFIFO;
    check_word(check, REG_IF & IRQ_GXFIFO, 0);
    REG_GXSTAT = 1u << 30; /* below half: the queue is empty */
    check_word(check, REG_IF & IRQ_GXFIFO, IRQ_GXFIFO);
    REG_IF = IRQ_GXFIFO; /* held: acknowledging leaves it set */
    check_word(check, REG_IF & IRQ_GXFIFO, IRQ_GXFIFO);
    REG_GXSTAT = 2u << 30; /* empty */
    check_word(check, REG_IF & IRQ_GXFIFO, IRQ_GXFIFO);
    swi_vblank_intr_wait();
    GX_PORT(0x50) = 0;
    cart_gx_tag = 0;
    for (u32 i = 0; i < 5; ++i) GX_PORT(0x20) = 0;
    check_word(check, REG_IF & IRQ_GXFIFO, 0); /* five entries: not empty */
    REG_GXSTAT = 1u << 30;
    check_word(check, REG_IF & IRQ_GXFIFO, IRQ_GXFIFO);
    REG_GXSTAT = 0;
    check_word(check, REG_IF & IRQ_GXFIFO, 0);
    check_word(check, REG_GXSTAT >> 30, 0);
    swi_vblank_intr_wait();
}

static void dma_behind_swap(Check* check) {
    /* 500 translations by one unit in x, as packed MTX_TRANS words with their parameters. */
    for (u32 i = 0; i < DMA_WORDS; i += 4) {
        dma_words[i] = 0x1C;
        dma_words[i + 1] = 1;
        dma_words[i + 2] = 0;
        dma_words[i + 3] = 0;
    }
    cache_flush_data(dma_words, sizeof dma_words);
    GX_PORT(0x10) = 2;
    GX_PORT(0x15) = 0;
    swi_vblank_intr_wait();
    GX_PORT(0x50) = 0;
    cart_gx_tag = 0;
    const u32 frames = frames_now();
    const u32 interrupts = irq_counts.dmas[1];
    REG_IE |= IRQ_DMA(1);
    REG_DMA_SOURCE(1) = (u32)dma_words;
    REG_DMA_DESTINATION(1) = 0x04000400;
    REG_DMA_CONTROL(1) = DMA_ENABLE | DMA_IRQ | DMA_START_GXFIFO | DMA_32BIT |
                         DMA_DESTINATION_FIXED | DMA_WORDS;
    for (u32 polls = 0; polls < 100000 && (REG_DMA_CONTROL(1) & DMA_ENABLE); ++polls) {
    }
    check_word(check, REG_DMA_CONTROL(1) & DMA_ENABLE, 0);
    swi_vblank_intr_wait();
    REG_IE &= ~IRQ_DMA(1);
    check_word(check, irq_counts.dmas[1] - interrupts, 1);
    check_true(check, frames_now() != frames); /* the swap came first */
    check_word(check, REG_CLIPMTX_RESULT(12), DMA_WORDS / 4);
    check_word(check, REG_GXSTAT & (1u << 27), 0);
}

void scene_gx_queue(Check* check) {
    REG_GXSTAT = 0x8000;
    packed_words(check);
    held_by_swap(check);
    interrupt_modes(check);
    dma_behind_swap(check);
}
