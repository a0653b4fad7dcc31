// ARM branches: B, BL, BLX (immediate, reached with condition 1111), BX and BLX (register).
#include "runtime/arm/handlers.h"

namespace orvane::runtime::arm {
namespace {

template <u32 Link>
void branch(Cpu& cpu, u32 instruction) {
    u32 offset = static_cast<u32>(static_cast<s32>(instruction << 8) >> 6);
    u32 target = cpu.r15() + offset;
    u32 next = cpu.next_address();
    if ((instruction >> 28) == 0xF) {
        // BLX (immediate): the H bit (bit 24) gives the target's bit 1; the target is Thumb.
        *cpu.r[14] = next;
        cpu.jump_exchange(target | (Link << 1) | 1);
        return;
    }
    if constexpr (Link) *cpu.r[14] = next;
    cpu.jump(target);
}

void branch_exchange(Cpu& cpu, u32 instruction) {
    cpu.jump_exchange(*cpu.r[instruction & 15]);
}

void branch_link_exchange(Cpu& cpu, u32 instruction) {
    u32 target = *cpu.r[instruction & 15];
    *cpu.r[14] = cpu.next_address();
    cpu.jump_exchange(target);
}

}  // namespace

Handler select_branch(u32 index) {
    return (index & 0x100) ? &branch<1> : &branch<0>;
}
Handler select_branch_exchange(u32) {
    return &branch_exchange;
}
Handler select_branch_link_exchange(u32) {
    return &branch_link_exchange;
}

}  // namespace orvane::runtime::arm
