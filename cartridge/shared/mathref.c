/*
 * Computes the DS divider and square-root results and a CRC-16 in software, including the
 * divide-by-zero and overflow answers.
 */
#include "mathref.h"

#define INT64_LOWEST ((s64)0x8000000000000000ull)

DivResult ds_divide(u32 mode, u64 numerator, u64 denominator) {
    DivResult result;
    result.by_zero = denominator == 0;
    if ((mode & 3) == 0) {
        s32 n = (s32)(u32)numerator, d = (s32)(u32)denominator;
        if (d == 0) {
            /* Dividing by zero in 32-bit mode gives -1 or +1 in the low word with a high word that
               is not sign-extended, and the numerator as remainder. */
            result.quotient = n >= 0 ? 0x00000000FFFFFFFFull : 0xFFFFFFFF00000001ull;
            result.remainder = (u64)(s64)n;
        } else if (n == (s32)0x80000000u && d == -1) {
            /* The 32-bit overflow keeps its low word and is not sign-extended. */
            result.quotient = 0x80000000ull;
            result.remainder = 0;
        } else {
            result.quotient = (u64)(s64)(n / d);
            result.remainder = (u64)(s64)(n % d);
        }
        return result;
    }
    s64 n = (s64)numerator;
    /* Modes 1 and 3 sign-extend the low 32 bits of the denominator, while by_zero still tests all
       64 bits. */
    s64 d = (mode & 3) == 2 ? (s64)denominator : (s64)(s32)(u32)denominator;
    if (d == 0) {
        result.quotient = n < 0 ? 1u : (u64)(s64)-1;
        result.remainder = (u64)n;
    } else if (n == INT64_LOWEST && d == -1) {
        result.quotient = (u64)INT64_LOWEST;
        result.remainder = 0;
    } else {
        result.quotient = (u64)(n / d);
        result.remainder = (u64)(n % d);
    }
    return result;
}

u32 ds_square_root(u32 full_width, u64 parameter) {
    if (!full_width) parameter = (u32)parameter;
    u32 root = 0;
    /* Sets bits from 31 down, keeping each bit whose square still fits; trial is below 2^32, so
       its 64-bit square cannot overflow. For example, 10 gives 3. */
    for (int bit = 31; bit >= 0; --bit) {
        u32 trial = root | (1u << bit);
        if ((u64)trial * trial <= parameter) root = trial;
    }
    return root;
}

u32 bios_square_root(u32 x) {
    u32 root = 0;
    /* trial stays below 2^16, so its square fits in a u32. */
    for (int bit = 15; bit >= 0; --bit) {
        u32 trial = root | (1u << bit);
        if (trial * trial <= x) root = trial;
    }
    return root;
}

u16 crc16_update(u16 crc, const u8* data, u32 length) {
    for (u32 i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (u16)((crc >> 1) ^ 0xA001) : (u16)(crc >> 1);
    }
    return crc;
}
