/* The xorshift generator behind every pseudo-random sequence of the cartridge. */
#ifndef CART_RANDOM_H
#define CART_RANDOM_H

#include "cart_types.h"

static inline u32 next_random(u32* state) {
    u32 x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return x;
}

#endif
