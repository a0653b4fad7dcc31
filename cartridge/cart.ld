/* Memory layout of the test cartridge's ARM9 program.

   0x02000000  secure area: marker, parameter block, decompressor (stored uncompressed), 2 KiB
   0x02000800  start-up (the entry point), then the static part: code, read-only data, data
               and the autoload list; the autoload blocks' bytes follow it in the image
   __bss_start the static BSS, over the stored autoload blocks (cleared after they are copied)
   0x02079000  the game's words of the input scenes (0x020792FC-0x0207DE47)
   0x02100000  the input log
   0x021E0000  the input scenes' objects, and the game's table at 0x021ED664
   0x02200000  overlays 0 and 1 (one at a time)
   0x02220000  overlay 2
   0x023F0000  the results block, then the picture record
   0x023F0800  the geometry tag word
   0x01FF8000  instruction TCM block: interrupt handler, probe, scratch code words
   0x027E0000  data TCM block: interrupt counters, IPC ring, probes; stacks at its top */

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

LOAD_ADDRESS = 0x02000000;
OVERLAY_SHARED = 0x02200000;
OVERLAY_OWN = 0x02220000;
OVERLAY_STORAGE = 0x09000000; /* where overlays sit in the ELF file only */
RESULTS = 0x023F0000;
ITCM = 0x01FF8000;
DTCM = 0x027E0000;
DTCM_SIZE = 0x4000;
IRQ_STACK_SIZE = 0x400;
__system_stack_top = DTCM + DTCM_SIZE - 0x80 - IRQ_STACK_SIZE;

SECTIONS
{
    /* In the order of their addresses, so that the location counter only moves forwards. */
    .itcm ITCM : AT(__autoload_start) {
        */irq.c.o(.text .text.* .rodata .rodata.*)
        */tcm.c.o(.text .text.* .rodata .rodata.*)
        KEEP(*(.itcm.scratch))
        . = ALIGN(4);
    }

    .secure LOAD_ADDRESS : AT(LOAD_ADDRESS) {
        KEEP(*(.secure.head))
        */blz.c.o(.text .text.*)
        . = 0x800;
    }

    .crt0 : { KEEP(*(.crt0)) }

    .text : {
        EXCLUDE_FILE(*/ov0.c.o */ov1.c.o */ov2.c.o */irq.c.o */tcm.c.o) *(.text .text.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    }

    .rodata : {
        EXCLUDE_FILE(*/ov0.c.o */ov1.c.o */ov2.c.o */irq.c.o */tcm.c.o) *(.rodata .rodata.*)
        . = ALIGN(4);
    }

    .init_array : {
        __init_array_start = .;
        KEEP(EXCLUDE_FILE(*/ov0.c.o */ov1.c.o */ov2.c.o) *(.init_array .init_array.*))
        __init_array_end = .;
    }

    .data : {
        EXCLUDE_FILE(*/ov0.c.o */ov1.c.o */ov2.c.o */irq.c.o */tcm.c.o) *(.data .data.*)
        . = ALIGN(4);
    }

    /* One entry per block: destination, size, BSS size. */
    .autoload_list : {
        __autoload_list_start = .;
        LONG(ADDR(.itcm)) LONG(SIZEOF(.itcm)) LONG(0)
        LONG(ADDR(.dtcm)) LONG(SIZEOF(.dtcm)) LONG(SIZEOF(.dtcm_bss))
        __autoload_list_end = .;
    }
    __autoload_start = .;

    __image_end = LOADADDR(.dtcm) + SIZEOF(.dtcm);

    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss.boot_probe)
        EXCLUDE_FILE(*/ov0.c.o */ov1.c.o */ov2.c.o */irq.c.o */tcm.c.o) *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    }
    ASSERT(__bss_end <= OVERLAY_SHARED, "the static part runs into the overlays")
    /* The game's words that the input scenes lay out (shared/input_log.h) stay free. */
    ASSERT(__bss_end <= 0x02079000, "the static part runs into the input scenes' words")

    .ov0 OVERLAY_SHARED : AT(OVERLAY_STORAGE) {
        __ov0_start = .;
        */ov0.c.o(.text .text.* .rodata .rodata.* .data .data.*)
        . = ALIGN(4);
        __ov0_init_start = .;
        KEEP(*/ov0.c.o(.init_array .init_array.*))
        __ov0_init_end = .;
        __ov0_end = .;
    }
    .ov0_bss (NOLOAD) : {
        __ov0_bss_start = .;
        */ov0.c.o(.bss .bss.* COMMON)
        . = ALIGN(4);
        __ov0_bss_end = .;
    }

    .ov1 OVERLAY_SHARED : AT(OVERLAY_STORAGE + 0x100000) {
        __ov1_start = .;
        */ov1.c.o(.text .text.* .rodata .rodata.* .data .data.*)
        . = ALIGN(4);
        __ov1_init_start = .;
        KEEP(*/ov1.c.o(.init_array .init_array.*))
        __ov1_init_end = .;
        __ov1_end = .;
    }
    .ov1_bss (NOLOAD) : {
        __ov1_bss_start = .;
        */ov1.c.o(.bss .bss.* COMMON)
        . = ALIGN(4);
        __ov1_bss_end = .;
    }
    ASSERT(MAX(__ov0_bss_end, __ov1_bss_end) <= OVERLAY_OWN, "overlays 0 and 1 run into overlay 2")

    .ov2 OVERLAY_OWN : AT(OVERLAY_STORAGE + 0x200000) {
        __ov2_start = .;
        */ov2.c.o(.text .text.* .rodata .rodata.* .data .data.*)
        . = ALIGN(4);
        __ov2_init_start = .;
        KEEP(*/ov2.c.o(.init_array .init_array.*))
        __ov2_init_end = .;
        __ov2_end = .;
    }
    .ov2_bss (NOLOAD) : {
        __ov2_bss_start = .;
        */ov2.c.o(.bss .bss.* COMMON)
        . = ALIGN(4);
        __ov2_bss_end = .;
    }
    ASSERT(__ov2_bss_end <= RESULTS, "overlay 2 runs into the results block")

    .results RESULTS (NOLOAD) : { *(.results) *(.results.*) }
    ASSERT(. <= RESULTS + 0x800, "the results block runs into the geometry tag word")
    .gx_tag RESULTS + 0x800 (NOLOAD) : { *(.gx_tag) }

    .dtcm DTCM : AT(LOADADDR(.itcm) + SIZEOF(.itcm)) {
        */irq.c.o(.data .data.*)
        */tcm.c.o(.data .data.*)
        . = ALIGN(4);
    }

    .dtcm_bss ADDR(.dtcm) + SIZEOF(.dtcm) (NOLOAD) : {
        */irq.c.o(.bss .bss.* COMMON)
        */tcm.c.o(.bss .bss.* COMMON)
        . = ALIGN(4);
    }
    ASSERT(ADDR(.dtcm_bss) + SIZEOF(.dtcm_bss) <= __system_stack_top - 0x2000,
           "the data TCM leaves too little room for the stack")


    /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note*) }
}
