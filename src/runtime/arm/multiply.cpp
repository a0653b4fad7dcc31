// ARM multiplies: MUL, MLA, UMULL, UMLAL, SMULL, SMLAL. ARMv5 leaves C and V unchanged.
#include "runtime/arm/handlers.h"

namespace orvane::runtime::arm {
namespace {

// Key: bit 1 accumulate, bit 0 set flags.
template <u32 Key>
void multiply(Cpu& cpu, u32 instruction) {
    constexpr bool accumulate = Key & 2;
    constexpr bool set_flags = Key & 1;
    // The low 32 bits of the product are the same for signed and unsigned operands, so one
    // wrapping multiply serves both.
    u32 result = *cpu.r[instruction & 15] * *cpu.r[(instruction >> 8) & 15];
    if constexpr (accumulate) result += *cpu.r[(instruction >> 12) & 15];
    cpu.set_reg((instruction >> 16) & 15, result);
    // Only N and Z are updated here.
    if constexpr (set_flags) cpu.set_nz(result);
}

// Key: bit 2 signed, bit 1 accumulate, bit 0 set flags.
template <u32 Key>
void multiply_long(Cpu& cpu, u32 instruction) {
    constexpr bool is_signed = Key & 4;
    constexpr bool accumulate = Key & 2;
    constexpr bool set_flags = Key & 1;
    u32 rm = *cpu.r[instruction & 15];
    u32 rs = *cpu.r[(instruction >> 8) & 15];
    u32 lo = (instruction >> 12) & 15;
    u32 hi = (instruction >> 16) & 15;
    // The signed form sign-extends first: rm 0xFFFFFFFF times rs 2 gives 0xFFFFFFFFFFFFFFFE signed
    // but 0x1FFFFFFFE unsigned.
    u64 result =
        is_signed ? static_cast<u64>(static_cast<s64>(static_cast<s32>(rm)) * static_cast<s32>(rs))
                  : static_cast<u64>(rm) * rs;
    // The accumulator RdHi:RdLo is read before either half is written.
    if constexpr (accumulate) result += (static_cast<u64>(*cpu.r[hi]) << 32) | *cpu.r[lo];
    cpu.set_reg(lo, static_cast<u32>(result));
    // If RdHi and RdLo are the same register, the high word written last is what remains.
    cpu.set_reg(hi, static_cast<u32>(result >> 32));
    if constexpr (set_flags) {
        // N comes from bit 63 and Z tests all 64 bits.
        cpu.cpsr = (cpu.cpsr & ~(kFlagN | kFlagZ)) | (static_cast<u32>(result >> 32) & kFlagN) |
                   (result == 0 ? kFlagZ : 0);
    }
}

constexpr auto kMultiply = handler_table<4>([]<u32 K>() -> Handler { return &multiply<K>; });
constexpr auto kMultiplyLong =
    handler_table<8>([]<u32 K>() -> Handler { return &multiply_long<K>; });

}  // namespace

Handler select_multiply(u32 index) {
    // Index bits 5-4 are instruction bits 21-20, the accumulate and S bits.
    return kMultiply[(index >> 4) & 3];
}
Handler select_multiply_long(u32 index) {
    // Index bits 6-4 are instruction bits 22-20: signed, accumulate and S.
    return kMultiplyLong[(index >> 4) & 7];
}

}  // namespace orvane::runtime::arm
