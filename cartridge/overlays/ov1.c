/* Overlay 1: Thumb code, stored as LZ40, at the same address as overlay 0. */
#include "cart.h"
#include "ovwork.h"

static u32 ready; /* set by the static initialiser */
static u32 uses;  /* BSS: zero after every load */

static void __attribute__((constructor)) initialise(void) {
    ready = OV_READY(1);
    overlay_inits++;
}

u32 ov1_state(void) { return ready + (uses++ << 16); }

u32 ov1_compute(u32 seed) {
    overlay_note_call(1);
    return ovwork_bits(seed);
}
