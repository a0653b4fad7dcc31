/* The DS hardware as the cartridge's ARM9 code sees it: I/O registers at their DS addresses, the
   interrupt bits, and the places in memory that the console and the second processor fill. */
#ifndef CART_NDS_H
#define CART_NDS_H

#include "cart_types.h"

#define REG8(address) (*(volatile u8*)(address))
#define REG16(address) (*(volatile u16*)(address))
#define REG32(address) (*(volatile u32*)(address))

/* Video */
#define REG_DISPCNT REG32(0x04000000)
#define REG_DISPSTAT REG16(0x04000004)
#define REG_VCOUNT REG16(0x04000006)
#define DISPSTAT_IN_VBLANK 0x0001
#define DISPSTAT_IN_HBLANK 0x0002
#define DISPSTAT_VCOUNT_MATCH 0x0004
#define DISPSTAT_VBLANK_IRQ 0x0008
#define DISPSTAT_HBLANK_IRQ 0x0010
#define DISPSTAT_VCOUNT_IRQ 0x0020
/* The VCount setting: bits 8-15 hold its low 8 bits, bit 7 its bit 8. */
#define DISPSTAT_VCOUNT_SETTING(line) ((((line) & 0xFF) << 8) | (((line) & 0x100) >> 1))
#define REG_VRAMCNT_A REG8(0x04000240)
#define REG_POWCNT1 REG16(0x04000304)
#define REG_DISPCAPCNT REG32(0x04000064)
#define REG_MASTER_BRIGHT_A REG16(0x0400006C)
#define REG_MASTER_BRIGHT_B REG16(0x0400106C)
#define VRAM_LCDC_BANK(n) ((volatile u16*)(0x06800000 + 0x20000 * (n)))
#define VRAM_LCDC_A ((volatile u16*)0x06800000)
#define LINES_PER_FRAME 263u

/* DMA */
#define REG_DMA_SOURCE(n) REG32(0x040000B0 + 12 * (n))
#define REG_DMA_DESTINATION(n) REG32(0x040000B4 + 12 * (n))
#define REG_DMA_CONTROL(n) REG32(0x040000B8 + 12 * (n))
#define REG_DMA_FILL(n) REG32(0x040000E0 + 4 * (n))
#define DMA_ENABLE 0x80000000u
#define DMA_IRQ 0x40000000u
#define DMA_START_NOW (0u << 27)
#define DMA_START_VBLANK (1u << 27)
#define DMA_START_HBLANK (2u << 27)
#define DMA_START_CARD (5u << 27)
#define DMA_32BIT 0x04000000u
#define DMA_16BIT 0u
#define DMA_REPEAT 0x02000000u
#define DMA_SOURCE_INCREMENT (0u << 23)
#define DMA_SOURCE_DECREMENT (1u << 23)
#define DMA_SOURCE_FIXED (2u << 23)
#define DMA_DESTINATION_INCREMENT (0u << 21)
#define DMA_DESTINATION_DECREMENT (1u << 21)
#define DMA_DESTINATION_FIXED (2u << 21)
#define DMA_DESTINATION_RELOAD (3u << 21)

/* Timers: counter and reload in the low half, control in the high half. */
#define REG_TIMER_DATA(n) REG16(0x04000100 + 4 * (n))
#define REG_TIMER_CONTROL(n) REG16(0x04000102 + 4 * (n))
#define TIMER_DIV_1 0
#define TIMER_DIV_64 1
#define TIMER_DIV_256 2
#define TIMER_DIV_1024 3
#define TIMER_CASCADE 0x0004
#define TIMER_IRQ 0x0040
#define TIMER_ENABLE 0x0080

/* IPC with the second processor */
#define REG_IPCSYNC REG32(0x04000180)
#define REG_IPCFIFOCNT REG32(0x04000184)
#define REG_IPCFIFOSEND REG32(0x04000188)
#define REG_IPCFIFORECV REG32(0x04100000)
#define IPC_SEND_EMPTY 0x0001
#define IPC_SEND_FULL 0x0002
#define IPC_SEND_CLEAR 0x0008
#define IPC_RECV_EMPTY 0x0100
#define IPC_RECV_IRQ 0x0400
#define IPC_ERROR 0x4000
#define IPC_FIFO_ENABLE 0x8000

/* Cartridge bus */
#define REG_AUXSPICNT REG16(0x040001A0)
#define REG_ROMCTRL REG32(0x040001A4)
#define REG_CARD_COMMAND(i) REG8(0x040001A8 + (i))
#define REG_CARD_DATA REG32(0x04100010)
#define CARD_DATA_PORT 0x04100010u
#define AUXSPICNT_ENABLE 0x8000
#define AUXSPICNT_IRQ 0x4000
#define ROMCTRL_START 0x80000000u
#define ROMCTRL_RESET_RELEASED 0x20000000u
#define ROMCTRL_DATA_READY 0x00800000u
#define ROMCTRL_BLOCK_512 (1u << 24)
#define ROMCTRL_BLOCK_4 (7u << 24)
#define ROMCTRL_TIMING 0x00586000u /* gaps and clocks of a retail cartridge's normal commands */
#define CARD_COMMAND_READ 0xB7
#define CARD_COMMAND_CHIP_ID 0xB8
#define CARD_BLOCK 512u

/* Interrupts */
#define REG_IME REG32(0x04000208)
#define REG_IE REG32(0x04000210)
#define REG_IF REG32(0x04000214)
#define IRQ_VBLANK (1u << 0)
#define IRQ_HBLANK (1u << 1)
#define IRQ_VCOUNT (1u << 2)
#define IRQ_TIMER(n) (1u << (3 + (n)))
#define IRQ_DMA(n) (1u << (8 + (n)))
#define IRQ_IPC_SYNC (1u << 16)
#define IRQ_IPC_SEND (1u << 17)
#define IRQ_IPC_RECV (1u << 18)
#define IRQ_CARD (1u << 19)

/* Math unit */
#define REG_DIVCNT REG32(0x04000280)
#define REG_DIV_NUMER_LOW REG32(0x04000290)
#define REG_DIV_NUMER_HIGH REG32(0x04000294)
#define REG_DIV_DENOM_LOW REG32(0x04000298)
#define REG_DIV_DENOM_HIGH REG32(0x0400029C)
#define REG_DIV_QUOT_LOW REG32(0x040002A0)
#define REG_DIV_QUOT_HIGH REG32(0x040002A4)
#define REG_DIV_REM_LOW REG32(0x040002A8)
#define REG_DIV_REM_HIGH REG32(0x040002AC)
#define REG_SQRTCNT REG32(0x040002B0)
#define REG_SQRT_RESULT REG32(0x040002B4)
#define REG_SQRT_PARAM_LOW REG32(0x040002B8)
#define REG_SQRT_PARAM_HIGH REG32(0x040002BC)
#define MATH_BUSY 0x8000u
#define DIV_BY_ZERO 0x4000u

/* The data TCM: placed by the start-up; its last two words are the BIOS's. */
#define DTCM_BASE 0x027E0000u
#define DTCM_SIZE 0x4000u
#define DTCM_END (DTCM_BASE + DTCM_SIZE)
#define IRQ_HANDLER_WORD REG32(DTCM_END - 4)
#define IRQ_CHECK_FLAGS REG32(DTCM_END - 8)

/* Main memory that the console and the second processor fill. */
#define SYSTEM_HEADER ((const volatile u8*)0x027FFE00)
#define SYSTEM_SERVICES REG32(0x027FFF8C)
#define SYSTEM_TOUCH_LOW REG16(0x027FFFAA)
#define SYSTEM_TOUCH_HIGH REG16(0x027FFFAC)

#endif
