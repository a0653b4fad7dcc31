#include <setjmp.h>

#include "check.h"
#include "deep.h"

static jmp_buf jump_target;
static volatile u32 trail;

/* Odd arguments jump back to the setjmp; those with both low bits set jump with the value 0,
   which setjmp answers as 1. */
static CART_NOINLINE u32 level3(u32 x) {
    trail = trail * 7u + 3u;
    if ((x & 3) == 3) longjmp(jump_target, 0);
    if (x & 1) longjmp(jump_target, (int)(x * 3u + 1u));
    return x + 1u;
}

static CART_NOINLINE u32 level2(u32 x) {
    trail = trail * 7u + 2u;
    u32 r = level3(x + 1u);
    trail = trail + r;
    return r * 2u;
}

static CART_NOINLINE u32 level1(u32 x) {
    trail = trail * 7u + 1u;
    u32 r = level2(x ^ 5u);
    trail = trail + r;
    return r + 3u;
}

/* One setjmp per pass; nothing the pass needs after a jump changes between setjmp and longjmp. */
static CART_NOINLINE u32 jump_pass(u32 pass) {
    trail = pass;
    int value = setjmp(jump_target);
    u32 result = value == 0 ? 0xAAAA0000u | level1(pass) : 0x55550000u ^ (u32)value;
    return hash_word(result, trail);
}

u32 jumps_run(void) {
    u32 hash = 0x811C9DC5u;
    for (u32 pass = 0; pass < 12; ++pass) hash = hash_word(hash, jump_pass(pass));
    return hash;
}
