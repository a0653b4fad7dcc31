/* Code copied into memory and run, then changed and run again: in main memory, in the
   instruction TCM, and a function of the program rewritten in place. Every change is made the
   way a program would (stores of each width, DMA, the BIOS) and followed by the cache
   maintenance the DS needs. */
#include <string.h>

#include "cart.h"

extern const u8 code_template_arm[], code_template_arm_end[];
extern const u8 code_template_thumb[], code_template_thumb_end[];
u32 code_patchable(void);

#define ARM_ADD_R0(imm) (0xE2800000u | (imm))  /* add r0, r0, #imm */
#define ARM_MOV_R0(imm) (0xE3A00000u | (imm))  /* mov r0, #imm */
#define THUMB_ADDS_R0(imm) (0x3000u | (imm))   /* adds r0, #imm */

static u32 code_buffer[8] __attribute__((aligned(32)));
static u16 thumb_buffer[8] __attribute__((aligned(32)));
static const u32 replacement_words[2] = {ARM_ADD_R0(0x44), ARM_MOV_R0(5)};
static const u32 replacement_bios = ARM_ADD_R0(0x55);

typedef u32 (*Routine)(u32);

static void code_written(const void* start, u32 length) {
    cache_flush_data(start, length);
    cache_invalidate_code(start, length);
}

static u32 run(const void* code, u32 thumb, u32 x) {
    Routine routine = (Routine)((u32)code | thumb);
    return routine(x);
}

static void dma_word(const u32* from, volatile void* to) {
    cache_flush_data(from, 4);
    REG_DMA_SOURCE(3) = (u32)from;
    REG_DMA_DESTINATION(3) = (u32)to;
    REG_DMA_CONTROL(3) = DMA_ENABLE | DMA_START_NOW | DMA_32BIT | 1;
}

static void place(void* to, const u8* template_start, const u8* template_end) {
    u32 size = (u32)(template_end - template_start);
    memcpy(to, template_start, size);
    code_written(to, size);
}

void scene_code(Check* check) {
    /* ARM code in main memory, rewritten by a store, by DMA and by the BIOS. */
    place(code_buffer, code_template_arm, code_template_arm_end);
    check_word(check, run(code_buffer, 0, 5), 5 + 0x11);
    code_buffer[0] = ARM_ADD_R0(0x33);
    code_written(code_buffer, 4);
    check_word(check, run(code_buffer, 0, 5), 5 + 0x33);
    dma_word(&replacement_words[0], code_buffer);
    cache_invalidate_code(code_buffer, 4);
    check_word(check, run(code_buffer, 0, 5), 5 + 0x44);
    swi_cpu_set(&replacement_bios, code_buffer, CPU_SET_32BIT | 1);
    cache_invalidate_code(code_buffer, 4);
    check_word(check, run(code_buffer, 0, 5), 5 + 0x55);

    /* Thumb code in main memory, rewritten by a halfword store. */
    place(thumb_buffer, code_template_thumb, code_template_thumb_end);
    check_word(check, run(thumb_buffer, 1, 7), 7 + 0x22);
    thumb_buffer[0] = THUMB_ADDS_R0(0x66);
    code_written(thumb_buffer, 2);
    check_word(check, run(thumb_buffer, 1, 7), 7 + 0x66);

    /* ARM code in the instruction TCM. */
    place(itcm_scratch, code_template_arm, code_template_arm_end);
    check_word(check, run(itcm_scratch, 0, 9), 9 + 0x11);
    itcm_scratch[0] = ARM_ADD_R0(0x77);
    check_word(check, run(itcm_scratch, 0, 9), 9 + 0x77);

    /* A function of the program rewritten with stores of each width and by DMA, then restored:
       the restored bytes are the original ones again. */
    volatile u32* word = (volatile u32*)(void*)code_patchable;
    volatile u16* halves = (volatile u16*)(void*)code_patchable;
    volatile u8* bytes = (volatile u8*)(void*)code_patchable;
    check_word(check, code_patchable(), 1);
    *word = ARM_MOV_R0(2);
    code_written((const void*)code_patchable, 4);
    check_word(check, code_patchable(), 2);
    halves[0] = (u16)ARM_MOV_R0(3);
    halves[1] = (u16)(ARM_MOV_R0(3) >> 16);
    code_written((const void*)code_patchable, 4);
    check_word(check, code_patchable(), 3);
    bytes[0] = 4;
    code_written((const void*)code_patchable, 4);
    check_word(check, code_patchable(), 4);
    dma_word(&replacement_words[1], word);
    cache_invalidate_code((const void*)code_patchable, 4);
    check_word(check, code_patchable(), 5);
    *word = ARM_MOV_R0(1);
    code_written((const void*)code_patchable, 4);
    check_word(check, code_patchable(), 1);
}
