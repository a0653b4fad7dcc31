@ Start-up of the test cartridge's ARM9 program, doing what a DS SDK game's start-up does: the
@ tightly coupled memories and protection regions, stacks, self-decompression, the autoload
@ blocks, BSS, the interrupt handler's word for the BIOS, the sync countdown with the second
@ processor, static constructors, then main.

#include "cart_config.h"

        .syntax unified
        .arm

        .equ    DTCM_BASE, 0x027E0000
        .equ    DTCM_END, DTCM_BASE + 0x4000
        .equ    REG_BASE, 0x04000000
        .equ    IPCSYNC, 0x04000180
        .equ    MODE_SYSTEM, 0x1F
        .equ    MODE_IRQ, 0x12
        .equ    MODE_SUPERVISOR, 0x13
        .equ    NO_IRQ, 0xC0

@ The first 2 KiB: the decrypted secure-area marker, the parameter block a host may patch, and
@ the decompressor (placed here by the linker script), all stored uncompressed.
        .section .secure.head, "ax"
        .global cart_secure_area
cart_secure_area:
        .word   0xE7FFDEFF, 0xE7FFDEFF

        .global cart_params
cart_params:
        .ascii  "OVTP"
        .word   2                       @ layout of this block
        .word   CART_CPU_WORK           @ rounds of the CPU workload
        .word   CART_CPU_EXPECTED       @ its checksum for that many rounds
        .word   cart_results            @ the results block
        .word   0xFFFFFFFF, 0xFFFFFFFF  @ the scenes to run: bit i for scene i
        .word   4                       @ frames a picture scene holds
        .word   cart_picture_record     @ the picture scene on screen

        .section .crt0, "ax"
        .global _start
        .type   _start, %function
_start:
        mov     r0, #REG_BASE
        str     r0, [r0, #0x208]        @ IME = 0 (bit 0 of the base is 0) while setting up

        @ Tightly coupled memories: data TCM at 0x027E0000 (16 KiB), instruction TCM over the
        @ first 32 MiB (its 32 KiB repeating).
        ldr     r0, =DTCM_BASE | 0x0A
        mcr     p15, 0, r0, c9, c1, 0
        mov     r0, #0x20
        mcr     p15, 0, r0, c9, c1, 1

        @ Protection regions: base | size field (2^(field + 1) bytes) | enable.
        ldr     r0, =0x04000033         @ 0: I/O and video memory, 64 MiB
        mcr     p15, 0, r0, c6, c0, 0
        ldr     r0, =0x0200002B         @ 1: main memory, 4 MiB, cached
        mcr     p15, 0, r0, c6, c1, 0
        ldr     r0, =0x08000035         @ 2: the second slot, 128 MiB
        mcr     p15, 0, r0, c6, c2, 0
        ldr     r0, =DTCM_BASE | 0x1B   @ 3: data TCM, 16 KiB
        mcr     p15, 0, r0, c6, c3, 0
        ldr     r0, =0x00000031         @ 4: instruction TCM window, 32 MiB
        mcr     p15, 0, r0, c6, c4, 0
        ldr     r0, =0xFFFF001D         @ 5: BIOS, 32 KiB
        mcr     p15, 0, r0, c6, c5, 0
        ldr     r0, =0x037F801D         @ 6: shared memory, 32 KiB
        mcr     p15, 0, r0, c6, c6, 0
        ldr     r0, =0x027FF017         @ 7: main memory shared with the second processor, uncached
        mcr     p15, 0, r0, c6, c7, 0
        mov     r0, #0x02               @ data cached in region 1
        mcr     p15, 0, r0, c2, c0, 0
        mov     r0, #0x22               @ instructions cached in regions 1 and 5
        mcr     p15, 0, r0, c2, c0, 1
        mov     r0, #0x02               @ write buffer for region 1
        mcr     p15, 0, r0, c3, c0, 0
        ldr     r0, =0x33333333         @ full access everywhere
        mcr     p15, 0, r0, c5, c0, 2
        mcr     p15, 0, r0, c5, c0, 3

        @ Caches start empty; then protection unit, caches, high vectors and both TCMs on.
        mov     r0, #0
        mcr     p15, 0, r0, c7, c5, 0
        mcr     p15, 0, r0, c7, c6, 0
        mrc     p15, 0, r0, c1, c0, 0
        ldr     r1, =0x000A0080         @ little-endian, TCMs not in load mode
        bic     r0, r0, r1
        ldr     r1, =0x00053005         @ protection, data cache, instruction cache, vectors at
        orr     r0, r0, r1              @ 0xFFFF0000, data TCM, instruction TCM
        mcr     p15, 0, r0, c1, c0, 0

        @ Stacks at the top of the data TCM, below the BIOS's two words.
        msr     cpsr_c, #MODE_SUPERVISOR | NO_IRQ
        ldr     sp, =DTCM_END - 0x40
        msr     cpsr_c, #MODE_IRQ | NO_IRQ
        ldr     sp, =DTCM_END - 0x80
        msr     cpsr_c, #MODE_SYSTEM | NO_IRQ
        ldr     sp, =__system_stack_top

        @ A compressed static part decompresses itself; the marker then reads 0.
        ldr     r4, =cart_module_params
        ldr     r0, [r4, #20]
        cmp     r0, #0
        beq     1f
        bl      blz_unpack_backward
        mov     r0, #0
        str     r0, [r4, #20]
1:
        @ Autoload: copy each block from where it follows the static part, then clear its BSS.
        ldr     r1, [r4, #0]            @ list
        ldr     r2, [r4, #4]            @ end of the list
        ldr     r3, [r4, #8]            @ bytes of the first block
2:      cmp     r1, r2
        bhs     5f
        ldmia   r1!, {r5, r6, r7}       @ destination, size, BSS size
        add     r6, r5, r6
3:      cmp     r5, r6
        ldrlo   r0, [r3], #4
        strlo   r0, [r5], #4
        blo     3b
        add     r7, r5, r7
        mov     r0, #0
4:      cmp     r5, r7
        strlo   r0, [r5], #4
        blo     4b
        b       2b
5:
        @ Static BSS, which begins where the autoload blocks were stored.
        ldr     r5, [r4, #12]
        ldr     r6, [r4, #16]
        mov     r0, #0
6:      cmp     r5, r6
        strlo   r0, [r5], #4
        blo     6b

        @ Write the data cache back and forget stale instructions: code was just written.
        mov     r0, #0
7:      mov     r1, #0
8:      orr     r2, r1, r0
        mcr     p15, 0, r2, c7, c14, 2  @ clean and invalidate by segment and index
        add     r1, r1, #0x20
        cmp     r1, #0x400
        bne     8b
        adds    r0, r0, #0x40000000
        bne     7b
        mov     r0, #0
        mcr     p15, 0, r0, c7, c10, 4  @ drain the write buffer
        mcr     p15, 0, r0, c7, c5, 0   @ invalidate the instruction cache

        @ The BIOS calls the handler whose address is at the data TCM's end - 4 and IntrWait
        @ reads the check flags at end - 8.
        ldr     r0, =DTCM_END
        ldr     r1, =irq_handler
        str     r1, [r0, #-4]
        mov     r1, #0
        str     r1, [r0, #-8]
        mov     r0, #REG_BASE
        add     r2, r0, #0x200
        str     r1, [r2, #0x10]         @ IE = 0
        mvn     r1, #0
        str     r1, [r2, #0x14]         @ IF: acknowledge everything
        mov     r1, #1
        str     r1, [r2, #0x08]         @ IME = 1

        @ Sync countdown: answer one below the second processor's value until 0 is written.
        ldr     r0, =IPCSYNC
        mov     r5, #0                  @ steps
        ldr     r1, [r0]
        and     r1, r1, #15
9:      subs    r2, r1, #1
        movmi   r2, #0
        mov     r3, r2, lsl #8
        str     r3, [r0]
        add     r5, r5, #1
        cmp     r2, #0
        beq     11f
        sub     r6, r2, #1              @ the answer expected
        ldr     r7, =100000             @ polls before giving up
10:     ldr     r1, [r0]
        and     r1, r1, #15
        cmp     r1, r6
        beq     9b
        subs    r7, r7, #1
        bne     10b
        orr     r5, r5, #0x80000000
11:     ldr     r0, =cart_boot_sync
        str     r5, [r0]

        @ Static constructors.
        ldr     r4, =__init_array_start
        ldr     r5, =__init_array_end
12:     cmp     r4, r5
        bhs     13f
        ldr     r0, [r4], #4
        blx     r0
        b       12b
13:
        msr     cpsr_c, #MODE_SYSTEM    @ interrupts on; IE decides which come
        ldr     r0, =main
        blx     r0
14:     swi     #0x060000               @ main does not return; should it, sleep for good
        b       14b
        .ltorg

@ The SDK start-up parameters: the image writer fills in the compression marker.
        .align  2
        .global cart_module_params
cart_module_params:
        .word   __autoload_list_start
        .word   __autoload_list_end
        .word   __autoload_start
        .word   __bss_start
        .word   __bss_end
        .word   0                       @ compressed static end
        .word   0x00010000              @ version of this start-up
        .word   0x2106C0DE, 0xDEC00621

        .bss
        .align  2
        .global cart_boot_sync
cart_boot_sync:
        .space  4
