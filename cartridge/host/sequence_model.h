/* The host's model of one sequence note on the DS sound program, written from the rules of its
   sequence player: the envelope a note runs frame by frame and the channel register values it
   must write (volume word, pan byte, period). The tests compare the console's register writes
   with it. */
#ifndef CART_SEQUENCE_MODEL_H
#define CART_SEQUENCE_MODEL_H

#include "cart_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SequenceNote {
    u8 attack, decay, sustain, release; /* 0-127, as the bank or the track gives them */
    u8 velocity;
    u8 track_volume, expression, player_volume;
    u32 release_frame; /* the frame (from 0, the note's first) in which the note is let go */
} SequenceNote;

typedef struct SequenceFrame {
    int written;     /* 0 once the note has been stopped */
    s32 level;       /* envelope level in 1/128 of 0.1 dB */
    u16 volume_word; /* divider << 8 | volume byte */
} SequenceFrame;

/* 0.1 dB of a level 0-127. */
s32 sequence_model_decibels(u32 level);
/* The volume word for a volume in 0.1 dB. */
u16 sequence_model_volume_word(s32 volume);
/* The timer register for a pitch in 1/64 semitone from the base key. */
u16 sequence_model_period(s32 pitch, u16 base_period, int sampled);
/* The 4-byte control word that starts a note: kind 1 sampled (PCM format 0-2, looping or one
   shot), 2 square (with its duty), 3 noise. */
u32 sequence_model_control(u16 volume_word, u8 pan_byte, int kind, u8 format, int loops, u8 duty);
/* Runs the note for `count` frames into `frames`; returns the frames it sounded. */
u32 sequence_model_note(const SequenceNote* note, SequenceFrame* frames, u32 count);

#ifdef __cplusplus
}
#endif

#endif
