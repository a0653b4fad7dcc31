/* The geometry engine: the lists of shared/gx_lists.c sent through the command ports, with what
   the cartridge can read back (matrices, stack bits, tests, RAM_COUNT) checked against the
   host model's answers in cart_config.h. */
#include "cart.h"
#include "gx_lists.h"
#include "gx_scenes.h"

#define GX_PORT(command) REG32(0x04000400 + 4 * (command))
#define REG_GXSTAT REG32(0x04000600)
#define REG_RAM_COUNT REG32(0x04000604)
#define REG_POS_RESULT(i) REG32(0x04000620 + 4 * (i))
#define REG_VEC_RESULT(i) REG16(0x04000630 + 2 * (i))
#define REG_CLIPMTX_RESULT(i) REG32(0x04000640 + 4 * (i))
#define REG_VECMTX_RESULT(i) REG32(0x04000680 + 4 * (i))

volatile u32 cart_gx_tag __attribute__((section(".gx_tag")));

typedef struct Expected {
    Check* check;
    const u32* words;
    u32 count;
    u32 next;
} Expected;

static void send(void* context, u32 command, const u32* parameters, u32 count) {
    (void)context;
    if (command == 0x50) cart_gx_tag = (u32)context;
    if (count == 0) GX_PORT(command) = 0;
    for (u32 i = 0; i < count; ++i) GX_PORT(command) = parameters[i];
}

static u32 read(void* context, u32 what, u32* out) {
    (void)context;
    if (what == GX_READ_COUNT) {
        out[0] = REG_RAM_COUNT;
        return 1;
    }
    if (what == GX_READ_TESTS) {
        for (u32 i = 0; i < 4; ++i) out[i] = REG_POS_RESULT(i);
        for (u32 i = 0; i < 3; ++i) out[4 + i] = REG_VEC_RESULT(i);
        out[7] = REG_GXSTAT & 2;
        return GX_TESTS_WORDS;
    }
    out[0] = REG_GXSTAT & GX_STACK_BITS;
    for (u32 i = 0; i < 16; ++i) out[1 + i] = REG_CLIPMTX_RESULT(i);
    for (u32 i = 0; i < 9; ++i) out[17 + i] = REG_VECMTX_RESULT(i);
    return GX_MATRICES_WORDS;
}

static void write_status(void* context, u32 value) {
    (void)context;
    REG_GXSTAT = value;
}

static void wait_vblank(void* context) {
    (void)context;
    swi_vblank_intr_wait();
}

static void observe(void* context, u32 word) {
    Expected* expected = context;
    u32 want = expected->next < expected->count ? expected->words[expected->next] : ~word;
    expected->next++;
    check_word(expected->check, word, want);
}

static void run_list(Check* check, const GxList* list, const u32* want, u32 count) {
    /* The tag goes to the guest side only through the SWAP_BUFFERS that the list sends. */
    GxRunner runner = {(void*)list->tag, send, read, write_status, wait_vblank};
    Expected expected = {check, want, count, 0};
    gx_run_list(list, &runner, observe, &expected);
    check_word(check, expected.next, count);
    /* Whatever the list left pending takes place before the next scene, which finds the
       position stack at level 0. */
    swi_vblank_intr_wait();
    GX_PORT(0x10) = 1;
    GX_PORT(0x12) = (REG_GXSTAT >> 8) & 31;
    REG_GXSTAT = 0x8000;
}

static const u32 want_matrices[] = GX_EXPECT_MATRICES;
static const u32 want_tests[] = GX_EXPECT_TESTS;
static const u32 want_vertices[] = GX_EXPECT_VERTICES;
static const u32 want_lights[] = GX_EXPECT_LIGHTS;
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

void scene_gx_matrices(Check* check) {
    run_list(check, &gx_list_matrices, want_matrices, COUNT(want_matrices));
}

void scene_gx_tests(Check* check) { run_list(check, &gx_list_tests, want_tests, COUNT(want_tests)); }

void scene_gx_vertices(Check* check) {
    run_list(check, &gx_list_vertices, want_vertices, COUNT(want_vertices));
}

void scene_gx_lights(Check* check) {
    run_list(check, &gx_list_lights, want_lights, COUNT(want_lights));
}
