/* The BIOS calls the console serves itself: Div, Sqrt, GetCRC16, CpuSet, CpuFastSet,
   LZ77UnCompWram and RLUnCompWram. */
#include <string.h>

#include "cart.h"
#include "compress.h"
#include "mathref.h"
#include "testdata.h"

/* Checks the BIOS calls for division, square root, CRC16, copy and fill, and decompression against
   results worked out here, folding every comparison into the Check passed in. Each copy or decode
   lands in a guard-filled buffer, so a case fails both on wrong bytes and on any byte written past
   the expected length. */
#define DATA_SIZE 1024u
#define GUARD 0xA5u

static u8 data[DATA_SIZE] __attribute__((aligned(32)));
static u8 stream[DATA_SIZE * 2] __attribute__((aligned(32)));
/* Four bytes beyond DATA_SIZE stay guard bytes even after a full 1024-byte decode, so an overrun
   there shows. */
static u8 output[DATA_SIZE + 4] __attribute__((aligned(32)));

/* The reference is worked in 64 bits so that 0x80000000 / -1 gives quotient 0x80000000 and
   remainder 0 instead of overflowing; for -7 / 2, C truncation gives quotient -3, remainder -1 and
   absolute quotient 3, the three words expected in got. */
static void check_div(Check* check, s32 numerator, s32 denominator, int thumb) {
    u32 got[3];
    if (thumb) swi_div_thumb(numerator, denominator, got);
    else swi_div(numerator, denominator, got);
    s64 quotient = (s64)numerator / denominator;
    s64 remainder = (s64)numerator % denominator;
    check_word(check, got[0], (u32)quotient);
    check_word(check, got[1], (u32)remainder);
    check_word(check, got[2], (u32)(quotient < 0 ? -quotient : quotient));
}

static void clear_output(void) { memset(output, GUARD, sizeof output); }

/* With length 0 this only checks that the whole buffer still holds the guard value. */
static int output_matches(const u8* want, u32 length) {
    if (memcmp(output, want, length) != 0) return 0;
    for (u32 i = length; i < sizeof output; ++i) {
        if (output[i] != GUARD) return 0;
    }
    return 1;
}

void scene_bios(Check* check) {
    check_div(check, -7, 2, 0);
    check_div(check, 100, 7, 0);
    check_div(check, (s32)0x80000000u, -1, 0);
    check_div(check, -100, -7, 0);
    check_div(check, 7, -100, 1);

    check_word(check, swi_sqrt(0xFFFFFFFFu), 0xFFFF);
    check_word(check, swi_sqrt(15), 3);
    check_word(check, swi_sqrt(0), 0);
    check_word(check, swi_sqrt_thumb(1u << 30), 1u << 15);
    make_random_bytes(data, 32, 0xB105u);
    for (u32 i = 0; i < 8; ++i) {
        /* Shifting by i * 3 spreads the inputs from full 32-bit values down to small ones. */
        u32 x = ((const u32*)data)[i] >> (i * 3);
        check_word(check, swi_sqrt(x), bios_square_root(x));
    }

    static const u8 one_two[2] = {1, 2};
    check_word(check, swi_get_crc16(0xFFFF, one_two, 2) & 0xFFFF, 0xE181);
    check_word(check, swi_get_crc16(0xFFFF, "12345678", 8) & 0xFFFF,
               crc16_update(0xFFFF, (const u8*)"12345678", 8));
    make_random_bytes(data, 512, 0xC4C0u);
    u32 whole = swi_get_crc16(0x1234, data, 512) & 0xFFFF;
    check_word(check, whole, crc16_update(0x1234, data, 512));
    /* Seeding the second call with the first's result must give the same CRC as one pass over all
       512 bytes. */
    check_word(check, swi_get_crc16(swi_get_crc16(0x1234, data, 200), data + 200, 312) & 0xFFFF,
               whole);

    /* CpuSet: copies and fills in both unit sizes; CpuFastSet in words. */
    make_random_bytes(data, 256, 0xC5E7u);
    clear_output();
    /* Counts are in units: 37 halfwords is 74 bytes; below, 29 words is 116. */
    swi_cpu_set(data, output, 37);
    check_true(check, output_matches(data, 74));
    clear_output();
    swi_cpu_set(data, output, CPU_SET_32BIT | 29);
    check_true(check, output_matches(data, 116));
    clear_output();
    /* A fill repeats the first unit: 13 halfwords give 26 bytes alternating data[0] and data[1]. */
    swi_cpu_set(data, output, CPU_SET_FILL | 13);
    u8 want[128];
    for (u32 i = 0; i < 26; ++i) want[i] = data[i & 1];
    check_true(check, output_matches(want, 26));
    clear_output();
    swi_cpu_set(data, output, CPU_SET_FILL | CPU_SET_32BIT | 17);
    for (u32 i = 0; i < 68; ++i) want[i] = data[i & 3];
    check_true(check, output_matches(want, 68));
    clear_output();
    swi_cpu_fast_set(data, output, 64);
    check_true(check, output_matches(data, 256));
    clear_output();
    swi_cpu_fast_set(data + 8, output, CPU_SET_FILL | 32);
    for (u32 i = 0; i < 128; ++i) want[i] = data[8 + (i & 3)];
    check_true(check, output_matches(want, 128));

    /* Streams made here, decoded by the BIOS. */
    make_text(data, DATA_SIZE, 0x1277u);
    u32 length = lz77_encode(data, DATA_SIZE, stream);
    /* Being shorter than the input shows the encoder really compressed; the stream's bytes then go
       into the checksum. */
    check_true(check, length < DATA_SIZE);
    check_fold_bytes(check, stream, length);
    clear_output();
    swi_lz77_uncomp_wram(stream, output);
    check_true(check, output_matches(data, DATA_SIZE));

    /* Type 0x10 with a decoded size of 0 in the upper bits, so the BIOS must write nothing. */
    static const u32 empty_stream[2] = {0x00000010u, 0};
    clear_output();
    swi_lz77_uncomp_wram(empty_stream, output);
    check_true(check, output_matches(data, 0));

    make_runs(data, DATA_SIZE, 0x2155u);
    length = rl_encode(data, DATA_SIZE, stream);
    check_true(check, length < DATA_SIZE);
    check_fold_bytes(check, stream, length);
    clear_output();
    swi_rl_uncomp_wram(stream, output);
    check_true(check, output_matches(data, DATA_SIZE));
}
