/* The host's model of the DS sound unit, written from the DS rules: it replays the register
   writes a run made and mixes the samples the console's sound unit must have made. */
#ifndef CART_SOUND_MODEL_H
#define CART_SOUND_MODEL_H

#include "cart_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SOUND_MODEL_MEMORY 0x400000u

typedef struct SoundModelVoice {
    u8 regs[16]; /* the channel's register bytes as written */
    u32 at;      /* next byte address of the data */
    u32 ticks;
    s32 adpcm, adpcm_index, loop_adpcm, loop_index;
    int high_nibble;
    u32 psg_step;
    u32 lfsr;
    int noise_bit;
    s32 older[3]; /* the samples before the current one, newest first */
} SoundModelVoice;

typedef struct SoundModelCapture {
    u8 control;
    u32 destination;
    u16 words;
    u32 at;
    u32 ticks;
} SoundModelCapture;

typedef struct SoundModel {
    u8* memory; /* 4 MiB of main memory, written by the capture units */
    SoundModelVoice voice[16];
    SoundModelCapture capture[2];
    u16 control;
    u16 bias;
    int enhanced;
    int interpolation; /* 0 none, 1 linear, 2 cosine, 3 cubic, 4 Gaussian */
} SoundModel;

typedef struct SoundModelSample {
    u16 left, right;
    float left_level, right_level;
} SoundModelSample;

void sound_model_init(SoundModel* model, u8* memory, int enhanced, int interpolation);
void sound_model_write(SoundModel* model, u32 address, u32 size, u32 value);
SoundModelSample sound_model_mix(SoundModel* model);

#ifdef __cplusplus
}
#endif

#endif
