// The Thumb instruction set. r0-r7 are never banked, so low-register fields use the physical
// registers directly; r15 reads as the instruction's address + 4.
#include "runtime/arm/alu.h"
#include "runtime/arm/block_transfer.h"
#include "runtime/arm/handlers.h"

namespace orvane::runtime::arm {
namespace {

// Returns a reference to the physical register named by the 3-bit field at `shift`. Handlers both
// read and write r0-r7 through it, without set_reg.
u32& low(Cpu& cpu, u32 instruction, u32 shift) {
    return cpu.reg[(instruction >> shift) & 7];
}

// Used by every flag-setting add or subtract whose result is kept; CMP and CMN call set_nzcv alone
// because they store nothing.
void set_sum(Cpu& cpu, u32 d, Sum sum) {
    cpu.reg[d] = sum.value;
    cpu.set_nzcv(sum.value, sum.carry, sum.overflow);
}

// LSL, LSR, ASR by an immediate (Op = bits 12-11).
template <u32 Op>
void shift(Cpu& cpu, u32 instruction) {
    // The source register is bits 5-3 and the 5-bit amount is bits 10-6. The current carry is
    // passed in so that the shift can hand back a carry out; set_nzc leaves V as it was.
    Shifted s =
        shift_by_immediate(Op, low(cpu, instruction, 3), (instruction >> 6) & 31, cpu.carry());
    low(cpu, instruction, 0) = s.value;
    cpu.set_nzc(s.value, s.carry);
}

// ADD and SUB with a register or a 3-bit immediate. Key: bit 1 immediate, bit 0 subtract.
template <u32 Key>
void add_subtract(Cpu& cpu, u32 instruction) {
    // Bits 8-6 are either a third register or the immediate itself, as Key bit 1 says. Subtraction
    // is a + ~operand + 1, so C comes out set when there is no borrow: 5 - 3 gives 5 + 0xFFFFFFFC
    // + 1 = 0x1_00000002, that is value 2 with C set.
    u32 field = (instruction >> 6) & 7;
    u32 operand = (Key & 2) ? field : cpu.reg[field];
    u32 a = low(cpu, instruction, 3);
    set_sum(cpu, instruction & 7,
            (Key & 1) ? add_with_carry(a, ~operand, 1) : add_with_carry(a, operand, 0));
}

// MOV, CMP, ADD, SUB with an 8-bit immediate. Key: bits 4-3 operation, bits 2-0 Rd.
template <u32 Key>
void immediate(Cpu& cpu, u32 instruction) {
    // Key is instruction bits 12-8, so each destination register has its own instantiation and d
    // is a constant. Op 0 (MOV) sets only N and Z; op 1 (CMP) sets all four flags and stores
    // nothing.
    constexpr u32 op = Key >> 3, d = Key & 7;
    u32 value = instruction & 0xFF;
    u32 rd = cpu.reg[d];
    if constexpr (op == 0) {
        cpu.reg[d] = value;
        cpu.set_nz(value);
    } else if constexpr (op == 1) {
        Sum sum = add_with_carry(rd, ~value, 1);
        cpu.set_nzcv(sum.value, sum.carry, sum.overflow);
    } else if constexpr (op == 2) {
        set_sum(cpu, d, add_with_carry(rd, value, 0));
    } else {
        set_sum(cpu, d, add_with_carry(rd, ~value, 1));
    }
}

// The opcode is bits 9-6, Rd (also the first operand) is bits 2-0, and Rs is bits 5-3. The values
// a, b and the old carry are all read before any case writes Rd, so an instruction that names the
// same register twice still sees its old value.
void alu(Cpu& cpu, u32 instruction) {
    u32 d = instruction & 7;
    u32 a = cpu.reg[d];
    u32 b = low(cpu, instruction, 3);
    u32 c = cpu.carry();
    switch ((instruction >> 6) & 15) {
        case 0x0:
            cpu.set_nz(cpu.reg[d] = a & b);
            break;
        case 0x1:
            cpu.set_nz(cpu.reg[d] = a ^ b);
            break;
        case 0x2:
        case 0x3:
        case 0x4: {
            // LSL, LSR, ASR by register: opcodes 2-4 are shift types 0-2.
            Shifted s = shift_by_register(((instruction >> 6) & 15) - 2, a, b, c);
            cpu.reg[d] = s.value;
            cpu.set_nzc(s.value, s.carry);
            break;
        }
        // ADC adds the carry in, together with the operands.
        case 0x5:
            set_sum(cpu, d, add_with_carry(a, b, c));
            break;
        // SBC computes a + ~b + C, which is a - b when C is set and a - b - 1 when it is clear: 5,
        // 3 and C=0 give 1.
        case 0x6:
            set_sum(cpu, d, add_with_carry(a, ~b, c));
            break;
        case 0x7: {
            Shifted s = shift_by_register(kRor, a, b, c);
            cpu.reg[d] = s.value;
            cpu.set_nzc(s.value, s.carry);
            break;
        }
        // TST, CMP (0xA) and CMN (0xB) set flags from the result but never store it.
        case 0x8:
            cpu.set_nz(a & b);
            break;
        // NEG is 0 - b, computed as 0 + ~b + 1.
        case 0x9:
            set_sum(cpu, d, add_with_carry(0, ~b, 1));
            break;
        case 0xA: {
            Sum sum = add_with_carry(a, ~b, 1);
            cpu.set_nzcv(sum.value, sum.carry, sum.overflow);
            break;
        }
        case 0xB: {
            Sum sum = add_with_carry(a, b, 0);
            cpu.set_nzcv(sum.value, sum.carry, sum.overflow);
            break;
        }
        case 0xC:
            cpu.set_nz(cpu.reg[d] = a | b);
            break;
        case 0xD:
            cpu.set_nz(cpu.reg[d] = a * b);
            break;  // C unchanged (ARMv5)
        case 0xE:
            cpu.set_nz(cpu.reg[d] = a & ~b);
            break;
        // Only opcode 0xF is left here, which is MVN.
        default:
            cpu.set_nz(cpu.reg[d] = ~b);
            break;
    }
}

// ADD, CMP, MOV on any registers; BX and BLX (register).
template <u32 Op>
void high_register(Cpu& cpu, u32 instruction) {
    // Bit 7 (H1) becomes bit 3 of Rd, and bits 6-3 hold all of Rm including H2, so both can reach
    // r0-r15. These go through cpu.r and set_reg, unlike the low-register forms. Op is instruction
    // bits 9-8.
    u32 d = ((instruction >> 4) & 8) | (instruction & 7);
    u32 m = (instruction >> 3) & 15;
    // The value is read before BLX overwrites r14, so BLX r14 still goes to the old link address.
    u32 value = *cpu.r[m];
    if constexpr (Op == 0) {
        // ADD here leaves the flags alone.
        cpu.set_reg(d, *cpu.r[d] + value);
    } else if constexpr (Op == 1) {
        Sum sum = add_with_carry(*cpu.r[d], ~value, 1);
        cpu.set_nzcv(sum.value, sum.carry, sum.overflow);
    } else if constexpr (Op == 2) {
        cpu.set_reg(d, value);
    } else {
        if (instruction & 0x80) *cpu.r[14] = cpu.next_address() | 1;  // BLX
        cpu.jump_exchange(value);
    }
}

// r15 reads as this instruction's address + 4 and is rounded down to a word. An instruction at
// 0x1002 with imm8 1 therefore reads 0x1004 + 4 = 0x1008.
void pc_relative_load(Cpu& cpu, u32 instruction) {
    low(cpu, instruction, 8) = cpu.read32((cpu.r15() & ~3u) + (instruction & 0xFF) * 4);
}

// STR, STRB, LDR, LDRB with a register offset. Key: bit 1 load, bit 0 byte.
template <u32 Key>
void register_offset(Cpu& cpu, u32 instruction) {
    // Key is instruction bits 11-10 (L, B). The address is Rb (bits 5-3) plus Ro (bits 8-6),
    // computed before a load replaces Rd, so Rd may be either of them.
    u32 address = low(cpu, instruction, 3) + low(cpu, instruction, 6);
    u32& rd = low(cpu, instruction, 0);
    if constexpr (Key == 0) cpu.write32(address, rd);
    if constexpr (Key == 1) cpu.write8(address, rd);
    if constexpr (Key == 2) rd = cpu.load_word(address);
    if constexpr (Key == 3) rd = cpu.read8(address);
}

// STRH, LDRSB, LDRH, LDRSH with a register offset (Key = bits 11-10).
template <u32 Key>
void signed_register_offset(Cpu& cpu, u32 instruction) {
    // Same address form; Key 0 is STRH, 1 LDRSB, 2 LDRH and 3 LDRSH, taken from bits 11-10.
    u32 address = low(cpu, instruction, 3) + low(cpu, instruction, 6);
    u32& rd = low(cpu, instruction, 0);
    if constexpr (Key == 0) cpu.write16(address, rd);
    if constexpr (Key == 1) rd = cpu.load_signed_byte(address);
    if constexpr (Key == 2) rd = cpu.load_half(address);
    if constexpr (Key == 3) rd = cpu.load_signed_half(address);
}

// STR, LDR, STRB, LDRB with a 5-bit immediate offset. Key: bit 1 byte, bit 0 load.
template <u32 Key>
void immediate_offset(Cpu& cpu, u32 instruction) {
    // Key is bits 12-11. The 5-bit offset counts bytes for LDRB/STRB and words otherwise, so 31
    // reaches 31 or 124 bytes.
    u32 offset = (instruction >> 6) & 31;
    u32& rd = low(cpu, instruction, 0);
    if constexpr (Key & 2) {
        u32 address = low(cpu, instruction, 3) + offset;
        if constexpr (Key & 1)
            rd = cpu.read8(address);
        else
            cpu.write8(address, rd);
    } else {
        u32 address = low(cpu, instruction, 3) + offset * 4;
        if constexpr (Key & 1)
            rd = cpu.load_word(address);
        else
            cpu.write32(address, rd);
    }
}

// Load is bit 11. The offset counts halfwords, giving 0 to 62 bytes.
template <u32 Load>
void halfword_immediate(Cpu& cpu, u32 instruction) {
    u32 address = low(cpu, instruction, 3) + ((instruction >> 6) & 31) * 2;
    u32& rd = low(cpu, instruction, 0);
    if constexpr (Load)
        rd = cpu.load_half(address);
    else
        cpu.write16(address, rd);
}

// Rd is bits 10-8 and the offset is up to 255 words, that is 1020 bytes above SP. Load is bit 11.
template <u32 Load>
void sp_relative(Cpu& cpu, u32 instruction) {
    u32 address = *cpu.r[13] + (instruction & 0xFF) * 4;
    u32& rd = low(cpu, instruction, 8);
    if constexpr (Load)
        rd = cpu.load_word(address);
    else
        cpu.write32(address, rd);
}

// Computes an address into Rd without touching memory: SP, or r15 rounded down to a word, plus
// imm8 * 4. FromSp is bit 11.
template <u32 FromSp>
void address(Cpu& cpu, u32 instruction) {
    u32 base = FromSp ? *cpu.r[13] : cpu.r15() & ~3u;
    low(cpu, instruction, 8) = base + (instruction & 0xFF) * 4;
}

void adjust_sp(Cpu& cpu, u32 instruction) {
    // Bit 7 gives the sign. 0u - offset wraps so that adding it subtracts, which gives a range of
    // ±508 bytes.
    u32 offset = (instruction & 0x7F) * 4;
    *cpu.r[13] += (instruction & 0x80) ? 0u - offset : offset;
}

// PUSH is STMDB sp!, POP is LDMIA sp!; R adds LR to a PUSH and PC to a POP.
template <u32 Pop>
void push_pop(Cpu& cpu, u32 instruction) {
    // R (bit 8) puts PC (bit 15) in a POP list and LR (bit 14) in a PUSH list. The base is always
    // r13.
    u32 list = instruction & 0xFF;
    if constexpr (Pop) {
        if (instruction & 0x100) list |= 0x8000;
        load_multiple(cpu, list, 13, block_addresses(list, *cpu.r[13], false, true), true, false);
    } else {
        if (instruction & 0x100) list |= 0x4000;
        store_multiple(cpu, list, 13, block_addresses(list, *cpu.r[13], true, false), true, false);
    }
}

template <u32 Load>
void block_transfer(Cpu& cpu, u32 instruction) {
    u32 list = instruction & 0xFF;
    u32 n = (instruction >> 8) & 7;
    // The base is the low register in bits 10-8, read from the physical register.
    Block block = block_addresses(list, cpu.reg[n], false, true);
    if constexpr (Load) {
        load_multiple(cpu, list, n, block, true, false);
    } else {
        store_multiple(cpu, list, n, block, true, false);
    }
}

// Condition 1110 branches always; 1111 is SWI and never comes here.
void conditional_branch(Cpu& cpu, u32 instruction) {
    // The condition is bits 11-8.
    if (!condition_passed((instruction >> 8) & 15, cpu.cpsr)) return;
    // Shifting left by 24 and then arithmetically right by 23 sign-extends imm8 and doubles it.
    // For example, 0xFE gives -4, so r15 - 4 is the branch's own address.
    cpu.jump(cpu.r15() + (static_cast<u32>(static_cast<s32>(instruction << 24) >> 23)));
}

void branch(Cpu& cpu, u32 instruction) {
    // Same method for an 11-bit offset: << 21 then >> 20 gives a signed halfword count doubled,
    // -2048 to +2046 bytes from r15.
    cpu.jump(cpu.r15() + (static_cast<u32>(static_cast<s32>(instruction << 21) >> 20)));
}

// The two halves of BL and BLX (immediate). Key = bits 12-11: 1 BLX suffix, 2 prefix, 3 BL suffix.
template <u32 Key>
void long_branch(Cpu& cpu, u32 instruction) {
    u32 offset = instruction & 0x7FF;
    // The prefix only puts r15 plus the sign-extended offset times 4096 into r14, because << 21
    // then >> 9 leaves it shifted left by 12; the suffix that follows completes the branch.
    if constexpr (Key == 2) {
        *cpu.r[14] = cpu.r15() + (static_cast<u32>(static_cast<s32>(offset << 21) >> 9));
        return;
    }
    if constexpr (Key == 1) {
        // A BLX suffix with bit 0 set is undefined in ARMv5.
        if (offset & 1) {
            undefined_instruction(cpu, instruction);
            return;
        }
    }
    // The target is read from r14 before r14 gets the return address. Bit 0 of the return address
    // is set so that a later BX back returns in Thumb state, and the BLX target is word-aligned.
    u32 target = *cpu.r[14] + offset * 2;
    *cpu.r[14] = cpu.next_address() | 1;
    if constexpr (Key == 1) {
        cpu.jump_exchange(target & ~3u);
    } else {
        cpu.jump(target);
    }
}

}  // namespace

// index is instruction bits 15-8 (see thumb_pattern_matches), so (index >> 3) & 3 is bits 12-11: 0
// is LSL, 1 LSR, 2 ASR.
Handler select_thumb_shift(u32 index) {
    constexpr Handler kHandlers[] = {&shift<0>, &shift<1>, &shift<2>, &shift<2>};
    return kHandlers[(index >> 3) & 3];
}
// (index >> 1) & 3 is bits 10-9, the immediate and subtract flags that form Key.
Handler select_thumb_add_subtract(u32 index) {
    static constexpr auto kHandlers =
        handler_table<4>([]<u32 K>() -> Handler { return &add_subtract<K>; });
    return kHandlers[(index >> 1) & 3];
}
// index & 31 is bits 12-8, the op and Rd together.
Handler select_thumb_immediate(u32 index) {
    static constexpr auto kHandlers =
        handler_table<32>([]<u32 K>() -> Handler { return &immediate<K>; });
    return kHandlers[index & 31];
}
Handler select_thumb_alu(u32) {
    return &alu;
}
// index & 3 is bits 9-8. For example, 0x4770 has index 0x47 and selects Op 3.
Handler select_thumb_high_register(u32 index) {
    static constexpr auto kHandlers =
        handler_table<4>([]<u32 K>() -> Handler { return &high_register<K>; });
    return kHandlers[index & 3];
}
Handler select_thumb_pc_relative_load(u32) {
    return &pc_relative_load;
}
// (index >> 2) & 3 is bits 11-10.
Handler select_thumb_register_offset(u32 index) {
    static constexpr auto kHandlers =
        handler_table<4>([]<u32 K>() -> Handler { return &register_offset<K>; });
    return kHandlers[(index >> 2) & 3];
}
Handler select_thumb_signed_register_offset(u32 index) {
    static constexpr auto kHandlers =
        handler_table<4>([]<u32 K>() -> Handler { return &signed_register_offset<K>; });
    return kHandlers[(index >> 2) & 3];
}
// (index >> 3) & 3 is bits 12-11, B and L.
Handler select_thumb_immediate_offset(u32 index) {
    static constexpr auto kHandlers =
        handler_table<4>([]<u32 K>() -> Handler { return &immediate_offset<K>; });
    return kHandlers[(index >> 3) & 3];
}
// index & 8 is bit 11, the L or SP flag, in these two-way selectors.
Handler select_thumb_halfword_immediate(u32 index) {
    return (index & 8) ? &halfword_immediate<1> : &halfword_immediate<0>;
}
Handler select_thumb_sp_relative(u32 index) {
    return (index & 8) ? &sp_relative<1> : &sp_relative<0>;
}
Handler select_thumb_address(u32 index) {
    return (index & 8) ? &address<1> : &address<0>;
}
Handler select_thumb_adjust_sp(u32) {
    return &adjust_sp;
}
Handler select_thumb_push_pop(u32 index) {
    return (index & 8) ? &push_pop<1> : &push_pop<0>;
}
Handler select_thumb_block_transfer(u32 index) {
    return (index & 8) ? &block_transfer<1> : &block_transfer<0>;
}
Handler select_thumb_conditional_branch(u32) {
    return &conditional_branch;
}
Handler select_thumb_branch(u32) {
    return &branch;
}
// Bits 12-11: 1 is the BLX suffix, 2 the prefix and 3 the BL suffix.
Handler select_thumb_long_branch(u32 index) {
    static constexpr auto kHandlers =
        handler_table<4>([]<u32 K>() -> Handler { return &long_branch<K>; });
    return kHandlers[(index >> 3) & 3];
}

}  // namespace orvane::runtime::arm
