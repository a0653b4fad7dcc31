/* Interrupts reached through the BIOS: VBlank with VBlankIntrWait, IntrWait and Halt, the VCount
   match and horizontal blank, and timer interrupts with a cascading counter. */
#include "cart.h"

static void set_check_flags(u32 bits) {
    u32 previous = cpu_irq_disable();
    IRQ_CHECK_FLAGS |= bits;
    cpu_irq_restore(previous);
}

void scene_vblank(Check* check) {
    swi_vblank_intr_wait();
    u32 start = frames_now();
    for (u32 i = 0; i < 5; ++i) swi_vblank_intr_wait();
    check_word(check, frames_now() - start, 5);
    check_word(check, REG_DISPSTAT & DISPSTAT_IN_VBLANK, DISPSTAT_IN_VBLANK);
    u32 line = REG_VCOUNT;
    check_true(check, line >= 192 && line < 262);

    start = frames_now();
    for (u32 i = 0; i < 3; ++i) swi_intr_wait(1, IRQ_VBLANK);
    check_word(check, frames_now() - start, 3);
    start = frames_now();
    swi_vblank_intr_wait_thumb();
    swi_intr_wait_thumb(1, IRQ_VBLANK);
    check_word(check, frames_now() - start, 2);

    /* Without discarding old flags, a flag set before the call ends the wait although its
       interrupt (timer 2, stopped) never comes; the flag is taken. The console's BIOS looks at
       the flags after the first interrupt of any kind, so at most a frame passes. */
    set_check_flags(IRQ_TIMER(2));
    start = frames_now();
    swi_intr_wait(0, IRQ_TIMER(2));
    check_true(check, frames_now() - start <= 1);
    check_word(check, IRQ_CHECK_FLAGS & IRQ_TIMER(2), 0);

    /* Halt sleeps until the next interrupt: here the next VBlank. */
    swi_vblank_intr_wait();
    start = frames_now();
    swi_halt();
    check_word(check, frames_now() - start, 1);

    /* VCount match on line 100, twice: one frame apart. */
    u32 vcounts = irq_counts.vcounts;
    REG_DISPSTAT = DISPSTAT_VBLANK_IRQ | DISPSTAT_VCOUNT_IRQ | DISPSTAT_VCOUNT_SETTING(100);
    REG_IE |= IRQ_VCOUNT;
    swi_intr_wait(1, IRQ_VCOUNT);
    check_word(check, REG_VCOUNT, 100);
    check_word(check, REG_DISPSTAT & DISPSTAT_VCOUNT_MATCH, DISPSTAT_VCOUNT_MATCH);
    start = frames_now();
    swi_intr_wait(1, IRQ_VCOUNT);
    check_word(check, frames_now() - start, 1);
    check_word(check, irq_counts.vcounts - vcounts, 2);
    REG_IE &= ~IRQ_VCOUNT;

    /* Horizontal blank: ten waits are ten lines. */
    REG_DISPSTAT = DISPSTAT_VBLANK_IRQ | DISPSTAT_HBLANK_IRQ;
    REG_IE |= IRQ_HBLANK;
    swi_intr_wait(1, IRQ_HBLANK);
    u32 first = REG_VCOUNT;
    check_word(check, REG_DISPSTAT & DISPSTAT_IN_HBLANK, DISPSTAT_IN_HBLANK);
    for (u32 i = 0; i < 10; ++i) swi_intr_wait(1, IRQ_HBLANK);
    check_word(check, (REG_VCOUNT + LINES_PER_FRAME - first) % LINES_PER_FRAME, 10);
    REG_IE &= ~IRQ_HBLANK;
    REG_DISPSTAT = DISPSTAT_VBLANK_IRQ;
}

void scene_timers(Check* check) {
    for (u32 n = 0; n < 4; ++n) REG_TIMER_CONTROL(n) = 0;

    /* Timer 0 overflows every 4,096 ticks of 64 cycles and interrupts; timer 1 counts them. */
    REG_TIMER_DATA(1) = 0;
    REG_TIMER_CONTROL(1) = TIMER_ENABLE | TIMER_CASCADE;
    REG_TIMER_DATA(0) = 0x10000 - 0x1000;
    REG_IE |= IRQ_TIMER(0);
    u32 interrupts = irq_counts.timers[0];
    REG_TIMER_CONTROL(0) = TIMER_ENABLE | TIMER_IRQ | TIMER_DIV_64;
    for (u32 i = 0; i < 8; ++i) swi_intr_wait(1, IRQ_TIMER(0));
    REG_TIMER_CONTROL(0) = 0;
    REG_IE &= ~IRQ_TIMER(0);
    check_word(check, irq_counts.timers[0] - interrupts, 8);
    check_word(check, REG_TIMER_DATA(1), 8);
    check_word(check, REG_TIMER_CONTROL(1) & 0xFF, TIMER_ENABLE | TIMER_CASCADE);
    REG_TIMER_CONTROL(1) = 0;

    /* A free-running timer at 1,024 cycles a tick: a frame (560,190 cycles) is 547 or 548. */
    REG_TIMER_DATA(2) = 0;
    REG_TIMER_CONTROL(2) = TIMER_ENABLE | TIMER_DIV_1024;
    swi_vblank_intr_wait();
    u16 before = REG_TIMER_DATA(2);
    swi_vblank_intr_wait();
    u16 ticks = (u16)(REG_TIMER_DATA(2) - before);
    check_true(check, ticks >= 546 && ticks <= 549);
    REG_TIMER_CONTROL(2) = 0;

    /* Timer 3 interrupts Thumb code waiting in IntrWait. */
    REG_TIMER_DATA(3) = 0xFF00;
    REG_IE |= IRQ_TIMER(3);
    interrupts = irq_counts.timers[3];
    REG_TIMER_CONTROL(3) = TIMER_ENABLE | TIMER_IRQ | TIMER_DIV_256;
    swi_intr_wait_thumb(1, IRQ_TIMER(3));
    swi_intr_wait_thumb(1, IRQ_TIMER(3));
    REG_TIMER_CONTROL(3) = 0;
    REG_IE &= ~IRQ_TIMER(3);
    check_word(check, irq_counts.timers[3] - interrupts, 2);
    /* Reading a stopped timer gives where it stopped, which reload restarts from on enable. */
    check_true(check, REG_TIMER_DATA(3) >= 0xFF00);
}
