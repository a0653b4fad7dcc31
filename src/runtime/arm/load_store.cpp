// ARM single transfers: LDR, STR, LDRB, STRB, the halfword and signed transfers (LDRH, STRH,
// LDRSB, LDRSH), LDRD, STRD, SWP and SWPB. No access aborts. A load whose base is written back
// and loaded leaves the loaded value; write-back to r15 is ignored.
#include "runtime/arm/alu.h"
#include "runtime/arm/handlers.h"

namespace orvane::runtime::arm {
namespace {

constexpr u32 kP = 16, kU = 8, kI = 4, kB = 4, kW = 2, kL = 1;

void write_back(Cpu& cpu, u32 n, u32 value) {
    if (n != 15) *cpu.r[n] = value;
}

// The base register, the address accessed and the base after indexing, by the P and U bits.
struct Addressing {
    u32 n;
    u32 address;
    u32 target;
};
template <u32 Key>
Addressing addressing(Cpu& cpu, u32 instruction, u32 offset) {
    u32 n = (instruction >> 16) & 15;
    u32 base = *cpu.r[n];
    u32 target = (Key & kU) ? base + offset : base - offset;
    return {n, (Key & kP) ? target : base, target};
}

// Key: bits 4-0 = P, U, B, W, L; Key / 32 = offset form (0 immediate, 1-4 register shifted by an
// immediate with LSL, LSR, ASR, ROR).
template <u32 Key>
void single_transfer(Cpu& cpu, u32 instruction) {
    constexpr u32 form = Key / 32;
    u32 offset;
    if constexpr (form == 0) {
        offset = instruction & 0xFFF;
    } else {
        offset = shift_by_immediate(form - 1, *cpu.r[instruction & 15], (instruction >> 7) & 31,
                                    cpu.carry())
                     .value;
    }
    auto [n, address, target] = addressing<Key>(cpu, instruction, offset);
    u32 d = (instruction >> 12) & 15;
    constexpr bool writes_back = !(Key & kP) || (Key & kW);
    if constexpr (Key & kL) {
        u32 value = (Key & kB) ? cpu.read8(address) : cpu.load_word(address);
        if constexpr (writes_back) write_back(cpu, n, target);
        cpu.set_loaded(d, value);
    } else {
        u32 value = cpu.stored(d);
        if constexpr (Key & kB) {
            cpu.write8(address, value);
        } else {
            cpu.write32(address, value);
        }
        if constexpr (writes_back) write_back(cpu, n, target);
    }
}

u32 split_offset(Cpu& cpu, u32 instruction, bool immediate) {
    return immediate ? ((instruction >> 4) & 0xF0) | (instruction & 0xF) : *cpu.r[instruction & 15];
}

// Key: bits 4-0 = P, U, I, W, L; Key / 32 = bits 6-5 of the instruction minus 1 (H, SB, SH).
template <u32 Key>
void halfword_transfer(Cpu& cpu, u32 instruction) {
    constexpr u32 kind = Key / 32 + 1;
    u32 offset = split_offset(cpu, instruction, Key & kI);
    auto [n, address, target] = addressing<Key>(cpu, instruction, offset);
    u32 d = (instruction >> 12) & 15;
    constexpr bool writes_back = !(Key & kP) || (Key & kW);
    if constexpr (Key & kL) {
        u32 value = kind == 1   ? cpu.load_half(address)
                    : kind == 2 ? cpu.load_signed_byte(address)
                                : cpu.load_signed_half(address);
        if constexpr (writes_back) write_back(cpu, n, target);
        cpu.set_loaded(d, value);
    } else {
        cpu.write16(address, cpu.stored(d));
        if constexpr (writes_back) write_back(cpu, n, target);
    }
}

// Key: bits 4-1 = P, U, I, W (the same masks as above); bit 0 = store (bit 5 of the instruction).
template <u32 Key>
void double_transfer(Cpu& cpu, u32 instruction) {
    u32 d = (instruction >> 12) & 15;
    if (d & 1) {  // an odd first register has no pair
        undefined_instruction(cpu, instruction);
        return;
    }
    auto [n, address, target] =
        addressing<Key>(cpu, instruction, split_offset(cpu, instruction, Key & kI));
    constexpr bool writes_back = !(Key & kP) || (Key & kW);
    if constexpr (Key & 1) {
        cpu.write32(address, cpu.stored(d));
        cpu.write32(address + 4, cpu.stored(d + 1));
        if constexpr (writes_back) write_back(cpu, n, target);
    } else {
        u32 low = cpu.read32(address);
        u32 high = cpu.read32(address + 4);
        if constexpr (writes_back) write_back(cpu, n, target);
        cpu.set_loaded(d, low);
        cpu.set_loaded(d + 1, high);
    }
}

template <u32 Byte>
void swap(Cpu& cpu, u32 instruction) {
    u32 address = *cpu.r[(instruction >> 16) & 15];
    u32 source = *cpu.r[instruction & 15];
    u32 old;
    if constexpr (Byte) {
        old = cpu.read8(address);
        cpu.write8(address, source);
    } else {
        old = cpu.load_word(address);
        cpu.write32(address, source);
    }
    cpu.set_loaded((instruction >> 12) & 15, old);
}

constexpr auto kSingle =
    handler_table<32 * 5>([]<u32 K>() -> Handler { return &single_transfer<K>; });
constexpr auto kHalfword =
    handler_table<32 * 3>([]<u32 K>() -> Handler { return &halfword_transfer<K>; });
constexpr auto kDouble = handler_table<32>([]<u32 K>() -> Handler { return &double_transfer<K>; });

}  // namespace

Handler select_single_transfer(u32 index) {
    u32 form = (index & 0x200) ? 1 + ((index >> 1) & 3) : 0;
    return kSingle[form * 32 + ((index >> 4) & 31)];
}

Handler select_halfword_transfer(u32 index) {
    u32 kind = (index >> 1) & 3;
    return kHalfword[(kind == 0 ? 0 : kind - 1) * 32 + ((index >> 4) & 31)];
}

Handler select_double_transfer(u32 index) {
    return kDouble[(((index >> 5) & 15) << 1) | ((index >> 1) & 1)];
}

Handler select_swap(u32 index) {
    return (index & 0x40) ? &swap<1> : &swap<0>;
}

}  // namespace orvane::runtime::arm
