/* Runs the geometry scenes' lists through the host's model. */
#include "gx_expect.h"

/* Words past `capacity` are not stored but still counted, so the caller can tell that the list
   overflowed. */
typedef struct Collected {
    u32* words;
    u32 capacity;
    u32 count;
} Collected;

/* The parameter count is dropped; gx_model_command takes only the command and its parameters. */
static void send(void* context, u32 command, const u32* parameters, u32 count) {
    (void)count;
    gx_model_command(context, command, parameters);
}

static u32 read(void* context, u32 what, u32* out) { return gx_model_read(context, what, out); }

static void write_status(void* context, u32 value) { gx_model_write_status(context, value); }

static void wait_vblank(void* context) { gx_model_vblank(context); }

static void collect(void* context, u32 word) {
    Collected* collected = context;
    if (collected->count < collected->capacity) collected->words[collected->count] = word;
    collected->count++;
}

/* Returns the number of words the list produced, which can exceed `capacity`; only the first
   `capacity` of them are in `words`. */
u32 gx_run_on_model(const GxList* list, GxModel* model, u32* words, u32 capacity) {
    GxRunner runner = {model, send, read, write_status, wait_vblank};
    Collected collected = {words, capacity, 0};
    gx_run_list(list, &runner, collect, &collected);
    /* The scene waits for one more VBlank when its list is done. */
    gx_model_vblank(model);
    return collected.count;
}

/* Each list runs on a fresh model and becomes one macro; two words 1 and 2 print as {0x00000001u,
   0x00000002u}. Returns 0 if the model cannot be made or more than 4096 words came out. */
static int write_list(FILE* out, const char* name, const GxList* list) {
    static u32 words[4096];
    GxModel model;
    if (!gx_model_init(&model)) return 0;
    u32 count = gx_run_on_model(list, &model, words, sizeof words / sizeof words[0]);
    /* The model is freed before the overflow check, so both ways out release it. */
    gx_model_free(&model);
    if (count > sizeof words / sizeof words[0]) return 0;
    fprintf(out, "#define GX_EXPECT_%s {", name);
    for (u32 i = 0; i < count; ++i) fprintf(out, "%s0x%08Xu", i ? ", " : "", words[i]);
    fprintf(out, "}\n");
    return 1;
}

/* Stops at the first list that fails, leaving the later ones unwritten; returns 1 only when all
   four were written. */
int gx_write_expected(FILE* out) {
    return write_list(out, "MATRICES", &gx_list_matrices) && write_list(out, "TESTS", &gx_list_tests) &&
           write_list(out, "VERTICES", &gx_list_vertices) && write_list(out, "LIGHTS", &gx_list_lights);
}
