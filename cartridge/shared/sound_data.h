/* The sound scenes' waves and what the DS mixer makes of them, computed the same way on the
   cartridge and on the host: the scenes play these waves, and the capture scene checks what the
   capture units wrote against the mixer sums worked out here. */
#ifndef CART_SOUND_DATA_H
#define CART_SOUND_DATA_H

#include "cart_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Lengths of the sound scenes' waves, in samples. */
#define SOUND_PCM8_SAMPLES 256u
#define SOUND_PCM16_SAMPLES 128u
#define SOUND_ADPCM_SAMPLES 512u
/* IMA-ADPCM data: a 4-byte header (the first value and the step index), then two samples a byte,
   low nibble first. */
#define SOUND_ADPCM_BYTES (4u + SOUND_ADPCM_SAMPLES / 2u)

void sound_pcm8_wave(s8* out, u32 samples);
void sound_pcm16_wave(s16* out, u32 samples);

/* Encodes 16-bit samples as IMA-ADPCM that the DS decoder plays back; the first sample is kept
   whole in the header. */
void sound_adpcm_encode(const s16* samples, u32 count, u8* out);
/* The DS decoder's value after `count` samples of the data (the header's value is sample 0). */
void sound_adpcm_decode(const u8* data, u32 count, s16* out);

/* One IMA-ADPCM step as the DS decodes it: the value and the step index after the nibble. */
void sound_adpcm_next(s32* value, s32* index, u32 nibble);

/* The sample of a square-wave channel at a step of its period of 8 (duty 0-7). */
s32 sound_square_sample(u32 duty, u32 step);

/* One channel's part of one side of the mixer's integer sum (volume 0-127, divider 0-3, pan
   0-127; 127 counts as 128). */
s32 sound_channel_side(s32 sample, u32 volume, u32 divider, u32 pan, int right);

/* What a capture unit writes for a mixer sum: the top 16 or 8 of its 24 bits. */
s16 sound_capture_pcm16(s32 sum);
s8 sound_capture_pcm8(s32 sum);

#ifdef __cplusplus
}
#endif

#endif
