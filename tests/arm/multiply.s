@ MUL, MLA and the long multiplies; ARMv5 leaves C and V alone.
    .include "common.inc"
    .section .text.start
    .arm
    .global _start
_start:
    TEST 1
    mov r1, #0x10000
    ldr r2, =0x10001
    mul r0, r1, r2
    EXPECT r0, 0x10000

    TEST 2                          @ MULS sets N and Z, keeps C and V
    SET_FLAGS FC | FV
    mov r1, #0
    muls r0, r1, r2
    EXPECT_FLAGS FZ | FC | FV
    SET_FLAGS FC
    mvn r1, #0
    mov r2, #1
    mov r3, #0
    mlas r0, r1, r2, r3
    EXPECT_FLAGS FN | FC
    EXPECT r0, 0xFFFFFFFF

    TEST 3                          @ MLA wraps
    mov r1, #0x10000
    mov r2, #0x10000
    mov r3, #5
    mla r0, r1, r2, r3
    EXPECT r0, 5

    TEST 4                          @ UMULL and SMULL
    mvn r2, #0
    mvn r3, #0
    umull r0, r1, r2, r3
    EXPECT r0, 1
    EXPECT r1, 0xFFFFFFFE
    mov r3, #2
    smull r0, r1, r2, r3
    EXPECT r0, 0xFFFFFFFE
    EXPECT r1, 0xFFFFFFFF
    mov r2, #0x80000000
    ldr r3, =0x7FFFFFFF
    smull r0, r1, r2, r3
    EXPECT r0, 0x80000000
    EXPECT r1, 0xC0000000

    TEST 5                          @ UMLAL and SMLAL accumulate 64 bits
    mvn r0, #0
    mov r1, #0
    mov r2, #1
    mov r3, #1
    umlal r0, r1, r2, r3
    EXPECT r0, 0
    EXPECT r1, 1
    SET_FLAGS FV
    mov r0, #0
    mov r1, #0
    mvn r2, #0
    smlals r0, r1, r2, r3
    EXPECT_FLAGS FN | FV
    EXPECT r0, 0xFFFFFFFF
    EXPECT r1, 0xFFFFFFFF

    TEST 6                          @ flags of the long multiplies look at all 64 bits
    SET_FLAGS FC
    mov r2, #0
    umulls r0, r1, r2, r3
    EXPECT_FLAGS FZ | FC
    mov r2, #0x80000000
    mov r3, #0x80000000
    SET_FLAGS 0
    smulls r0, r1, r2, r3
    EXPECT_FLAGS 0
    EXPECT r0, 0
    EXPECT r1, 0x40000000
    mov r2, #0x10000
    mov r3, #0x10000
    SET_FLAGS 0
    umulls r0, r1, r2, r3
    EXPECT_FLAGS 0
    EXPECT r1, 1

    b pass
    FINISH
