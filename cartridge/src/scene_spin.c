/* Waits that spin: polling loops in ARM and Thumb code on VCOUNT and on a word that only a DMA
   transfer writes. Timers 2 and 3 count every bus cycle, so the scene sees when each wait
   ended; the exact times go into the checksum. */
#include "cart.h"

u32 spin_until_half_arm(const volatile u16* address, u32 value);
u32 spin_until_word_arm(const volatile u32* address, u32 value);
u32 spin_until_half_thumb(const volatile u16* address, u32 value);
u32 spin_until_word_thumb(const volatile u32* address, u32 value);

#define LINE_CYCLES 2130u
/* The last two colours of engine B's sprite palette: memory the CPU reads without a cache and
   DMA can write. */
#define SPIN_WORD REG32(0x050007FC)
#define SPIN_DMA 1
/* Time between two waits that ended at known lines: each ends within a pass of its loop after
   the line began, and the code around it takes the same few cycles each time. */
#define SPIN_SLACK 64u

static volatile u32 spin_source;

/* The cycles counted by timers 2 (every cycle) and 3 (its overflows). */
static u32 time_now(void) {
    u32 high, low;
    do {
        high = REG_TIMER_DATA(3);
        low = REG_TIMER_DATA(2);
    } while (REG_TIMER_DATA(3) != high);
    return (high << 16) | low;
}

/* A time that must lie within SPIN_SLACK of the expected one; the exact value is folded in. */
static void check_elapsed(Check* check, u32 got, u32 want) {
    check->cases++;
    check->hash = hash_word(check->hash, got);
    u32 off = got > want ? got - want : want - got;
    if (off > SPIN_SLACK && check->first_failure == 0) check->first_failure = check->cases;
}

/* A VBlank transfer of one word into SPIN_WORD. */
static void arm_word_transfer(u32 value) {
    SPIN_WORD = 0;
    spin_source = value;
    cache_flush_data((const void*)&spin_source, 4);
    REG_DMA_SOURCE(SPIN_DMA) = (u32)&spin_source;
    REG_DMA_DESTINATION(SPIN_DMA) = 0x050007FC;
    REG_DMA_CONTROL(SPIN_DMA) = DMA_ENABLE | DMA_START_VBLANK | DMA_32BIT | 1;
}

void scene_spin(Check* check) {
    u32 kept_word = SPIN_WORD;
    REG_TIMER_CONTROL(2) = 0;
    REG_TIMER_CONTROL(3) = 0;
    REG_TIMER_DATA(2) = 0;
    REG_TIMER_DATA(3) = 0;
    REG_TIMER_CONTROL(3) = TIMER_ENABLE | TIMER_CASCADE;
    REG_TIMER_CONTROL(2) = TIMER_ENABLE | TIMER_DIV_1;

    /* With the interrupt handler held back, nothing but the waits runs between the lines. */
    swi_vblank_intr_wait();
    u32 ime = REG_IME;
    REG_IME = 0;
    check_word(check, spin_until_half_arm(&REG_VCOUNT, 100), 100);
    u32 at_100 = time_now();
    check_word(check, spin_until_half_thumb(&REG_VCOUNT, 150), 150);
    u32 at_150 = time_now();
    check_elapsed(check, at_150 - at_100, 50 * LINE_CYCLES);

    /* The word the transfer writes at the start of VBlank. */
    arm_word_transfer(0x5A17C0DEu);
    check_word(check, spin_until_word_arm(&SPIN_WORD, 0x5A17C0DEu), 0x5A17C0DEu);
    u32 at_192 = time_now();
    check_word(check, REG_VCOUNT, 192);
    check_elapsed(check, at_192 - at_150, 42 * LINE_CYCLES);
    check_word(check, REG_DMA_CONTROL(SPIN_DMA) & DMA_ENABLE, 0);
    u32 frames = frames_now();
    REG_IME = ime;

    /* Thumb: from line 100 of the next frame to the transfer at its VBlank. The VBlank
       interrupt held back is taken while it waits. */
    check_word(check, spin_until_half_thumb(&REG_VCOUNT, 100), 100);
    check_word(check, frames_now() - frames, 1);
    REG_IME = 0;
    at_100 = time_now();
    arm_word_transfer(0x0BADF00Du);
    check_word(check, spin_until_word_thumb(&SPIN_WORD, 0x0BADF00Du), 0x0BADF00Du);
    at_192 = time_now();
    check_word(check, REG_VCOUNT, 192);
    check_elapsed(check, at_192 - at_100, 92 * LINE_CYCLES);
    REG_IME = ime;

    REG_TIMER_CONTROL(2) = 0;
    REG_TIMER_CONTROL(3) = 0;
    SPIN_WORD = kept_word;
}
