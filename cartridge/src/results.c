/* The results block: "OVTC", layout version 1, the frame count, the scene count, then one
   16-byte record per scene (room for 64) (name, status, checksum, detail). It lives at a fixed address in main
   memory (the linker script's .results) and is written to offset 0 of the save memory. */
#include <string.h>

#include "cart.h"

typedef struct SceneRecord {
    char name[4];
    u32 status;
    u32 checksum;
    u32 detail;
} SceneRecord;

typedef struct Results {
    char magic[4];
    u32 version;
    u32 frames;
    u32 scene_count;
    SceneRecord scenes[RESULTS_MAX_SCENES];
} Results;

Results cart_results __attribute__((section(".results"), aligned(32)));
volatile PictureRecord cart_picture_record __attribute__((section(".results.record")));

void results_start(u32 scene_count, const char (*names)[4]) {
    memcpy(cart_results.magic, "OVTC", 4);
    cart_results.version = 1;
    cart_results.frames = frames_now();
    cart_results.scene_count = scene_count;
    for (u32 i = 0; i < scene_count; ++i) {
        memcpy(cart_results.scenes[i].name, names[i], 4);
        cart_results.scenes[i].status = SCENE_NOT_RUN;
        cart_results.scenes[i].checksum = 0;
        cart_results.scenes[i].detail = 0;
    }
}

void results_record(u32 scene, const Check* check) {
    SceneRecord* record = &cart_results.scenes[scene];
    record->status = check->first_failure == 0 && check->cases > 0 ? SCENE_PASSED : SCENE_FAILED;
    record->checksum = check->hash;
    record->detail = check->first_failure;
}

void results_update_frames(void) { cart_results.frames = frames_now(); }

u32 results_status(u32 scene) { return cart_results.scenes[scene].status; }

u32 results_scene_count(void) { return cart_results.scene_count; }

u32 results_store(void) {
    if (!save_ready()) return SAVE_NOT_STARTED;
    results_update_frames();
    u32 length = 16 + 16 * cart_results.scene_count;
    u32 result = save_transfer(SAVE_REQUEST_WRITE, 0, &cart_results, length);
    if (result == SAVE_DONE) result = save_transfer(SAVE_REQUEST_VERIFY, 0, &cart_results, length);
    return result;
}
