/* What the start-up did and what the console left in memory at boot. */
#include "cart.h"

/* The first words of the static BSS, which lies over the stored autoload blocks. */
u32 boot_bss_probe[16] __attribute__((section(".bss.boot_probe")));

static u32 constructor_ran;
static void __attribute__((constructor)) note_constructor(void) { constructor_ran = 0xC0DEu; }

extern const u32 cart_module_params[7];

void scene_boot(Check* check) {
    /* The sync countdown: 7, 6, 5, ..., 0 takes four writes of ours. */
    check_word(check, cart_boot_sync, 4);
    /* Orvane's second processor serves its set; the cartridge's own ARM7 program serves none. */
    check_true(check, SYSTEM_SERVICES == 0x00037FF0u || SYSTEM_SERVICES == 0);

    check_word(check, cpu_read_dtcm_region(), DTCM_BASE | 0x0A);
    check_word(check, cpu_read_itcm_region(), 0x20);
    u32 control = cpu_read_control();
    check_word(check, control & 0x000F2081u, 0x00052001u); /* TCMs, high vectors, protection */
    u32 sp = cpu_stack_pointer();
    check_true(check, sp > DTCM_BASE && sp < DTCM_END);
    check_word(check, IRQ_HANDLER_WORD, (u32)irq_handler);

    /* Autoload: code in the instruction TCM, initialised and zeroed data in the data TCM. */
    check_true(check, (u32)itcm_probe >= 0x01FF8000u && (u32)itcm_probe < 0x02000000u);
    check_word(check, itcm_probe(5), 5 * 0x10001u + 0xBEEFu);
    check_true(check, (u32)&dtcm_value >= DTCM_BASE && (u32)&dtcm_value < DTCM_END);
    check_word(check, dtcm_value, DTCM_VALUE);
    check_word(check, dtcm_zeroed[0] | dtcm_zeroed[1] | dtcm_zeroed[2] | dtcm_zeroed[3], 0);

    /* BSS cleared over where the blocks were stored; constructors run; no compression left. */
    u32 bss = 0;
    for (u32 i = 0; i < 16; ++i) bss |= boot_bss_probe[i];
    check_word(check, bss, 0);
    check_word(check, constructor_ran, 0xC0DEu);
    check_word(check, cart_module_params[5], 0);

    /* The console's boot values: chip identity, the header copy with our game code. */
    check_word(check, REG32(0x027FF800), 0x00001FC2u);
    check_word(check, REG16(0x027FFC40), 1);
    const volatile u8* code = SYSTEM_HEADER + 0x0C;
    check_word(check, code[0] | code[1] << 8 | code[2] << 16 | (u32)code[3] << 24, 0x45375651u);
}
