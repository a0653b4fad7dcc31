/*
 * Unpacks an LZ block whose first byte is 0x40, checking each read against length and each write
 * against the declared size; *decoded stays 0 on any error.
 */
#include "compress.h"

int lz40_decode(const u8* in, u32 length, u8* out, u32 capacity, u32* decoded) {
    *decoded = 0;
    if (length < 4 || in[0] != 0x40) return LZ40_NOT_LZ40;
    u32 size = in[1] | (u32)in[2] << 8 | (u32)in[3] << 16;
    u32 at = 4;
    if (size == 0) {
        if (length < 8) return LZ40_NOT_LZ40;
        size = in[4] | (u32)in[5] << 8 | (u32)in[6] << 16 | (u32)in[7] << 24;
        at = 8;
    }
    if (size > capacity) return LZ40_TOO_LARGE;
    u32 o = 0;
    while (o < size) {
        if (at >= length) return LZ40_ENDS_EARLY;
        /* Flag bytes are stored negated, high bit first: a stored 0 gives eight literals, and a
           stored 0xFF makes only the eighth item a copy. */
        u32 flags = (256u - in[at++]) & 0xFF;
        for (u32 bit = 0x80; bit != 0 && o < size; bit >>= 1) {
            if (!(flags & bit)) {
                if (at >= length) return LZ40_ENDS_EARLY;
                out[o++] = in[at++];
                continue;
            }
            if (length - at < 2) return LZ40_ENDS_EARLY;
            u32 f = in[at] | (u32)in[at + 1] << 8;
            at += 2;
            u32 count;
            /* A low nibble of 0 or 1 extends the count, so counts run 2 to 15, then from 16, then
               from 272. */
            if ((f & 0xF) == 0) {
                if (at >= length) return LZ40_ENDS_EARLY;
                count = in[at++] + 16u;
            } else if ((f & 0xF) == 1) {
                if (length - at < 2) return LZ40_ENDS_EARLY;
                count = (in[at] | (u32)in[at + 1] << 8) + 272u;
                at += 2;
            } else {
                count = f & 0xF;
            }
            u32 distance = f >> 4;
            if (distance == 0 || distance > o) return LZ40_OUT_OF_BOUNDS;
            if (count > size - o) count = size - o;
            /* Copying byte by byte lets distance be below count, so the last distance bytes
               repeat. */
            for (u32 k = 0; k < count; ++k, ++o) out[o] = out[o - distance];
        }
    }
    *decoded = size;
    return LZ40_OK;
}
