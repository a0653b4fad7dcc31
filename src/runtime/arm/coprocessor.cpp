// Coprocessor instructions. MRC and MCR go to the creator's callbacks; CDP, LDC and STC have no
// effect (no coprocessor here takes data operations or memory transfers).
#include "runtime/arm/handlers.h"

namespace orvane::runtime::arm {
namespace {

void coprocessor_no_effect(Cpu&, u32) {}

void coprocessor_register(Cpu& cpu, u32 instruction) {
    u32 coprocessor = (instruction >> 8) & 15;
    u32 opcode1 = (instruction >> 21) & 7;
    u32 crn = (instruction >> 16) & 15;
    u32 crm = instruction & 15;
    u32 opcode2 = (instruction >> 5) & 7;
    u32 d = (instruction >> 12) & 15;
    if (instruction & (1u << 20)) {
        u32 value =
            cpu.io.coprocessor_read(cpu.io.context, coprocessor, opcode1, crn, crm, opcode2);
        if (d == 15) {
            // MRC to r15 sets the condition flags from the value's top four bits.
            cpu.cpsr = (cpu.cpsr & 0x0FFFFFFF) | (value & 0xF0000000);
        } else {
            *cpu.r[d] = value;
        }
    } else {
        cpu.io.coprocessor_write(cpu.io.context, coprocessor, opcode1, crn, crm, opcode2,
                                 cpu.stored(d));
    }
}

}  // namespace

Handler select_coprocessor_no_effect(u32) {
    return &coprocessor_no_effect;
}
Handler select_coprocessor_register(u32) {
    return &coprocessor_register;
}

}  // namespace orvane::runtime::arm
