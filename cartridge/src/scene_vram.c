/* Video memory as the CPU sees it: every bank in every mapping the CPU can reach, written
   through the LCD controller's window and read through the mapped one (where a bank repeats,
   at each place), two banks on one page read as their OR, a disabled bank reads 0. */
#include "cart.h"
#include "vram_mappings.h"

#define LCDC 0x06800000u

static volatile u8* vramcnt(u32 bank) {
    return &REG8(0x04000240 + bank + (bank >= 7));
}

static void unmap_all(void) {
    for (u32 bank = 0; bank < 9; ++bank) *vramcnt(bank) = 0;
}

static u16 pattern(u32 mapping, u32 offset) {
    return (u16)(0x1234 + mapping * 0x9E37 + offset * 0x0101);
}

void scene_vram(Check* check) {
    for (u32 m = 0; m < vram_mapping_count; ++m) {
        const VramMapping* map = &vram_mappings[m];
        u32 size = vram_bank_size[map->bank];
        u32 offsets[3] = {0, size / 2 + 6, size - 2};
        unmap_all();
        *vramcnt(map->bank) = 0x80;
        for (u32 i = 0; i < 3; ++i)
            REG16(LCDC + vram_bank_offset[map->bank] + offsets[i]) = pattern(m, offsets[i]);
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
