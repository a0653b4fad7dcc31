@ LDM and STM: the four addressing modes, write-back, the base in the list, the empty list,
@ the User bank and the exception return.
    .include "common.inc"
    .section .text.start
    .arm
    .global _start
_start:
    ldr r9, =scratch

    TEST 1                          @ the lowest register goes to the lowest address
    mov r0, #10
    mov r1, #11
    mov r2, #12
    add r4, r9, #16
    stmdb r4!, {r0-r2}
    sub r5, r4, r9
    EXPECT r5, 4
    ldr r5, [r9, #4]
    EXPECT r5, 10
    ldr r5, [r9, #12]
    EXPECT r5, 12
    ldmia r4!, {r5-r7}
    EXPECT r5, 10
    EXPECT r7, 12
    sub r5, r4, r9
    EXPECT r5, 16

    TEST 2                          @ IB and DA
    mov r4, r9
    stmib r4!, {r0, r1}
    sub r5, r4, r9
    EXPECT r5, 8
    ldr r5, [r9, #4]
    EXPECT r5, 10
    ldmda r4, {r5, r6}
    EXPECT r5, 10
    EXPECT r6, 11
    ldmda r4!, {r5, r6}
    EXPECT r4, scratch
    ldmib r4, {r5, r6}
    EXPECT r6, 11

    TEST 3                          @ STM with the base in the list stores its old value
    mov r0, r9
    mov r1, #5
    .word 0xE8A00003                @ stmia r0!, {r0, r1}
    ldr r2, [r9]
    EXPECT r2, scratch
    sub r2, r0, r9
    EXPECT r2, 8
    mov r1, r9
    mov r0, #5
    .word 0xE8A10003                @ stmia r1!, {r0, r1}
    ldr r2, [r9, #4]
    EXPECT r2, scratch
    sub r2, r1, r9
    EXPECT r2, 8

    TEST 4                          @ LDM with the base in the list: written back unless last
    mov r0, #1
    str r0, [r9]
    mov r0, #2
    str r0, [r9, #4]
    mov r0, r9
    .word 0xE8B00003                @ ldmia r0!, {r0, r1}: not last, written back
    sub r2, r0, r9
    EXPECT r2, 8
    EXPECT r1, 2
    mov r1, r9
    .word 0xE8B10003                @ ldmia r1!, {r0, r1}: last, loaded
    EXPECT r0, 1
    EXPECT r1, 2
    mov r0, r9
    .word 0xE8B00001                @ ldmia r0!, {r0}: the only register, written back
    sub r2, r0, r9
    EXPECT r2, 4

    TEST 5                          @ an empty list moves the base by 0x40 and transfers nothing
    mov r0, r9
    .word 0xE8B00000                @ ldmia r0!, {}
    sub r2, r0, r9
    EXPECT r2, 0x40
    mov r3, #0
    str r3, [r9, #0x3C]
    .word 0xE9200000                @ stmdb r0!, {}
    EXPECT r0, scratch
    ldr r2, [r9, #0x3C]
    EXPECT r2, 0

    TEST 6                          @ STM of r15 stores the instruction's address + 12
1:  stmia r9, {r0, pc}
    ldr r0, [r9, #4]
    adr r1, 1b
    sub r0, r0, r1
    EXPECT r0, 12

    TEST 7                          @ the S bit without r15 transfers the User registers
    mov r13, #0x13
    mov r14, #0x14
    msr cpsr_c, #0xD2               @ IRQ mode
    mov r13, #0x23
    mov r14, #0x24
    stmia r9, {r13, r14}^
    mov r0, #0x33
    str r0, [r9, #8]
    add r0, r9, #8
    ldmia r0, {r13}^
    EXPECT r13, 0x23
    msr cpsr_c, #0xDF               @ System mode
    ldr r0, [r9]
    EXPECT r0, 0x13
    ldr r0, [r9, #4]
    EXPECT r0, 0x14
    EXPECT r13, 0x33
    EXPECT r14, 0x14

    TEST 8                          @ LDM with r15 and S returns from an exception: CPSR = SPSR,
                                    @ and the base written back is the old mode's
    ldr r0, =exception_return
    mov r1, #0x77
    str r1, [r9]
    str r0, [r9, #4]
    mov r13, #0x1000
    msr cpsr_c, #0xD3               @ Supervisor mode
    mov r13, r9
    mov r0, #0x1F
    orr r0, r0, #FC
    msr spsr_fsxc, r0
    ldmia sp!, {r0, pc}^
    b fail
exception_return:
    EXPECT_FLAGS FC
    EXPECT_CPSR 0xFF, 0x1F
    EXPECT r0, 0x77
    EXPECT r13, 0x1000
    msr cpsr_c, #0xD3
    sub r0, r13, r9
    msr cpsr_c, #0xDF
    EXPECT r0, 8

    TEST 9                          @ LDM of r15 without S interworks on bit 0
    ldr r0, =thumb_target + 1
    str r0, [r9]
    ldr r7, =back_in_arm
    ldmia r9, {pc}
    b fail
back_in_arm:
    EXPECT r5, 99

    b pass
    FINISH

    .thumb
    .thumb_func
thumb_target:
    movs r5, #99
    bx r7

    .bss
    .balign 4
scratch: .space 128
