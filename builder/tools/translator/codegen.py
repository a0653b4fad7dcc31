"""C++ for one guest function, against the game library's contract.

Each guest instruction becomes C++ with the interpreter's semantics. The guest registers and
flags live in locals, written back to the processor model around every callback that can
observe them (guest calls, software interrupts, interrupt polls, coprocessors, mode changes,
returns); memory callbacks see none of them and go without. One cycle per instruction is
added to the model's pending count, exactly before every callback so that the console sees
the cycle count the interpreter would show. Code the translation cannot run is handed back to
the runtime at its address, which the interpreter then executes."""

from __future__ import annotations

from dataclasses import dataclass, field

from codedir import merge_spans
from decoding import Instruction
from discovery import Function
from flow import (CALL, INDIRECT, RETURN, STOP, branch_target, constants_after, flow_of,
                  is_return_arm, sign_extend, thumb_pair_target, written_registers)

FLAGS = ("n", "z", "c", "v")
ALL_FLAGS = frozenset(FLAGS)
CONDITION_FLAGS = {0: "z", 1: "z", 2: "c", 3: "c", 4: "n", 5: "n", 6: "v", 7: "v", 8: "cz",
                   9: "cz", 10: "nv", 11: "nv", 12: "znv", 13: "znv"}
FLAGS_SLOT = 16  # the four flags, in the sets of registers that may differ from the model
CONDITIONS = {
    0x0: "z_", 0x1: "!z_", 0x2: "c_", 0x3: "!c_", 0x4: "n_", 0x5: "!n_", 0x6: "v_",
    0x7: "!v_", 0x8: "(c_ && !z_)", 0x9: "(!c_ || z_)", 0xA: "(n_ == v_)", 0xB: "(n_ != v_)",
    0xC: "(!z_ && n_ == v_)", 0xD: "(z_ || n_ != v_)",
}
# The instruction families that touch nothing but registers and flags.
REGISTER_ONLY = {"data_processing", "multiply", "multiply_long", "saturating",
                 "signed_multiply", "count_leading_zeros", "status_read", "coprocessor_no_effect",
                 "no_effect", "thumb_shift", "thumb_add_subtract", "thumb_immediate",
                 "thumb_alu", "thumb_address", "thumb_adjust_sp"}


# Branches without a link: they count the cycles before them when they leave, and call nothing
# before that.
PLAIN_BRANCHES = {"thumb_branch", "thumb_conditional_branch"}


def indented(lines) -> list[str]:
    """Lines indented by their braces; labels stand out by half a step."""
    result, depth = [], 0
    for line in lines:
        closes_first = line.startswith("}")
        level = depth - 1 if closes_first else depth
        if line.startswith(("L_", "dispatch_:", "exit_:", "jump_:")) or line.startswith("case "):
            result.append("  " * (2 * level - 1) + line if level > 0 else line)
        else:
            result.append("    " * level + line)
        depth += line.count("{") - line.count("}")
    return result


def hexa(value: int) -> str:
    return f"0x{value & 0xFFFFFFFF:08X}u"


@dataclass
class Options:
    locals: bool = True   # registers and flags in locals; off: every access goes to the model
    fold: bool = True     # literal-pool loads and known targets resolved when translating


@dataclass
class Callee:
    index: int
    name: str


@dataclass
class Translation:
    name: str
    code: str
    ranges: list[tuple[int, int]]
    literals: set[int] = field(default_factory=set)
    # Its entries besides the function's own: (code address, the C++ function that enters there).
    continuations: list[tuple[int, str]] = field(default_factory=list)


class FunctionTranslator:
    def __init__(self, function: Function, index: int, name: str,
                 callees: dict[tuple[int, int], Callee], options: Options):
        self.function = function
        self.index = index
        self.name = name
        self.callees = callees  # (overlay, code address) -> callee, for direct calls
        self.options = options
        self.thumb = function.thumb
        self.body = function.body
        self.order = sorted(function.body)
        self.dynamic = sorted(function.dynamic_labels)
        # Registers (and FLAGS_SLOT for the four flags) that may differ from the processor
        # model on entry to each label: only those are written back. Grown until every way
        # into a label brings no more.
        self.assumed: dict[int, frozenset[int]] = {}
        # The flags each instruction must compute; None while that is not known yet.
        self.needed: dict[int, frozenset[str]] | None = None
        self.reset()

    def reset(self) -> None:
        """Forgets what one pass of emitting wrote."""
        self.lines: list[str] = []
        self.gotos: set[int] = set()
        self.literals: set[int] = set()
        self.uses_dispatch = False
        self.uses_exit = False
        self.uses_jump = False
        self.arrivals: dict[int, set[int]] = {}
        self.shared = {"exit": set(), "jump": set(), "dispatch": set()}
        # Per instruction, while emitting.
        self.unflushed = 0
        self.known: dict[int, int] = {}
        self.store_age: int | None = None
        self.pc_target: str | None = None
        self.pc_exchange = False
        self.dirty: set[int] = set()
        self.writes: set[int] = set()
        # What each instruction does with the flags (keyed by its address).
        self.current: int | None = None
        self.current_conditional = False
        self.flag_uses: dict[int, set[str]] = {}
        self.flag_defs: dict[int, set[str]] = {}
        self.flag_definite: dict[int, set[str]] = {}
        self.observations: dict[int, set[str]] = {}
        self.successors: dict[int, set[int]] = {}

    # ----- registers, flags and cycles -----

    def reg(self, n: int, ins: Instruction) -> str:
        if n == 15:
            return hexa(ins.pc)
        return f"r{n}" if self.options.locals else f"m->r[{n}]"

    def flag(self, name: str) -> str:
        self.reads(name)
        return f"{name}_" if self.options.locals else f"u32(m->{name})"

    # ----- where flags are read, written and seen, for computing only those read -----

    def reads(self, flags) -> None:
        if self.current is not None:
            self.flag_uses.setdefault(self.current, set()).update(flags)

    def observed(self) -> None:
        """Everything in the model may be read here: every flag is needed."""
        if self.current is not None:
            when = "after" if self.flag_defs.get(self.current) else "before"
            self.observations.setdefault(self.current, set()).add(when)

    def succeeds(self, address: int) -> None:
        if self.current is not None:
            self.successors.setdefault(self.current, set()).add(address)

    def flags_needed(self) -> dict[int, frozenset[str]]:
        """For each instruction, the flags read after it writes them."""
        live_in: dict[int, set[str]] = {address: set() for address in self.body}
        needed: dict[int, frozenset[str]] = {}
        changed = True
        while changed:
            changed = False
            for address in reversed(self.order):
                after = set()
                for successor in self.successors.get(address, ()):
                    after |= live_in.get(successor, set())
                seen = self.observations.get(address, set())
                if "after" in seen:
                    after = set(ALL_FLAGS)
                needed[address] = frozenset(after)
                before = (after - self.flag_definite.get(address, set())) | \
                    self.flag_uses.get(address, set())
                if "before" in seen:
                    before = set(ALL_FLAGS)
                if before != live_in[address]:
                    live_in[address] = before
                    changed = True
        return needed

    def condition(self, cond: int) -> str:
        self.reads(CONDITION_FLAGS[cond])
        text = CONDITIONS[cond]
        if not self.options.locals:
            for name in FLAGS:
                text = text.replace(f"{name}_", f"m->{name}")
        return text

    def set_flag(self, name: str, value: str) -> str:
        if self.current is not None:
            self.flag_defs.setdefault(self.current, set()).add(name)
            if not self.current_conditional:
                self.flag_definite.setdefault(self.current, set()).add(name)
            if self.needed is not None and name not in self.needed.get(self.current, ALL_FLAGS):
                return ""  # nothing reads it before it is written again
        self.writes.add(FLAGS_SLOT)
        return f"{name}_ = {value};" if self.options.locals else f"m->{name} = u8({value});"

    def emit(self, line: str) -> None:
        self.lines.append(line)

    def flush(self) -> None:
        """Adds the instructions counted so far to the model's pending cycles."""
        if self.unflushed:
            self.emit(f"m->pending_cycles += {self.unflushed};")
        self.unflushed = 0

    def live(self) -> set[int]:
        """What may differ from the model here: registers written since it was last loaded."""
        return self.dirty | self.writes

    def sync_out(self, slots: set[int] | None = None) -> str:
        """Writes back the registers and flags that may differ from the model."""
        self.observed()
        if not self.options.locals:
            return ""
        slots = self.live() if slots is None else slots
        stores = [f"m->r[{n}] = r{n};" for n in sorted(slots) if n < 15]
        if FLAGS_SLOT in slots:
            stores.append("m->n = u8(n_); m->z = u8(z_); m->c = u8(c_); m->v = u8(v_);")
        return " ".join(stores)

    def goto_label(self, label: int) -> None:
        self.succeeds(label)
        self.gotos.add(label)
        self.arrivals.setdefault(label, set()).update(self.live())
        self.emit(f"goto L_{label:08X};")

    def goto_shared(self, block: str) -> None:
        """Goes to one of the blocks every exit of the function shares."""
        self.observed()
        self.shared[block] |= self.live()
        self.emit(f"goto {block}_;")

    def sync_in(self) -> str:
        return "SYNC_IN();" if self.options.locals else ""

    # ----- leaving the instruction -----

    def poll_in_model(self, continue_at: str) -> None:
        """Takes a wanted interrupt when the model already holds every register."""
        self.emit("if (poll_due(m)) [[unlikely]] {")
        self.emit(f"if (host->interrupt_poll(m, {continue_at})) return;")
        self.emit(self.sync_in())
        self.stale_check(continue_at)
        self.emit("}")

    def leave_counted(self) -> None:
        """Counts the current instruction and those before it, for a path that leaves it."""
        count = self.unflushed + 1
        self.emit(f"m->pending_cycles += {count};")

    def exit_to(self, code_address: str) -> None:
        self.uses_exit = True
        self.emit(f"dyn = {code_address};")
        self.goto_shared("exit")

    def jump_out(self, code_address: int) -> None:
        """Leaves for code of another function: directly into its translation when it may run,
        a bounded number of levels deep; otherwise through the runtime."""
        callee = self.callee_at(code_address)
        if callee is not None:
            self.emit(f"if (usable({callee.index}) && tail_depth < kTailDepth) {{")
            self.emit(self.sync_out())
            self.emit(f"++tail_depth; {callee.name}(m); --tail_depth; return;")
            self.emit("}")
        self.exit_to(hexa(code_address))

    def stale_check(self, continue_at: str) -> None:
        self.uses_exit = True
        self.emit(f"if (stale[{self.index}]) [[unlikely]] {{ dyn = {continue_at};")
        self.goto_shared("exit")
        self.emit("}")

    def label_of(self, code_address: int) -> int | None:
        """The body address that a code address in this function's state reaches, or None."""
        if bool(code_address & 1) != self.thumb:
            return None
        address = code_address & ~1
        return address if address in self.body else None

    def poll(self, continue_at: str, stale_too: bool = False) -> None:
        """Hands in the cycles and takes a wanted interrupt when due; with `stale_too`, also
        leaves when the function's code was written (by a store since the last look)."""
        gate = f"poll_due(m) | stale[{self.index}]" if stale_too else "poll_due(m)"
        self.emit(f"if ({gate}) [[unlikely]] {{")
        self.emit(self.sync_out())
        self.emit(f"if (host->interrupt_poll(m, {continue_at})) return;")
        self.emit(self.sync_in())
        self.stale_check(continue_at)
        self.emit("}")

    def goto_code(self, ins: Instruction, code_address: int) -> None:
        """Leaves the instruction for a fixed code address (the instruction counted)."""
        self.leave_counted()
        label = self.label_of(code_address)
        if label is None:
            self.jump_out(code_address)
            return
        if label <= ins.address:
            self.poll(hexa(code_address), stale_too=self.store_age is not None)
        elif self.store_age is not None:
            self.stale_check(hexa(code_address))
        self.goto_label(label)

    def goto_dynamic(self, value: str, returns: bool = False) -> None:
        """Leaves the instruction for a code address computed at run time: a label of this
        function, or another translation (a return goes back to its caller instead)."""
        self.leave_counted()
        self.emit(f"dyn = {value};")
        if self.dynamic:
            self.uses_dispatch = True
            self.goto_shared("dispatch")
        elif returns:
            self.uses_exit = True
            self.goto_shared("exit")
        else:
            self.uses_jump = True
            self.goto_shared("jump")

    def finish_pc_write(self, ins: Instruction) -> bool:
        """Ends an instruction that wrote r15 through `pc_target`; true when a path goes on
        after it (a call that came back), which has then counted the instruction."""
        if self.pc_target is None:
            return False
        value = self.pc_target
        if self.pc_exchange:
            target = f"(({value}) & 1u ? ({value}) : ({value}) & ~3u)"
        elif self.thumb:
            target = f"((({value}) & ~1u) | 1u)"
        else:
            target = f"(({value}) & ~3u)"
        flow = flow_of(ins)
        return_address = ins.code_address(ins.next_address)
        link = self.known.get(14)
        if flow.kind == INDIRECT and link == return_address:
            self.emit(f"{{ u32 t = {target};")
            self.call(ins, "t", None, return_address, link=False)
            self.emit("}")
            return True
        if flow.kind == INDIRECT and link is None:
            # A jump with r14 holding the address after it is a call: it comes back here.
            self.emit(f"{{ u32 t = {target};")
            self.emit(f"if ({self.reg(14, ins)} == {hexa(return_address)}) {{")
            self.call(ins, "t", None, return_address, link=False)
            self.emit("} else {")
            self.goto_dynamic("t")
            self.emit("} }")
            return True
        self.goto_dynamic(target, returns=flow.kind == RETURN)
        return True

    def write_reg(self, ins: Instruction, n: int, value: str, exchange: bool = False) -> None:
        """A register write; r15 is a jump, taken when the instruction ends."""
        if n == 15:
            self.emit(f"pcv = {value};")
            self.pc_target = "pcv"
            self.pc_exchange = exchange
        else:
            self.emit(f"{self.reg(n, ins)} = {value};")

    # ----- calls -----

    def call(self, ins: Instruction, target: str, callee: Callee | None, return_address: int,
             link: bool = True, prepare: str = "") -> None:
        """A guest call that returns to `return_address`, after a wanted interrupt is taken.
        With `link`, nothing of the instruction has happened yet: the interrupt comes before
        it, and the call writes r14. Without, the instruction is done (r14 holds the return
        address): the interrupt comes before the target's first instruction."""
        self.flush()
        self.synced = True
        link_register = self.reg(14, ins)
        if link:
            # The model is written once: the interrupt sees r14 as it was before the call.
            self.emit(self.sync_out())
            self.poll_in_model(hexa(ins.code_address(ins.address)))
            self.emit(prepare)  # the target, read before r14 is written
            self.emit(f"{link_register} = {hexa(return_address)};")
            if self.options.locals:
                self.emit(f"m->r[14] = {hexa(return_address)};")
            self.leave_counted()
        else:
            self.leave_counted()
            self.emit(self.sync_out())
            self.poll_in_model(target)
        self.emit(f"push_record(m, {hexa(return_address)});")
        if callee is not None:
            self.emit(f"if (m->depth <= kDirectCallDepth && usable({callee.index})) "
                      f"{callee.name}(m); else host->enter(m, {target});")
        elif target.startswith("0x"):
            self.emit(f"host->enter(m, {target});")
        else:
            self.emit(f"if (TranslatedFunction function = m->depth <= kDirectCallDepth ? "
                      f"usable_function({target}) : nullptr) function(m); "
                      f"else host->enter(m, {target});")
        self.emit("--m->depth;")
        self.emit(f"if (!came_back(m, {hexa(return_address)}) && host->returned(m)) return;")
        self.emit(self.sync_in())
        self.stale_check(hexa(return_address))
        label = self.label_of(return_address)
        following = ins.next_address
        if label is None:
            self.exit_to(hexa(return_address))
        elif label != following or following not in self.body:
            self.goto_label(label)

    def callee_at(self, code_address: int) -> Callee | None:
        """A function this one may call directly: its own overlay's or the static program's,
        where exactly one translation exists."""
        for overlay in (self.function.overlay, -1):
            callee = self.callees.get((overlay, code_address))
            if callee is not None:
                return callee
        return None

    # ----- the function -----

    def translate(self) -> Translation:
        continuations = sorted(self.function.continuations)
        for _ in range(32):
            self.reset()
            self.emit_body()
            # Every way into a label, including the dispatch of computed jumps.
            for code_address in self.dynamic:
                if code_address & ~1 in self.body:
                    self.arrivals.setdefault(code_address & ~1, set()).update(self.shared["dispatch"])
            grown = False
            for label, slots in self.arrivals.items():
                if not slots <= self.assumed.get(label, frozenset()):
                    self.assumed[label] = self.assumed.get(label, frozenset()) | frozenset(slots)
                    grown = True
            if not grown:
                break
        else:
            # Not settled (it always has, so far): every label assumes everything may differ.
            everything = frozenset(range(15)) | {FLAGS_SLOT}
            self.assumed = {address: everything for address in self.body}
            self.reset()
            self.emit_body()
        if self.options.locals:
            # The same code once more, computing only the flags that are read. Fewer flags
            # written only shrink what differs from the model at each label.
            self.needed = self.flags_needed()
            self.reset()
            self.emit_body()
        for code_address in continuations:
            self.gotos.add(code_address & ~1)
        code = self.render(continuations)
        return Translation(self.name, code, self.ranges(), self.literals,
                           [(a, f"{self.name}_c{n + 1}") for n, a in enumerate(continuations)])

    def emit_body(self) -> None:
        """One pass over the function's instructions, in address order."""
        previous_falls_into: int | None = None
        entry = self.function.entry & ~1
        if self.order[0] != entry:
            # Code before the entry (reached by a loop's branch back) is laid out first.
            self.goto_label(entry)
        for position, address in enumerate(self.order):
            ins = self.body[address]
            code_address = ins.code_address(address)
            block_start = (address == entry or previous_falls_into != address
                           or code_address in self.function.dynamic_labels
                           or code_address in self.function.continuations
                           or self.is_branch_target(address))
            if block_start:
                if previous_falls_into == address:
                    self.flush()
                    if self.store_age is not None:
                        self.stale_check(hexa(code_address))
                    self.arrivals.setdefault(address, set()).update(self.live())
                self.emit(f"@label {address:08X}")
                self.unflushed = 0
                self.known = {}
                self.store_age = None
                self.dirty = set(self.assumed.get(address, frozenset()))
            self.current = address
            self.current_conditional = not ins.thumb and ins.cond not in (14, 15)
            self.translate_instruction(ins)
            flow = flow_of(ins, self.body.get(ins.next_address))
            following = self.order[position + 1] if position + 1 < len(self.order) else None
            if flow.falls_through or flow.kind == CALL:
                if following == ins.next_address:
                    previous_falls_into = following
                    self.succeeds(following)
                else:
                    self.flush()
                    self.exit_to(hexa(ins.code_address(ins.next_address)))
                    previous_falls_into = None
            else:
                previous_falls_into = None

    def is_branch_target(self, address: int) -> bool:
        if not hasattr(self, "_targets"):
            targets = set()
            for ins in self.body.values():
                flow = flow_of(ins, self.body.get(ins.next_address))
                if flow.target is not None and flow.kind != CALL:
                    label = self.label_of(flow.target)
                    if label is not None:
                        targets.add(label)
            self._targets = targets
        return address in self._targets

    def ranges(self) -> list[tuple[int, int]]:
        spans = [(a, a + self.body[a].size) for a in self.body] + [(a, a + 4) for a in self.literals]
        return [(start, end - start) for start, end in merge_spans(spans)]

    def render(self, continuations: list[int]) -> str:
        tail = []
        dispatch = self.shared["dispatch"]
        jump = self.shared["jump"] | dispatch
        leave = self.shared["exit"] | dispatch
        if self.uses_dispatch:
            tail += ["dispatch_:", "if (poll_due(m)) [[unlikely]] {", self.sync_out(dispatch),
                     "if (host->interrupt_poll(m, dyn)) return;", self.sync_in(),
                     f"if (stale[{self.index}]) goto exit_;", "}", "switch (dyn) {"]
            for code_address in self.dynamic:
                label = code_address & ~1
                if label in self.body:
                    tail.append(f"case {hexa(code_address)}: goto L_{label:08X};")
                    self.gotos.add(label)
            tail += ["default: break;", "}"]
            self.uses_jump = True
        if self.uses_jump:
            # A computed jump: into the translation there, or through the runtime's jump (which
            # takes a wanted interrupt and unwinds to a call record the jump returns to).
            tail += ["jump_:", self.sync_out(jump),
                     "if (TranslatedFunction function = usable_function(dyn)) {",
                     "if (tail_depth < kTailDepth) { ++tail_depth; function(m); --tail_depth; return; }",
                     "}", "host->jump(m, dyn);", "return;"]
        if self.uses_exit:
            tail += ["exit_:", self.sync_out(leave), "m->next = dyn;", "return;"]
        if continuations:
            # One body for every entry: the function's and those after its calls.
            out = [f"static void {self.name}_at(ProcessorModel* m, u32 start) {{"]
        else:
            out = [f"void {self.name}(ProcessorModel* m) {{"]
        if self.options.locals:
            out += ["u32 r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, r13, r14;",
                    "u32 n_, z_, c_, v_;", "SYNC_IN();"]
        out += ["u32 dyn, pcv;", "(void)dyn; (void)pcv;"]
        if continuations:
            out.append("switch (start) {")
            out += [f"case {n + 1}: goto L_{a & ~1:08X};" for n, a in enumerate(continuations)]
            out += ["default: break;", "}"]
        for line in self.lines:
            if line.startswith("@label "):
                address = int(line[7:], 16)
                if address in self.gotos:
                    out.append(f"L_{address:08X}:;")
            else:
                out.append(line)
        out += tail
        out.append("}")
        if continuations:
            out.append(f"void {self.name}(ProcessorModel* m) {{ {self.name}_at(m, 0); }}")
            out += [f"void {self.name}_c{n + 1}(ProcessorModel* m) {{ {self.name}_at(m, {n + 1}); }}"
                    for n in range(len(continuations))]
        return "\n".join(indented(line for line in out if line)) + "\n"

    # ----- one instruction -----

    def translate_instruction(self, ins: Instruction) -> None:
        self.emit(f"// {ins.address:08X}: {ins.word:0{ins.size * 2}X} {ins.name}")
        if self.store_age is not None and self.store_age >= 3:
            # Code written three or more instructions ago reaches the prefetch from here on.
            self.flush()
            self.stale_check(hexa(ins.code_address(ins.address)))
            self.store_age = None
        family = ins.family
        if self.flushes_first(ins):
            self.flush()
        self.pc_target = None
        self.synced = False
        self.writes = set(written_registers(ins))
        handler = getattr(self, "t_" + family)
        conditional = not ins.thumb and ins.cond not in (14, 15)
        if conditional:
            self.emit(f"if ({self.condition(ins.cond)}) {{")
        answer = handler(ins)
        self_counted, stored = answer if isinstance(answer, tuple) else (bool(answer), False)
        self_counted = self.finish_pc_write(ins) or self_counted
        if conditional:
            if self_counted:
                self.emit("} else {")
                self.emit("m->pending_cycles += 1;")
            self.emit("}")
        if self_counted:
            self.unflushed = 0
        else:
            self.unflushed += 1
        if self_counted and not conditional:
            self.dirty = set()  # the path that goes on loaded everything from the model
        else:
            self.dirty |= self.writes
        self.writes = set()
        if self.store_age is not None:
            self.store_age += 1
        if stored and self.store_age is None:
            self.store_age = 1
        if self.options.fold and not self.synced:
            self.known = constants_after(ins, self.known, self.literal_value)
        else:
            self.known = {}

    def t_undefined(self, ins: Instruction):
        """Left to the interpreter, which executes it at its own address."""
        self.exit_to(hexa(ins.code_address(ins.address)))

    def flushes_first(self, ins: Instruction) -> bool:
        """Whether the cycles counted so far go to the model before the instruction: before
        every callback, and before every instruction that counts itself on its way on. A
        branch without a link counts them when it leaves."""
        if ins.family in REGISTER_ONLY:
            return self.writes_pc(ins)
        plain_branch = ins.family == "branch" and not (ins.word >> 24) & 1 and ins.cond != 15
        return not (plain_branch or ins.family in PLAIN_BRANCHES)

    def writes_pc(self, ins: Instruction) -> bool:
        return flow_of(ins).kind in (INDIRECT, RETURN, STOP)

    def literal_value(self, address: int) -> int | None:
        region = self.function.region
        if self.options.fold and self.store_age is None and region.contains(address, 4):
            self.literals.add(address)
            return region.u32(address)
        return None

    # ----- ARM -----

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
            function = ("lsl_reg", "lsr_reg", "asr_reg", "ror_reg")[kind]
            carry_in = self.flag("c") if need_carry else "0u"
            self.emit(f"u32 sc = {carry_in}; u32 sv = {function}({rm}, {rs}, sc);")
            return "sv", "sc"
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
        self.emit(f"u32 b = {b};")
        if carry_needed:
            self.emit(f"u32 sco = {shifter_carry};")
        if op not in (13, 15):  # MOV and MVN have no first operand
            self.emit(f"u32 a = {self.reg((word >> 16) & 15, ins)};")
        arithmetic = {2: ("a", "~b", "1u"), 3: ("b", "~a", "1u"), 4: ("a", "b", "0u"),
                      5: ("a", "b", "C"), 6: ("a", "~b", "C"), 7: ("b", "~a", "C"),
                      10: ("a", "~b", "1u"), 11: ("a", "b", "0u")}
        if op in arithmetic:
            x, y, carry = arithmetic[op]
            if carry == "C":  # ADC, SBC and RSC add the carry in
                carry = self.flag("c")
            self.emit(f"u32 co, vo; u32 result = add_carry({x}, {y}, {carry}, co, vo);")
        else:
            expression = {0: "a & b", 1: "a ^ b", 8: "a & b", 9: "a ^ b", 12: "a | b", 13: "b",
                          14: "a & ~b", 15: "~b"}[op]
            self.emit(f"u32 result = {expression};")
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
                self.emit(self.set_flag("c", "co"))
                self.emit(self.set_flag("v", "vo"))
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
            self.emit("u32 old = load8(m, address); store8(m, address, source);")
        else:
            self.emit("u32 old = load32(m, address); store32(m, address, source);")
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
            self.emit(f"u32 value = {load}(m, address);")
            self.write_back(ins)
            self.write_reg(ins, d, "value", exchange=True)
            self.emit("}")
            return False, False
        self.emit(f"{store}(m, address, {self.stored(ins, d)});")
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
            self.emit(f"store32(m, address, {self.stored(ins, d)});")
            self.emit(f"store32(m, address + 4, {self.stored(ins, d + 1)});")
            self.write_back(ins)
            self.emit("}")
            return False, True
        self.emit("u32 low = load32_aligned(m, address);")
        self.emit("u32 high = load32_aligned(m, address + 4);")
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
                self.emit(f"{prefix}{target} = load32_aligned(m, address + {4 * i});")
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
                self.emit(f"store32(m, address + {4 * i}, {self.stored(ins, r)});")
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
            self.emit(f"{{ u32 value = host->coprocessor_read(m, {fields});")
            self.emit(self.sync_in())
            if d == 15:
                for bit, name in zip((31, 30, 29, 28), FLAGS):
                    self.emit(self.set_flag(name, f"(value >> {bit}) & 1u"))
            else:
                self.emit(f"{self.reg(d, ins)} = value;")
            self.emit("}")
            return
        self.emit(f"host->coprocessor_write(m, {fields}, {self.stored(ins, d)});")
        self.emit(self.sync_in())
        # A write may have waited for an interrupt: it is taken before the next instruction.
        self.emit("m->pending_cycles += 1;")
        self.interrupt_check(ins)
        return True, True

    def interrupt_check(self, ins: Instruction) -> None:
        """Takes a wanted interrupt before the next instruction, as the interpreter would; the
        instruction has been counted."""
        following = hexa(ins.code_address(ins.next_address))
        self.emit("if (irq_wanted(m)) [[unlikely]] {")
        self.emit(self.sync_out())
        self.emit(f"if (host->interrupt_poll(m, {following})) return;")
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
        self.emit(f"if (host->swi(m, {number}, {hexa(return_address)})) return;")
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
        self.emit("m->pending_cycles += 1;")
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

    # ----- Thumb -----

    def low(self, ins: Instruction, shift: int) -> str:
        return self.reg((ins.word >> shift) & 7, ins)

    def set_nzcv(self, value: str) -> None:
        self.set_nz(value)
        self.emit(self.set_flag("c", "co"))
        self.emit(self.set_flag("v", "vo"))

    def t_thumb_shift(self, ins: Instruction):
        word = ins.word
        kind = min((word >> 11) & 3, 2)
        value, carry = self.shift_immediate(kind, self.low(ins, 3), (word >> 6) & 31)
        self.emit(f"{{ u32 carry = {carry}; u32 result = {value};")
        self.emit(f"{self.low(ins, 0)} = result;")
        self.set_nz("result")
        self.emit(self.set_flag("c", "carry"))
        self.emit("}")

    def t_thumb_add_subtract(self, ins: Instruction):
        word = ins.word
        field_value = (word >> 6) & 7
        operand = str(field_value) + "u" if word & 0x400 else self.reg(field_value, ins)
        subtract = bool(word & 0x200)
        self.emit(f"{{ u32 a = {self.low(ins, 3)}; u32 b = {operand}; u32 co, vo;")
        self.emit(f"u32 result = add_carry(a, {'~b' if subtract else 'b'}, {'1u' if subtract else '0u'}, co, vo);")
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
        self.emit(f"{{ u32 co, vo; u32 result = add_carry({d}, {'~' + value if op != 2 else value}, "
                  f"{'0u' if op == 2 else '1u'}, co, vo);")
        if op != 1:
            self.emit(f"{d} = result;")
        self.set_nzcv("result")
        self.emit("}")

    def t_thumb_alu(self, ins: Instruction):
        word = ins.word
        op = (word >> 6) & 15
        d = self.low(ins, 0)
        self.emit(f"{{ u32 a = {d}; u32 b = {self.low(ins, 3)};")
        simple = {0x0: "a & b", 0x1: "a ^ b", 0xC: "a | b", 0xD: "a * b", 0xE: "a & ~b", 0xF: "~b"}
        if op in simple:
            self.emit(f"u32 result = {simple[op]}; {d} = result;")
            self.set_nz("result")
        elif op in (0x2, 0x3, 0x4, 0x7):
            function = {0x2: "lsl_reg", 0x3: "lsr_reg", 0x4: "asr_reg", 0x7: "ror_reg"}[op]
            self.emit(f"u32 carry = {self.flag('c')}; u32 result = {function}(a, b, carry); {d} = result;")
            self.set_nz("result")
            self.emit(self.set_flag("c", "carry"))
        elif op == 0x8:
            self.emit("u32 result = a & b;")
            self.set_nz("result")
        else:
            x, y, carry, store = {0x5: ("a", "b", "C", True), 0x6: ("a", "~b", "C", True),
                                  0x9: ("0u", "~b", "1u", True), 0xA: ("a", "~b", "1u", False),
                                  0xB: ("a", "b", "0u", False)}[op]
            if carry == "C":  # ADC and SBC add the carry in
                carry = self.flag("c")
            self.emit(f"u32 co, vo; u32 result = add_carry({x}, {y}, {carry}, co, vo);")
            if store:
                self.emit(f"{d} = result;")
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
            self.emit(f"{{ u32 co, vo; u32 result = add_carry({self.reg(d, ins)}, ~{value}, 1u, co, vo);")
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
            self.emit(f"{d} = load32_aligned(m, {hexa(address)});")

    def t_thumb_register_offset(self, ins: Instruction):
        word = ins.word
        key = (word >> 10) & 3
        address = f"{self.low(ins, 3)} + {self.low(ins, 6)}"
        d = self.low(ins, 0)
        if key == 0:
            self.emit(f"store32(m, {address}, {d});")
        elif key == 1:
            self.emit(f"store8(m, {address}, {d});")
        elif key == 2:
            self.emit(f"{d} = load32(m, {address});")
        else:
            self.emit(f"{d} = load8(m, {address});")
        return False, key < 2

    def t_thumb_signed_register_offset(self, ins: Instruction):
        word = ins.word
        key = (word >> 10) & 3
        address = f"{self.low(ins, 3)} + {self.low(ins, 6)}"
        d = self.low(ins, 0)
        if key == 0:
            self.emit(f"store16(m, {address}, {d});")
        else:
            function = {1: "load_signed8", 2: "load16", 3: "load_signed16"}[key]
            self.emit(f"{d} = {function}(m, {address});")
        return False, key == 0

    def t_thumb_immediate_offset(self, ins: Instruction):
        word = ins.word
        offset = (word >> 6) & 31
        byte, load = bool(word & 0x1000), bool(word & 0x800)
        address = f"{self.low(ins, 3)} + {offset if byte else offset * 4}u"
        d = self.low(ins, 0)
        if load:
            self.emit(f"{d} = {'load8' if byte else 'load32'}(m, {address});")
        else:
            self.emit(f"{'store8' if byte else 'store32'}(m, {address}, {d});")
        return False, not load

    def t_thumb_halfword_immediate(self, ins: Instruction):
        word = ins.word
        address = f"{self.low(ins, 3)} + {((word >> 6) & 31) * 2}u"
        d = self.low(ins, 0)
        if word & 0x800:
            self.emit(f"{d} = load16(m, {address});")
            return
        self.emit(f"store16(m, {address}, {d});")
        return False, True

    def t_thumb_sp_relative(self, ins: Instruction):
        word = ins.word
        address = f"{self.reg(13, ins)} + {(word & 0xFF) * 4}u"
        d = self.reg((word >> 8) & 7, ins)
        if word & 0x800:
            self.emit(f"{d} = load32(m, {address});")
            return
        self.emit(f"store32(m, {address}, {d});")
        return False, True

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
