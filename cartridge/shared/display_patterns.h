/* What the display scenes show and capture: the patterns in video memory, the capture cases and
   the master brightness of every line. The cartridge draws and captures them; the host models
   what the display must make of them. */
#ifndef CART_DISPLAY_PATTERNS_H
#define CART_DISPLAY_PATTERNS_H

#include "cart_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DISPLAY_WIDTH 256u
#define DISPLAY_HEIGHT 192u
#define BANK_HALFWORDS 0x10000u

/* Engine A's direct-colour bitmap (bit 15 set: every pixel shown). Rows 0-3 are white. */
u16 capture_pattern_a(u32 x, u32 y);
/* Halfword `index` of the bank that capture source B reads. Its first 1024 halfwords are white,
   under the white rows of the bitmap. */
u16 capture_pattern_b(u32 index);
/* What the destination bank holds before each capture. */
#define CAPTURE_SENTINEL 0x1234u

#define CAPTURE_BANK_B 1u /* the bank engine A's DISPCNT names for source B and display mode 2 */
#define CAPTURE_BANK_C 2u
#define CAPTURE_BANK_D 3u

/* DISPCAPCNT without its enable bit. */
#define CAPTURE(eva, evb, bank, offset, size, only_3d, from_memory, b_offset, source)          \
    ((u32)(eva) | (u32)(evb) << 8 | (u32)(bank) << 16 | (u32)(offset) << 18 | (u32)(size) << 20 | \
     (u32)(only_3d) << 24 | (u32)(from_memory) << 25 | (u32)(b_offset) << 26 | (u32)(source) << 29)

typedef struct CaptureCase {
    u32 dispcapcnt;
    u32 display_mode;  /* engine A's DISPCNT bits 16-17 while it captures */
    u16 master_bright; /* engine A's */
} CaptureCase;

#define CAPTURE_CASE_COUNT 13u
extern const CaptureCase capture_cases[CAPTURE_CASE_COUNT];
/* The case whose first captured halfword is white blended with white at 16/16. */
#define CAPTURE_CASE_WHITE 7u

/* The checksum of a whole bank, as the cartridge reads it in words. */
u32 capture_bank_hash(const volatile u16* bank);

/* The bottom screen of the brightness scene: column x shows level x / 8 of red, its reverse in
   green and a permutation of the levels in blue; every line has its own MASTER_BRIGHT. */
u16 brightness_pattern(u32 x);
/* MASTER_BRIGHT for line `line` (0-191): modes 0-3 and factors 0-31 in turn. */
u16 brightness_line(u32 line);

#ifdef __cplusplus
}
#endif

#endif
