@ The ARMv5TE DSP instructions: saturation, the sticky Q flag, halfword multiplies and CLZ.
    .include "common.inc"
    .section .text.start
    .arm
    .global _start
_start:
    TEST 1                          @ QADD saturates both ways and sets Q
    SET_FLAGS 0
    ldr r1, =0x7FFFFFFF
    mov r2, #1
    qadd r0, r1, r2
    EXPECT_FLAGS FQ
    EXPECT r0, 0x7FFFFFFF
    SET_FLAGS 0
    mov r1, #0x80000000
    mvn r2, #0
    qadd r0, r1, r2
    EXPECT_FLAGS FQ
    EXPECT r0, 0x80000000

    TEST 2                          @ Q is sticky; no saturation leaves it as it was
    SET_FLAGS 0
    mov r1, #1
    mov r2, #2
    qadd r0, r1, r2
    EXPECT_FLAGS 0
    EXPECT r0, 3
    SET_FLAGS FQ
    qadd r0, r1, r2
    EXPECT_FLAGS FQ

    TEST 3                          @ QSUB: Rm - Rn
    SET_FLAGS 0
    mov r1, #0x80000000
    mov r2, #1
    qsub r0, r1, r2
    EXPECT_FLAGS FQ
    EXPECT r0, 0x80000000
    SET_FLAGS 0
    mov r1, #10
    mov r2, #3
    qsub r0, r1, r2
    EXPECT_FLAGS 0
    EXPECT r0, 7

    TEST 4                          @ QDADD and QDSUB saturate the doubling too
    SET_FLAGS 0
    mov r1, #1
    mov r2, #0x40000000
    qdadd r0, r1, r2
    EXPECT_FLAGS FQ
    EXPECT r0, 0x7FFFFFFF
    SET_FLAGS 0
    mov r1, #0x80000000
    qdadd r0, r1, r2
    EXPECT_FLAGS FQ
    EXPECT r0, 0xFFFFFFFF
    SET_FLAGS 0
    mov r1, #0
    mov r2, #0xC0000000
    qdsub r0, r1, r2
    EXPECT_FLAGS FQ
    EXPECT r0, 0x7FFFFFFF
    SET_FLAGS 0
    mov r1, #5
    mov r2, #2
    qdsub r0, r1, r2
    EXPECT_FLAGS 0
    EXPECT r0, 1

    TEST 5                          @ SMLAxy picks halves
    SET_FLAGS 0
    ldr r1, =0x00030002
    ldr r2, =0xFFFB0007
    mov r3, #100
    smlabb r0, r1, r2, r3
    EXPECT r0, 114
    smlabt r0, r1, r2, r3
    EXPECT r0, 90
    smlatb r0, r1, r2, r3
    EXPECT r0, 121
    smlatt r0, r1, r2, r3
    EXPECT r0, 85
    mrs r0, cpsr
    tst r0, #FQ
    bne fail

    TEST 6                          @ SMLAxy sets Q when the accumulation overflows
    SET_FLAGS 0
    mov r1, #0x7F000000
    orr r1, r1, #0x00FF0000
    mov r2, r1
    ldr r3, =0x7FFFFFFF
    smlatt r0, r1, r2, r3
    EXPECT_FLAGS FQ
    EXPECT r0, 0xBFFF0000

    TEST 7                          @ SMULxy
    ldr r1, =0x00030002
    ldr r2, =0xFFFB0007
    smulbb r0, r1, r2
    EXPECT r0, 14
    smultt r0, r1, r2
    EXPECT r0, 0xFFFFFFF1
    smulbt r0, r1, r2
    EXPECT r0, 0xFFFFFFF6
    smultb r0, r1, r2
    EXPECT r0, 21
    SET_FLAGS 0
    mov r1, #0x8000
    smulbb r0, r1, r1
    EXPECT_FLAGS 0
    EXPECT r0, 0x40000000

    TEST 8                          @ SMULWy and SMLAWy: the top 32 bits of the 48-bit product
    mov r1, #0x10000
    mov r2, #2
    smulwb r0, r1, r2
    EXPECT r0, 2
    mvn r1, #0
    mov r2, #0x10000
    smulwt r0, r1, r2
    EXPECT r0, 0xFFFFFFFF
    ldr r1, =0x12345678
    mov r2, #0x8000
    smulwb r0, r1, r2
    EXPECT r0, 0xF6E5D4C4
    SET_FLAGS 0
    ldr r1, =0x7FFFFFFF
    ldr r2, =0x7FFF
    mov r3, r1
    smlawb r0, r1, r2, r3
    EXPECT_FLAGS FQ
    EXPECT r0, 0xBFFF7FFE
    mov r1, #0x20000
    ldr r2, =0xFFFF0000
    mov r3, #5
    smlawt r0, r1, r2, r3
    EXPECT r0, 3

    TEST 9                          @ SMLALxy accumulates 64 bits and leaves the flags
    SET_FLAGS FN | FZ | FC | FV
    mvn r0, #0
    mov r1, #0
    mov r2, #1
    mov r3, #1
    smlalbb r0, r1, r2, r3
    EXPECT_FLAGS FN | FZ | FC | FV
    EXPECT r0, 0
    EXPECT r1, 1
    mov r0, #0
    mov r1, #0
    ldr r2, =0xFFFF0000
    mov r3, #0x10000
    smlaltt r0, r1, r2, r3
    EXPECT r0, 0xFFFFFFFF
    EXPECT r1, 0xFFFFFFFF

    TEST 10                         @ CLZ
    mov r1, #0
    clz r0, r1
    EXPECT r0, 32
    mov r1, #1
    clz r0, r1
    EXPECT r0, 31
    mov r1, #0x80000000
    clz r0, r1
    EXPECT r0, 0
    mov r1, #0x10000
    clz r0, r1
    EXPECT r0, 15

    TEST 11                         @ MSR clears Q, MRS reads it
    SET_FLAGS FQ
    mrs r0, cpsr
    tst r0, #FQ
    beq fail
    SET_FLAGS 0
    mrs r0, cpsr
    tst r0, #FQ
    bne fail

    b pass
    FINISH
