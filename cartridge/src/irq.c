/* The interrupt handler, reached through the BIOS: it runs from the instruction TCM in IRQ mode,
   acknowledges what it serves, counts it, and sets the check flags that IntrWait looks at. Its
   counters and the IPC ring live in the data TCM (the linker script places this file so). */
#include "cart.h"

volatile IrqCounts irq_counts;
volatile u32 ipc_ring[IPC_RING_SIZE];
volatile u32 ipc_ring_head;
volatile u32 ipc_ring_tail;
void (*volatile vblank_duty)(void);
void (*volatile input_vblank_duty)(void);

static void take_ipc_words(void) {
    while (!(REG_IPCFIFOCNT & IPC_RECV_EMPTY)) {
        u32 word = REG_IPCFIFORECV;
        irq_counts.ipc_words++;
        if (ipc_ring_head - ipc_ring_tail >= IPC_RING_SIZE) {
            irq_counts.ipc_dropped++;
            continue;
        }
        ipc_ring[ipc_ring_head % IPC_RING_SIZE] = word;
        ipc_ring_head++;
    }
}

void irq_handler(void) {
    u32 pending = REG_IE & REG_IF;
    REG_IF = pending;
    if (pending & IRQ_VBLANK) {
        irq_counts.frames++;
        if (input_vblank_duty) input_vblank_duty();
        if (vblank_duty) vblank_duty();
    }
    if (pending & IRQ_HBLANK) irq_counts.hblanks++;
    if (pending & IRQ_VCOUNT) irq_counts.vcounts++;
    for (u32 n = 0; n < 4; ++n) {
        if (pending & IRQ_TIMER(n)) irq_counts.timers[n]++;
        if (pending & IRQ_DMA(n)) irq_counts.dmas[n]++;
    }
    if (pending & IRQ_CARD) irq_counts.card++;
    if (pending & IRQ_IPC_RECV) take_ipc_words();
    IRQ_CHECK_FLAGS |= pending;
}
