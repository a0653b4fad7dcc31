@ Single transfers: every addressing mode, the unaligned and odd-address rules, LDRD/STRD, SWP.
    .include "common.inc"
    .section .text.start
    .arm
    .global _start
_start:
    ldr r10, =data
    ldr r9, =scratch

    TEST 1                          @ LDR rotates an unaligned word to the addressed byte
    ldr r0, [r10]
    EXPECT r0, 0x44332211
    ldr r0, [r10, #1]
    EXPECT r0, 0x11443322
    ldr r0, [r10, #2]
    EXPECT r0, 0x22114433
    ldr r0, [r10, #3]
    EXPECT r0, 0x33221144

    TEST 2                          @ LDRB
    ldrb r0, [r10, #3]
    EXPECT r0, 0x44
    mov r1, #4
    add r2, r10, #8
    ldrb r0, [r2, -r1]
    EXPECT r0, 0x55

    TEST 3                          @ LDRH: an odd address rotates the aligned halfword by 8
    ldrh r0, [r10]
    EXPECT r0, 0x2211
    ldrh r0, [r10, #2]
    EXPECT r0, 0x4433
    ldrh r0, [r10, #1]
    EXPECT r0, 0x11000022
    ldrh r0, [r10, #3]
    EXPECT r0, 0x33000044

    TEST 4                          @ LDRSH: an odd address gives the byte, sign-extended
    ldrsh r0, [r10, #4]
    EXPECT r0, 0x6655
    ldrsh r0, [r10, #10]
    EXPECT r0, 0xFFFFCCBB
    ldrsh r0, [r10, #9]
    EXPECT r0, 0xFFFFFFAA
    ldrsh r0, [r10, #1]
    EXPECT r0, 0x22

    TEST 5                          @ LDRSB
    ldrsb r0, [r10, #7]
    EXPECT r0, 0xFFFFFF88
    ldrsb r0, [r10]
    EXPECT r0, 0x11

    TEST 6                          @ pre-indexed with write-back, post-indexed, register offsets
    mov r1, r10
    ldr r0, [r1, #4]!
    EXPECT r0, 0x88776655
    sub r2, r1, r10
    EXPECT r2, 4
    ldr r0, [r1], #-4
    EXPECT r0, 0x88776655
    EXPECT r1, data
    mov r2, #2
    ldr r0, [r1, r2, lsl #2]!
    EXPECT r0, 0xCCBBAA99
    sub r2, r1, r10
    EXPECT r2, 8
    mov r2, #8
    ldr r0, [r1], -r2, lsr #1
    EXPECT r0, 0xCCBBAA99
    sub r2, r1, r10
    EXPECT r2, 4
    mov r1, r10
    mov r2, #0x80000000
    ldr r0, [r1, -r2, asr #32]      @ asr #32 of a negative number is -1: address + 1
    EXPECT r0, 0x11443322
    mov r2, #9
    SET_FLAGS 0
    ldr r0, [r1, r2, rrx]           @ 9 rrx with C clear is 4
    EXPECT r0, 0x88776655
    ldrh r0, [r1, #4]!
    EXPECT r0, 0x6655
    ldrsb r0, [r1], #-1
    EXPECT r0, 0x55
    sub r2, r1, r10
    EXPECT r2, 3

    TEST 7                          @ a load into its own written-back base keeps the loaded value
    mov r1, r10
    ldr r1, [r1, #4]!
    EXPECT r1, 0x88776655

    TEST 8                          @ stores go to the aligned address
    ldr r0, =0xAABBCCDD
    mov r1, #0
    str r1, [r9]
    str r1, [r9, #4]
    str r0, [r9, #1]
    ldr r2, [r9]
    EXPECT r2, 0xAABBCCDD
    str r1, [r9]
    strh r0, [r9, #3]
    ldr r2, [r9]
    EXPECT r2, 0xCCDD0000
    strb r0, [r9, #1]
    ldr r2, [r9]
    EXPECT r2, 0xCCDDDD00
    strh r0, [r9, #4]
    ldr r2, [r9, #4]
    EXPECT r2, 0xCCDD

    TEST 9                          @ a store of the base with write-back stores the old base
    mov r1, r9
    str r1, [r1], #4
    ldr r2, [r9]
    EXPECT r2, scratch
    sub r2, r1, r9
    EXPECT r2, 4

    TEST 10                         @ STR of r15 stores the instruction's address + 12
1:  str pc, [r9]
    ldr r0, [r9]
    adr r1, 1b
    sub r0, r0, r1
    EXPECT r0, 12

    TEST 11                         @ LDRD and STRD
    mov r2, #7
    mov r3, #8
    mov r1, r9
    strd r2, r3, [r1, #8]!
    sub r4, r1, r9
    EXPECT r4, 8
    ldr r4, [r9, #8]
    EXPECT r4, 7
    ldr r4, [r9, #12]
    EXPECT r4, 8
    ldrd r4, r5, [r1], #-8
    EXPECT r4, 7
    EXPECT r5, 8
    EXPECT r1, scratch
    mov r6, #8
    ldrd r4, r5, [r9, r6]
    EXPECT r4, 7

    TEST 12                         @ SWP and SWPB
    ldr r0, =0x11223344
    str r0, [r9]
    ldr r2, =0x1AB
    swpb r3, r2, [r9]
    EXPECT r3, 0x44
    ldr r0, [r9]
    EXPECT r0, 0x112233AB
    mov r2, #0x99
    swp r3, r2, [r9]
    EXPECT r3, 0x112233AB
    ldr r0, [r9]
    EXPECT r0, 0x99
    mov r0, #0x66
    swp r0, r0, [r9]
    EXPECT r0, 0x99
    ldr r0, [r9]
    EXPECT r0, 0x66
    ldr r0, =0x11112222
    str r0, [r9]
    add r1, r9, #2
    swp r3, r2, [r1]                @ reads rotated like LDR, writes the aligned word
    EXPECT r3, 0x22221111
    ldr r0, [r9]
    EXPECT r0, 0x99

    TEST 13                         @ LDRT and STRT behave as post-indexed transfers
    mov r1, r9
    mov r0, #3
    strt r0, [r1], #4
    ldrt r2, [r9], #0
    EXPECT r2, 3
    sub r2, r1, r9
    EXPECT r2, 4

    b pass
    FINISH

    .data
    .balign 4
data:
    .word 0x44332211, 0x88776655, 0xCCBBAA99, 0x00FFEEDD
    .bss
    .balign 8
scratch: .space 64
