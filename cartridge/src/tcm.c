/* Contents of the two autoload blocks besides the interrupt handler: the linker script places
   this file's code and the scratch words in the instruction TCM and its data in the data TCM. */
#include "cart.h"

u32 itcm_scratch[8] __attribute__((section(".itcm.scratch"), aligned(32)));
u32 dtcm_value = DTCM_VALUE;
u32 dtcm_zeroed[4];

u32 itcm_probe(u32 x) { return x * 0x10001u + 0xBEEFu; }
