/* The compressed formats the cartridge meets: it encodes the BIOS's LZ77 and run-length formats
   itself, and decodes LZ40 and BLZ, the formats its overlays and files are stored in. */
#ifndef CART_COMPRESS_H
#define CART_COMPRESS_H

#include "cart_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* BIOS LZ77 (type 0x10) and run-length (type 0x30) streams. Each answers the stream's length in
   bytes; `out` must hold 4 + length * 9 / 8 + 1 bytes. */
u32 lz77_encode(const u8* in, u32 length, u8* out);
u32 rl_encode(const u8* in, u32 length, u8* out);

/* LZ40 decoding failures. */
enum {
    LZ40_OK = 0,
    LZ40_NOT_LZ40 = 1,      /* missing header or wrong type byte */
    LZ40_TOO_LARGE = 2,     /* the declared size does not fit the output */
    LZ40_ENDS_EARLY = 3,    /* the input ends before the output is complete */
    LZ40_OUT_OF_BOUNDS = 4, /* a back-reference reaches before the output's start */
};

/* Decodes an LZ40 stream into `out` (capacity bytes); stores the decoded size. */
int lz40_decode(const u8* in, u32 length, u8* out, u32 capacity, u32* decoded);

/* BLZ decoding failures. */
enum {
    BLZ_OK = 0,
    BLZ_BAD_TRAILER = 1,   /* the trailer's lengths are inconsistent */
    BLZ_CORRUPT = 2,       /* a reference reaches outside the data, or the sizes do not add up */
};

/* Decodes a BLZ stream in place: the stream ends at `end`, and the decoded data ends at `end`
   plus the trailer's size increase. Runs before the program has decompressed itself, so it
   calls nothing. */
int blz_unpack_backward(u8* end);

/* The size a BLZ stream ending at `end` grows by when decoded. */
u32 blz_size_increase(const u8* end);

#ifdef __cplusplus
}
#endif

#endif
