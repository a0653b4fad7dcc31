/* The pure computations, checked against what the host computed from the same source: deep
   recursion on a stack of its own, longjmp across frames, and the CPU workload in ARM and Thumb
   code. */
#include "cart.h"
#include "cpu_work.h"
#include "deep.h"

#define DEEP_STACK_WORDS 16384u /* 64 KiB: the recursion outgrows the data TCM */
#define STACK_FILL 0x57AC57ACu

static u32 deep_stack[DEEP_STACK_WORDS] __attribute__((aligned(8)));

/* Bytes of the stack that a call wrote to, found from the untouched fill at its bottom. */
static u32 stack_used(void) {
    u32 untouched = 0;
    while (untouched < DEEP_STACK_WORDS && deep_stack[untouched] == STACK_FILL) untouched++;
    return (DEEP_STACK_WORDS - untouched) * 4;
}

void scene_recursion(Check* check) {
    void* top = &deep_stack[DEEP_STACK_WORDS];
    for (u32 i = 0; i < DEEP_STACK_WORDS; ++i) deep_stack[i] = STACK_FILL;
    check_word(check, cpu_call_on_stack(deep_single, DEEP_SINGLE_DEPTH, 1, top), EXPECT_DEEP_SINGLE);
    check_true(check, stack_used() >= DEEP_SINGLE_DEPTH * 8);
    for (u32 i = 0; i < DEEP_STACK_WORDS; ++i) deep_stack[i] = STACK_FILL;
    check_word(check, cpu_call_on_stack(deep_ping, DEEP_MUTUAL_DEPTH, 2, top), EXPECT_DEEP_MUTUAL);
    check_true(check, stack_used() >= DEEP_MUTUAL_DEPTH * 8);
    /* The same recursion again: nothing of the first run is left over. */
    check_word(check, cpu_call_on_stack(deep_single, DEEP_SINGLE_DEPTH, 1, top), EXPECT_DEEP_SINGLE);
}

void scene_longjmp(Check* check) {
    check_word(check, jumps_run(), EXPECT_JUMPS);
    check_word(check, jumps_run(), EXPECT_JUMPS);
}

void scene_cpu(Check* check) {
    u32 rounds = cart_params.cpu_work;
    u32 expected = cart_params.cpu_expected;
    check_word(check, cpu_work_arm(rounds), expected);
    check_word(check, cpu_work_thumb(rounds), expected);
}
