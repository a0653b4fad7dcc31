/* The test cartridge's main program: runs each scene the parameter block's mask asks for, in
   order, records its result, keeps the results block in save memory and shows it on the top
   screen. */
#include "cart.h"
#include "gx_scenes.h"
#include "pictures.h"
#include "scene_count.h"

#define SERVICE_TOUCH (1u << 6)
#define SERVICE_SAVE (1u << 11)
#define SERVICE_SOUND (1u << 7)

typedef struct SceneEntry {
    char name[4];
    void (*run)(Check*); /* or, when null, the picture scene `picture` */
    u32 services;        /* services of the second processor the scene needs */
    u32 picture;
} SceneEntry;

/* In the order they run: the save memory comes early so that every later result is stored, the
   file system before the overlays that are loaded through it, and the pictures last, since they
   take the video memory that the result screen lives in. */
static const SceneEntry scenes[] = {
    {{'B', 'O', 'O', 'T'}, scene_boot, 0, 0},
    {{'S', 'A', 'V', 'E'}, scene_save, SERVICE_SAVE, 0},
    {{'T', 'U', 'C', 'H'}, scene_touch, SERVICE_TOUCH, 0},
    {{'K', 'E', 'Y', 'S'}, scene_keys, 0, 0},
    {{'W', 'A', 'L', 'K'}, scene_walk, 0, 0},
    {{'S', 'K', 'I', 'P'}, scene_skip, 0, 0},
    {{'I', 'R', 'Q', ' '}, scene_vblank, 0, 0},
    {{'T', 'I', 'M', 'R'}, scene_timers, 0, 0},
    {{'M', 'A', 'T', 'H'}, scene_math, 0, 0},
    {{'D', 'M', 'A', ' '}, scene_dma, 0, 0},
    {{'B', 'I', 'O', 'S'}, scene_bios, 0, 0},
    {{'C', 'O', 'D', 'E'}, scene_code, 0, 0},
    {{'R', 'E', 'C', 'U'}, scene_recursion, 0, 0},
    {{'L', 'J', 'M', 'P'}, scene_longjmp, 0, 0},
    {{'C', 'P', 'U', ' '}, scene_cpu, 0, 0},
    {{'F', 'I', 'L', 'E'}, scene_files, 0, 0},
    {{'O', 'V', 'L', 'Y'}, scene_overlays, 0, 0},
    {{'V', 'R', 'A', 'M'}, scene_vram, 0, 0},
    {{'T', 'E', 'X', 'T'}, 0, 0, PICTURE_TEXT},
    {{'A', 'F', 'F', 'N'}, 0, 0, PICTURE_AFFINE},
    {{'E', 'X', 'T', 'B'}, 0, 0, PICTURE_EXTENDED},
    {{'L', 'B', 'M', 'P'}, 0, 0, PICTURE_LARGE_BITMAP},
    {{'O', 'B', 'J', 'S'}, 0, 0, PICTURE_SPRITES},
    {{'O', 'B', 'J', 'X'}, 0, 0, PICTURE_SPRITES_EXTRA},
    {{'W', 'I', 'N', 'D'}, 0, 0, PICTURE_WINDOWS},
    {{'B', 'L', 'N', 'D'}, 0, 0, PICTURE_BLENDING},
    {{'B', 'U', 'S', 'Y'}, 0, 0, PICTURE_BUSY},
    {{'G', 'X', 'Q', 'U'}, scene_gx_queue, 0, 0},
    {{'G', 'X', 'M', 'X'}, scene_gx_matrices, 0, 0},
    {{'G', 'X', 'T', 'S'}, scene_gx_tests, 0, 0},
    {{'G', 'X', 'V', 'L'}, scene_gx_vertices, 0, 0},
    {{'G', 'X', 'L', 'I'}, scene_gx_lights, 0, 0},
    {{'S', 'N', 'D', 'P'}, scene_sound_sampled, SERVICE_SOUND, 0},
    {{'S', 'N', 'D', 'Q'}, scene_sound_psg, SERVICE_SOUND, 0},
    {{'S', 'N', 'D', 'C'}, scene_sound_capture, SERVICE_SOUND, 0},
    {{'S', 'E', 'Q', 'V'}, scene_sequence_variables, SERVICE_SOUND, 0},
    {{'S', 'E', 'Q', 'N'}, scene_sequence_notes, SERVICE_SOUND, 0},
    {{'S', 'E', 'Q', 'C'}, scene_sequence_controls, SERVICE_SOUND, 0},
    {{'S', 'E', 'Q', 'A'}, scene_sequence_alarms, SERVICE_SOUND, 0},
    {{'R', 'F', 'I', 'L'}, scene_render_fill, 0, 0},
    {{'R', 'D', 'E', 'P'}, scene_render_depth, 0, 0},
    {{'R', 'T', 'E', 'X'}, scene_render_textures, 0, 0},
    {{'R', 'B', 'L', 'N'}, scene_render_blending, 0, 0},
    {{'R', 'S', 'H', 'D'}, scene_render_shadows, 0, 0},
    {{'R', 'P', 'S', 'T'}, scene_render_post, 0, 0},
    {{'R', 'L', 'A', 'Y'}, scene_render_layers, 0, 0},
    {{'S', 'P', 'I', 'N'}, scene_spin, 0, 0},
    {{'G', 'M', 'R', 'G'}, scene_gpu_merging, 0, 0},
    {{'G', 'A', 'T', 'L'}, scene_gpu_atlas, 0, 0},
    {{'G', 'C', 'A', 'P'}, scene_gpu_captures, 0, 0},
    {{'G', 'W', 'I', 'D'}, scene_gpu_wide, 0, 0},
    {{'C', 'A', 'P', 'T'}, scene_capture, 0, 0},
    {{'B', 'R', 'I', 'T'}, scene_brightness, 0, 0},
};

#define SCENE_COUNT (sizeof scenes / sizeof scenes[0])
_Static_assert(SCENE_COUNT <= RESULTS_MAX_SCENES, "the results block holds every scene");
_Static_assert(SCENE_COUNT == CART_SCENE_COUNT, "the host draws a square for every scene");

#define STORE_PERIOD 60u

volatile u32 overlay_inits;
volatile u32 overlay_calls;

/* Overlays call back into the static part: each call adds its overlay's number + 1. */
void overlay_note_call(u32 id) { overlay_calls += id + 1; }

static int scene_wanted(u32 i) { return (cart_params.scene_mask[i / 32] >> (i % 32)) & 1; }

/* What later scenes and the stored results rely on starts even when its own scene is left out. */
static void start_quietly(void (*run)(Check*)) {
    if (run == scene_save && (SYSTEM_SERVICES & SERVICE_SAVE)) save_start();
    if (run == scene_files) fs_start();
}

int main(void) {
    REG_DISPSTAT = DISPSTAT_VBLANK_IRQ;
    REG_IE |= IRQ_VBLANK;
    ipc_start();
    card_start();
    display_start();
    cart_picture_record.scene = PICTURE_RECORD_NONE;
    char names[SCENE_COUNT][4];
    for (u32 i = 0; i < SCENE_COUNT; ++i) {
        for (u32 c = 0; c < 4; ++c) names[i][c] = scenes[i].name[c];
    }
    results_start(SCENE_COUNT, (const char(*)[4])names);
    display_results();

    for (u32 i = 0; i < SCENE_COUNT; ++i) {
        if (!scene_wanted(i)) {
            start_quietly(scenes[i].run);
            continue;
        }
        /* A second processor that does not serve what the scene needs leaves it not run; one
           that serves it and stays silent makes it fail. */
        if ((SYSTEM_SERVICES & scenes[i].services) != scenes[i].services) continue;
        swi_vblank_intr_wait();
        Check check;
        check_begin(&check);
        cart_scene_running = i;
        if (scenes[i].run) scenes[i].run(&check);
        else picture_scene(&check, scenes[i].picture);
        results_record(i, &check);
        display_results();
        results_store();
        input_log_store();
    }

    u32 period = frames_now() / STORE_PERIOD;
    for (;;) {
        swi_vblank_intr_wait();
        u32 frames = frames_now();
        display_frames(frames);
        if (frames / STORE_PERIOD != period) {
            period = frames / STORE_PERIOD;
            results_store();
            input_log_store();
        }
    }
}
