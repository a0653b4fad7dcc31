@ Start-up for the C workloads: r0 holds the iteration count on entry; the result of
@ workload_run(r0) is written to the halt port.
    .syntax unified
    .cpu arm946e-s
    .section .text.start
    .arm
    .global _start
_start:
    ldr sp, =0x02400000
    mov r4, r0
    ldr r0, =__bss_start
    ldr r1, =__bss_end
    mov r2, #0
1:  cmp r0, r1
    strlo r2, [r0], #4
    blo 1b
    mov r0, r4
    ldr r1, =workload_run
    blx r1
    ldr r1, =0x04000000
    str r0, [r1]
2:  b 2b
    .ltorg
