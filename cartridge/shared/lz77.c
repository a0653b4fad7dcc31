/*
 * Encodes bytes in the 0x10 LZ and 0x30 run-length formats, each opening with its tag and a 24-bit
 * little-endian length. Neither encoder checks the size of out: all-literal LZ output takes length
 * plus 4 plus a flag byte per eight bytes.
 */
#include "compress.h"

/* Matches are searched in a short window: enough for the test data, and quick on the console. */
#define LZ77_WINDOW 256u
#define LZ77_MIN 3u
#define LZ77_MAX 18u

u32 lz77_encode(const u8* in, u32 length, u8* out) {
    u32 o = 0;
    out[o++] = 0x10;
    out[o++] = (u8)length;
    out[o++] = (u8)(length >> 8);
    out[o++] = (u8)(length >> 16);
    u32 i = 0;
    while (i < length) {
        u32 flag_at = o++;
        u8 flags = 0;
        for (u32 item = 0; item < 8 && i < length; ++item) {
            u32 best_length = 0, best_distance = 0;
            u32 first = i > LZ77_WINDOW ? i - LZ77_WINDOW : 0;
            /* Each earlier start in the window is tried, and the strict > keeps the farthest of
               equally long matches. A match may run past i into the bytes it copies. */
            for (u32 start = first; start < i; ++start) {
                u32 n = 0;
                while (n < LZ77_MAX && i + n < length && in[start + n] == in[i + n]) n++;
                if (n > best_length) {
                    best_length = n;
                    best_distance = i - start;
                }
            }
            if (best_length >= LZ77_MIN) {
                /* Distance is at most 256, so code fits its low byte and the high nibble written
                   beside the length is 0; a length of 18 is stored as 15. */
                u32 code = best_distance - 1;
                flags |= (u8)(0x80 >> item);
                out[o++] = (u8)(((best_length - LZ77_MIN) << 4) | (code >> 8));
                out[o++] = (u8)code;
                i += best_length;
            } else {
                out[o++] = in[i++];
            }
        }
        out[flag_at] = flags;
    }
    return o;
}

u32 rl_encode(const u8* in, u32 length, u8* out) {
    u32 o = 0;
    out[o++] = 0x30;
    out[o++] = (u8)length;
    out[o++] = (u8)(length >> 8);
    out[o++] = (u8)(length >> 16);
    u32 i = 0;
    while (i < length) {
        u32 run = 1;
        while (run < 130 && i + run < length && in[i + run] == in[i]) run++;
        if (run >= 3) {
            out[o++] = (u8)(0x80 | (run - 3));
            out[o++] = in[i];
            i += run;
            continue;
        }
        /* Literals up to the next run of three or more. */
        u32 count = 0;
        /* Since run is below 3 here, in[i] does not start a run of three, so count ends at least 1
           and the stored count - 1 never wraps. For example, AAAB gives 0x80 A, then 0x00 B. */
        while (count < 128 && i + count < length) {
            u32 ahead = i + count;
            if (ahead + 2 < length && in[ahead] == in[ahead + 1] && in[ahead] == in[ahead + 2]) break;
            count++;
        }
        out[o++] = (u8)(count - 1);
        for (u32 k = 0; k < count; ++k) out[o++] = in[i + k];
        i += count;
    }
    return o;
}
