#pragma once

#include <bit>
#include <cstdint>

// The barrel shifter and the adder, shared by ARM data processing, addressing modes and Thumb,
// and by translated code: the builder ships this header and the game library includes it, so it
// includes nothing of the program's but the standard library.
namespace orvane::runtime::arm {

using u32 = std::uint32_t;
using s32 = std::int32_t;
using u64 = std::uint64_t;

enum Shift : u32 { kLsl = 0, kLsr = 1, kAsr = 2, kRor = 3 };

struct Shifted {
    u32 value;
    u32 carry;  // the shifter's carry-out, 0 or 1
};

// Shift by an immediate amount (0-31) as encoded: LSR #0 and ASR #0 mean 32, ROR #0 is RRX.
inline Shifted shift_by_immediate(u32 type, u32 value, u32 amount, u32 carry_in) {
    switch (type & 3) {
        case kLsl:
            if (amount == 0) return {value, carry_in};
            return {value << amount, (value >> (32 - amount)) & 1};
        case kLsr:
            if (amount == 0) return {0, value >> 31};
            return {value >> amount, (value >> (amount - 1)) & 1};
        case kAsr:
            if (amount == 0) return {static_cast<u32>(static_cast<s32>(value) >> 31), value >> 31};
            return {static_cast<u32>(static_cast<s32>(value) >> amount),
                    (value >> (amount - 1)) & 1};
        default:
            if (amount == 0) return {(carry_in << 31) | (value >> 1), value & 1};
            return {std::rotr(value, static_cast<int>(amount)), (value >> (amount - 1)) & 1};
    }
}

// Shift by the bottom byte of a register (0-255): amounts of 32 and above shift everything out.
inline Shifted shift_by_register(u32 type, u32 value, u32 amount, u32 carry_in) {
    amount &= 0xFF;
    if (amount == 0) return {value, carry_in};
    switch (type & 3) {
        case kLsl:
            if (amount < 32) return {value << amount, (value >> (32 - amount)) & 1};
            return {0, amount == 32 ? (value & 1) : 0};
        case kLsr:
            if (amount < 32) return {value >> amount, (value >> (amount - 1)) & 1};
            return {0, amount == 32 ? (value >> 31) : 0};
        case kAsr:
            if (amount < 32) {
                return {static_cast<u32>(static_cast<s32>(value) >> amount),
                        (value >> (amount - 1)) & 1};
            }
            return {static_cast<u32>(static_cast<s32>(value) >> 31), value >> 31};
        default: {
            u32 rotate = amount & 31;
            if (rotate == 0) return {value, value >> 31};
            return {std::rotr(value, static_cast<int>(rotate)), (value >> (rotate - 1)) & 1};
        }
    }
}

// An 8-bit immediate rotated right by twice the 4-bit rotate field; a zero rotation keeps C.
inline Shifted rotated_immediate(u32 instruction, u32 carry_in) {
    u32 rotate = (instruction >> 7) & 0x1E;
    u32 value = std::rotr(instruction & 0xFF, static_cast<int>(rotate));
    return {value, rotate == 0 ? carry_in : value >> 31};
}

struct Sum {
    u32 value;
    u32 carry;
    u32 overflow;
};

// a + b + carry_in; subtraction is a + ~b + 1 (carry = no borrow).
inline Sum add_with_carry(u32 a, u32 b, u32 carry_in) {
    u64 wide = static_cast<u64>(a) + b + carry_in;
    u32 value = static_cast<u32>(wide);
    return {value, static_cast<u32>(wide >> 32), (~(a ^ b) & (a ^ value)) >> 31};
}

}  // namespace orvane::runtime::arm
