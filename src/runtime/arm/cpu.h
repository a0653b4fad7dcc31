#pragma once

#include <bit>
#include <cstdint>

#include "base/bytes.h"
#include "runtime/arm/interpreter_callbacks.h"

// The interpreter's state and the small operations every handler shares.
namespace orvane::runtime::arm {

// Conditions by the flags N, Z, C, V (bits 3-0 of the index into each entry's bit mask).
constexpr bool condition_holds(u32 condition, u32 nzcv) {
    bool n = nzcv & 8, z = nzcv & 4, c = nzcv & 2, v = nzcv & 1;
    switch (condition) {
        case 0x0:
            return z;
        case 0x1:
            return !z;
        case 0x2:
            return c;
        case 0x3:
            return !c;
        case 0x4:
            return n;
        case 0x5:
            return !n;
        case 0x6:
            return v;
        case 0x7:
            return !v;
        case 0x8:
            return c && !z;
        case 0x9:
            return !c || z;
        case 0xA:
            return n == v;
        case 0xB:
            return n != v;
        case 0xC:
            return !z && n == v;
        case 0xD:
            return z || n != v;
        case 0xE:
            return true;
        default:
            return false;  // 1111 is no condition: those instructions decode apart
    }
}
constexpr u16 condition_mask(u32 condition) {
    u16 mask = 0;
    for (u32 nzcv = 0; nzcv < 16; ++nzcv) {
        if (condition_holds(condition, nzcv)) mask = static_cast<u16>(mask | (1u << nzcv));
    }
    return mask;
}
inline constexpr u16 kConditionMasks[16] = {
    condition_mask(0),  condition_mask(1),  condition_mask(2),  condition_mask(3),
    condition_mask(4),  condition_mask(5),  condition_mask(6),  condition_mask(7),
    condition_mask(8),  condition_mask(9),  condition_mask(10), condition_mask(11),
    condition_mask(12), condition_mask(13), condition_mask(14), condition_mask(15)};
inline bool condition_passed(u32 condition, u32 cpsr) {
    return (kConditionMasks[condition & 15] >> (cpsr >> 28)) & 1;
}

struct Cpu;
using Handler = void (*)(Cpu&, u32 instruction);

inline constexpr u32 kFlagN = 1u << 31;
inline constexpr u32 kFlagZ = 1u << 30;
inline constexpr u32 kFlagC = 1u << 29;
inline constexpr u32 kFlagV = 1u << 28;
inline constexpr u32 kFlagQ = 1u << 27;
inline constexpr u32 kIrqDisable = 1u << 7;
inline constexpr u32 kThumb = 1u << 5;
inline constexpr u32 kModeMask = 0x1F;

inline constexpr u32 kModeUser = 0x10;
inline constexpr u32 kModeFiq = 0x11;
inline constexpr u32 kModeIrq = 0x12;
inline constexpr u32 kModeSupervisor = 0x13;
inline constexpr u32 kModeAbort = 0x17;
inline constexpr u32 kModeUndefined = 0x1B;
inline constexpr u32 kModeSystem = 0x1F;

// Physical registers: r0-r15 of User/System, r8-r12 of FIQ, then r13/r14 of FIQ, IRQ,
// Supervisor, Abort and Undefined.
inline constexpr int kPhysFiqR8 = 16;
inline constexpr int kPhysBankedR13 = 21;  // + 2 * (slot - 1); r14 follows its r13
inline constexpr int kPhysCount = 31;

// Mode slots, as the exchange record orders them. A mode field that names no mode uses slot 0,
// the User/System bank, which has no SPSR.
inline constexpr int kModeSlots = 6;
constexpr int mode_slot(u32 mode) {
    switch (mode & kModeMask) {
        case kModeFiq:
            return 1;
        case kModeIrq:
            return 2;
        case kModeSupervisor:
            return 3;
        case kModeAbort:
            return 4;
        case kModeUndefined:
            return 5;
        default:
            return 0;
    }
}

struct Cpu {
    u32 reg[kPhysCount] = {};
    u32 spsr[kModeSlots] = {};  // spsr[0] belongs to no mode and is never read
    u32 cpsr = kModeSystem;
    // r0-r15 as the current mode sees them: rebuilt from the banking table on a mode change.
    u32* r[16] = {};
    int slot = 0;  // the current mode's slot

    // Prefetch: queue[0] is the next instruction, queue[1] and queue[2] the two after it.
    u32 queue[4] = {};
    bool refill = true;
    bool branched = false;
    bool pc_written = false;  // set by every write of r15 during the executing instruction

    // The state before the last step, for `save_before_step`.
    u32 before_pc = 0;
    u32 before_cpsr = kModeSystem;
    u32 before_r14_und = 0;
    u32 before_spsr_und = 0;

    InterpreterCallbacks io;

    // The banking table: (mode field, register number) -> physical register.
    u8 bank[32][16] = {};
    Handler arm_table[4096] = {};
    Handler thumb_table[256] = {};

    // --- registers and modes ---

    bool thumb() const { return (cpsr & kThumb) != 0; }
    bool has_spsr() const { return slot != 0; }
    u32& r15() { return reg[15]; }
    u32& user_reg(u32 n) { return reg[bank[kModeUser][n]]; }
    u32& r14_und() { return reg[kPhysBankedR13 + 2 * (mode_slot(kModeUndefined) - 1) + 1]; }

    void switch_bank(u32 mode) {
        const u8* row = bank[mode & kModeMask];
        for (int i = 0; i < 16; ++i) r[i] = &reg[row[i]];
        slot = mode_slot(mode);
    }

    // Writes the whole CPSR; a changed mode field re-points the banked registers.
    void set_cpsr(u32 value) {
        u32 old = cpsr;
        cpsr = value;
        if ((old ^ value) & kModeMask) switch_bank(value);
    }

    // --- the program counter ---

    // During an instruction r15 reads as its address + 8 (ARM) or + 4 (Thumb).
    u32 next_address() const { return reg[15] - ((cpsr & kThumb) ? 2 : 4); }

    // A write of r15 without a change of state; the low bits are ignored.
    void jump(u32 target) {
        reg[15] = target & ((cpsr & kThumb) ? ~1u : ~3u);
        pc_written = true;
    }
    // A write of r15 whose bit 0 selects Thumb (1) or ARM (0).
    void jump_exchange(u32 target) {
        if (target & 1) {
            cpsr |= kThumb;
            reg[15] = target & ~1u;
        } else {
            cpsr &= ~kThumb;
            reg[15] = target & ~3u;
        }
        pc_written = true;
    }

    void set_reg(u32 n, u32 value) {
        if (n == 15) {
            jump(value);
        } else {
            *r[n] = value;
        }
    }
    // Loads into r15 interwork (ARMv5).
    void set_loaded(u32 n, u32 value) {
        if (n == 15) {
            jump_exchange(value);
        } else {
            *r[n] = value;
        }
    }
    // The value a store of register n writes: r15 stores the instruction's address + 12.
    u32 stored(u32 n) const { return n == 15 ? reg[15] + 4 : *r[n]; }

    // --- flags ---

    u32 carry() const { return (cpsr >> 29) & 1; }
    void set_nz(u32 result) {
        cpsr = (cpsr & ~(kFlagN | kFlagZ)) | (result & kFlagN) | (result == 0 ? kFlagZ : 0);
    }
    void set_nzc(u32 result, u32 carry_out) {
        cpsr = (cpsr & ~(kFlagN | kFlagZ | kFlagC)) | (result & kFlagN) |
               (result == 0 ? kFlagZ : 0) | (carry_out << 29);
    }
    void set_nzcv(u32 result, u32 carry_out, u32 overflow) {
        cpsr = (cpsr & 0x0FFFFFFF) | (result & kFlagN) | (result == 0 ? kFlagZ : 0) |
               (carry_out << 29) | (overflow << 28);
    }

    // --- memory ---

    u32 read32(u32 address) { return io.read32(io.context, address & ~3u); }
    u32 read16(u32 address) { return io.read16(io.context, address & ~1u); }
    u32 read8(u32 address) { return io.read8(io.context, address); }
    void write32(u32 address, u32 value) { io.write32(io.context, address & ~3u, value); }
    void write16(u32 address, u32 value) { io.write16(io.context, address & ~1u, value & 0xFFFF); }
    void write8(u32 address, u32 value) { io.write8(io.context, address, value & 0xFF); }

    // LDR of an unaligned word reads the aligned word rotated to the addressed byte.
    u32 load_word(u32 address) { return std::rotr(read32(address), 8 * (address & 3)); }
    // LDRH from an odd address gives the aligned halfword rotated right by 8.
    u32 load_half(u32 address) { return std::rotr(read16(address), 8 * (address & 1)); }
    // LDRSH from an odd address gives the addressed byte, sign-extended.
    u32 load_signed_half(u32 address) {
        return (address & 1)
                   ? load_signed_byte(address)
                   : static_cast<u32>(static_cast<s32>(static_cast<s16>(read16(address))));
    }
    u32 load_signed_byte(u32 address) {
        return static_cast<u32>(static_cast<s32>(static_cast<s8>(read8(address))));
    }

    // --- exceptions ---

    void enter_exception(u32 mode, u32 vector, u32 return_address) {
        u32 old = cpsr;
        set_cpsr((old & ~(kModeMask | kThumb)) | mode | kIrqDisable);
        spsr[slot] = old;
        *r[14] = return_address;
        jump(vector);
    }
};

// The exception entries that handlers of both instruction sets raise.
void undefined_instruction(Cpu& cpu, u32 instruction);
void software_interrupt(Cpu& cpu, u32 instruction);

}  // namespace orvane::runtime::arm
