/*
 * Models one sequence note on the host. The helpers turn a 0-127 level into tenths of a decibel, a
 * decibel volume into a divider-and-byte volume word, a pitch into a channel timer value, and a
 * note's settings into its start control word. sequence_model_note runs an attack, decay, sustain
 * and release envelope frame by frame and adds the track, expression, player and velocity levels
 * to it. Each frame's total becomes a volume word. No state is kept between calls.
 */
#include "sequence_model.h"

#include <math.h>

/* Rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3. */
static s32 round_half_away(double y) { return (s32)(y < 0 ? -floor(-y + 0.5) : floor(y + 0.5)); }

s32 sequence_model_decibels(u32 level) {
    if (level == 0) return -32768;
    if (level >= 127) return 0;
    /* Level 64 gives 400 * log10(64/127) = -119.05, which rounds to -119. Level 1 gives -841.5,
       which the floor below raises to -722. Level 0 returns -32768, well below that floor. */
    s32 db = round_half_away(400.0 * log10((double)level / 127.0));
    return db < -722 ? -722 : db;
}

u16 sequence_model_volume_word(s32 volume) {
    if (volume > 0) volume = 0;
    if (volume < -723) volume = -723;
    u32 divider = 0;
    double factor = 1.0;
    /* Quieter volumes take a larger divider and a matching boost factor, so the byte keeps its
       resolution. At -300 the divider is 3 and the factor 16: 10^-1.5 * 127 * 16 = 64.3, so the
       word is 0x340. At -60 the divider is 0 and the byte is 64. */
    if (volume < -240) {
        divider = 3;
        factor = 16.0;
    } else if (volume < -120) {
        divider = 2;
        factor = 4.0;
    } else if (volume < -60) {
        divider = 1;
        factor = 2.0;
    }
    s32 byte = round_half_away(pow(10.0, volume / 200.0) * 127.0 * factor);
    /* Caps the byte at 7 bits, so it cannot carry into the divider bits. */
    if (byte > 127) byte = 127;
    return (u16)(divider << 8 | (u32)byte);
}

u16 sequence_model_period(s32 pitch, u16 base_period, int sampled) {
    /* The period halves for each octave up: 2^(-pitch / 768) in 16.16 fixed point, the
       fraction of an octave rounded first. */
    s64 x;
    s64 u = -(s64)pitch;
    /* Floor division, so f always falls in 0-767. Pitch 768 gives u = -768, octave -1 and f 0.
       Then k is -17, and x = (65536 * base) >> 17, which is half of base: one octave up. Pitch 0
       gives k = -16 and x = base. */
    s64 octave = u >= 0 ? u / 768 : -((-u + 767) / 768);
    s64 f = u - 768 * octave;
    s64 r = round_half_away((pow(2.0, f / 768.0) - 1.0) * 65536.0);
    u64 fixed = (u64)(r + 65536) * base_period;
    s64 k = octave - 16;
    if (k <= 0) {
        x = -k >= 64 ? 0 : (s64)(fixed >> -k);
    } else {
        /* Shifts left only when the result stays within 32 bits; otherwise x saturates to 0xFFFF. */
        x = (k < 32 && fixed <= (0xFFFFFFFFull >> k)) ? (s64)(fixed << k) : 0xFFFF;
    }
    if (x < 16) x = 16;
    if (x > 0xFFFF) x = 0xFFFF;
    /* The register counts up to overflow, so it holds 0x10000 minus the period: base 0x4000 at
       pitch 0 gives 0xC000. */
    u16 value = (u16)(0x10000 - x);
    /* Tone and noise values have their low two bits cleared. */
    return sampled ? value : (u16)(value & 0xFFFC);
}

u32 sequence_model_control(u16 volume_word, u8 pan_byte, int kind, u8 format, int loops, u8 duty) {
    /* The volume word goes in bits 0-15, the pan in bits 16-22, and bit 31 starts the channel. */
    u32 control = (u32)volume_word | (u32)(pan_byte & 0x7F) << 16 | 0x80000000u;
    /* For samples, bits 27-28 hold 1 for a loop or 2 for one shot, and the format goes in bits
       29-30. */
    if (kind == 1) return control | ((loops ? 1u : 2u) | (u32)(format & 3) << 2) << 27;
    control |= 3u << 29; /* the tone generators' format */
    return kind == 2 ? control | (u32)(duty & 7) << 24 : control;
}

static s32 attack_factor(u32 attack) {
    static const u8 top[19] = {143, 137, 132, 127, 123, 116, 109, 100, 92, 84,
                               73,  63,  51,  38,  26,  14,  5,   1,   0};
    if (attack > 127) attack = 127;
    /* Attack 0-108 maps to 255-attack. Attack 109-127 is read from the table, and 127 gives 0. */
    return attack < 109 ? (s32)(255 - attack) : top[attack - 109];
}

static s32 rate(u32 x) {
    if (x >= 127) return 0xFFFF;
    if (x == 126) return 0x3C00;
    if (x < 50) return (s32)(2 * x + 1);
    /* Examples: 0 gives 1, 49 gives 99, 50 gives 7680/76 = 101, 100 gives 295, 126 gives 0x3C00,
       and 127 or more gives 0xFFFF. */
    return (s32)(0x1E00 / (126 - x));
}

u32 sequence_model_note(const SequenceNote* note, SequenceFrame* frames, u32 count) {
    enum { ATTACK, DECAY, SUSTAIN, RELEASE } phase = ATTACK;
    /* Starts at -723 * 128, the bottom of the volume range, in 1/128 of 0.1 dB. */
    s32 level = -92544;
    const s32 sustain = sequence_model_decibels(note->sustain) * 128;
    s32 track = sequence_model_decibels(note->track_volume) +
                sequence_model_decibels(note->expression) +
                sequence_model_decibels(note->player_volume);
    if (track < -32768) track = -32768;
    u32 sounded = 0;
    for (u32 f = 0; f < count; ++f) {
        SequenceFrame* out = &frames[f];
        out->written = 0;
        if (sounded < f) continue; /* stopped before */
        /* Release takes over in any phase and is checked before the step, so the release frame
           already falls by the release rate. */
        if (f == note->release_frame) phase = RELEASE;
        switch (phase) {
        case ATTACK:
            /* Each frame scales the negative level by factor/256. Attack 0 moves -92544 to -92182;
               attack 127 (factor 0) reaches 0 in one frame. */
            level = -((attack_factor(note->attack) * -(s64)level) >> 8);
            if (level == 0) phase = DECAY;
            break;
        case DECAY:
            level -= rate(note->decay);
            if (level <= sustain) {
                level = sustain;
                phase = SUSTAIN;
            }
            break;
        case SUSTAIN: break;
        case RELEASE:
            level -= rate(note->release);
            /* The release floor is -1446 * 128. */
            if (level < -185088) level = -185088;
            break;
        }
        /* The arithmetic shift turns the 1/128 units back into 0.1 dB. */
        s32 volume = (level >> 7) + track + sequence_model_decibels(note->velocity);
        /* A releasing note stops at the first frame whose volume falls below -722, and that frame
           is not written. */
        if (phase == RELEASE && volume < -722) break;
        out->written = 1;
        out->level = level;
        out->volume_word = sequence_model_volume_word(volume);
        sounded = f + 1;
    }
    return sounded;
}
