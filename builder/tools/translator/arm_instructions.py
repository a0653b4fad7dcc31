"""The ARM instructions as C++, with the interpreter's semantics: one method per handler
family of the interpreter (`t_` + the family), and the pieces the Thumb ones share."""

from __future__ import annotations

from cpp import ALL_FLAGS, FLAGS, hexa
from decoding import Instruction
from flow import branch_target, is_return_arm


class ArmInstructions:
    """Mixed into the translator of a function, whose emitting methods it uses."""

    def operand2(self, ins: Instruction, need_carry: bool) -> tuple[str, str]:
        """The second operand and the shifter's carry (read from C only when `need_carry`:
        a logical operation that sets the flags)."""
        word = ins.word
        if word & (1 << 25):
            rotate = (word >> 7) & 0x1E
            value = ((word & 0xFF) >> rotate | (word & 0xFF) << (32 - rotate)) & 0xFFFFFFFF
            if rotate:
                return hexa(value), str(value >> 31)
            return hexa(value), self.flag("c") if need_carry else "0u"
        rm = self.reg(word & 15, ins)
        kind = (word >> 5) & 3
        if word & 0x10:
            rs = self.reg((word >> 8) & 15, ins)
            carry_in = self.flag("c") if need_carry else "0u"
            self.emit(f"Shifted shifted = shift_by_register({kind}u, {rm}, {rs}, {carry_in});")
            return "shifted.value", "shifted.carry"
        return self.shift_immediate(kind, rm, (word >> 7) & 31, need_carry)

    def shift_immediate(self, kind: int, value: str, amount: int,
                        need_carry: bool = True) -> tuple[str, str]:
        """A shift by an immediate as encoded (LSR and ASR #0 mean 32, ROR #0 is RRX): the
        value and the carry out; C is read only for RRX and for a carry that is needed."""
        if kind == 0:
            if amount == 0:
                return value, self.flag("c") if need_carry else "0u"
            return f"({value} << {amount})", f"(({value} >> {32 - amount}) & 1u)"
        if kind == 1:
            if amount == 0:
                return "0u", f"({value} >> 31)"
            return f"({value} >> {amount})", f"(({value} >> {amount - 1}) & 1u)"
        if kind == 2:
            if amount == 0:
                return f"u32(s32({value}) >> 31)", f"({value} >> 31)"
            return f"u32(s32({value}) >> {amount})", f"(({value} >> {amount - 1}) & 1u)"
        if amount == 0:
            return f"(({self.flag('c')} << 31) | ({value} >> 1))", f"({value} & 1u)"
        return f"ror({value}, {amount})", f"(({value} >> {amount - 1}) & 1u)"

    def set_nz(self, value: str) -> None:
        self.emit(self.set_flag("n", f"{value} >> 31"))
        self.emit(self.set_flag("z", f"{value} == 0"))

    def t_data_processing(self, ins: Instruction):
        word = ins.word
        op = (word >> 21) & 15
        set_flags = bool(word & (1 << 20))
        logical = op in (0, 1, 8, 9, 12, 13, 14, 15)
        test = 8 <= op <= 11
        d = (word >> 12) & 15
        self.emit("{")
        carry_needed = logical and (set_flags or test)
        b, shifter_carry = self.operand2(ins, carry_needed)
        self.emit(self.bind("b", b))
        if carry_needed:
            self.emit(self.bind("sco", shifter_carry))
        if op not in (13, 15):  # MOV and MVN have no first operand
            self.emit(self.bind("a", self.reg((word >> 16) & 15, ins)))
        arithmetic = {2: ("a", "~b", "1u"), 3: ("b", "~a", "1u"), 4: ("a", "b", "0u"),
                      5: ("a", "b", "C"), 6: ("a", "~b", "C"), 7: ("b", "~a", "C"),
                      10: ("a", "~b", "1u"), 11: ("a", "b", "0u")}
        if op in arithmetic:
            x, y, carry = arithmetic[op]
            if carry == "C":  # ADC, SBC and RSC add the carry in
                carry = self.flag("c")
            self.add_with_carry(x, y, carry)
        else:
            expression = {0: "a & b", 1: "a ^ b", 8: "a & b", 9: "a ^ b", 12: "a | b", 13: "b",
                          14: "a & ~b", 15: "~b"}[op]
            self.emit(f"u32 result = {expression};")
            self.result_is(expression)
        if not test and d != 15:
            self.result_register = d
        if not test and d == 15:
            if set_flags:
                # With S, a write of r15 returns from an exception: CPSR = SPSR.
                self.exception_return(ins, "result")
                self.emit("}")
                return
            self.write_reg(ins, 15, "result")
            self.emit("}")
            return
        if not test:
            self.write_reg(ins, d, "result")
        if set_flags or test:
            self.set_nz("result")
            if logical:
                self.emit(self.set_flag("c", "sco"))
            else:
                self.set_carry_overflow()
        self.emit("}")

    def exception_return(self, ins: Instruction, value: str, exchange: bool = False) -> None:
        """r15 written with the CPSR restored from the SPSR, when the mode has one; without
        one, a plain write of r15 (an LDM's interworks)."""
        self.leave_counted()
        self.emit(f"u32 target = {value};")
        self.emit(self.sync_out())
        self.emit("if (has_spsr(m)) {")
        self.emit("u32 spsr = m->spsr; write_cpsr(m, spsr);")
        self.emit("m->next = (spsr & 0x20u) ? ((target & ~1u) | 1u) : (target & ~3u);")
        self.emit("} else {")
        if exchange:
            self.emit("m->next = (target & 1u) ? target : (target & ~3u);")
        elif ins.thumb:
            self.emit("m->next = (target & ~1u) | 1u;")
        else:
            self.emit("m->next = target & ~3u;")
        self.emit("}")
        self.emit("return;")

    def t_multiply(self, ins: Instruction):
        word = ins.word
        self.emit(f"{{ u32 result = {self.reg(word & 15, ins)} * {self.reg((word >> 8) & 15, ins)};")
        if word & (1 << 21):
            self.emit(f"result += {self.reg((word >> 12) & 15, ins)};")
        self.write_reg(ins, (word >> 16) & 15, "result")
        if word & (1 << 20):
            self.set_nz("result")
        self.emit("}")

    def t_multiply_long(self, ins: Instruction):
        word = ins.word
        rm, rs = self.reg(word & 15, ins), self.reg((word >> 8) & 15, ins)
        lo, hi = (word >> 12) & 15, (word >> 16) & 15
        if word & (1 << 22):
            self.emit(f"{{ u64 result = u64(s64(s32({rm})) * s32({rs}));")
        else:
            self.emit(f"{{ u64 result = u64({rm}) * {rs};")
        if word & (1 << 21):
            self.emit(f"result += (u64({self.reg(hi, ins)}) << 32) | {self.reg(lo, ins)};")
        self.write_reg(ins, lo, "u32(result)")
        self.write_reg(ins, hi, "u32(result >> 32)")
        if word & (1 << 20):
            self.emit(self.set_flag("n", "u32(result >> 63)"))
            self.emit(self.set_flag("z", "result == 0"))
        self.emit("}")

    def t_swap(self, ins: Instruction):
        word = ins.word
        address, source = self.reg((word >> 16) & 15, ins), self.reg(word & 15, ins)
        self.emit(f"{{ u32 address = {address}; u32 source = {source};")
        if word & (1 << 22):
            self.emit("u32 old = load8(m, cyc, address); store8(m, cyc, address, source);")
        else:
            self.emit("u32 old = load32(m, cyc, address); store32(m, cyc, address, source);")
        self.write_reg(ins, (word >> 12) & 15, "old", exchange=True)
        self.emit("}")
        return False, True

    def t_branch_exchange(self, ins: Instruction):
        return self.jump_to_register(ins, ins.word & 15, exchange=True)

    def jump_to_register(self, ins: Instruction, m: int, exchange: bool):
        """BX, or MOV PC in Thumb state. A jump while r14 holds the address after it is a call
        that comes back here; known values decide it when translating."""
        known = self.known.get(m) if m != 15 else ins.pc
        resolved = None
        if known is not None:
            resolved = (known if known & 1 else known & ~3) if exchange else (known & ~1) | 1
        return_address = ins.code_address(ins.next_address)
        link = self.known.get(14)
        returns = not ins.thumb and is_return_arm(ins) or (ins.thumb and m == 14)
        if resolved is not None and link is not None:
            if link != return_address:
                self.goto_code(ins, resolved)
                return
            self.call(ins, hexa(resolved), self.callee_at(resolved), return_address, link=False)
            return True
        if resolved is not None and returns:
            self.goto_code(ins, resolved)
            return
        self.write_reg(ins, 15, hexa(resolved) if resolved is not None else self.reg(m, ins),
                       exchange=exchange)

    def resolved(self, ins: Instruction, m: int) -> int | None:
        value = ins.pc if m == 15 else self.known.get(m)
        if value is None:
            return None
        return value if value & 1 else value & ~3

    def t_branch_link_exchange(self, ins: Instruction):
        return self.call_register(ins, ins.word & 15)

    def call_register(self, ins: Instruction, m: int):
        """BLX (register) in either state."""
        return_address = ins.code_address(ins.next_address)
        resolved = self.resolved(ins, m)
        if resolved is not None:
            self.call(ins, hexa(resolved), self.callee_at(resolved), return_address)
            return True
        self.emit("{ u32 t;")
        self.call(ins, "t", None, return_address,
                  prepare=f"t = {self.reg(m, ins)}; t = (t & 1u) ? t : (t & ~3u);")
        self.emit("}")
        return True

    def addressing(self, ins: Instruction, offset: str) -> None:
        """Emits `address` and `target` (the base after indexing) by the P and U bits."""
        word = ins.word
        base = self.reg((word >> 16) & 15, ins)
        sign = "+" if word & (1 << 23) else "-"
        self.emit(f"u32 target = {base} {sign} {offset};")
        self.emit(f"u32 address = {'target' if word & (1 << 24) else base};")

    def write_back(self, ins: Instruction) -> None:
        word = ins.word
        n = (word >> 16) & 15
        if (not word & (1 << 24) or word & (1 << 21)) and n != 15:
            self.emit(f"{self.reg(n, ins)} = target;")

    def stored(self, ins: Instruction, d: int) -> str:
        """The value a store of register d writes: r15 stores the address + 12."""
        return hexa(ins.address + 12) if d == 15 else self.reg(d, ins)

    def t_single_transfer(self, ins: Instruction):
        word = ins.word
        d = (word >> 12) & 15
        load, byte = bool(word & (1 << 20)), bool(word & (1 << 22))
        self.emit("{")
        if word & (1 << 25):
            offset, _ = self.shift_immediate((word >> 5) & 3, self.reg(word & 15, ins),
                                             (word >> 7) & 31, need_carry=False)
        else:
            offset = hexa(word & 0xFFF)
        if load and not byte and not word & (1 << 25) and (word >> 16) & 15 == 15 \
                and word & (1 << 24) and not word & (1 << 21):
            address = (ins.pc + (word & 0xFFF) if word & (1 << 23) else ins.pc - (word & 0xFFF))
            address &= 0xFFFFFFFF
            value = self.literal_value(address) if address % 4 == 0 else None
            if value is not None:
                self.write_reg(ins, d, hexa(value), exchange=True)
                self.emit("}")
                return
        return self.transfer(ins, offset, "load8" if byte else "load32",
                             "store8" if byte else "store32")

    def transfer(self, ins: Instruction, offset: str, load: str, store: str):
        """One load or store with the P, U and W bits (inside an open block, which it closes):
        a load writes the base back before the loaded register, a store after the store."""
        d = (ins.word >> 12) & 15
        self.addressing(ins, offset)
        if ins.word & (1 << 20):
            self.emit(f"u32 value = {load}(m, cyc, address);")
            self.write_back(ins)
            self.write_reg(ins, d, "value", exchange=True)
            self.emit("}")
            return False, False
        self.emit(f"{store}(m, cyc, address, {self.stored(ins, d)});")
        self.write_back(ins)
        self.emit("}")
        return False, True

    def split_offset(self, ins: Instruction) -> str:
        """The offset of the halfword and doubleword transfers: 8 bits in two halves, or Rm."""
        word = ins.word
        if word & (1 << 22):
            return hexa(((word >> 4) & 0xF0) | (word & 0xF))
        return self.reg(word & 15, ins)

    def t_halfword_transfer(self, ins: Instruction):
        kind = (ins.word >> 5) & 3
        self.emit("{")
        load = {0: "load16", 1: "load16", 2: "load_signed8", 3: "load_signed16"}[kind]
        return self.transfer(ins, self.split_offset(ins), load, "store16")

    def t_double_transfer(self, ins: Instruction):
        word = ins.word
        d = (word >> 12) & 15
        self.emit("{")
        self.addressing(ins, self.split_offset(ins))
        if word & (1 << 5):
            self.emit(f"store32(m, cyc, address, {self.stored(ins, d)});")
            self.emit(f"store32(m, cyc, address + 4, {self.stored(ins, d + 1)});")
            self.write_back(ins)
            self.emit("}")
            return False, True
        self.emit("u32 low = load32_aligned(m, cyc, address);")
        self.emit("u32 high = load32_aligned(m, cyc, address + 4);")
        self.write_back(ins)
        self.write_reg(ins, d, "low", exchange=True)
        self.write_reg(ins, d + 1, "high", exchange=True)
        self.emit("}")

    def t_block_transfer(self, ins: Instruction):
        word = ins.word
        n = (word >> 16) & 15
        registers = [i for i in range(16) if word & (1 << i)]
        pre, up = bool(word & (1 << 24)), bool(word & (1 << 23))
        s_bit, write_back = bool(word & (1 << 22)), bool(word & (1 << 21))
        load = bool(word & (1 << 20))
        if s_bit and not (load and 15 in registers):
            self.t_undefined(ins)  # the User bank's registers: left to the interpreter
            return
        self.block_transfer(ins, n, registers, pre, up, write_back, load, s_bit)
        return False, not load

    def block_transfer(self, ins: Instruction, n: int, registers: list[int], pre: bool, up: bool,
                       write_back: bool, load: bool, exception_return: bool = False) -> None:
        size = len(registers) * 4 if registers else 0x40
        base = self.reg(n, ins)
        self.emit("{")
        self.emit(f"u32 base = {base};")
        if up:
            self.emit(f"u32 address = base + {4 if pre else 0}; u32 new_base = base + {size};")
        else:
            self.emit(f"u32 address = base - {size - (0 if pre else 4)}; "
                      f"u32 new_base = base - {size};")
        if load:
            for i, r in enumerate(registers):
                target = "pc_loaded" if r == 15 else self.reg(r, ins)
                prefix = "u32 " if r == 15 else ""
                self.emit(f"{prefix}{target} = load32_aligned(m, cyc, address + {4 * i});")
            bit = 1 << n
            mask = sum(1 << r for r in registers)
            if write_back and n != 15 and (not mask & bit or mask == bit or mask & ~((bit << 1) - 1)):
                self.emit(f"{base} = new_base;")
            if 15 in registers:
                if exception_return:
                    self.exception_return(ins, "pc_loaded", exchange=True)
                else:
                    self.write_reg(ins, 15, "pc_loaded", exchange=True)
        else:
            for i, r in enumerate(registers):
                self.emit(f"store32(m, cyc, address + {4 * i}, {self.stored(ins, r)});")
            if write_back and n != 15:
                self.emit(f"{base} = new_base;")
        self.emit("}")

    def t_branch(self, ins: Instruction):
        word = ins.word
        target = branch_target(ins)
        link = bool((word >> 24) & 1) or word >> 28 == 15
        if not link:
            self.goto_code(ins, target)
            return
        return_address = ins.next_address
        self.call(ins, hexa(target), self.callee_at(target), return_address)
        return True

    def t_coprocessor_no_effect(self, ins: Instruction):
        return

    t_no_effect = t_coprocessor_no_effect

    def t_coprocessor_register(self, ins: Instruction):
        word = ins.word
        fields = (f"{(word >> 8) & 15}, {(word >> 21) & 7}, {(word >> 16) & 15}, "
                  f"{word & 15}, {(word >> 5) & 7}")
        d = (word >> 12) & 15
        self.synced = True
        self.emit(self.sync_out())
        if word & (1 << 20):
            self.emit(f"cyc.hand_in(); {{ u32 value = host->coprocessor_read(m, {fields});")
            self.emit(self.sync_in())
            if d == 15:
                for bit, name in zip((31, 30, 29, 28), FLAGS):
                    self.emit(self.set_flag(name, f"(value >> {bit}) & 1u"))
            else:
                self.emit(f"{self.reg(d, ins)} = value;")
            self.emit("}")
            return
        self.emit(f"cyc.hand_in(); host->coprocessor_write(m, {fields}, {self.stored(ins, d)});")
        self.emit(self.sync_in())
        # A write may have waited for an interrupt: it is taken before the next instruction.
        self.emit("cyc.count += 1;")
        self.interrupt_check(ins)
        return True, True

    def interrupt_check(self, ins: Instruction) -> None:
        """Takes a wanted interrupt before the next instruction, as the interpreter would; the
        instruction has been counted."""
        following = hexa(ins.code_address(ins.next_address))
        self.emit("if (irq_wanted(m)) [[unlikely]] {")
        self.emit(self.sync_out())
        self.emit(f"cyc.hand_in(); if (host->interrupt_poll(m, {following})) return;")
        self.emit(self.sync_in())
        self.stale_check(following)
        self.emit("}")

    def t_software_interrupt(self, ins: Instruction):
        # Served by the runtime; a software interrupt counts no cycle.
        number = (ins.word >> 16) & 0xFF
        self.swi(ins, number)
        return True

    def swi(self, ins: Instruction, number: int) -> None:
        return_address = ins.code_address(ins.next_address)
        self.synced = True
        self.emit(self.sync_out())
        self.emit(f"cyc.hand_in(); if (host->swi(m, {number}, {hexa(return_address)})) return;")
        self.emit(self.sync_in())
        self.stale_check(hexa(return_address))

    def cpsr_value(self, thumb: bool) -> str:
        self.reads(ALL_FLAGS)
        if self.options.locals:
            return (f"((n_ << 31) | (z_ << 30) | (c_ << 29) | (v_ << 28) | (u32(m->q & 1) << 27) "
                    f"| (m->mode & 0xDFu) | {0x20 if thumb else 0}u)")
        return f"cpsr_of(m, {1 if thumb else 0})"

    def t_status_read(self, ins: Instruction):
        word = ins.word
        if word & (1 << 22):
            value = "(has_spsr(m) ? m->spsr : 0u)"
        else:
            value = self.cpsr_value(False)
        self.write_reg(ins, (word >> 12) & 15, value)

    def t_status_write(self, ins: Instruction):
        word = ins.word
        if word & (1 << 25):
            rotate = (word >> 7) & 0x1E
            value = hexa(((word & 0xFF) >> rotate | (word & 0xFF) << (32 - rotate)) & 0xFFFFFFFF)
        else:
            value = self.reg(word & 15, ins)
        mask = 0
        for field_bit in range(4):
            if word & (1 << (16 + field_bit)):
                mask |= 0xFF << (8 * field_bit)
        self.emit(f"{{ u32 value = {value};")
        if word & (1 << 22):
            self.emit(f"if (has_spsr(m)) m->spsr = (m->spsr & {hexa(~mask)}) | (value & {hexa(mask)});")
            self.emit("}")
            return
        self.emit(f"u32 mask = (m->mode & 0x1Fu) == 0x10u ? {hexa(mask & 0xF0000000)} : {hexa(mask)};")
        self.emit(f"u32 cpsr = ({self.cpsr_value(False)} & ~mask) | (value & mask);")
        if not mask & 0xFF:
            for bit, name in zip((31, 30, 29, 28), FLAGS):
                self.emit(self.set_flag(name, f"(cpsr >> {bit}) & 1u"))
            self.emit("m->q = u8((cpsr >> 27) & 1u);")
            self.emit("}")
            return
        self.synced = True
        self.emit(self.sync_out())
        self.emit("write_cpsr(m, cpsr);")
        self.emit(self.sync_in())
        self.emit("cyc.count += 1;")
        # Setting the Thumb bit changes the instruction set from the next instruction on.
        self.emit("if (cpsr & 0x20u) [[unlikely]] {")
        self.exit_to(hexa(ins.next_address | 1))
        self.emit("}")
        self.emit("}")
        self.interrupt_check(ins)
        return True

    def t_saturating(self, ins: Instruction):
        word = ins.word
        op = (word >> 21) & 3
        rm, rn = self.reg(word & 15, ins), self.reg((word >> 16) & 15, ins)
        self.emit(f"{{ s64 rm = s32({rm}); s64 rn = s32({rn});")
        if op & 2:
            self.emit("rn = s32(saturate(m, rn * 2));")
        self.emit(f"u32 result = saturate(m, {'rm - rn' if op & 1 else 'rm + rn'});")
        self.write_reg(ins, (word >> 12) & 15, "result")
        self.emit("}")

    def t_signed_multiply(self, ins: Instruction):
        word = ins.word
        op = (word >> 21) & 3
        top_y, top_x = bool(word & (1 << 6)), bool(word & (1 << 5))
        rm, rs = self.reg(word & 15, ins), self.reg((word >> 8) & 15, ins)
        d, n = (word >> 16) & 15, (word >> 12) & 15
        self.emit(f"{{ s32 half_y = std::int16_t({rs}{' >> 16' if top_y else ''});")
        if op == 1:
            self.emit(f"u32 product = u32(s64(s32({rm})) * half_y >> 16);")
            self.write_reg(ins, d, "product" if top_x else f"add_setting_q(m, product, {self.reg(n, ins)})")
            self.emit("}")
            return
        self.emit(f"s32 half_x = std::int16_t({rm}{' >> 16' if top_x else ''});")
        self.emit("u32 product = u32(half_x * half_y);")
        if op == 0:
            self.write_reg(ins, d, f"add_setting_q(m, product, {self.reg(n, ins)})")
        elif op == 2:
            self.emit(f"u64 accumulator = (u64({self.reg(d, ins)}) << 32) | {self.reg(n, ins)};")
            self.emit("accumulator += u64(s64(s32(product)));")
            self.write_reg(ins, n, "u32(accumulator)")
            self.write_reg(ins, d, "u32(accumulator >> 32)")
        else:
            self.write_reg(ins, d, "product")
        self.emit("}")

    def t_count_leading_zeros(self, ins: Instruction):
        word = ins.word
        self.write_reg(ins, (word >> 12) & 15, f"count_leading_zeros({self.reg(word & 15, ins)})")
