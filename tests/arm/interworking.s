@ Changes between ARM and Thumb state: BX, BLX (both forms), LDR and LDM of r15, Thumb BL, BLX,
@ POP of r15, BX of PC, and the Thumb writes of r15 that do not change state.
    .include "common.inc"
    .section .text.start
    .arm
    .global _start
_start:
    ldr sp, =0x02400000
    TEST 1                          @ ARM BX to Thumb and back
    ldr r0, =thumb_one + 1
    ldr r7, =1f
    mov r5, #0
    bx r0
1:  EXPECT r5, 1
    EXPECT_CPSR 0x20, 0

    TEST 2                          @ ARM BLX (immediate) calls Thumb; BX LR returns to ARM
    mov r5, #0
    blx thumb_add_one
    EXPECT r5, 1
    blx thumb_add_one_halfword      @ a target at a halfword: the H bit
    EXPECT r5, 3

    TEST 3                          @ ARM BLX (register)
    ldr r0, =thumb_add_one + 1
    blx r0
    EXPECT r5, 4

    TEST 4                          @ LDR of r15 interworks on bit 0
    ldr r0, =thumb_one + 1
    ldr r7, =2f
    mov r5, #0
    adr r1, target_word
    str r0, [r1]
    ldr pc, [r1]
2:  EXPECT r5, 1

    TEST 5                          @ Thumb code calls Thumb and ARM functions and comes back
    ldr r0, =thumb_calls + 1
    ldr r7, =3f
    mov r5, #0
    bx r0
3:  EXPECT r5, 0x121

    TEST 6                          @ Thumb writes of r15 by MOV and ADD stay in Thumb
    ldr r0, =thumb_moves + 1
    ldr r7, =4f
    mov r5, #0
    bx r0
4:  EXPECT r5, 3

    b pass

arm_add_16:
    add r5, r5, #0x10
    bx lr

    .balign 4
target_word: .word 0
    FINISH

    .thumb
    .thumb_func
thumb_one:
    movs r5, #1
    bx r7

    .thumb_func
thumb_add_one:
    adds r5, #1
    bx lr
    nop
thumb_add_one_halfword:             @ at an address that is 2 mod 4
    adds r5, #2
    bx lr

    .balign 4
    .thumb_func
thumb_calls:
    push {r7}
    bl thumb_add_256                @ BL: both halves
    blx arm_add_16                  @ BLX (immediate) to ARM
    ldr r0, =arm_add_16
    blx r0                          @ BLX (register) to ARM: lr has bit 0 set
    movs r0, #0
    movs r1, r5
    subs r1, #0x80
    subs r1, #0xA0
    bne 1f
    adds r5, #1
1:  pop {r7}
    ldr r0, =arm_tail               @ BX from Thumb to ARM
    bx r0

    .thumb_func
thumb_add_256:
    push {lr}
    movs r0, #1
    lsls r0, #8
    adds r5, r5, r0
    pop {pc}                        @ POP of r15 with bit 0 set stays in Thumb

    .thumb_func
thumb_moves:
    adr r0, 1f
    adds r0, #1                     @ bit 0 is ignored: no change of state
    mov pc, r0
    .balign 4
1:  adds r5, #1
    movs r0, #4
    add pc, r0                      @ pc reads as this address + 4; + 4 skips two instructions
    nop
    nop
    nop
    nop
    adds r5, #2
    bx r7

    .arm
arm_tail:
    bx r7

    .bss
