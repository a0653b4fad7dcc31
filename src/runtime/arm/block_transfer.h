#pragma once

#include <bit>

#include "runtime/arm/cpu.h"

// The block transfers shared by ARM LDM/STM and Thumb LDMIA/STMIA/PUSH/POP, with the ARMv5 rules:
// an empty list transfers nothing and moves the base by 0x40; STM stores the base's old value;
// LDM with the base in the list writes back only when the base is the only register or not the
// last one; write-back to r15 is ignored.
namespace orvane::runtime::arm {

struct Block {
    u32 lowest;    // the address of the lowest register
    u32 new_base;  // the base after write-back
};

inline Block block_addresses(u32 list, u32 base, bool pre, bool up) {
    u32 bytes = list ? static_cast<u32>(std::popcount(list)) * 4 : 0x40;
    if (up) return {base + (pre ? 4 : 0), base + bytes};
    return {base - bytes + (pre ? 0 : 4), base - bytes};
}

// `s_bit`: with r15 in the list an exception return (CPSR = SPSR); without it the User bank.
inline void load_multiple(Cpu& cpu, u32 list, u32 n, Block block, bool write_back, bool s_bit) {
    // The base of the mode in force now, even if an exception return changes the mode.
    u32* base = cpu.r[n];
    bool user_bank = s_bit && !(list & 0x8000);
    u32 address = block.lowest;
    u32 pc = 0;
    for (u32 bits = list; bits; bits &= bits - 1) {
        u32 i = static_cast<u32>(std::countr_zero(bits));
        u32 value = cpu.read32(address);
        address += 4;
        if (i == 15) {
            pc = value;
        } else if (user_bank) {
            cpu.user_reg(i) = value;
        } else {
            *cpu.r[i] = value;
        }
    }
    if (write_back && n != 15) {
        u32 bit = 1u << n;
        if (!(list & bit) || list == bit || (list & ~((bit << 1) - 1))) *base = block.new_base;
    }
    if (list & 0x8000) {
        if (s_bit && cpu.has_spsr()) {
            cpu.set_cpsr(cpu.spsr[cpu.slot]);
            cpu.jump(pc);
        } else {
            cpu.jump_exchange(pc);
        }
    }
}

// `user_bank`: store the User mode's registers (STM with the S bit).
inline void store_multiple(Cpu& cpu, u32 list, u32 n, Block block, bool write_back,
                           bool user_bank) {
    u32 address = block.lowest;
    for (u32 bits = list; bits; bits &= bits - 1) {
        u32 i = static_cast<u32>(std::countr_zero(bits));
        u32 value = i == 15 ? cpu.stored(15) : user_bank ? cpu.user_reg(i) : *cpu.r[i];
        cpu.write32(address, value);
        address += 4;
    }
    if (write_back && n != 15) *cpu.r[n] = block.new_base;
}

}  // namespace orvane::runtime::arm
