/*
 * Makes the sound scenes' test waves, encodes and decodes IMA-ADPCM by the DS step rules, and
 * models the mixer's per-channel scaling and the capture units' clipping. The encoder tries all 16
 * nibbles through the same step the decoder uses, so decoding its output replays the encoder's
 * values exactly.
 */
#include "sound_data.h"

static const s32 adpcm_steps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
static const s32 adpcm_index_change[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

void sound_pcm8_wave(s8* out, u32 samples) {
    /* A triangle of period 64 with a smaller one of period 12 on top. */
    for (u32 i = 0; i < samples; ++i) {
        s32 big = (s32)(i % 64u);
        /* Rising half runs -48 (i 0) to 45 (i 31), falling half 48 (i 32) to -45 (i 63); with the
           small triangle's -11 to 11 the sum stays within -59 to 59, inside an s8. */
        big = big < 32 ? big * 3 - 48 : (63 - big) * 3 - 45;
        s32 small = (s32)(i % 12u) * 2 - 11;
        out[i] = (s8)(big + small);
    }
}

void sound_pcm16_wave(s16* out, u32 samples) {
    /* A triangle of period 128 with an uneven ripple on top. */
    for (u32 i = 0; i < samples; ++i) {
        s32 phase = (s32)((i * 0x600u) % 0x30000u);
        /* Phase climbs 0x600 a sample, so one period is 0x30000 / 0x600 = 128 samples; the
           triangle spans -0xC000 to 0xC000 before halving. */
        s32 v = (phase < 0x18000 ? phase : 0x30000 - phase) - 0xC000;
        v = v / 2 + (s32)((i * 37u) % 97u) * 16;
        out[i] = (s16)v;
    }
}

void sound_adpcm_next(s32* value, s32* index, u32 nibble) {
    s32 step = adpcm_steps[*index];
    /* Example: step 7 with nibble 5 gives 0 + 1 (step / 4) + 7 (step) = 8. */
    s32 diff = step / 8;
    if (nibble & 1) diff += step / 4;
    if (nibble & 2) diff += step / 2;
    if (nibble & 4) diff += step;
    if (nibble & 8) {
        *value -= diff;
        /* The floor is -0x7FFF, not -0x8000, so the range is symmetric. */
        if (*value < -0x7FFF) *value = -0x7FFF;
    } else {
        *value += diff;
        if (*value > 0x7FFF) *value = 0x7FFF;
    }
    *index += adpcm_index_change[nibble & 7];
    if (*index < 0) *index = 0;
    if (*index > 88) *index = 88;
}

static s32 adpcm_step(s32* value, s32* index, u32 nibble) {
    sound_adpcm_next(value, index, nibble);
    return *value;
}

void sound_adpcm_encode(const s16* samples, u32 count, u8* out) {
    s32 value = samples[0];
    s32 index = 0;
    out[0] = (u8)(value & 0xFF);
    out[1] = (u8)((u32)value >> 8);
    out[2] = 0;
    out[3] = 0;
    /* The nibble bytes must start at zero because each nibble is ORed in below. */
    for (u32 i = 0; i < count / 2u; ++i) out[4 + i] = 0;
    /* Each nibble is the one whose decoded value comes closest to the next sample. */
    for (u32 i = 1; i <= count; ++i) {
        /* Nibble i moves the value from sample i-1 towards sample i; the last nibble, with no next
           sample, aims at the final sample again. */
        s32 target = i < count ? samples[i] : samples[count - 1];
        u32 best = 0;
        s32 best_error = 0x7FFFFFFF;
        for (u32 nibble = 0; nibble < 16; ++nibble) {
            s32 v = value, x = index;
            s32 error = adpcm_step(&v, &x, nibble) - target;
            if (error < 0) error = -error;
            if (error < best_error) {
                best_error = error;
                best = nibble;
            }
        }
        adpcm_step(&value, &index, best);
        u32 at = (i - 1u) / 2u;
        /* Even-numbered nibbles go in the low half, matching the decoder's low-nibble-first
           reading. */
        if (at < count / 2u) out[4 + at] |= (u8)((i - 1u) % 2u ? best << 4 : best);
    }
}

void sound_adpcm_decode(const u8* data, u32 count, s16* out) {
    s32 value = (s16)(data[0] | data[1] << 8);
    s32 index = data[2] & 0x7F;
    if (index > 88) index = 88;
    for (u32 i = 0; i < count; ++i) {
        out[i] = (s16)value;
        u8 byte = data[4 + i / 2u];
        adpcm_step(&value, &index, i % 2u ? byte >> 4 : byte & 15u);
    }
}

s32 sound_square_sample(u32 duty, u32 step) {
    /* Steps 0 to 6 - duty are low; duty 0 is high only at step 7, and duty 7 never is. */
    return (duty == 7 || step < 7u - duty) ? -0x7FFF : 0x7FFF;
}

s32 sound_channel_side(s32 sample, u32 volume, u32 divider, u32 pan, int right) {
    static const u32 shifts[4] = {4, 3, 2, 0};
    s64 v = volume == 127 ? 128 : volume;
    s64 p = pan == 127 ? 128 : pan;
    /* Divider 3 shifts by 0, divider 0 by 4, so the four dividers scale by 1, 2, 4 and 16. */
    s64 x = (s64)sample * (1 << shifts[divider & 3]) * v;
    s64 side = x * (right ? p : 128 - p) / 128;
    return (s32)(side >> 3);
}

static s32 limited(s32 sum) {
    /* Clamps to a signed 24-bit range before the capture functions take its top bits. */
    return sum < -0x800000 ? -0x800000 : sum > 0x7FFFFF ? 0x7FFFFF : sum;
}

s16 sound_capture_pcm16(s32 sum) { return (s16)(limited(sum) >> 8); }

s8 sound_capture_pcm8(s32 sum) { return (s8)(limited(sum) >> 16); }
