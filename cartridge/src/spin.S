@ Waits that spin: the polling loops of scene SPIN, each reading one location until it holds a
@ value, storing nothing, and answering the value it last read.

        .syntax unified

        .macro  arm_function name
        .section .text.\name, "ax"
        .arm
        .align  2
        .global \name
        .type   \name, %function
\name:
        .endm

        .macro  thumb_function name
        .section .text.\name, "ax"
        .thumb
        .align  1
        .global \name
        .type   \name, %function
        .thumb_func
\name:
        .endm

arm_function spin_until_half_arm        @ (address, value) -> the halfword read last
1:      ldrh    r2, [r0]
        cmp     r2, r1
        bne     1b
        mov     r0, r2
        bx      lr

arm_function spin_until_word_arm        @ (address, value) -> the word read last
1:      ldr     r2, [r0]
        cmp     r2, r1
        bne     1b
        mov     r0, r2
        bx      lr

thumb_function spin_until_half_thumb    @ (address, value) -> the halfword read last
1:      ldrh    r2, [r0]
        cmp     r2, r1
        bne     1b
        movs    r0, r2
        bx      lr

thumb_function spin_until_word_thumb    @ (address, value) -> the word read last
1:      ldr     r2, [r0]
        cmp     r2, r1
        bne     1b
        movs    r0, r2
        bx      lr
