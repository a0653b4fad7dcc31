@ The Thumb instruction set: shifts, arithmetic, the ALU operations, high registers, loads and
@ stores of every form, SP and PC arithmetic, block transfers and branches.
    .include "common.inc"
    .section .text.start
    .arm
    .global _start
_start:
    ldr sp, =0x02400000
    ldr r0, =thumb_main + 1
    bx r0
    FINISH

    .thumb
    .thumb_func
thumb_main:
    T_TEST 1                        @ shifts by an immediate
    movs r1, #1
    lsls r0, r1, #31
    T_EXPECT_COND mi
    T_EXPECT r0, 0x80000000
    lsrs r0, r0, #32
    T_EXPECT_COND eq
    T_EXPECT_COND cs
    movs r1, #0x80
    lsls r1, #24
    asrs r0, r1, #32
    T_EXPECT_COND cs
    T_EXPECT r0, 0xFFFFFFFF
    movs r1, #3
    asrs r0, r1, #1
    T_EXPECT_COND cs
    T_EXPECT r0, 1

    T_TEST 2                        @ ADD and SUB
    movs r1, #6
    adds r0, r1, #7
    T_EXPECT r0, 13
    subs r0, r1, #7
    T_EXPECT_COND mi
    T_EXPECT_COND cc
    movs r2, #6
    subs r0, r1, r2
    T_EXPECT_COND eq
    T_EXPECT_COND cs
    ldr r1, =0x7FFFFFFF
    movs r2, #1
    adds r0, r1, r2
    T_EXPECT_COND vs
    movs r3, #200
    adds r3, #100
    T_EXPECT r3, 300
    subs r3, #255
    T_EXPECT r3, 45
    cmp r3, #45
    T_EXPECT_COND eq

    T_TEST 3                        @ the ALU operations
    movs r0, #0xC
    movs r1, #0xA
    ands r0, r1
    T_EXPECT r0, 8
    eors r0, r1
    T_EXPECT r0, 2
    orrs r0, r1
    T_EXPECT r0, 0xA
    bics r0, r1
    T_EXPECT_COND eq
    mvns r0, r1
    T_EXPECT r0, 0xFFFFFFF5
    negs r0, r1
    T_EXPECT r0, 0xFFFFFFF6
    movs r0, #1
    movs r1, #32
    lsls r0, r1
    T_EXPECT_COND eq
    T_EXPECT_COND cs
    movs r0, #3
    movs r1, #1
    rors r0, r1
    T_EXPECT_COND cs
    T_EXPECT r0, 0x80000001
    movs r1, #33
    lsrs r0, r1
    T_EXPECT_COND eq
    T_EXPECT_COND cc
    movs r0, #7
    movs r1, #6
    muls r0, r1
    T_EXPECT r0, 42
    movs r0, #5
    movs r1, #5
    cmp r0, r1                      @ C set: no borrow
    adcs r0, r1
    T_EXPECT r0, 11
    movs r1, #1
    cmp r1, #2                      @ C clear: borrow
    sbcs r0, r1
    T_EXPECT r0, 9
    tst r0, r1
    T_EXPECT_COND ne
    mvns r1, r1
    cmn r0, r1                      @ 9 + ~1 = 7 with a carry out
    T_EXPECT_COND cs
    movs r1, #40
    movs r0, #0x80
    lsls r0, #24
    asrs r0, r1
    T_EXPECT r0, 0xFFFFFFFF

    T_TEST 4                        @ high registers
    movs r1, #5
    mov r8, r1
    add r8, r1
    mov r0, r8
    T_EXPECT r0, 10
    mov r9, r0
    cmp r9, r1
    T_EXPECT_COND hi
    mov r0, pc                      @ reads as this address + 4
    adr r1, 1f
    .balign 4
1:  subs r0, r1, r0
    T_EXPECT_COND eq

    T_TEST 5                        @ loads and stores
    ldr r7, =data
    ldr r0, [r7]
    T_EXPECT r0, 0x44332211
    movs r1, #1
    ldr r0, [r7, r1]
    T_EXPECT r0, 0x11443322
    ldrb r0, [r7, r1]
    T_EXPECT r0, 0x22
    ldrh r0, [r7, r1]
    T_EXPECT r0, 0x11000022
    movs r1, #9
    ldrsh r0, [r7, r1]
    T_EXPECT r0, 0xFFFFFFAA
    movs r1, #7
    ldrsb r0, [r7, r1]
    T_EXPECT r0, 0xFFFFFF88
    movs r1, #10
    ldrsh r0, [r7, r1]
    T_EXPECT r0, 0xFFFFCCBB
    ldr r0, [r7, #8]
    T_EXPECT r0, 0xCCBBAA99
    ldrb r0, [r7, #13]
    T_EXPECT r0, 0xEE
    ldrh r0, [r7, #6]
    T_EXPECT r0, 0x8877
    ldr r0, literal
    T_EXPECT r0, 0x12345678
    ldr r4, =scratch
    movs r0, #0xAB
    str r0, [r4, #4]
    strb r0, [r4, #1]
    movs r1, #2
    strh r0, [r4, r1]
    ldr r0, [r4]
    T_EXPECT r0, 0x00ABAB00
    ldr r0, [r4, #4]
    T_EXPECT r0, 0xAB
    movs r0, #0x12
    movs r1, #8
    str r0, [r4, r1]
    strh r0, [r4, #12]
    movs r1, #14
    strb r0, [r4, r1]
    ldr r0, [r4, #12]
    T_EXPECT r0, 0x00120012

    T_TEST 6                        @ SP-relative, PC and SP arithmetic
    mov r0, sp
    sub sp, #16
    movs r1, #9
    str r1, [sp, #8]
    ldr r2, [sp, #8]
    T_EXPECT r2, 9
    add r2, sp, #8
    ldr r1, [r2]
    T_EXPECT r1, 9
    add sp, #16
    cmp r0, sp
    T_EXPECT_COND eq
    .balign 4
2:  add r0, pc, #8                  @ (this address + 4) aligned, + 8
    ldr r1, =2b
    subs r0, r0, r1
    T_EXPECT r0, 12

    T_TEST 7                        @ block transfers
    ldr r7, =scratch
    movs r0, #1
    movs r1, #2
    movs r2, #3
    stmia r7!, {r0-r2}
    ldr r3, =scratch + 12
    cmp r7, r3
    T_EXPECT_COND eq
    subs r7, #12
    ldmia r7!, {r3-r5}
    T_EXPECT r5, 3
    subs r7, #12
    .hword 0xCF00                   @ ldmia r7!, {}: the base moves by 0x40
    ldr r3, =scratch + 0x40
    cmp r7, r3
    T_EXPECT_COND eq
    push {r0-r2, lr}
    pop {r3-r5}
    T_EXPECT r3, 1
    T_EXPECT r5, 3
    pop {r0}
    bl 3f                           @ POP of pc returns here
    b 4f
3:  push {lr}
    movs r4, #44
    pop {pc}
4:  T_EXPECT r4, 44

    T_TEST 8                        @ conditional branches, and 0xDExx that branches always
    movs r0, #0
    cmp r0, #0
    beq 5f
    bl thumb_fail
5:  bne 6f
    bgt 6f
    blt 6f
    bge 7f
6:  bl thumb_fail
7:  .hword 0xDE01                   @ condition 1110: always, over the BL
    bl thumb_fail
    cmp r0, #1
    bhi 6b
    bls 8f
    bl thumb_fail
8:  movs r0, #1
    negs r0, r0
    cmp r0, #0
    bpl 6b
    bvs 6b
    bmi 9f
    bl thumb_fail
9:
    T_TEST 9                        @ BL over a long distance, and back
    movs r5, #0
    bl far_function
    T_EXPECT r5, 0x55

    ldr r0, =pass
    bx r0

    .balign 4
literal: .word 0x12345678
    .ltorg
    FINISH_THUMB

    .thumb
    .space 0x2000
    .thumb_func
far_function:
    movs r5, #0x55
    bx lr

    .data
    .balign 4
data:
    .word 0x44332211, 0x88776655, 0xCCBBAA99, 0x00FFEEDD
    .bss
    .balign 4
scratch: .space 128
