@ Code that the cartridge copies, runs and rewrites.

        .syntax unified

@ Templates copied into memory and run there: r0 + a constant. The first instruction of each
@ is what the cartridge rewrites.
        .section .rodata.code_templates, "a"
        .align  2
        .global code_template_arm, code_template_arm_end
code_template_arm:
        .arm
        add     r0, r0, #0x11
        bx      lr
code_template_arm_end:
        .global code_template_thumb, code_template_thumb_end
code_template_thumb:
        .thumb
        adds    r0, #0x22
        bx      lr
code_template_thumb_end:

@ A function of the program itself that the cartridge rewrites in place and restores.
        .section .text.code_patchable, "ax"
        .arm
        .align  2
        .global code_patchable
        .type   code_patchable, %function
code_patchable:
        mov     r0, #1
        bx      lr
