// The ARMv5TE DSP additions: saturating arithmetic (QADD, QSUB, QDADD, QDSUB), the halfword
// multiplies (SMLAxy, SMLAWy, SMULWy, SMLALxy, SMULxy) and CLZ. Saturation and overflow of an
// accumulation set the sticky Q flag; nothing here clears it.
#include <bit>

#include "runtime/arm/handlers.h"

namespace orvane::runtime::arm {
namespace {

u32 saturate(Cpu& cpu, s64 value) {
    if (value > INT32_MAX) {
        cpu.cpsr |= kFlagQ;
        return static_cast<u32>(INT32_MAX);
    }
    if (value < INT32_MIN) {
        cpu.cpsr |= kFlagQ;
        return static_cast<u32>(INT32_MIN);
    }
    return static_cast<u32>(value);
}

// A 32-bit signed addition that sets Q when it overflows; the result wraps.
u32 add_setting_q(Cpu& cpu, u32 a, u32 b) {
    u32 sum = a + b;
    if ((~(a ^ b) & (a ^ sum)) >> 31) cpu.cpsr |= kFlagQ;
    return sum;
}

s32 as_signed(u32 value) {
    return static_cast<s32>(value);
}

// Key: bits 1-0 = bits 22-21 of the instruction (QADD, QSUB, QDADD, QDSUB).
template <u32 Key>
void saturating(Cpu& cpu, u32 instruction) {
    s64 rm = as_signed(*cpu.r[instruction & 15]);
    s64 rn = as_signed(*cpu.r[(instruction >> 16) & 15]);
    if constexpr (Key & 2) rn = as_signed(saturate(cpu, rn * 2));
    u32 result = saturate(cpu, (Key & 1) ? rm - rn : rm + rn);
    cpu.set_reg((instruction >> 12) & 15, result);
}

// Key: bits 3-2 = bits 22-21 of the instruction, bit 1 = y (bit 6), bit 0 = x (bit 5).
template <u32 Key>
void signed_multiply(Cpu& cpu, u32 instruction) {
    constexpr u32 op = Key >> 2;
    constexpr bool top_y = Key & 2;
    constexpr bool top_x = Key & 1;
    u32 rm = *cpu.r[instruction & 15];
    u32 rs = *cpu.r[(instruction >> 8) & 15];
    u32 d = (instruction >> 16) & 15;
    u32 n = (instruction >> 12) & 15;
    s32 half_y = static_cast<s16>(top_y ? rs >> 16 : rs);
    if constexpr (op == 1) {
        // SMLAWy (x = 0) and SMULWy (x = 1): the top 32 bits of the 48-bit product.
        u32 product = static_cast<u32>(static_cast<s64>(as_signed(rm)) * half_y >> 16);
        cpu.set_reg(d, top_x ? product : add_setting_q(cpu, product, *cpu.r[n]));
        return;
    }
    s32 half_x = static_cast<s16>(top_x ? rm >> 16 : rm);
    u32 product = static_cast<u32>(half_x * half_y);
    if constexpr (op == 0) {  // SMLAxy
        cpu.set_reg(d, add_setting_q(cpu, product, *cpu.r[n]));
    } else if constexpr (op == 2) {  // SMLALxy: RdHi is bits 19-16, RdLo bits 15-12
        u64 accumulator = (static_cast<u64>(*cpu.r[d]) << 32) | *cpu.r[n];
        accumulator += static_cast<u64>(static_cast<s64>(as_signed(product)));
        cpu.set_reg(n, static_cast<u32>(accumulator));
        cpu.set_reg(d, static_cast<u32>(accumulator >> 32));
    } else {  // SMULxy
        cpu.set_reg(d, product);
    }
}

void count_leading_zeros(Cpu& cpu, u32 instruction) {
    cpu.set_reg((instruction >> 12) & 15,
                static_cast<u32>(std::countl_zero(*cpu.r[instruction & 15])));
}

constexpr auto kSaturating = handler_table<4>([]<u32 K>() -> Handler { return &saturating<K>; });
constexpr auto kSignedMultiply =
    handler_table<16>([]<u32 K>() -> Handler { return &signed_multiply<K>; });

}  // namespace

Handler select_saturating(u32 index) {
    return kSaturating[(index >> 5) & 3];
}
Handler select_signed_multiply(u32 index) {
    return kSignedMultiply[(((index >> 5) & 3) << 2) | ((index >> 1) & 3)];
}
Handler select_count_leading_zeros(u32) {
    return &count_leading_zeros;
}

}  // namespace orvane::runtime::arm
