/* The geometry scenes' command lists, built both for the cartridge (which sends them to the 3D
   engine) and for the host (whose model works out what the cartridge must read back).

   A list is a run of entries: a command number followed by as many parameter words as the
   command takes. Numbers of 0x100 and above are not sent: they ask the runner to read
   registers, or to write GXSTAT, at that point. */
#ifndef CART_GX_LISTS_H
#define CART_GX_LISTS_H

#include "cart_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    /* GXSTAT's stack bits (8-15), the 16 words of CLIPMTX_RESULT, the 9 of VECMTX_RESULT. */
    GX_READ_MATRICES = 0x100,
    /* POS_RESULT (4 words), VEC_RESULT (3 halfwords) and GXSTAT bit 1 (the box test). */
    GX_READ_TESTS = 0x101,
    /* RAM_COUNT. */
    GX_READ_COUNT = 0x102,
    /* GXSTAT is written with the one parameter word. */
    GX_WRITE_STATUS = 0x103,
    /* Waits for the next VBlank (a pending swap takes place there). */
    GX_WAIT_VBLANK = 0x104,
    /* The entry after it is sent as many times as the one parameter word says. */
    GX_REPEAT = 0x105,
    GX_END = 0x1FF,
};

/* Words each read gives. */
#define GX_MATRICES_WORDS 26u
#define GX_TESTS_WORDS 8u
#define GX_STACK_BITS 0xBF00u

/* Parameter words of a command (0 for unknown numbers and pseudo-commands but GX_WRITE_STATUS). */
u32 gx_parameter_count(u32 command);

/* Tags a host uses to tell the lists' frames apart: the word beside the results block names the
   list whose SWAP_BUFFERS came last. */
enum {
    GX_TAG_NONE = 0,
    GX_TAG_VERTICES = 0x47585631,  /* "GXV1" */
    GX_TAG_LIGHTS = 0x47584C31,    /* "GXL1" */
};

typedef struct GxList {
    const u32* words;
    u32 tag;
} GxList;

extern const GxList gx_list_matrices;
extern const GxList gx_list_tests;
extern const GxList gx_list_vertices;
extern const GxList gx_list_lights;

/* What runs a list: `send` gives one command with its parameters, `read` fills `out` with the
   words a read asks for and returns how many, `write_status` and `wait_vblank` do as named. */
typedef struct GxRunner {
    void* context;
    void (*send)(void* context, u32 command, const u32* parameters, u32 count);
    u32 (*read)(void* context, u32 what, u32* out);
    void (*write_status)(void* context, u32 value);
    void (*wait_vblank)(void* context);
} GxRunner;

/* Runs the list; every word read is handed to `observe` in order. */
void gx_run_list(const GxList* list, const GxRunner* runner,
                 void (*observe)(void* context, u32 word), void* observer);

#ifdef __cplusplus
}
#endif

#endif
