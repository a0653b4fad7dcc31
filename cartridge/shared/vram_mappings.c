#include "vram_mappings.h"

const u32 vram_bank_offset[9] = {0x00000, 0x20000, 0x40000, 0x60000, 0x80000,
                                 0x90000, 0x94000, 0x98000, 0xA0000};
const u32 vram_bank_size[9] = {0x20000, 0x20000, 0x20000, 0x20000, 0x10000,
                               0x4000,  0x4000,  0x8000,  0x4000};

/* Banks A-D on engine A's backgrounds, at 128 KB times OFS. */
#define A_BG_PLACE(bank, ofs) \
    { bank, 0x81 | (ofs) << 3, 1, 0, 0x06000000 + 0x20000 * (ofs), 0 }
#define ENGINE_A_BG(bank) \
    A_BG_PLACE(bank, 0), A_BG_PLACE(bank, 1), A_BG_PLACE(bank, 2), A_BG_PLACE(bank, 3)
/* Banks F and G show on page p and p + 2, p = (OFS & 1) + 4 * (OFS >> 1), of engine A's
   backgrounds (MST 1) or sprites (MST 2). */
#define SMALL_PAGE(bank, mst, ofs, page)                                \
    {                                                                   \
        bank, 0x80 | (ofs) << 3 | (mst), 2, 0,                          \
            0x06000000 + 0x400000 * ((mst)-1) + 0x4000 * (page), 0x8000 \
    }
#define SMALL_BANK(bank, mst)                                                              \
    SMALL_PAGE(bank, mst, 0, 0), SMALL_PAGE(bank, mst, 1, 1), SMALL_PAGE(bank, mst, 2, 4), \
        SMALL_PAGE(bank, mst, 3, 5)

const VramMapping vram_mappings[] = {
    ENGINE_A_BG(0),
    {0, 0x82, 1, 0, 0x06400000, 0},
    {0, 0x8A, 1, 0, 0x06420000, 0},
    ENGINE_A_BG(1),
    {1, 0x82, 1, 0, 0x06400000, 0},
    {1, 0x8A, 1, 0, 0x06420000, 0},
    ENGINE_A_BG(2),
    {2, 0x84, 1, 0, 0x06200000, 0},
    ENGINE_A_BG(3),
    {3, 0x84, 1, 0, 0x06600000, 0},
    {4, 0x81, 1, 0, 0x06000000, 0},
    {4, 0x82, 1, 0, 0x06400000, 0},
    SMALL_BANK(5, 1),
    SMALL_BANK(5, 2),
    SMALL_BANK(6, 1),
    SMALL_BANK(6, 2),
    /* H: engine B's background pages 0-1 and again 4-5; I: pages 2, 3, 6 and 7, and all eight
       sprite pages. */
    {7, 0x81, 2, 0, 0x06200000, 0x10000},
    {8, 0x81, 2, 0, 0x06208000, 0x4000},
    {8, 0x81, 2, 0, 0x06218000, 0x4000},
    {8, 0x82, 8, 0, 0x06600000, 0x4000},
    /* Engine B's backgrounds repeat every 128 KB of their window. */
    {2, 0x84, 1, 0, 0x06220000, 0},
};

const u32 vram_mapping_count = sizeof vram_mappings / sizeof vram_mappings[0];
