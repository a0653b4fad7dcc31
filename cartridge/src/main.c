/* The test cartridge's main program: runs each scene once, a frame apart, records its result,
   keeps the results block in save memory and shows it on the top screen. */
#include "cart.h"

typedef void (*Scene)(Check*);

static const char scene_names[][4] = {
    {'B', 'O', 'O', 'T'}, {'S', 'A', 'V', 'E'}, {'T', 'U', 'C', 'H'}, {'I', 'R', 'Q', ' '},
    {'T', 'I', 'M', 'R'}, {'M', 'A', 'T', 'H'}, {'D', 'M', 'A', ' '}, {'B', 'I', 'O', 'S'},
    {'C', 'O', 'D', 'E'}, {'R', 'E', 'C', 'U'}, {'L', 'J', 'M', 'P'}, {'C', 'P', 'U', ' '},
    {'F', 'I', 'L', 'E'}, {'O', 'V', 'L', 'Y'},
};

/* In the order they run: the save memory comes early so that every later result is stored, and
   the file system before the overlays that are loaded through it. */
static const Scene scenes[] = {
    scene_boot,   scene_save,      scene_touch,   scene_vblank, scene_timers,
    scene_math,   scene_dma,       scene_bios,    scene_code,   scene_recursion,
    scene_longjmp, scene_cpu,      scene_files,   scene_overlays,
};

#define SCENE_COUNT (sizeof scenes / sizeof scenes[0])
_Static_assert(sizeof scene_names / sizeof scene_names[0] == SCENE_COUNT, "a name per scene");

#define STORE_PERIOD 60u

volatile u32 overlay_inits;
volatile u32 overlay_calls;

/* Overlays call back into the static part: each call adds its overlay's number + 1. */
void overlay_note_call(u32 id) { overlay_calls += id + 1; }

int main(void) {
    REG_DISPSTAT = DISPSTAT_VBLANK_IRQ;
    REG_IE |= IRQ_VBLANK;
    ipc_start();
    card_start();
    display_start();
    results_start(SCENE_COUNT, scene_names);
    for (u32 i = 0; i < SCENE_COUNT; ++i) display_scene(i, SCENE_NOT_RUN);

    for (u32 i = 0; i < SCENE_COUNT; ++i) {
        swi_vblank_intr_wait();
        Check check;
        check_begin(&check);
        scenes[i](&check);
        results_record(i, &check);
        display_scene(i, results_status(i));
        results_store();
    }

    u32 period = frames_now() / STORE_PERIOD;
    for (;;) {
        swi_vblank_intr_wait();
        u32 frames = frames_now();
        display_frames(frames);
        if (frames / STORE_PERIOD != period) {
            period = frames / STORE_PERIOD;
            results_store();
        }
    }
}
