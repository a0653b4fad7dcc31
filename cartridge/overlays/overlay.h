/* What every overlay has: a static initialiser that marks it ready and counts itself, a BSS
   counter that each fresh load zeroes, and one computation that calls back into the static
   part. The cartridge checks all three after every load. */
#ifndef CART_OVERLAY_H
#define CART_OVERLAY_H

#include "cart.h"
#include "ovwork.h"

#define DEFINE_OVERLAY(n, computation)                                     \
    static u32 ready;                                                      \
    static u32 uses;                                                       \
    static void __attribute__((constructor)) initialise(void) {           \
        ready = OV_READY(n);                                               \
        overlay_inits++;                                                   \
    }                                                                      \
    u32 ov##n##_state(void) { return ready + (uses++ << 16); }             \
    u32 ov##n##_compute(u32 seed) {                                        \
        overlay_note_call(n);                                              \
        return computation;                                                \
    }

#endif
