@ The test cartridge's ARM7 program, for consoles that run one (Orvane stands in for the second
@ processor itself and never runs it): it answers the ARM9's sync countdown, says that it serves
@ no services, and sleeps.

        .syntax unified
        .arm
        .equ    IPCSYNC, 0x04000180
        .equ    SERVICES, 0x027FFF8C

        .section .text.start, "ax"
        .global _start
_start:
        ldr     r0, =IPCSYNC
        mov     r1, #7 << 8             @ the countdown starts at 7
        str     r1, [r0]
        mov     r2, #0                  @ whether the ARM9 has counted yet

        @ Each value v the ARM9 writes is answered with v - 1; its 0 after counting ends it.
1:      ldr     r1, [r0]
        and     r1, r1, #15
        cmp     r1, #0
        beq     2f
        mov     r2, #1
        sub     r3, r1, #1
        mov     r3, r3, lsl #8
        str     r3, [r0]
        b       1b
2:      cmp     r2, #0
        beq     1b

        ldr     r0, =SERVICES
        mov     r1, #0
        str     r1, [r0]

        @ Sleep: with no interrupt enabled, Halt never returns; should it, halt again.
        mov     r0, #0x04000000
        str     r1, [r0, #0x208]        @ IME = 0
3:      swi     #0x060000
        b       3b
        .ltorg
