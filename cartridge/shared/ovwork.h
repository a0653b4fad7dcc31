/* The computations the three overlays carry. Each overlay includes this header and so carries its
   own copy of the code and tables; the host includes it for the expected results. */
#ifndef CART_OVWORK_H
#define CART_OVWORK_H

#include "check.h"

#define OVWORK_SEED 0x0CE1A7E5u

/* Overlay 0: 4 x 4 matrix products over a table. */
static const u32 ovwork_matrix_base[16] __attribute__((unused)) = {3, 0xFFFFFFFFu, 4, 1, 0xFFFFFFFBu, 9, 2, 0xFFFFFFFAu,
                                          5, 3, 0xFFFFFFFBu, 8, 9, 0xFFFFFFF9u, 9, 3};

static inline u32 ovwork_matrix(const u32* base, u32 seed) {
    u32 m[16], r[16];
    for (u32 i = 0; i < 16; ++i) m[i] = base[i] + ((seed >> i) & 7);
    u32 hash = seed;
    for (u32 round = 0; round < 8; ++round) {
        for (u32 row = 0; row < 4; ++row) {
            for (u32 column = 0; column < 4; ++column) {
                u32 sum = 0;
                for (u32 k = 0; k < 4; ++k) sum += m[row * 4 + k] * m[k * 4 + column];
                r[row * 4 + column] = sum;
            }
        }
        for (u32 i = 0; i < 16; ++i) {
            m[i] = (r[i] ^ (r[i] >> 13)) & 0xFFFF;
            hash = hash_word(hash, r[i]);
        }
    }
    return hash;
}

/* Overlay 1: bit counting (through a table) and bit reversal. */
#define OVWORK_B2(n) n, n + 1, n + 1, n + 2
#define OVWORK_B4(n) OVWORK_B2(n), OVWORK_B2(n + 1), OVWORK_B2(n + 1), OVWORK_B2(n + 2)
#define OVWORK_B6(n) OVWORK_B4(n), OVWORK_B4(n + 1), OVWORK_B4(n + 1), OVWORK_B4(n + 2)
static const u8 ovwork_bit_counts[256] __attribute__((unused)) = {
    OVWORK_B6(0), OVWORK_B6(1), OVWORK_B6(1), OVWORK_B6(2)};

static inline u32 ovwork_bits(u32 seed) {
    u32 x = seed | 1, hash = 0;
    for (u32 i = 0; i < 128; ++i) {
        x = x * 1664525u + 1013904223u;
        u32 count = ovwork_bit_counts[x & 0xFF] + ovwork_bit_counts[(x >> 8) & 0xFF] +
                    ovwork_bit_counts[(x >> 16) & 0xFF] + ovwork_bit_counts[x >> 24];
        u32 reversed = 0, v = x;
        for (u32 bit = 0; bit < 32; ++bit) {
            reversed = (reversed << 1) | (v & 1);
            v >>= 1;
        }
        u32 leading = 0;
        while (leading < 32 && !(x & (0x80000000u >> leading))) leading++;
        hash = hash_word(hash, reversed ^ (count << 8) ^ leading);
    }
    return hash;
}

/* Overlay 2: a walk through a table chosen by the values found on the way. */
static const u8 ovwork_walk_table[64] __attribute__((unused)) = {
    17, 42, 5,  63, 28, 9,  51, 36, 2,  60, 13, 47, 24, 55, 31, 8,  39, 0,  58, 21, 44, 11,
    33, 62, 6,  49, 18, 27, 57, 3,  40, 15, 52, 25, 61, 10, 35, 46, 19, 1,  56, 30, 14, 43,
    22, 59, 7,  37, 48, 12, 26, 53, 4,  41, 29, 16, 50, 34, 23, 45, 38, 54, 20, 32};

static inline u32 ovwork_walk(const u8* table, u32 seed) {
    u32 at = seed & 63, hash = seed;
    for (u32 i = 0; i < 512; ++i) {
        at = table[(at + i) & 63];
        hash = hash_word(hash, at * (i + 1));
    }
    return hash;
}

#endif
