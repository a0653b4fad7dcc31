@ SWI and the Undefined exception in both states: the mode, the return address, the SPSR, and
@ the return with MOVS PC, LR.
    .include "common.inc"
    .section .text.start
    .arm
    .global _start
_start:
    ldr sp, =0x02400000
    INSTALL_VECTORS undefined_handler, swi_handler

    TEST 1                          @ ARM SWI
    SET_FLAGS FC
1:  svc #0x12
    EXPECT_FLAGS FC
    EXPECT_CPSR 0xFF, 0x1F
    adr r0, 1b + 4
    EXPECT_SAME r8, r0
    EXPECT r9, 0x2000001F
    and r10, r10, #0xFF
    EXPECT r10, 0x93

    TEST 2                          @ Thumb SWI: ARM state in the handler, back to Thumb after
    SET_FLAGS 0
    ldr r0, =thumb_swi + 1
    ldr r7, =2f
    bx r0
2:  ldr r0, =thumb_swi_return
    EXPECT_SAME r8, r0
    EXPECT r9, 0x3F
    and r10, r10, #0xFF
    EXPECT r10, 0x93
    EXPECT r5, 5

    TEST 3                          @ undefined instruction
    SET_FLAGS FZ
3:  udf #0
    EXPECT_FLAGS FZ
    adr r0, 3b + 4
    EXPECT_SAME r8, r0
    EXPECT r9, 0x4000001F
    and r10, r10, #0xFF
    EXPECT r10, 0x9B

    TEST 4                          @ BKPT enters the Undefined exception too
4:  bkpt #1
    adr r0, 4b + 4
    EXPECT_SAME r8, r0

    TEST 5                          @ an odd first register of LDRD is undefined
    mov r0, sp
5:  .word 0xE1C010D0                @ ldrd r1, [r0]
    adr r0, 5b + 4
    EXPECT_SAME r8, r0

    TEST 6                          @ Thumb undefined instruction
    SET_FLAGS 0
    ldr r0, =thumb_undefined + 1
    ldr r7, =6f
    bx r0
6:  ldr r0, =thumb_undefined_return
    EXPECT_SAME r8, r0
    EXPECT r9, 0x3F
    EXPECT r5, 6

    TEST 7                          @ a failed condition takes no exception
    mov r8, #0
    SET_FLAGS FZ
    .word 0x17F000F0                @ udf with condition NE
    svcne #0
    EXPECT r8, 0

    b pass

swi_handler:
undefined_handler:
    mov r8, lr
    mrs r9, spsr
    mrs r10, cpsr
    movs pc, lr

    FINISH

    .thumb
    .thumb_func
thumb_swi:
    svc #5
thumb_swi_return:
    movs r5, #5
    bx r7

    .thumb_func
thumb_undefined:
    .hword 0xB800
thumb_undefined_return:
    movs r5, #6
    bx r7
