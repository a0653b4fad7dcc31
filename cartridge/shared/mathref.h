/* What the DS math unit and the BIOS arithmetic answer, computed in software: the cartridge checks
   the hardware against these, and the host tests check these against the documented cases. */
#ifndef CART_MATHREF_H
#define CART_MATHREF_H

#include "cart_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DivResult {
    u64 quotient;
    u64 remainder;
    u32 by_zero; /* DIVCNT bit 14: the whole 64-bit denominator is 0 */
} DivResult;

/* DIVCNT modes: 0 is 32 / 32 bits, 1 and 3 are 64 / 32, 2 is 64 / 64. */
DivResult ds_divide(u32 mode, u64 numerator, u64 denominator);

/* SQRTCNT bit 0 set: the full 64-bit parameter; clear: its low 32 bits. */
u32 ds_square_root(u32 full_width, u64 parameter);

/* The BIOS Sqrt: the largest n with n * n <= x. */
u32 bios_square_root(u32 x);

/* CRC-16 with the reflected polynomial 0xA001, continuing from `crc`, without a final XOR. */
u16 crc16_update(u16 crc, const u8* data, u32 length);

#ifdef __cplusplus
}
#endif

#endif
