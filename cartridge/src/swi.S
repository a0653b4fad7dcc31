@ BIOS calls and the few processor operations C cannot express.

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

@ BIOS calls from ARM code: the call number sits in bits 16-23 of the instruction.

arm_function swi_intr_wait              @ (discard old flags, interrupt mask)
        swi     #0x040000
        bx      lr

arm_function swi_vblank_intr_wait
        swi     #0x050000
        bx      lr

arm_function swi_halt
        swi     #0x060000
        bx      lr

arm_function swi_div                    @ (numerator, denominator, out[3])
        push    {r2, lr}
        swi     #0x090000
        pop     {r2, lr}
        stmia   r2, {r0, r1, r3}        @ quotient, remainder, |quotient|
        bx      lr

arm_function swi_cpu_set                @ (source, destination, control)
        swi     #0x0B0000
        bx      lr

arm_function swi_cpu_fast_set
        swi     #0x0C0000
        bx      lr

arm_function swi_sqrt
        swi     #0x0D0000
        bx      lr

arm_function swi_get_crc16              @ (initial, data, length)
        swi     #0x0E0000
        bx      lr

arm_function swi_lz77_uncomp_wram       @ (source, destination)
        swi     #0x110000
        bx      lr

arm_function swi_rl_uncomp_wram
        swi     #0x140000
        bx      lr

@ The same from Thumb code: the call number is the instruction's low byte.

thumb_function swi_vblank_intr_wait_thumb
        swi     #5
        bx      lr

thumb_function swi_intr_wait_thumb
        swi     #4
        bx      lr

thumb_function swi_sqrt_thumb
        swi     #13
        bx      lr

thumb_function swi_div_thumb
        push    {r2, lr}
        swi     #9
        pop     {r2}
        stmia   r2!, {r0, r1, r3}
        pop     {r0}
        bx      r0

@ Processor operations.

arm_function cpu_irq_disable            @ answers the previous CPSR
        mrs     r0, cpsr
        orr     r1, r0, #0x80
        msr     cpsr_c, r1
        bx      lr

arm_function cpu_irq_restore            @ (previous CPSR)
        mrs     r1, cpsr
        bic     r1, r1, #0x80
        and     r0, r0, #0x80
        orr     r1, r1, r0
        msr     cpsr_c, r1
        bx      lr

arm_function cpu_call_on_stack          @ (function, a, b, stack top): function(a, b) on that stack
        push    {r4, lr}
        mov     r4, sp
        mov     sp, r3
        mov     r12, r0
        mov     r0, r1
        mov     r1, r2
        blx     r12
        mov     sp, r4
        pop     {r4, pc}

@ Cache maintenance by address over [start, start + length), a 32-byte line at a time.

arm_function cache_flush_data           @ write back and invalidate
        add     r1, r0, r1
        bic     r0, r0, #31
1:      mcr     p15, 0, r0, c7, c14, 1
        add     r0, r0, #32
        cmp     r0, r1
        blo     1b
        mov     r0, #0
        mcr     p15, 0, r0, c7, c10, 4  @ drain the write buffer
        bx      lr

arm_function cache_invalidate_data
        add     r1, r0, r1
        bic     r0, r0, #31
1:      mcr     p15, 0, r0, c7, c6, 1
        add     r0, r0, #32
        cmp     r0, r1
        blo     1b
        bx      lr

arm_function cache_invalidate_code
        add     r1, r0, r1
        bic     r0, r0, #31
1:      mcr     p15, 0, r0, c7, c5, 1
        add     r0, r0, #32
        cmp     r0, r1
        blo     1b
        bx      lr

@ System control coprocessor and stack reads for the start-up checks.

arm_function cpu_read_control
        mrc     p15, 0, r0, c1, c0, 0
        bx      lr

arm_function cpu_read_dtcm_region
        mrc     p15, 0, r0, c9, c1, 0
        bx      lr

arm_function cpu_read_itcm_region
        mrc     p15, 0, r0, c9, c1, 1
        bx      lr

arm_function cpu_stack_pointer
        mov     r0, sp
        bx      lr
