#include "display_patterns.h"

#include "check.h"

#define WHITE 0x7FFFu

u16 capture_pattern_a(u32 x, u32 y) {
    if (y < 4) return 0x8000u | WHITE;
    u32 red = (x * 7u + y * 3u) & 31u;
    u32 green = (x ^ y) & 31u;
    u32 blue = ((x + 2u * y) >> 3) & 31u;
    return (u16)(0x8000u | red | green << 5 | blue << 10);
}

u16 capture_pattern_b(u32 index) {
    if (index < 1024u) return WHITE;
    u32 mixed = index * 0x9E3779B1u;
    return (u16)(mixed >> 16 ^ mixed);
}

const CaptureCase capture_cases[CAPTURE_CASE_COUNT] = {
    /* Source A in each size, the small one into bank D at offset 1. */
    {CAPTURE(0, 0, CAPTURE_BANK_C, 0, 3, 0, 0, 0, 0), 1, 0},
    {CAPTURE(0, 0, CAPTURE_BANK_D, 1, 0, 0, 0, 0, 0), 1, 0},
    /* Source B with offsets; offset 3 and 128 lines run past the bank's end. */
    {CAPTURE(0, 0, CAPTURE_BANK_C, 0, 1, 0, 0, 2, 1), 1, 0},
    {CAPTURE(0, 0, CAPTURE_BANK_D, 0, 2, 0, 0, 3, 1), 1, 0},
    /* Blends: A alone, B alone, half and half (source 3 blends too), white on white. */
    {CAPTURE(16, 0, CAPTURE_BANK_C, 0, 3, 0, 0, 0, 2), 1, 0},
    {CAPTURE(0, 16, CAPTURE_BANK_C, 0, 3, 0, 0, 0, 2), 1, 0},
    {CAPTURE(8, 8, CAPTURE_BANK_C, 0, 3, 0, 0, 0, 3), 1, 0},
    {CAPTURE(16, 16, CAPTURE_BANK_C, 0, 3, 0, 0, 0, 2), 1, 0},
    /* EVA 20 counts as 16. */
    {CAPTURE(20, 0, CAPTURE_BANK_C, 0, 3, 0, 0, 0, 2), 1, 0},
    /* A destination offset that wraps within the bank. */
    {CAPTURE(0, 0, CAPTURE_BANK_D, 3, 3, 0, 0, 0, 0), 1, 0},
    /* Source A is the layers whatever the screen shows: bank B, darkened to black. */
    {CAPTURE(0, 0, CAPTURE_BANK_C, 0, 3, 0, 0, 0, 0), 2, 0x8010},
    /* The 3D picture alone, with no 3D drawn. */
    {CAPTURE(0, 0, CAPTURE_BANK_C, 0, 3, 1, 0, 0, 0), 1, 0},
    /* Source B from main memory writes nothing. */
    {CAPTURE(0, 0, CAPTURE_BANK_C, 0, 3, 0, 1, 0, 1), 1, 0},
};

u32 capture_bank_hash(const volatile u16* bank) {
    u32 hash = CHECK_HASH_START;
    for (u32 i = 0; i < BANK_HALFWORDS; i += 2) hash = hash_word(hash, bank[i] | (u32)bank[i + 1] << 16);
    return hash;
}

u16 brightness_pattern(u32 x) {
    u32 level = (x >> 3) & 31u;
    return (u16)(0x8000u | level | (31u - level) << 5 | ((level * 7u) & 31u) << 10);
}

u16 brightness_line(u32 line) { return (u16)((line & 3u) << 14 | ((line >> 2) & 31u)); }
