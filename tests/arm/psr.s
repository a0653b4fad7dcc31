@ Status register transfers, the banked registers of every mode, and the User mode's limits.
    .include "common.inc"
    .section .text.start
    .arm
    .global _start
_start:
    INSTALL_VECTORS fail, swi_handler

    TEST 1                          @ MRS of the CPSR
    SET_FLAGS FN | FC
    mrs r0, cpsr
    EXPECT r0, 0xA000001F

    TEST 2                          @ System mode has no SPSR: writes do nothing, reads give 0
    mov r1, #0xF0000000
    msr spsr_fsxc, r1
    mrs r0, spsr
    EXPECT r0, 0

    TEST 3                          @ each mode keeps its own r13, r14 and SPSR
    mov r13, #0x100
    mov r14, #0x140
    mov r8, #0x108
    msr cpsr_c, #0xD2               @ IRQ
    mov r13, #0x200
    mov r14, #0x240
    mov r0, #0x12
    msr spsr_fsxc, r0
    msr cpsr_c, #0xD3               @ Supervisor
    mov r13, #0x300
    mov r14, #0x340
    mov r0, #0x13
    msr spsr_fsxc, r0
    msr cpsr_c, #0xD7               @ Abort
    mov r13, #0x400
    mov r0, #0x17
    msr spsr_fsxc, r0
    msr cpsr_c, #0xDB               @ Undefined
    mov r13, #0x500
    mov r0, #0x1B
    msr spsr_fsxc, r0
    msr cpsr_c, #0xD1               @ FIQ banks r8-r14
    mov r8, #0x680
    mov r12, #0x6C0
    mov r13, #0x600
    mov r0, #0x11
    msr spsr_fsxc, r0
    msr cpsr_c, #0xDF               @ System again
    EXPECT r13, 0x100
    EXPECT r14, 0x140
    EXPECT r8, 0x108
    msr cpsr_c, #0xD2
    mov r1, r13
    mov r2, r14
    mrs r3, spsr
    msr cpsr_c, #0xDF
    EXPECT r1, 0x200
    EXPECT r2, 0x240
    EXPECT r3, 0x12
    msr cpsr_c, #0xD3
    mov r1, r13
    mrs r3, spsr
    msr cpsr_c, #0xDF
    EXPECT r1, 0x300
    EXPECT r3, 0x13
    msr cpsr_c, #0xD1
    mov r1, r8
    mov r2, r13
    mrs r3, spsr
    msr cpsr_c, #0xDF
    EXPECT r1, 0x680
    EXPECT r2, 0x600
    EXPECT r3, 0x11
    msr cpsr_c, #0xDB
    mov r1, r13
    mrs r3, spsr
    msr cpsr_c, #0xDF
    EXPECT r1, 0x500
    EXPECT r3, 0x1B

    TEST 4                          @ field masks select bytes
    msr cpsr_f, #0
    mov r1, #0x50000000
    orr r1, r1, #0xFF
    msr cpsr_f, r1                  @ flags only; the control byte is kept
    mrs r0, cpsr
    EXPECT r0, 0x500000DF
    msr cpsr_f, #0
    msr cpsr_c, #0xD3
    mov r1, #0xFF000000
    msr spsr_fsxc, #0
    msr spsr_f, r1
    mrs r0, spsr
    msr cpsr_c, #0xDF
    EXPECT r0, 0xFF000000

    TEST 5                          @ Q can be written in a privileged mode
    SET_FLAGS FQ
    EXPECT_FLAGS FQ

    TEST 6                          @ User mode changes only the condition flags
    msr cpsr_f, #0
    msr cpsr_c, #0x10               @ User, IRQs enabled
    mov r1, #0xF8000000
    msr cpsr_f, r1
    EXPECT_FLAGS FN | FZ | FC | FV
    msr cpsr_c, #0xDF
    EXPECT_CPSR 0xFF, 0x10
    mov r13, #0x900
    svc #0                          @ back to a privileged mode through the SWI vector
    EXPECT_CPSR 0xFF, 0x1F
    EXPECT r13, 0x900

    b pass

swi_handler:
    mov r12, lr
    msr cpsr_c, #0x1F
    bx r12

    FINISH
