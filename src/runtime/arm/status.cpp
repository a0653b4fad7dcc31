// ARM status register transfers: MRS and MSR.
#include "runtime/arm/alu.h"
#include "runtime/arm/handlers.h"

namespace orvane::runtime::arm {
namespace {

constexpr u32 kSpsrBit = 1u << 22;

void status_read(Cpu& cpu, u32 instruction) {
    // The User and System modes have no SPSR: reading it gives 0.
    u32 value = (instruction & kSpsrBit) ? (cpu.has_spsr() ? cpu.spsr[cpu.slot] : 0) : cpu.cpsr;
    cpu.set_reg((instruction >> 12) & 15, value);
}

void status_write(Cpu& cpu, u32 instruction) {
    u32 value = (instruction & (1u << 25)) ? rotated_immediate(instruction, 0).value
                                           : *cpu.r[instruction & 15];
    // Field mask bits 19-16 select the bytes f, s, x and c.
    u32 mask = 0;
    for (u32 field = 0; field < 4; ++field) {
        if (instruction & (1u << (16 + field))) mask |= 0xFFu << (8 * field);
    }
    if (instruction & kSpsrBit) {
        if (!cpu.has_spsr()) return;
        u32& spsr = cpu.spsr[cpu.slot];
        spsr = (spsr & ~mask) | (value & mask);
        return;
    }
    // User mode may change only the condition flags.
    if ((cpu.cpsr & kModeMask) == kModeUser) mask &= 0xF0000000;
    cpu.set_cpsr((cpu.cpsr & ~mask) | (value & mask));
}

}  // namespace

Handler select_status_read(u32) {
    return &status_read;
}
Handler select_status_write(u32) {
    return &status_write;
}

}  // namespace orvane::runtime::arm
