/* DMA: immediate copies on every channel, both unit sizes and address steps, fills from the fill
   registers, the completion interrupt, and transfers started by VBlank and horizontal blank. */
#include <string.h>

#include "cart.h"
#include "testdata.h"

#define WORDS 192u
#define GUARD 0xDEADBEEFu

static u32 source[WORDS] __attribute__((aligned(32)));
static u32 target[WORDS + 1] __attribute__((aligned(32)));

static void prepare(u32 seed) {
    make_random_bytes((u8*)source, sizeof source, seed);
    memset(target, 0, sizeof target);
    target[WORDS] = GUARD;
    cache_flush_data(source, sizeof source);
    cache_flush_data(target, sizeof target);
}

static void start(u32 channel, const volatile void* from, volatile void* to, u32 control) {
    REG_DMA_SOURCE(channel) = (u32)from;
    REG_DMA_DESTINATION(channel) = (u32)to;
    REG_DMA_CONTROL(channel) = control;
}

static u32 running(u32 channel) { return REG_DMA_CONTROL(channel) & DMA_ENABLE; }

static void check_copy(Check* check, const void* want, u32 bytes) {
    cache_invalidate_data(target, sizeof target);
    check_true(check, memcmp(target, want, bytes) == 0);
    check_word(check, target[WORDS], GUARD);
    check_fold_bytes(check, (const u8*)target, bytes);
}

void scene_dma(Check* check) {
    /* 32-bit copies on each channel, incrementing both addresses. */
    for (u32 channel = 0; channel < 4; ++channel) {
        prepare(0xD0A0u + channel);
        start(channel, source, target,
              DMA_ENABLE | DMA_START_NOW | DMA_32BIT | (WORDS - channel * 16));
        check_word(check, running(channel), 0);
        check_copy(check, source, (WORDS - channel * 16) * 4);
    }

    /* 16-bit units with a decrementing source: the halfwords arrive reversed. */
    prepare(0xD0B0u);
    u16 reversed[WORDS * 2];
    const u16* halves = (const u16*)source;
    for (u32 i = 0; i < WORDS * 2; ++i) reversed[i] = halves[WORDS * 2 - 1 - i];
    start(1, &halves[WORDS * 2 - 1], target,
          DMA_ENABLE | DMA_START_NOW | DMA_16BIT | DMA_SOURCE_DECREMENT | (WORDS * 2));
    check_copy(check, reversed, sizeof reversed);

    /* A fixed destination keeps the last word. */
    prepare(0xD0C0u);
    start(2, source, target, DMA_ENABLE | DMA_START_NOW | DMA_32BIT | DMA_DESTINATION_FIXED | 16);
    cache_invalidate_data(target, sizeof target);
    check_word(check, target[0], source[15]);
    check_word(check, target[1], 0);

    /* Fills from the fill registers, in words and in halfwords. */
    prepare(0xD0D0u);
    REG_DMA_FILL(3) = 0x5A5AA5A5u;
    start(3, &REG_DMA_FILL(3), target,
          DMA_ENABLE | DMA_START_NOW | DMA_32BIT | DMA_SOURCE_FIXED | (WORDS - 1));
    cache_invalidate_data(target, sizeof target);
    u32 wrong = 0;
    for (u32 i = 0; i < WORDS - 1; ++i) wrong += target[i] != 0x5A5AA5A5u;
    check_word(check, wrong, 0);
    check_word(check, target[WORDS - 1], 0);
    prepare(0xD0E0u);
    REG_DMA_FILL(0) = 0x1234C0DEu;
    start(0, &REG_DMA_FILL(0), target, DMA_ENABLE | DMA_START_NOW | DMA_16BIT | DMA_SOURCE_FIXED | 7);
    cache_invalidate_data(target, sizeof target);
    const u16* filled = (const u16*)target;
    check_word(check, filled[0] | (u32)filled[6] << 16, 0xC0DEC0DEu);
    check_word(check, filled[7], 0);

    /* The completion interrupt. */
    prepare(0xD0F0u);
    u32 interrupts = irq_counts.dmas[2];
    REG_IE |= IRQ_DMA(2);
    start(2, source, target, DMA_ENABLE | DMA_IRQ | DMA_START_NOW | DMA_32BIT | 8);
    swi_intr_wait(0, IRQ_DMA(2));
    REG_IE &= ~IRQ_DMA(2);
    check_word(check, irq_counts.dmas[2] - interrupts, 1);
    check_copy(check, source, 8 * 4);

    /* Started by VBlank: nothing moves before it, everything at it. */
    prepare(0xD100u);
    swi_vblank_intr_wait();
    start(1, source, target, DMA_ENABLE | DMA_START_VBLANK | DMA_32BIT | 64);
    cache_invalidate_data(target, sizeof target);
    check_word(check, target[0] | target[63], 0);
    check_word(check, running(1), DMA_ENABLE);
    swi_vblank_intr_wait();
    check_word(check, running(1), 0);
    check_copy(check, source, 64 * 4);

    /* Started by each horizontal blank of the visible lines, repeating: one word a line. */
    prepare(0xD110u);
    swi_vblank_intr_wait();
    start(2, source, target,
          DMA_ENABLE | DMA_START_HBLANK | DMA_REPEAT | DMA_32BIT | DMA_DESTINATION_INCREMENT | 1);
    swi_vblank_intr_wait();
    REG_DMA_CONTROL(2) = 0;
    check_copy(check, source, WORDS * 4);
}
