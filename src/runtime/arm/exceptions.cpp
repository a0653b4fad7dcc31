// Undefined instructions, BKPT and SWI, and the instructions of the condition-1111 space.
#include "runtime/arm/handlers.h"

namespace orvane::runtime::arm {

void undefined_instruction(Cpu& cpu, u32) {
    cpu.enter_exception(kModeUndefined, 0x04, cpu.next_address());
}

void software_interrupt(Cpu& cpu, u32) {
    cpu.enter_exception(kModeSupervisor, 0x08, cpu.next_address());
}

void unconditional(Cpu& cpu, u32 instruction) {
    switch ((instruction >> 25) & 7) {
        case 5:  // BLX (immediate)
        case 6:  // LDC2, STC2
        case 7:  // CDP2, MCR2, MRC2, and the SWI space
            cpu.arm_table[((instruction >> 16) & 0xFF0) | ((instruction >> 4) & 0xF)](cpu,
                                                                                      instruction);
            return;
        case 2:
        case 3:
            // PLD is a hint: no effect.
            if ((instruction & 0x0D70F000) == 0x0550F000) return;
            break;
        default:
            break;
    }
    undefined_instruction(cpu, instruction);
}

Handler select_software_interrupt(u32) {
    return &software_interrupt;
}
Handler select_undefined(u32) {
    return &undefined_instruction;
}
Handler select_thumb_software_interrupt(u32) {
    return &software_interrupt;
}
Handler select_thumb_undefined(u32) {
    return &undefined_instruction;
}

}  // namespace orvane::runtime::arm
