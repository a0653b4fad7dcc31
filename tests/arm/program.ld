/* The test programs and workloads run from the start of the test machine's RAM. */
ENTRY(_start)
SECTIONS
{
    . = 0x02000000;
    .text : { *(.text.start) *(.text*) *(.rodata*) }
    .data : { *(.data*) }
    .bss : { __bss_start = .; *(.bss*) *(COMMON) __bss_end = .; }
}
