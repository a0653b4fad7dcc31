/* Words to and from the second processor through the IPC FIFO. Answers arrive by interrupt
   (irq.c puts them in a ring); a wait polls the ring, with the frame count as its clock. */
#include "cart.h"

void ipc_start(void) {
    REG_IPCFIFOCNT = IPC_FIFO_ENABLE | IPC_ERROR | IPC_SEND_CLEAR | IPC_RECV_IRQ;
    REG_IE |= IRQ_IPC_RECV;
}

int ipc_send(u32 service, u32 flag, u32 data) {
    /* The second processor says which services it serves once the start-up handshake is done. */
    if (!(SYSTEM_SERVICES & (1u << service))) return 0;
    if (REG_IPCFIFOCNT & IPC_SEND_FULL) return 0;
    REG_IPCFIFOSEND = data << 6 | (flag & 1) << 5 | (service & 31);
    return 1;
}

int ipc_receive(u32 service, u32* word, u32 timeout_frames) {
    u32 start = frames_now();
    /* The poll count bounds the wait should interrupts be off and frames stand still. */
    for (u32 polls = 0; polls < 0x400000; ++polls) {
        while (ipc_ring_tail != ipc_ring_head) {
            u32 w = ipc_ring[ipc_ring_tail % IPC_RING_SIZE];
            ipc_ring_tail++;
            if ((w & 31) == service) {
                *word = w;
                return 1;
            }
        }
        if (frames_now() - start > timeout_frames) return 0;
    }
    return 0;
}
