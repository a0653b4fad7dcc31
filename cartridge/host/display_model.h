/* The host's model of the display for the display scenes, written from the DS rules: what a
   capture case leaves in its destination bank, and the two screens at the end of a run. */
#ifndef CART_DISPLAY_MODEL_H
#define CART_DISPLAY_MODEL_H

#include "cart_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The destination bank (BANK_HALFWORDS halfwords) after capture case `index`. */
void capture_model_bank(u32 index, u16* bank);

/* The top and bottom screens (256 x 192 18-bit words each) that a run shows in frame `frame`
   (counted from 1) once every scene has passed. */
void screen_model(u32 frame, u32* top, u32* bottom);

#ifdef __cplusplus
}
#endif

#endif
