@ Condition flags of the arithmetic and comparison operations, and every condition code.
    .include "common.inc"
    .section .text.start
    .arm
    .global _start
_start:
    TEST 1                          @ ADDS overflow into the sign
    ldr r1, =0x7FFFFFFF
    adds r0, r1, #1
    EXPECT_FLAGS FN | FV
    EXPECT r0, 0x80000000

    TEST 2                          @ ADDS carry out
    mvn r1, #0
    adds r0, r1, #1
    EXPECT_FLAGS FZ | FC

    TEST 3                          @ SUBS: C is "no borrow"
    mov r1, #0
    subs r0, r1, #1
    EXPECT_FLAGS FN
    mov r1, #5
    subs r0, r1, r1
    EXPECT_FLAGS FZ | FC
    mov r1, #0x80000000
    subs r0, r1, #1
    EXPECT_FLAGS FC | FV
    EXPECT r0, 0x7FFFFFFF

    TEST 4                          @ ADC, SBC, RSC use the carry
    SET_FLAGS FC
    mvn r1, #0
    adcs r0, r1, #0
    EXPECT_FLAGS FZ | FC
    SET_FLAGS FC
    ldr r1, =0x7FFFFFFF
    adcs r0, r1, #0
    EXPECT_FLAGS FN | FV
    SET_FLAGS 0
    mov r1, #5
    sbcs r0, r1, #2
    EXPECT_FLAGS FC
    EXPECT r0, 2
    SET_FLAGS 0
    mov r1, #0
    sbcs r0, r1, #0
    EXPECT_FLAGS FN
    EXPECT r0, 0xFFFFFFFF
    SET_FLAGS FC
    mov r1, #3
    rscs r0, r1, #10
    EXPECT_FLAGS FC
    EXPECT r0, 7
    SET_FLAGS 0
    rscs r0, r1, #3
    EXPECT_FLAGS FN
    EXPECT r0, 0xFFFFFFFF

    TEST 5                          @ RSB from zero of the most negative number
    mov r1, #0x80000000
    rsbs r0, r1, #0
    EXPECT_FLAGS FN | FV
    EXPECT r0, 0x80000000

    TEST 6                          @ comparisons set flags only
    mov r1, #1
    mov r0, #9
    cmp r1, #2
    EXPECT_FLAGS FN
    mvn r2, #0
    cmn r1, r2
    EXPECT_FLAGS FZ | FC
    SET_FLAGS FV
    tst r1, #2
    EXPECT_FLAGS FZ | FV
    SET_FLAGS FV
    teq r1, r1
    EXPECT_FLAGS FZ | FV
    EXPECT r0, 9

    TEST 7                          @ every condition under every combination of N, Z, C, V
    mov r4, #0
    adr r5, condition_table
1:  mov r0, #0
    mov r12, r4, lsl #28
    msr cpsr_f, r12
    orreq r0, r0, #1 << 0
    orrne r0, r0, #1 << 1
    orrcs r0, r0, #1 << 2
    orrcc r0, r0, #1 << 3
    orrmi r0, r0, #1 << 4
    orrpl r0, r0, #1 << 5
    orrvs r0, r0, #1 << 6
    orrvc r0, r0, #1 << 7
    orrhi r0, r0, #1 << 8
    orrls r0, r0, #1 << 9
    orrge r0, r0, #1 << 10
    orrlt r0, r0, #1 << 11
    orrgt r0, r0, #1 << 12
    orrle r0, r0, #1 << 13
    orral r0, r0, #1 << 14
    ldr r1, [r5, r4, lsl #2]
    cmp r0, r1
    bne fail
    add r4, r4, #1
    cmp r4, #16
    bne 1b

    TEST 8                          @ a failed condition skips stores and branches too
    ldr r2, =scratch
    mov r1, #0x55
    str r1, [r2]
    SET_FLAGS FZ
    mov r3, #0x77
    strne r3, [r2]
    bne fail
    blne fail
    ldr r0, [r2]
    EXPECT r0, 0x55

    b pass

    .balign 4
condition_table:                    @ bit c set when condition c holds, indexed by NZCV
    .word 0x56AA, 0x6A6A, 0x55A6, 0x6966, 0x66A9, 0x6A69, 0x66A5, 0x6A65
    .word 0x6A9A, 0x565A, 0x6996, 0x5556, 0x6A99, 0x6659, 0x6A95, 0x6655
    FINISH

    .bss
    .balign 4
scratch: .space 16
