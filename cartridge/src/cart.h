/* What the parts of the test cartridge's ARM9 program share. */
#ifndef CART_CART_H
#define CART_CART_H

#include "cart_config.h"
#include "check.h"
#include "nds.h"

/* The parameter block near the start of the program (start.S): a host may patch it in the image
   (it lies in the part that is never compressed) or in memory before the program starts. */
typedef struct CartParams {
    char magic[4]; /* "OVTP" */
    u32 version;   /* 2 */
    u32 cpu_work;  /* rounds of the CPU workload */
    u32 cpu_expected;
    u32 results;        /* address of the results block */
    u32 scene_mask[2];  /* bit i (low word first): scene i runs; the others stay "not run" */
    u32 picture_frames; /* frames a picture scene holds its picture */
    u32 picture_record; /* address of the PictureRecord */
} CartParams;

/* Which picture scene is on screen, for a host that compares the pictures: while `scene` is
   not PICTURE_RECORD_NONE, the picture that completes when the frame count reaches `first` is
   the first drawn wholly with the scene's registers, and each later one up to `first` +
   picture_frames - 1 too. `frames` is the frame count when the record was last written (the
   interrupt handler's count lags a host that looks at the start of vertical blank). */
typedef struct PictureRecord {
    u32 scene; /* index in the results block */
    u32 first;
    u32 frames;
} PictureRecord;
#define PICTURE_RECORD_NONE 0xFFFFFFFFu
extern volatile PictureRecord cart_picture_record;
extern const volatile CartParams cart_params;

/* The start-up's sync countdown with the second processor: steps taken, bit 31 when an answer
   did not come. */
extern u32 cart_boot_sync;

/* Interrupt handler (irq.c, in the instruction TCM) and what it counts (in the data TCM). */
typedef struct IrqCounts {
    u32 frames; /* VBlank interrupts: the cartridge's frame count */
    u32 hblanks;
    u32 vcounts;
    u32 timers[4];
    u32 dmas[4];
    u32 card;
    u32 ipc_words;   /* words taken from the IPC receive queue */
    u32 ipc_dropped; /* words lost because the ring below was full */
} IrqCounts;
extern volatile IrqCounts irq_counts;
void irq_handler(void);
/* Called at every VBlank interrupt once set: for work that must be done before line 0. */
extern void (*volatile vblank_duty)(void);
/* The input scenes' work, every frame from KEYS on (scene_input.c). */
extern void (*volatile input_vblank_duty)(void);
void input_log_store(void);

#define IPC_RING_SIZE 32u
extern volatile u32 ipc_ring[IPC_RING_SIZE];
extern volatile u32 ipc_ring_head; /* advanced by the handler */
extern volatile u32 ipc_ring_tail; /* advanced by the program */

/* What the autoload blocks hold (tcm.c): code in the instruction TCM, data in the data TCM. */
u32 itcm_probe(u32 x);
extern u32 itcm_scratch[8];
extern u32 dtcm_value;
extern u32 dtcm_zeroed[4];
#define DTCM_VALUE 0x5EED1234u

/* BIOS calls (swi.S). */
void swi_intr_wait(u32 discard_old, u32 mask);
void swi_vblank_intr_wait(void);
void swi_halt(void);
void swi_div(s32 numerator, s32 denominator, u32 out[3]); /* quotient, remainder, |quotient| */
void swi_cpu_set(const void* source, void* destination, u32 control);
void swi_cpu_fast_set(const void* source, void* destination, u32 control);
u32 swi_sqrt(u32 x);
u32 swi_get_crc16(u32 initial, const void* data, u32 length);
void swi_lz77_uncomp_wram(const void* source, void* destination);
void swi_rl_uncomp_wram(const void* source, void* destination);
/* The same calls made from Thumb code. */
void swi_vblank_intr_wait_thumb(void);
void swi_intr_wait_thumb(u32 discard_old, u32 mask);
u32 swi_sqrt_thumb(u32 x);
void swi_div_thumb(s32 numerator, s32 denominator, u32 out[3]);
#define CPU_SET_FILL (1u << 24)
#define CPU_SET_32BIT (1u << 26)

/* Processor helpers (swi.S). */
u32 cpu_irq_disable(void);
void cpu_irq_restore(u32 previous);
typedef u32 (*StackCall)(u32, u32);
u32 cpu_call_on_stack(StackCall function, u32 a, u32 b, void* stack_top);
u32 cpu_read_control(void);
u32 cpu_read_dtcm_region(void);
u32 cpu_read_itcm_region(void);
u32 cpu_stack_pointer(void);
/* Cache maintenance, as the DS SDK does it before and after sharing memory with DMA or the
   second processor, and after writing code. */
void cache_flush_data(const void* start, u32 length);
void cache_invalidate_data(void* start, u32 length);
void cache_invalidate_code(const void* start, u32 length);

/* The frame count that the VBlank handler keeps. */
static inline u32 frames_now(void) { return irq_counts.frames; }

/* IPC with the second processor (ipc.c). */
void ipc_start(void);
int ipc_send(u32 service, u32 flag, u32 data);
/* Waits up to `timeout_frames` frames for a word of the service; other words are dropped. */
int ipc_receive(u32 service, u32* word, u32 timeout_frames);
#define IPC_TIMEOUT_FRAMES 30u

/* Save memory through the second processor's service 11 (save.c). */
enum {
    SAVE_DONE = 0,
    SAVE_DIFFERENT = 1,
    SAVE_UNALIGNED = 2,
    SAVE_REFUSED = 3,
    SAVE_NO_ANSWER = 0x100,
    SAVE_NOT_STARTED = 0x101,
};
enum {
    SAVE_REQUEST_START = 0,
    SAVE_REQUEST_WRITE_STATUS = 2,
    SAVE_REQUEST_CHIP_ID = 3,
    SAVE_REQUEST_4 = 4,
    SAVE_REQUEST_5 = 5,
    SAVE_REQUEST_READ = 6,
    SAVE_REQUEST_WRITE = 7,
    SAVE_REQUEST_PROGRAM = 8,
    SAVE_REQUEST_VERIFY = 9,
    SAVE_REQUEST_ERASE = 11,
    SAVE_REQUEST_READ_STATUS = 13,
};
#define SAVE_SIZE 0x40000u
#define SAVE_SECTOR 0x10000u
#define SAVE_PAGE 256u
u32 save_start(void);
int save_ready(void);
u32 save_chip_id(void);
u32 save_request(u32 request);
/* Requests that move data: read (save to RAM), write, program and verify (RAM to save). */
u32 save_transfer(u32 request, u32 save_address, void* ram, u32 length);
u32 save_erase(u32 save_address, u32 length);
u32 save_write_status(u8 value);
u32 save_read_status(u8* out);

/* Cartridge bus, file system and overlays (card.c). */
void card_start(void);
int card_read_chip_id(u32* id);
int card_read(u32 rom_offset, void* destination, u32 length);
extern u32 card_blocks_read;
enum {
    FS_OK = 0,
    FS_BAD_HEADER = 1,
    FS_TABLE_TOO_LARGE = 2,
    FS_READ_FAILED = 3,
    FS_NOT_FOUND = 4,
    FS_TOO_LARGE = 5,
    FS_BAD_OVERLAY = 6,
    FS_DECOMPRESSION_FAILED = 7,
};
int fs_start(void);
int fs_find(const char* path);
int fs_read_file(u32 id, void* destination, u32 capacity, u32* length);
u32 fs_overlay_count(void);
/* The overlay table's row for an overlay ID: RAM address, size, BSS size. */
int fs_overlay_row(u32 id, u32* address, u32* size, u32* bss);
int overlay_load(u32 id);

/* The overlays' entry points (overlays/ov*.c) and what they share with the static part. */
#define OV_READY(n) (0x0E1A0000u | (n))
u32 ov0_compute(u32 seed);
u32 ov0_state(void);
u32 ov1_compute(u32 seed);
u32 ov1_state(void);
u32 ov2_compute(u32 seed);
u32 ov2_state(void);
extern volatile u32 overlay_inits;
extern volatile u32 overlay_calls;
void overlay_note_call(u32 id);

/* Scenes: each records its cases in a Check. */
void scene_boot(Check* check);
void scene_save(Check* check);
void scene_touch(Check* check);
void scene_keys(Check* check);
void scene_walk(Check* check);
void scene_skip(Check* check);
void scene_vblank(Check* check);
void scene_timers(Check* check);
void scene_math(Check* check);
void scene_dma(Check* check);
void scene_bios(Check* check);
void scene_code(Check* check);
void scene_recursion(Check* check);
void scene_longjmp(Check* check);
void scene_cpu(Check* check);
void scene_files(Check* check);
void scene_overlays(Check* check);
void scene_vram(Check* check);
void scene_sound_sampled(Check* check);
void scene_sound_psg(Check* check);
void scene_sound_capture(Check* check);
void scene_sequence_variables(Check* check);
void scene_sequence_notes(Check* check);
void scene_sequence_controls(Check* check);
void scene_sequence_alarms(Check* check);
void scene_music(Check* check);
void scene_spin(Check* check);
void scene_capture(Check* check);
void scene_brightness(Check* check);
/* A picture scene of pictures.h, holding its picture for the parameter block's frames. */
void picture_scene(Check* check, u32 picture);
/* The results block's index of the scene running, for the picture record. */
extern u32 cart_scene_running;

/* The results block (results.c). */
enum { SCENE_NOT_RUN = 0, SCENE_PASSED = 1, SCENE_FAILED = 2 };
#define RESULTS_MAX_SCENES 64u
void results_start(u32 scene_count, const char (*names)[4]);
void results_record(u32 scene, const Check* check);
void results_update_frames(void);
/* Writes the block to save memory (offset 0); answers the save request's result. */
u32 results_store(void);
u32 results_status(u32 scene);
u32 results_scene_count(void);

/* The status picture on the top screen (display.c). */
void display_start(void);
void display_results(void);
void display_frames(u32 frames);

#endif
