/*
 * Decodes a BLZ stream in place, backward. The last eight bytes hold a 24-bit region length, a
 * header length and a 32-bit size increase. Input is read downward from below the header, and
 * output is written downward from the grown end.
 */
#include "compress.h"

static u32 trailer_word(const u8* at) {
    return at[0] | (u32)at[1] << 8 | (u32)at[2] << 16 | (u32)at[3] << 24;
}

u32 blz_size_increase(const u8* end) { return trailer_word(end - 4); }

int blz_unpack_backward(u8* end) {
    u32 region = end[-8] | (u32)end[-7] << 8 | (u32)end[-6] << 16;
    u32 header = end[-5];
    u32 increase = trailer_word(end - 4);
    /* The header covers at least the 8-byte trailer and must lie inside the region. */
    if (header < 8 || region < header) return BLZ_BAD_TRAILER;
    /* Input runs down from below the trailer to the region's start; output from the grown end. */
    u8* const floor = end - region;
    const u8* in = end - header;
    u8* out = end + increase;
    while (in > floor) {
        u32 flags = *--in;
        for (u32 bit = 0x80; bit != 0 && in > floor; bit >>= 1) {
            if (!(flags & bit)) {
                if (out <= floor) return BLZ_CORRUPT;
                *--out = *--in;
                continue;
            }
            if (in - floor < 2) return BLZ_CORRUPT;
            in -= 2;
            u32 v = in[0] | (u32)in[1] << 8;
            /* A reference copies 3-18 bytes from 3-4098 bytes above, out of output already
               written. */
            u32 count = (v >> 12) + 3, distance = (v & 0xFFF) + 3;
            if ((u32)(out - floor) < count || distance > (u32)(end + increase - out)) {
                return BLZ_CORRUPT;
            }
            for (u32 k = 0; k < count; ++k) {
                --out;
                *out = out[distance];
            }
        }
    }
    /* Succeeds only when the output ends exactly at the region's start. */
    return out == floor ? BLZ_OK : BLZ_CORRUPT;
}
