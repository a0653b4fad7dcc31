"""The Thumb instructions as C++, with the interpreter's semantics: one method per handler
family of the interpreter (`t_` + the family)."""

from __future__ import annotations

from cpp import hexa
from decoding import Instruction
from flow import branch_target, sign_extend


class ThumbInstructions:
    """Mixed into the translator of a function, whose emitting methods it uses."""

    def low(self, ins: Instruction, shift: int) -> str:
        return self.reg((ins.word >> shift) & 7, ins)

    def set_nzcv(self, value: str) -> None:
        self.set_nz(value)
        self.set_carry_overflow()

    def t_thumb_shift(self, ins: Instruction):
        word = ins.word
        kind = min((word >> 11) & 3, 2)
        value, carry = self.shift_immediate(kind, self.low(ins, 3), (word >> 6) & 31)
        self.emit(f"{{ {self.bind('carry', carry)} u32 result = {value};")
        self.result_is(value, word & 7)
        self.emit(f"{self.low(ins, 0)} = result;")
        self.set_nz("result")
        self.emit(self.set_flag("c", "carry"))
        self.emit("}")

    def t_thumb_add_subtract(self, ins: Instruction):
        word = ins.word
        field_value = (word >> 6) & 7
        operand = str(field_value) + "u" if word & 0x400 else self.reg(field_value, ins)
        subtract = bool(word & 0x200)
        self.emit(f"{{ {self.bind('a', self.low(ins, 3))} {self.bind('b', operand)}")
        self.add_with_carry("a", "~b" if subtract else "b", "1u" if subtract else "0u")
        self.result_register = word & 7
        self.emit(f"{self.low(ins, 0)} = result;")
        self.set_nzcv("result")
        self.emit("}")

    def t_thumb_immediate(self, ins: Instruction):
        word = ins.word
        op, d = (word >> 11) & 3, self.reg((word >> 8) & 7, ins)
        value = hexa(word & 0xFF)
        if op == 0:
            self.emit(f"{d} = {value};")
            self.set_nz(d)
            return
        self.emit("{")
        self.add_with_carry(d, "~" + value if op != 2 else value, "0u" if op == 2 else "1u")
        if op != 1:
            self.result_register = (word >> 8) & 7
            self.emit(f"{d} = result;")
        self.set_nzcv("result")
        self.emit("}")

    def t_thumb_alu(self, ins: Instruction):
        word = ins.word
        op = (word >> 6) & 15
        d = self.low(ins, 0)
        self.emit(f"{{ {self.bind('a', d)} {self.bind('b', self.low(ins, 3))}")
        simple = {0x0: "a & b", 0x1: "a ^ b", 0xC: "a | b", 0xD: "a * b", 0xE: "a & ~b", 0xF: "~b"}
        if op in simple:
            self.emit(f"u32 result = {simple[op]}; {d} = result;")
            self.result_is(simple[op], word & 7)
            self.set_nz("result")
        elif op in (0x2, 0x3, 0x4, 0x7):
            kind = {0x2: 0, 0x3: 1, 0x4: 2, 0x7: 3}[op]
            self.emit(f"Shifted shifted = shift_by_register({kind}u, a, b, {self.flag('c')}); "
                      f"u32 result = shifted.value; {d} = result;")
            self.result_register = word & 7
            self.set_nz("result")
            self.emit(self.set_flag("c", "shifted.carry"))
        elif op == 0x8:
            self.emit("u32 result = a & b;")
            self.result_is("a & b")
            self.set_nz("result")
        else:
            x, y, carry, store = {0x5: ("a", "b", "C", True), 0x6: ("a", "~b", "C", True),
                                  0x9: ("0u", "~b", "1u", True), 0xA: ("a", "~b", "1u", False),
                                  0xB: ("a", "b", "0u", False)}[op]
            if carry == "C":  # ADC and SBC add the carry in
                carry = self.flag("c")
            self.add_with_carry(x, y, carry)
            if store:
                self.emit(f"{d} = result;")
                self.result_register = word & 7
            self.set_nzcv("result")
        self.emit("}")

    def t_thumb_high_register(self, ins: Instruction):
        word = ins.word
        op = (word >> 8) & 3
        d, m = ((word >> 4) & 8) | (word & 7), (word >> 3) & 15
        value = self.reg(m, ins)
        if op == 0:
            self.write_reg(ins, d, f"{self.reg(d, ins)} + {value}")
        elif op == 1:
            self.emit("{")
            self.add_with_carry(self.reg(d, ins), f"~{value}", "1u")
            self.set_nzcv("result")
            self.emit("}")
        elif op == 2:
            if d == 15:
                return self.jump_to_register(ins, m, exchange=False)
            self.write_reg(ins, d, value)
        else:
            if word & 0x80:
                return self.call_register(ins, m)
            return self.jump_to_register(ins, m, exchange=True)

    def t_thumb_pc_relative_load(self, ins: Instruction):
        word = ins.word
        address = (ins.pc & ~3) + (word & 0xFF) * 4
        value = self.literal_value(address)
        d = self.reg((word >> 8) & 7, ins)
        if value is not None:
            self.emit(f"{d} = {hexa(value)};")
        else:
            self.emit(f"{d} = load32_aligned(m, cyc, {hexa(address)});")

    def t_thumb_register_offset(self, ins: Instruction):
        word = ins.word
        key = (word >> 10) & 3
        address = f"{self.low(ins, 3)} + {self.low(ins, 6)}"
        d = self.low(ins, 0)
        if key == 0:
            self.emit(f"store32(m, cyc, {address}, {d});")
        elif key == 1:
            self.emit(f"store8(m, cyc, {address}, {d});")
        elif key == 2:
            self.emit(f"{d} = load32(m, cyc, {address});")
        else:
            self.emit(f"{d} = load8(m, cyc, {address});")
        return False, key < 2

    def t_thumb_signed_register_offset(self, ins: Instruction):
        word = ins.word
        key = (word >> 10) & 3
        address = f"{self.low(ins, 3)} + {self.low(ins, 6)}"
        d = self.low(ins, 0)
        if key == 0:
            self.emit(f"store16(m, cyc, {address}, {d});")
        else:
            function = {1: "load_signed8", 2: "load16", 3: "load_signed16"}[key]
            self.emit(f"{d} = {function}(m, cyc, {address});")
        return False, key == 0

    def thumb_transfer(self, ins: Instruction, d: str, address: str, load: str, store: str):
        """A load or a store (by bit 11) of register d."""
        if ins.word & 0x800:
            self.emit(f"{d} = {load}(m, cyc, {address});")
            return False, False
        self.emit(f"{store}(m, cyc, {address}, {d});")
        return False, True

    def t_thumb_immediate_offset(self, ins: Instruction):
        word = ins.word
        offset = (word >> 6) & 31
        byte = bool(word & 0x1000)
        address = f"{self.low(ins, 3)} + {offset if byte else offset * 4}u"
        return self.thumb_transfer(ins, self.low(ins, 0), address, "load8" if byte else "load32",
                                   "store8" if byte else "store32")

    def t_thumb_halfword_immediate(self, ins: Instruction):
        address = f"{self.low(ins, 3)} + {((ins.word >> 6) & 31) * 2}u"
        return self.thumb_transfer(ins, self.low(ins, 0), address, "load16", "store16")

    def t_thumb_sp_relative(self, ins: Instruction):
        address = f"{self.reg(13, ins)} + {(ins.word & 0xFF) * 4}u"
        return self.thumb_transfer(ins, self.reg((ins.word >> 8) & 7, ins), address, "load32",
                                   "store32")

    def t_thumb_address(self, ins: Instruction):
        word = ins.word
        d = self.reg((word >> 8) & 7, ins)
        if word & 0x800:
            self.emit(f"{d} = {self.reg(13, ins)} + {(word & 0xFF) * 4}u;")
        else:
            self.emit(f"{d} = {hexa((ins.pc & ~3) + (word & 0xFF) * 4)};")

    def t_thumb_adjust_sp(self, ins: Instruction):
        word = ins.word
        offset = (word & 0x7F) * 4
        sign = "-" if word & 0x80 else "+"
        self.emit(f"{self.reg(13, ins)} = {self.reg(13, ins)} {sign} {offset}u;")

    def t_thumb_push_pop(self, ins: Instruction):
        word = ins.word
        registers = [i for i in range(8) if word & (1 << i)]
        if word & 0x800:
            if word & 0x100:
                registers.append(15)
            self.block_transfer(ins, 13, registers, False, True, True, True)
            return
        if word & 0x100:
            registers.append(14)
        self.block_transfer(ins, 13, registers, True, False, True, False)
        return False, True

    def t_thumb_block_transfer(self, ins: Instruction):
        word = ins.word
        registers = [i for i in range(8) if word & (1 << i)]
        load = bool(word & 0x800)
        self.block_transfer(ins, (word >> 8) & 7, registers, False, True, True, load)
        return False, not load

    def t_thumb_conditional_branch(self, ins: Instruction):
        cond = (ins.word >> 8) & 15
        target = branch_target(ins)
        if cond == 14:
            self.goto_code(ins, target)
            return
        self.emit(f"if ({self.condition(cond)}) {{")
        self.goto_code(ins, target)
        self.emit("}")

    def t_thumb_software_interrupt(self, ins: Instruction):
        self.swi(ins, ins.word & 0xFF)
        return True

    def t_thumb_branch(self, ins: Instruction):
        self.goto_code(ins, branch_target(ins))

    def t_thumb_long_branch(self, ins: Instruction):
        word = ins.word
        key = (word >> 11) & 3
        offset = word & 0x7FF
        lr = self.reg(14, ins)
        if key == 2:
            self.emit(f"{lr} = {hexa(ins.pc + (sign_extend(offset, 11) << 12))};")
            return
        return_address = ins.code_address(ins.next_address)
        known = self.known.get(14)
        if known is not None:
            target = (known + offset * 2) & 0xFFFFFFFF
            target = target & ~3 if key == 1 else target | 1
            self.call(ins, hexa(target), self.callee_at(target), return_address)
            return True
        self.emit("{ u32 t;")
        self.call(ins, "t", None, return_address,
                  prepare=f"t = {lr} + {offset * 2}u; t = {'t & ~3u' if key == 1 else 't | 1u'};")
        self.emit("}")
        return True
