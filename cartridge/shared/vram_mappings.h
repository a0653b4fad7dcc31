/* Where the CPU finds each bank in each mapping it can reach: the VRAM scene walks this table on
   the console, and the host checks it against the model's bank mapping. */
#ifndef CART_VRAM_MAPPINGS_H
#define CART_VRAM_MAPPINGS_H

#include "cart_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VramMapping {
    u8 bank;    /* 0-8 for A-I */
    u8 control; /* its VRAMCNT value */
    u8 copies;  /* places the bank shows at, `stride` apart */
    u8 pad;
    u32 address;
    u32 stride;
} VramMapping;

extern const VramMapping vram_mappings[];
extern const u32 vram_mapping_count;
/* Each bank's offset in the LCD controller's window, and its size. */
extern const u32 vram_bank_offset[9];
extern const u32 vram_bank_size[9];

#ifdef __cplusplus
}
#endif

#endif
