/* Video memory as the CPU sees it: every bank in every mapping the CPU can reach, written
   through the LCD controller's window and read through the mapped one (where a bank repeats,
   at each place), two banks on one page read as their OR, a disabled bank reads 0. */
#include "cart.h"

#define LCDC 0x06800000u

typedef struct Mapping {
    u8 bank;
    u8 control;
    u8 copies; /* places the bank shows at, `stride` apart */
    u8 pad;
    u32 address;
    u32 stride;
} Mapping;

static const u32 bank_offset[9] = {0x00000, 0x20000, 0x40000, 0x60000, 0x80000,
                                   0x90000, 0x94000, 0x98000, 0xA0000};
static const u32 bank_size[9] = {0x20000, 0x20000, 0x20000, 0x20000, 0x10000,
                                 0x4000,  0x4000,  0x8000,  0x4000};

#define ENGINE_A_BG(bank)                                                                   \
    {bank, 0x81, 1, 0, 0x06000000, 0}, {bank, 0x89, 1, 0, 0x06020000, 0},                   \
        {bank, 0x91, 1, 0, 0x06040000, 0}, {bank, 0x99, 1, 0, 0x06060000, 0}
/* Banks F and G show on page p and p + 2, p = (OFS & 1) + 4 * (OFS >> 1). */
#define SMALL_BANK(bank, window)                                                          \
    {bank, 0x81 + (window), 2, 0, 0x06000000 + 0x400000 * ((window) - 1), 0x8000},          \
        {bank, 0x89 + (window), 2, 0, 0x06004000 + 0x400000 * ((window) - 1), 0x8000},      \
        {bank, 0x91 + (window), 2, 0, 0x06010000 + 0x400000 * ((window) - 1), 0x8000},      \
        {bank, 0x99 + (window), 2, 0, 0x06014000 + 0x400000 * ((window) - 1), 0x8000}

static const Mapping mappings[] = {
    ENGINE_A_BG(0), {0, 0x82, 1, 0, 0x06400000, 0}, {0, 0x8A, 1, 0, 0x06420000, 0},
    ENGINE_A_BG(1), {1, 0x82, 1, 0, 0x06400000, 0}, {1, 0x8A, 1, 0, 0x06420000, 0},
    ENGINE_A_BG(2), {2, 0x84, 1, 0, 0x06200000, 0},
    ENGINE_A_BG(3), {3, 0x84, 1, 0, 0x06600000, 0},
    {4, 0x81, 1, 0, 0x06000000, 0}, {4, 0x82, 1, 0, 0x06400000, 0},
    SMALL_BANK(5, 0), SMALL_BANK(5, 1), SMALL_BANK(6, 0), SMALL_BANK(6, 1),
    {7, 0x81, 2, 0, 0x06200000, 0x10000},
    {8, 0x81, 2, 0, 0x06208000, 0x4000}, {8, 0x81, 2, 0, 0x06218000, 0x4000},
    {8, 0x82, 8, 0, 0x06600000, 0x4000},
    /* Engine B's backgrounds repeat every 128 KB of their window. */
    {2, 0x84, 1, 0, 0x06220000, 0},
};

static volatile u8* vramcnt(u32 bank) { return &REG8(0x04000240 + bank + (bank >= 7)); }

static void unmap_all(void) {
    for (u32 bank = 0; bank < 9; ++bank) *vramcnt(bank) = 0;
}

static u16 pattern(u32 mapping, u32 offset) { return (u16)(0x1234 + mapping * 0x9E37 + offset * 0x0101); }

void scene_vram(Check* check) {
    for (u32 m = 0; m < sizeof mappings / sizeof mappings[0]; ++m) {
        const Mapping* map = &mappings[m];
        u32 size = bank_size[map->bank];
        u32 offsets[3] = {0, size / 2 + 6, size - 2};
        unmap_all();
        *vramcnt(map->bank) = 0x80;
        for (u32 i = 0; i < 3; ++i) REG16(LCDC + bank_offset[map->bank] + offsets[i]) = pattern(m, offsets[i]);
        *vramcnt(map->bank) = map->control;
        for (u32 copy = 0; copy < map->copies; ++copy) {
            for (u32 i = 0; i < 3; ++i) {
                u32 address = map->address + copy * map->stride + offsets[i];
                check_word(check, REG16(address), pattern(m, offsets[i]));
            }
        }
    }

    /* A and B on the first page of engine A's backgrounds: the OR of both; a word written
       there goes into both. */
    unmap_all();
    REG_VRAMCNT_A = 0x80;
    *vramcnt(1) = 0x80;
    REG16(LCDC) = 0x0F0F;
    REG16(LCDC + 0x20000) = 0x3030;
    REG_VRAMCNT_A = 0x81;
    *vramcnt(1) = 0x81;
    check_word(check, REG16(0x06000000), 0x3F3F);
    REG16(0x06000002) = 0x5AA5;
    REG_VRAMCNT_A = 0x80;
    *vramcnt(1) = 0x80;
    check_word(check, REG16(LCDC + 2), 0x5AA5);
    check_word(check, REG16(LCDC + 0x20002), 0x5AA5);

    /* A disabled bank shows nowhere. */
    REG_VRAMCNT_A = 0x01;
    check_word(check, REG16(0x06000000), 0);
    unmap_all();
    display_start();
}
