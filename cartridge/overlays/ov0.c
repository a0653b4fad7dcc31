/* Overlay 0: ARM code, stored BLZ-compressed. */
#include "cart.h"
#include "ovwork.h"

static u32 ready; /* set by the static initialiser */
static u32 uses;  /* BSS: zero after every load */

static void __attribute__((constructor)) initialise(void) {
    ready = OV_READY(0);
    overlay_inits++;
}

u32 ov0_state(void) { return ready + (uses++ << 16); }

u32 ov0_compute(u32 seed) {
    overlay_note_call(0);
    return ovwork_matrix(ovwork_matrix_base, seed);
}
