/*
 * Thumb half of the mutual recursion; counts depth down, then scrambles results.
 */
#include "deep.h"

u32 CART_NOINLINE deep_pong(u32 depth, u32 x) {
    if (depth == 0) return ~x;
    u32 r = deep_ping(depth - 1, x ^ (depth << 4));
    return r * 5u + 1u;
}
