/* The CPU workload: integer loops, calls through tables, a switch-driven byte-code machine, table
   look-ups and 64-bit arithmetic. The cartridge builds it once as ARM and once as Thumb code; the
   host builds it natively for the expected checksum and the speed baseline. */
#ifndef CART_CPU_WORK_H
#define CART_CPU_WORK_H

#include "cart_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Runs `rounds` rounds and answers their checksum. */
u32 cpu_work(u32 rounds);
u32 cpu_work_arm(u32 rounds);
u32 cpu_work_thumb(u32 rounds);

#ifdef __cplusplus
}
#endif

#endif
