"""Where control goes after one instruction, as far as it can be told from the instruction alone."""

from __future__ import annotations

from dataclasses import dataclass

from decoding import Instruction

# Kinds of flow.
NEXT = "next"                    # on to the next instruction
BRANCH = "branch"                # to a fixed address
CALL = "call"                    # a call to a fixed address that returns to the next instruction
INDIRECT = "indirect"            # to an address computed at run time
INDIRECT_CALL = "indirect_call"  # a call to an address computed at run time
RETURN = "return"                # a computed jump that returns from the function
STOP = "stop"                    # left to the interpreter


@dataclass(frozen=True)
class Flow:
    kind: str
    target: int | None = None   # code address for BRANCH and CALL
    conditional: bool = False   # may also go on to the next instruction

    @property
    def falls_through(self) -> bool:
        return self.conditional or self.kind in (NEXT, CALL, INDIRECT_CALL)


def sign_extend(value: int, bits: int) -> int:
    return value - (1 << bits) if value & (1 << (bits - 1)) else value


def branch_target(instruction: Instruction) -> int:
    """The fixed target of a B/BL/BLX (immediate) or of a Thumb B, as a code address."""
    word = instruction.word
    if not instruction.thumb:
        target = (instruction.pc + (sign_extend(word & 0xFFFFFF, 24) << 2)) & 0xFFFFFFFF
        if word >> 28 == 0xF:
            return target | (((word >> 24) & 1) << 1) | 1
        return target
    if instruction.family == "thumb_conditional_branch":
        return ((instruction.pc + (sign_extend(word & 0xFF, 8) << 1)) & 0xFFFFFFFF) | 1
    return ((instruction.pc + (sign_extend(word & 0x7FF, 11) << 1)) & 0xFFFFFFFF) | 1


def thumb_pair_target(prefix: Instruction, suffix: Instruction) -> int | None:
    """The target of a Thumb BL or BLX made of a prefix and the suffix right after it."""
    if (prefix.family != "thumb_long_branch" or (prefix.word >> 11) & 3 != 2
            or suffix.family != "thumb_long_branch" or suffix.address != prefix.address + 2):
        return None
    high = (prefix.pc + (sign_extend(prefix.word & 0x7FF, 11) << 12)) & 0xFFFFFFFF
    target = (high + (suffix.word & 0x7FF) * 2) & 0xFFFFFFFF
    if (suffix.word >> 11) & 3 == 1:
        return target & ~3  # BLX: ARM
    return target | 1


def writes_pc_arm(instruction: Instruction) -> bool:
    """Whether an ARM instruction may write r15 with a value computed at run time."""
    word, family = instruction.word, instruction.family
    d = (word >> 12) & 15
    if family == "data_processing":
        return d == 15 and not 8 <= (word >> 21) & 15 <= 11
    if family in ("multiply", "signed_multiply"):
        return (word >> 16) & 15 == 15 or (family == "signed_multiply"
                                          and (word >> 21) & 3 == 2 and d == 15)
    if family == "multiply_long":
        return d == 15 or (word >> 16) & 15 == 15
    if family in ("swap", "status_read", "saturating", "count_leading_zeros"):
        return d == 15
    if family in ("single_transfer", "halfword_transfer"):
        return bool(word & (1 << 20)) and d == 15
    if family == "double_transfer":
        return not word & (1 << 5) and d == 14
    if family == "block_transfer":
        return bool(word & (1 << 20)) and bool(word & 0x8000)
    return False


def is_return_arm(instruction: Instruction) -> bool:
    word, family = instruction.word, instruction.family
    if family == "branch_exchange":
        return word & 15 == 14
    if family == "block_transfer":  # LDM sp!, {..., pc}
        return (word >> 16) & 15 == 13 and bool(word & (1 << 21))
    if family == "single_transfer":  # LDR pc, [sp], #4
        return (word >> 16) & 15 == 13
    if family == "data_processing":  # MOV pc, lr
        return (word >> 21) & 15 == 13 and word & 0x02000FFF == 14
    return False


def flow_of(instruction: Instruction, following: Instruction | None = None) -> Flow:
    """`following` is the instruction after it, for Thumb BL and BLX pairs."""
    family = instruction.family
    conditional = not instruction.thumb and instruction.cond not in (14, 15)
    if family == "undefined" or (family == "block_transfer" and instruction.word & (1 << 22)
                                 and not (instruction.word & (1 << 20) and instruction.word & 0x8000)):
        return Flow(STOP, None, conditional)  # left to the interpreter
    if not instruction.thumb:
        if family == "branch":
            link = (instruction.word >> 24) & 1 or instruction.cond == 15
            return Flow(CALL if link else BRANCH, branch_target(instruction), conditional)
        if family == "branch_exchange":
            return Flow(RETURN if is_return_arm(instruction) else INDIRECT, None, conditional)
        if family == "branch_link_exchange":
            return Flow(INDIRECT_CALL, None, conditional)
        if writes_pc_arm(instruction):
            return Flow(RETURN if is_return_arm(instruction) else INDIRECT, None, conditional)
        return Flow(NEXT)

    word = instruction.word
    if family == "thumb_conditional_branch":
        cond = (word >> 8) & 15
        return Flow(BRANCH, branch_target(instruction), cond != 14)
    if family == "thumb_branch":
        return Flow(BRANCH, branch_target(instruction))
    if family == "thumb_high_register":
        op, d, m = (word >> 8) & 3, ((word >> 4) & 8) | (word & 7), (word >> 3) & 15
        if op == 3:
            if word & 0x80:
                return Flow(INDIRECT_CALL)
            return Flow(RETURN if m == 14 else INDIRECT)
        if op != 1 and d == 15:
            return Flow(RETURN if op == 2 and m == 14 else INDIRECT)
        return Flow(NEXT)
    if family == "thumb_push_pop" and word & 0x800 and word & 0x100:
        return Flow(RETURN)
    if family == "thumb_long_branch":
        if (word >> 11) & 3 == 2:
            if following is not None:
                target = thumb_pair_target(instruction, following)
                if target is not None:
                    return Flow(CALL, target)
            return Flow(NEXT)
        return Flow(INDIRECT_CALL)
    return Flow(NEXT)


ALL_REGISTERS = frozenset(range(16))


def register_list(word: int) -> set[int]:
    return {i for i in range(16) if word & (1 << i)}


def written_registers(instruction: Instruction) -> frozenset[int]:
    """The registers an instruction may write (a superset); r15 is left out."""
    word, family = instruction.word, instruction.family
    d, n = (word >> 12) & 15, (word >> 16) & 15
    result: set[int] = set()
    if not instruction.thumb:
        load = bool(word & (1 << 20))
        if family == "data_processing":
            if not 8 <= (word >> 21) & 15 <= 11:
                result.add(d)
            if d == 15 and word & (1 << 20):
                return ALL_REGISTERS  # an exception return changes the mode
        elif family in ("multiply", "count_leading_zeros"):
            result.add(n if family == "multiply" else d)
        elif family in ("multiply_long",):
            result |= {d, n}
        elif family == "signed_multiply":
            result |= {n, d} if (word >> 21) & 3 == 2 else {n}
        elif family in ("saturating", "status_read", "swap"):
            result.add(d)
        elif family in ("single_transfer", "halfword_transfer"):
            if load:
                result.add(d)
            if not word & (1 << 24) or word & (1 << 21):
                result.add(n)
        elif family == "double_transfer":
            if not word & (1 << 5):
                result |= {d, d + 1}
            if not word & (1 << 24) or word & (1 << 21):
                result.add(n)
        elif family == "block_transfer":
            if word & (1 << 22):
                return ALL_REGISTERS
            if load:
                result |= register_list(word & 0xFFFF)
            if word & (1 << 21):
                result.add(n)
        elif family in ("branch", "branch_link_exchange"):
            if family == "branch_link_exchange" or (word >> 24) & 1 or word >> 28 == 15:
                return ALL_REGISTERS  # a call: the callee may change any register
        elif family == "coprocessor_register":
            if load:
                result.add(d)
        elif family in ("status_write", "software_interrupt", "undefined"):
            return ALL_REGISTERS
        return frozenset(result - {15})

    low_d = word & 7
    if family in ("thumb_shift", "thumb_add_subtract"):
        result.add(low_d)
    elif family == "thumb_immediate":
        if (word >> 11) & 3 != 1:
            result.add((word >> 8) & 7)
    elif family == "thumb_alu":
        if (word >> 6) & 15 not in (8, 10, 11):
            result.add(low_d)
    elif family == "thumb_high_register":
        op = (word >> 8) & 3
        if op in (0, 2):
            result.add(((word >> 4) & 8) | low_d)
        elif op == 3 and word & 0x80:
            return ALL_REGISTERS
    elif family in ("thumb_pc_relative_load", "thumb_sp_relative", "thumb_address"):
        if family != "thumb_sp_relative" or word & 0x800:
            result.add((word >> 8) & 7)
    elif family in ("thumb_register_offset", "thumb_signed_register_offset",
                    "thumb_immediate_offset", "thumb_halfword_immediate"):
        stores = {"thumb_register_offset": not word & 0x800,
                  "thumb_signed_register_offset": (word >> 10) & 3 == 0,
                  "thumb_immediate_offset": not word & 0x800,
                  "thumb_halfword_immediate": not word & 0x800}[family]
        if not stores:
            result.add(low_d)
    elif family == "thumb_adjust_sp":
        result.add(13)
    elif family == "thumb_push_pop":
        result.add(13)
        if word & 0x800:
            result |= register_list(word & 0xFF)
    elif family == "thumb_block_transfer":
        result.add((word >> 8) & 7)
        if word & 0x800:
            result |= register_list(word & 0xFF)
    elif family == "thumb_long_branch":
        if (word >> 11) & 3 != 2:
            return ALL_REGISTERS
        result.add(14)
    elif family in ("thumb_software_interrupt", "undefined"):
        return ALL_REGISTERS
    return frozenset(result - {15})


def constants_after(instruction: Instruction, known: dict[int, int],
                    literal) -> dict[int, int]:
    """Register values known after the instruction, from those known before it. `literal`
    answers the word at an address of the instruction's own bytes, or None."""
    word, family = instruction.word, instruction.family
    result = {r: v for r, v in known.items() if r not in written_registers(instruction)}
    if not instruction.thumb:
        if instruction.cond != 14:
            return result
        d, n = (word >> 12) & 15, (word >> 16) & 15
        if family == "single_transfer" and word & 0x03700000 == 0x01100000 and n == 15 and d != 15:
            address = instruction.pc + (word & 0xFFF) if word & (1 << 23) else instruction.pc - (word & 0xFFF)
            value = literal(address & 0xFFFFFFFF) if address % 4 == 0 else None
            if value is not None:
                result[d] = value
        elif family == "data_processing" and word & (1 << 25) and d != 15:
            op = (word >> 21) & 15
            rotate = (word >> 7) & 0x1E
            imm = ((word & 0xFF) >> rotate | (word & 0xFF) << (32 - rotate)) & 0xFFFFFFFF
            if op == 13:
                result[d] = imm
            elif op == 15:
                result[d] = ~imm & 0xFFFFFFFF
            elif op in (2, 4) and n == 15:
                result[d] = (instruction.pc + (imm if op == 4 else -imm)) & 0xFFFFFFFF
            elif op in (2, 4) and n in known:
                result[d] = (known[n] + (imm if op == 4 else -imm)) & 0xFFFFFFFF
        elif family == "data_processing" and word & 0x0FEF0FFF == 0x01A0000F and d != 15:
            result[d] = instruction.pc  # MOV rd, pc
        elif family == "data_processing" and word & 0x0FEF0FF0 == 0x01A00000 and d != 15:
            if word & 15 in known:
                result[d] = known[word & 15]  # MOV rd, rm
        return result

    if family == "thumb_pc_relative_load":
        value = literal((instruction.pc & ~3) + (word & 0xFF) * 4)
        if value is not None:
            result[(word >> 8) & 7] = value
    elif family == "thumb_immediate" and (word >> 11) & 3 == 0:
        result[(word >> 8) & 7] = word & 0xFF
    elif family == "thumb_address" and not word & 0x800:
        result[(word >> 8) & 7] = (instruction.pc & ~3) + (word & 0xFF) * 4
    elif family == "thumb_high_register" and (word >> 8) & 3 == 2:
        d, m = ((word >> 4) & 8) | (word & 7), (word >> 3) & 15
        if d != 15:
            if m == 15:
                result[d] = instruction.pc
            elif m in known:
                result[d] = known[m]
    elif family == "thumb_long_branch" and (word >> 11) & 3 == 2:
        result[14] = (instruction.pc + (sign_extend(word & 0x7FF, 11) << 12)) & 0xFFFFFFFF
    return result


def resolved_target(instruction: Instruction, known: dict[int, int]) -> int | None:
    """The code address a BX, BLX (register) or MOV PC goes to, when the register is known."""
    word, family = instruction.word, instruction.family
    if not instruction.thumb:
        if family in ("branch_exchange", "branch_link_exchange"):
            m = word & 15
            value = instruction.pc if m == 15 else known.get(m)
            if value is not None:
                return value if value & 1 else value & ~3
        return None
    if family == "thumb_high_register":
        op, d, m = (word >> 8) & 3, ((word >> 4) & 8) | (word & 7), (word >> 3) & 15
        value = instruction.pc if m == 15 else known.get(m)
        if value is None:
            return None
        if op == 3:
            return value if value & 1 else value & ~3
        if op == 2 and d == 15:
            return (value & ~1) | 1
    return None
