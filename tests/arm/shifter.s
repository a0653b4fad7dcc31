@ The barrel shifter: every shift form, the special amounts and the carry-out.
    .include "common.inc"
    .section .text.start
    .arm
    .global _start
_start:
    TEST 1                          @ LSL #0 passes the value and keeps C
    SET_FLAGS FC
    mov r1, #0x80000000
    movs r0, r1, lsl #0
    EXPECT_FLAGS FN | FC
    EXPECT r0, 0x80000000

    TEST 2                          @ LSL #1: C is the bit shifted out
    SET_FLAGS 0
    ldr r1, =0x80000001
    movs r0, r1, lsl #1
    EXPECT_FLAGS FC
    EXPECT r0, 2

    TEST 3                          @ LSR #32 (encoded as #0)
    SET_FLAGS 0
    mov r1, #0x80000000
    movs r0, r1, lsr #32
    EXPECT_FLAGS FZ | FC
    EXPECT r0, 0

    TEST 4                          @ ASR #32 fills with the sign
    movs r0, r1, asr #32
    EXPECT_FLAGS FN | FC
    EXPECT r0, 0xFFFFFFFF
    mov r1, #0x40000000
    movs r0, r1, asr #32
    EXPECT_FLAGS FZ

    TEST 5                          @ RRX (ROR #0) shifts C in and bit 0 out
    SET_FLAGS FC
    mov r1, #3
    movs r0, r1, rrx
    EXPECT_FLAGS FN | FC
    EXPECT r0, 0x80000001
    movs r0, r0, rrx
    EXPECT_FLAGS FN | FC
    EXPECT r0, 0xC0000000

    TEST 6                          @ ROR #4
    SET_FLAGS 0
    mov r1, #0x1F
    movs r0, r1, ror #4
    EXPECT_FLAGS FN | FC
    EXPECT r0, 0xF0000001

    TEST 7                          @ LSL by a register: 0 keeps C, 32 and 33
    SET_FLAGS FC
    mov r1, #5
    mov r2, #0x100                  @ only the bottom byte counts
    movs r0, r1, lsl r2
    EXPECT_FLAGS FC
    EXPECT r0, 5
    SET_FLAGS 0
    mov r1, #1
    mov r2, #32
    movs r0, r1, lsl r2
    EXPECT_FLAGS FZ | FC
    SET_FLAGS FC
    mov r2, #33
    movs r0, r1, lsl r2
    EXPECT_FLAGS FZ

    TEST 8                          @ LSR by a register: 32 and 33
    mov r1, #0x80000000
    mov r2, #32
    SET_FLAGS 0
    movs r0, r1, lsr r2
    EXPECT_FLAGS FZ | FC
    mov r2, #33
    SET_FLAGS FC
    movs r0, r1, lsr r2
    EXPECT_FLAGS FZ
    mov r2, #31
    movs r0, r1, lsr r2
    EXPECT_FLAGS 0
    EXPECT r0, 1

    TEST 9                          @ ASR by a register of 32 and more
    mov r2, #200
    SET_FLAGS 0
    movs r0, r1, asr r2
    EXPECT_FLAGS FN | FC
    EXPECT r0, 0xFFFFFFFF

    TEST 10                         @ ROR by a register: 32 keeps the value, 33 rotates by 1
    ldr r1, =0x80000001
    mov r2, #32
    SET_FLAGS 0
    movs r0, r1, ror r2
    EXPECT_FLAGS FN | FC
    EXPECT r0, 0x80000001
    mov r1, #1
    mov r2, #33
    SET_FLAGS 0
    movs r0, r1, ror r2
    EXPECT_FLAGS FN | FC
    EXPECT r0, 0x80000000
    mov r2, #0
    SET_FLAGS FZ
    movs r0, r1, ror r2
    EXPECT_FLAGS 0
    EXPECT r0, 1

    TEST 11                         @ rotated immediates: C from bit 31 unless the rotation is 0
    SET_FLAGS 0
    movs r0, #0x80000000
    EXPECT_FLAGS FN | FC
    SET_FLAGS FC
    movs r0, #0xFF
    EXPECT_FLAGS FC
    movs r0, #0x3FC
    EXPECT_FLAGS 0

    TEST 12                         @ the PC reads as the instruction's address + 8
1:  mov r0, pc
    adr r1, 1b
    sub r0, r0, r1
    EXPECT r0, 8
    mov r2, #0
2:  add r0, r2, pc
    adr r1, 2b
    sub r0, r0, r1
    EXPECT r0, 8

    TEST 13                         @ logical operations take C from the shifter, keep V
    mov r1, #0xFF
    mov r2, #3
    SET_FLAGS FV
    ands r0, r1, r2, lsr #1
    EXPECT_FLAGS FC | FV
    EXPECT r0, 1
    mov r2, #0x80000000
    SET_FLAGS FV | FC
    orrs r0, r1, r2, asr #1
    EXPECT_FLAGS FN | FV
    EXPECT r0, 0xC00000FF
    SET_FLAGS FV | FC
    eors r0, r1, r1, lsl #24
    EXPECT_FLAGS FN | FV
    EXPECT r0, 0xFF0000FF
    SET_FLAGS FV | FC
    bics r0, r1, r1
    EXPECT_FLAGS FZ | FC | FV
    SET_FLAGS FV | FC
    mvns r0, r1, lsl #1
    EXPECT_FLAGS FN | FV
    EXPECT r0, 0xFFFFFE01

    TEST 14                         @ without S nothing changes the flags
    SET_FLAGS FN | FZ | FC | FV
    mov r1, #1
    mov r2, #40
    mov r0, r1, lsl r2
    add r0, r0, #1
    EXPECT_FLAGS FN | FZ | FC | FV
    EXPECT r0, 1

    TEST 15                         @ shifted operands in arithmetic
    mov r1, #10
    mov r2, #3
    add r0, r1, r2, lsl #2
    EXPECT r0, 22
    sub r0, r1, r2, lsr #1
    EXPECT r0, 9
    mov r3, #2
    rsb r0, r1, r2, lsl r3
    EXPECT r0, 2

    b pass
    FINISH
