/* Recursion deeper than the runtime's native nesting allowance, and longjmp across three frames. */
#ifndef CART_DEEP_H
#define CART_DEEP_H

#include "cart_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Depths the scene uses: both lie beyond 1,100 calls. */
#define DEEP_SINGLE_DEPTH 1500u
#define DEEP_MUTUAL_DEPTH 1200u

/* Plain recursion, `depth` calls deep. */
u32 deep_single(u32 depth, u32 x);
/* Mutual recursion between deep_ping (ARM code on the cartridge) and deep_pong (Thumb code). */
u32 deep_ping(u32 depth, u32 x);
u32 deep_pong(u32 depth, u32 x);

/* Jumps out of three nested calls with longjmp several times; answers a checksum of what each
   pass saw. */
u32 jumps_run(void);

#ifdef __cplusplus
}
#endif

#endif
