#include "deep.h"

/* The work after the call keeps the compiler from turning the recursion into a loop. */
u32 CART_NOINLINE deep_single(u32 depth, u32 x) {
    if (depth == 0) return x;
    u32 r = deep_single(depth - 1, x * 3u + depth);
    return (r ^ (r >> 7)) + depth;
}

u32 CART_NOINLINE deep_ping(u32 depth, u32 x) {
    if (depth == 0) return x;
    u32 r = deep_pong(depth - 1, x + depth);
    return ((r << 3) | (r >> 29)) ^ depth;
}
