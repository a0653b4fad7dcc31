/* Overlay 2: ARM code, stored plain, at an address of its own. */
#include "cart.h"
#include "ovwork.h"

static u32 ready; /* set by the static initialiser */
static u32 uses;  /* BSS: zero after every load */

static void __attribute__((constructor)) initialise(void) {
    ready = OV_READY(2);
    overlay_inits++;
}

u32 ov2_state(void) { return ready + (uses++ << 16); }

u32 ov2_compute(u32 seed) {
    overlay_note_call(2);
    return ovwork_walk(ovwork_walk_table, seed);
}
