// ARM data processing: AND, EOR, SUB, RSB, ADD, ADC, SBC, RSC, TST, TEQ, CMP, CMN, ORR, MOV,
// BIC, MVN with every form of the second operand.
#include "runtime/arm/alu.h"
#include "runtime/arm/handlers.h"

namespace orvane::runtime::arm {
namespace {

// Second operand forms: 0 rotated immediate, 1-4 register shifted by an immediate (LSL, LSR,
// ASR, ROR), 5-8 register shifted by a register.
constexpr u32 kOperandForms = 9;

enum Opcode : u32 {
    kAnd,
    kEor,
    kSub,
    kRsb,
    kAdd,
    kAdc,
    kSbc,
    kRsc,
    kTst,
    kTeq,
    kCmp,
    kCmn,
    kOrr,
    kMov,
    kBic,
    kMvn
};

constexpr bool is_logical(u32 op) {
    return op == kAnd || op == kEor || op == kTst || op == kTeq || op == kOrr || op == kMov ||
           op == kBic || op == kMvn;
}
constexpr bool is_test(u32 op) {
    return op >= kTst && op <= kCmn;
}

// Key packs (opcode * 2 + S) * 9 + operand form, so each of the 288 combinations is its own
// instantiation with every branch on op, S and form settled at compile time.
template <u32 Key>
void data_processing(Cpu& cpu, u32 instruction) {
    // Example: ADDS with an LSR-immediate operand has Key (4 * 2 + 1) * 9 + 2 = 83; 83 % 9 = 2 is
    // the form, 83 / 9 = 9 gives S = 1, and 9 / 2 = 4 is ADD.
    constexpr u32 form = Key % kOperandForms;
    constexpr bool set_flags = (Key / kOperandForms) & 1;
    constexpr u32 op = Key / kOperandForms / 2;

    u32 carry_in = cpu.carry();
    Shifted operand;
    if constexpr (form == 0) {
        operand = rotated_immediate(instruction, carry_in);
    } else if constexpr (form <= 4) {
        operand = shift_by_immediate(form - 1, *cpu.r[instruction & 15], (instruction >> 7) & 31,
                                     carry_in);
    } else {
        operand = shift_by_register(form - 5, *cpu.r[instruction & 15],
                                    *cpu.r[(instruction >> 8) & 15], carry_in);
    }
    u32 rn = *cpu.r[(instruction >> 16) & 15];
    u32 b = operand.value;

    u32 result;
    Sum sum{};
    if constexpr (op == kAnd || op == kTst) result = rn & b;
    if constexpr (op == kEor || op == kTeq) result = rn ^ b;
    if constexpr (op == kOrr) result = rn | b;
    if constexpr (op == kMov) result = b;
    if constexpr (op == kBic) result = rn & ~b;
    if constexpr (op == kMvn) result = ~b;
    // Subtraction adds the inverted operand plus 1: 5 - 3 is 5 + 0xFFFFFFFC + 1 = 0x100000002,
    // value 2 with carry 1, meaning no borrow.
    if constexpr (op == kSub || op == kCmp) sum = add_with_carry(rn, ~b, 1);
    if constexpr (op == kRsb) sum = add_with_carry(b, ~rn, 1);
    if constexpr (op == kAdd || op == kCmn) sum = add_with_carry(rn, b, 0);
    if constexpr (op == kAdc) sum = add_with_carry(rn, b, carry_in);
    if constexpr (op == kSbc) sum = add_with_carry(rn, ~b, carry_in);
    if constexpr (op == kRsc) sum = add_with_carry(b, ~rn, carry_in);
    if constexpr (!is_logical(op)) result = sum.value;

    if constexpr (!is_test(op)) {
        u32 d = (instruction >> 12) & 15;
        // A write of r15 returns here, so the flag update below never runs for it; the CPSR is
        // restored before the jump, so the restored Thumb bit decides how the target's low bits
        // are masked.
        if (d == 15) [[unlikely]] {
            // With S, writing the PC returns from an exception: the CPSR comes from the SPSR.
            if constexpr (set_flags) {
                // Slot 0, User and System, has no SPSR, so there the CPSR is left as it is.
                if (cpu.has_spsr()) cpu.set_cpsr(cpu.spsr[cpu.slot]);
            }
            cpu.jump(result);
            return;
        }
        *cpu.r[d] = result;
    }
    // TST, TEQ, CMP and CMN set flags even without S; logical ops take C from the shifter and
    // leave V alone.
    if constexpr (set_flags || is_test(op)) {
        if constexpr (is_logical(op)) {
            cpu.set_nzc(result, operand.carry);
        } else {
            cpu.set_nzcv(result, sum.carry, sum.overflow);
        }
    }
}

constexpr auto kHandlers =
    handler_table<16 * 2 * kOperandForms>([]<u32 K>() -> Handler { return &data_processing<K>; });

}  // namespace

// Index bit 9 set selects the rotated immediate; otherwise bit 0 chooses a register amount and
// bits 2-1 the shift type, so bit 0 = 1 with type 2 (ASR) gives form 7.
Handler select_data_processing(u32 index) {
    u32 op = (index >> 5) & 15;
    u32 set_flags = (index >> 4) & 1;
    u32 form = 0;
    if (!(index & 0x200)) {
        u32 type = (index >> 1) & 3;
        form = (index & 1) ? 5 + type : 1 + type;
    }
    return kHandlers[(op * 2 + set_flags) * kOperandForms + form];
}

}  // namespace orvane::runtime::arm
