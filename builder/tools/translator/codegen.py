"""C++ for one guest function, against the game library's contract.

Each guest instruction becomes C++ with the interpreter's semantics. The guest registers and
flags live in locals, written back to the processor model around every callback that can
observe them (guest calls, software interrupts, interrupt polls, coprocessors, mode changes,
returns); memory callbacks see none of them and go without. One cycle per instruction is
counted in a local and handed to the model's pending count exactly before every callback and
native call, and when the function returns, so that the console sees the cycle count the
interpreter would show. Code the translation cannot run is handed back to
the runtime at its address, which the interpreter then executes."""

from __future__ import annotations

import re
from dataclasses import dataclass, field

from codedir import merge_spans
from decoding import Instruction
from discovery import Function
from arm_instructions import ArmInstructions
from cpp import ALL_FLAGS, CONDITION_FLAGS, CONDITIONS, FLAGS, FLAGS_SLOT, hexa, indented
from flow import (BRANCH, CALL, INDIRECT, NEXT, RETURN, STOP, constants_after, flow_of,
                  written_registers)
from thumb_instructions import ThumbInstructions


# The instruction families that touch nothing but registers and flags.
REGISTER_ONLY = {"data_processing", "multiply", "multiply_long", "saturating",
                 "signed_multiply", "count_leading_zeros", "status_read", "coprocessor_no_effect",
                 "no_effect", "thumb_shift", "thumb_add_subtract", "thumb_immediate",
                 "thumb_alu", "thumb_address", "thumb_adjust_sp"}


# Branches without a link: they count the cycles before them when they leave, and call nothing
# before that.
PLAIN_BRANCHES = {"thumb_branch", "thumb_conditional_branch"}

# How far back a branch may reach to close a loop that may wait (the runtime's own reach).
SPIN_REACH = 64

# What a flag's recipe may name: registers, the adder and the casts and rotation of the C++.
RECIPE_WORDS = re.compile(r"[A-Za-z_][A-Za-z_0-9]*")
RECIPE_NAMES = {f"r{n}" for n in range(15)} | {"u32", "s32", "ror", "add_with_carry", "value",
                                               "carry", "overflow"}


def registers_named(expression: str) -> frozenset[int] | None:
    """The registers an expression reads, or None when it names anything but registers (a
    flag, a local of the instruction)."""
    names = set()
    for word in RECIPE_WORDS.findall(re.sub(r"\b0x[0-9A-Fa-f]+u?\b|\b\d+u?\b", "", expression)):
        if word not in RECIPE_NAMES:
            return None
        names.add(word)
    return frozenset(int(name[1:]) for name in names if re.fullmatch(r"r\d+", name))


@dataclass
class Recipe:
    """How to compute a flag again from registers while none of them has changed: a flag
    that only a poll, a call or a way out would see is then computed there, off the path
    that goes on."""
    expression: str
    registers: frozenset[int]


# Load families and the bit that tells a load from a store (None: always a load).
LOADS = {"single_transfer": 20, "halfword_transfer": 20, "thumb_pc_relative_load": None,
         "thumb_register_offset": 11, "thumb_immediate_offset": 11,
         "thumb_halfword_immediate": 11, "thumb_sp_relative": 11}


def constant_step(ins: Instruction) -> tuple[int, int] | None:
    """(register, amount) when the instruction adds a constant to a register and writes it no
    other way; None otherwise. Amounts that kSpinLook passes could bring back to nothing (a
    multiple of 2**28) do not count."""
    word, family = ins.word, ins.family
    step: tuple[int, int] | None = None
    if not ins.thumb:
        d, n = (word >> 12) & 15, (word >> 16) & 15
        if family == "data_processing" and word & (1 << 25) and n == d != 15 \
                and (word >> 21) & 15 in (2, 4):
            rotate = (word >> 7) & 0x1E
            imm = ((word & 0xFF) >> rotate | (word & 0xFF) << (32 - rotate)) & 0xFFFFFFFF
            step = (d, imm if (word >> 21) & 15 == 4 else -imm)
        elif family in ("single_transfer", "halfword_transfer") and n not in (d, 15) \
                and (not word & (1 << 24) or word & (1 << 21)):
            if family == "single_transfer" and not word & (1 << 25):
                offset = word & 0xFFF
            elif family == "halfword_transfer" and word & (1 << 22):
                offset = ((word >> 4) & 0xF0) | (word & 0xF)
            else:
                return None
            step = (n, offset if word & (1 << 23) else -offset)
    elif family == "thumb_immediate" and (word >> 11) & 3 in (2, 3):
        step = ((word >> 8) & 7, word & 0xFF if (word >> 11) & 3 == 2 else -(word & 0xFF))
    elif family == "thumb_add_subtract" and word & (1 << 10) and word & 7 == (word >> 3) & 7:
        amount = (word >> 6) & 7
        step = (word & 7, -amount if word & (1 << 9) else amount)
    if step is None or (step[1] << 4) & 0xFFFFFFFF == 0:
        return None
    return step


def only_loads(ins: Instruction) -> bool:
    """Whether the instruction reads memory at most, and goes on or branches to a fixed place:
    no store, call, coprocessor access, software interrupt or computed jump."""
    flow = flow_of(ins)
    if flow.kind == BRANCH:
        return ins.family in ("branch", "thumb_branch", "thumb_conditional_branch")
    if flow.kind != NEXT:
        return False
    family = ins.family
    if family in REGISTER_ONLY and not family.startswith("coprocessor"):
        return True
    if family == "thumb_high_register":
        return True
    if family == "thumb_signed_register_offset":
        return (ins.word >> 10) & 3 != 0  # everything but STRH
    if family in LOADS:
        bit = LOADS[family]
        return bit is None or bool((ins.word >> bit) & 1)
    return False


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
    referenced: set[str] = field(default_factory=set)  # functions it calls directly


class FunctionTranslator(ArmInstructions, ThumbInstructions):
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
        self.read_before: dict[int, set[str]] = {}  # the flags each instruction reads
        # Loops that may wait for something: their back edge's address -> their head.
        self.spin_loops = self.find_spin_loops()
        self.reset()

    def reset(self) -> None:
        """Forgets what one pass of emitting wrote."""
        self.lines: list[str] = []
        self.gotos: set[int] = set()
        self.literals: set[int] = set()
        self.uses_dispatch = False
        self.uses_exit = False
        self.uses_jump = False
        self.referenced: set[str] = set()  # the functions it calls directly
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
        self.observations: dict[int, dict[str, set[str]]] = {}
        # Flags that can be computed again from registers where they are seen (valid from the
        # instruction after the one that set them until one of the registers is written), the
        # current instruction's operands and the recipes it makes.
        self.recipes: dict[str, Recipe] = {}
        self.bindings: dict[str, str] = {}
        self.adder: tuple[str, str, str] | None = None
        self.result_value: str | None = None
        self.result_register: int | None = None
        self.staged: dict[str, tuple[str, str]] = {}
        # The registers and flags were just taken from the model: what they held before is
        # seen by nothing.
        self.fresh = False
        self.successors: dict[int, set[int]] = {}
        self.spin_counters: set[str] = set()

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

    def observed(self, flags=ALL_FLAGS) -> None:
        """Everything in the model may be read here: the flags are needed (those without a
        recipe, the caller says)."""
        if self.current is not None and not self.fresh:
            when = "after" if self.flag_defs.get(self.current) else "before"
            self.observations.setdefault(self.current, {}).setdefault(when, set()).update(flags)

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
                seen = self.observations.get(address, {})
                after |= seen.get("after", set())
                needed[address] = frozenset(after)
                before = (after - self.flag_definite.get(address, set())) | \
                    self.flag_uses.get(address, set()) | seen.get("before", set())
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
        self.recipes.pop(name, None)
        if self.options.locals and not self.current_conditional:
            self.staged[name] = (name, value)
        else:
            self.staged.pop(name, None)
        # The model's flags differ from here on, whether the flag is computed here or only
        # where something sees it.
        self.writes.add(FLAGS_SLOT)
        self.fresh = False
        if self.current is not None:
            self.flag_defs.setdefault(self.current, set()).add(name)
            if not self.current_conditional:
                self.flag_definite.setdefault(self.current, set()).add(name)
            if self.needed is not None and name not in self.needed.get(self.current, ALL_FLAGS):
                return ""  # nothing reads it before it is written again
        return f"{name}_ = {value};" if self.options.locals else f"m->{name} = u8({value});"

    def emit(self, line: str) -> None:
        self.lines.append(line)

    def add_with_carry(self, a: str, b: str, carry_in: str) -> None:
        """`result` = a + b + carry_in, with the adder's carry and overflow in `sum`."""
        self.adder = (self.resolve(a), self.resolve(b), self.resolve(carry_in))
        if carry_in == "1u" and b.startswith("~"):
            adder = f"subtract_of({a}, {b[1:]})"
        elif carry_in == "0u":
            adder = f"add_of({a}, {b})"
        else:
            adder = f"add_with_carry({a}, {b}, {carry_in})"
        self.emit(f"Sum sum = {adder}; u32 result = sum.value;")

    def set_carry_overflow(self) -> None:
        """C and V from the adder's `sum`."""
        self.emit(self.set_flag("c", "sum.carry"))
        self.emit(self.set_flag("v", "sum.overflow"))

    # ----- recipes of flags -----

    def bind(self, name: str, value: str) -> str:
        """Declares a local of the instruction and remembers what it holds, for recipes."""
        self.bindings[name] = self.resolve(value)
        return f"u32 {name} = {value};"

    def resolve(self, expression: str) -> str:
        return re.sub(r"\b(a|b|sco|carry)\b",
                      lambda match: f"({self.bindings[match[1]]})" if match[1] in self.bindings
                      else match[1], expression)

    def result_is(self, expression: str, register: int | None = None) -> None:
        """The instruction's `result`: what it computes and the register it goes to."""
        self.result_value = self.resolve(expression)
        self.result_register = register

    def recipe(self, value: str, written: frozenset[int]) -> Recipe | None:
        """A flag the instruction just translated set to `value`, computed from the registers
        as they are after it; None when it cannot be (it reads a flag, or a register the
        instruction changed)."""
        d = self.result_register if self.result_register in written else None
        after: set[int] = set()  # registers read as the instruction left them
        adder = self.adder
        if adder is not None and d is not None:
            # The register the result went to stands for the operand it replaced.
            terms = [registers_named(term) for term in adder]
            a, b, carry = adder
            if None not in terms and d in terms[0] and d not in terms[1] | terms[2]:
                adder, after = (f"(r{d} - {b} - {carry})", b, carry), {d}
            elif None not in terms and d in terms[1] and d not in terms[0] | terms[2]:
                adder, after = (a, f"(r{d} - {a} - {carry})", carry), {d}
        summed = f"add_with_carry({', '.join(adder)})" if adder is not None else None
        if value in ("result >> 31", "result == 0"):
            if d is not None:
                expression, after = value.replace("result", f"r{d}"), {d}
            else:
                result = f"{summed}.value" if summed is not None else self.result_value
                expression = None if result is None else value.replace("result", f"({result})")
        elif re.fullmatch(r"r\d+ (>> 31|== 0)", value):
            expression, after = value, {int(value[1:value.index(" ")])}
        elif value in ("sum.carry", "sum.overflow"):
            expression = None if summed is None else f"{summed}.{value[4:]}"
        elif value in ("sco", "carry") and value in self.bindings:
            expression, after = self.bindings[value], set()
        else:
            expression = None
        registers = None if expression is None else registers_named(expression)
        if registers is None or (registers - after) & written:
            return None
        return Recipe(expression, registers)

    def finish_recipes(self, ins: Instruction) -> None:
        """After an instruction: recipes of registers it wrote are gone, its own are kept."""
        written = frozenset(written_registers(ins))
        for name, (_, value) in self.staged.items():
            made = self.recipe(value, written)
            if made is not None:
                self.recipes[name] = made
        self.staged = {}

    def forget_recipes(self, ins: Instruction) -> None:
        """Before an instruction that writes a register a recipe reads: the flag is computed
        here, where it stops being free, if anything after it may read it. A loop's compare
        then costs its flags once, when the loop is left, not on every pass."""
        written = frozenset(written_registers(ins))
        for name in FLAGS:
            recipe = self.recipes.get(name)
            if recipe is None or not recipe.registers & written:
                continue
            del self.recipes[name]
            self.flag_defs.setdefault(self.current, set()).add(name)
            self.flag_definite.setdefault(self.current, set()).add(name)
            if self.needed is None or name in self.needed.get(self.current, ALL_FLAGS) or \
                    name in self.read_before.get(self.current, ()):
                self.emit(f"{name}_ = {recipe.expression};")

    def flush(self) -> None:
        """Adds the instructions counted so far to the model's pending cycles."""
        if self.unflushed:
            self.emit(f"cyc.count += {self.unflushed};")
        self.unflushed = 0

    def live(self) -> set[int]:
        """What may differ from the model here: registers written since it was last loaded."""
        return self.dirty | self.writes

    def sync_out(self, slots: set[int] | None = None) -> str:
        """Writes back the registers and flags that may differ from the model; flags with a
        recipe are computed here (not so for the shared blocks, given their slots)."""
        recipes = self.recipes if slots is None and not self.fresh else {}
        self.observed(ALL_FLAGS - recipes.keys())
        if not self.options.locals:
            return ""
        slots = self.live() if slots is None else slots
        stores = [f"m->r[{n}] = r{n};" for n in sorted(slots) if n < 15]
        if FLAGS_SLOT in slots:
            stores += [f"m->{name} = u8({recipes[name].expression});" if name in recipes
                       else f"m->{name} = u8({name}_);" for name in FLAGS]
        return " ".join(stores)

    def goto_label(self, label: int) -> None:
        self.succeeds(label)
        self.gotos.add(label)
        self.arrivals.setdefault(label, set()).update(self.live())
        self.emit(f"goto L_{label:08X};")

    def goto_shared(self, block: str) -> None:
        """Goes to one of the blocks every exit of the function shares; flags with a recipe
        are computed on the way."""
        recipes = {} if self.fresh or not self.options.locals else self.recipes
        for name in FLAGS:
            if name in recipes:
                self.emit(f"{name}_ = {recipes[name].expression};")
        self.observed(ALL_FLAGS - recipes.keys())
        self.shared[block] |= self.live()
        self.emit(f"goto {block}_;")

    def sync_in(self) -> str:
        """Takes the model back after a callback or a native call, and looks whether the next
        back edge must poll."""
        self.recipes = {}
        self.fresh = True
        return "SYNC_IN(); cyc.look();" if self.options.locals else "cyc.look();"

    # ----- leaving the instruction -----

    def poll_in_model(self, continue_at: str) -> None:
        """Takes a wanted interrupt when the model already holds every register."""
        recipes, fresh = self.recipes, self.fresh
        self.emit("if (poll_due(m, cyc)) [[unlikely]] {")
        self.emit(f"cyc.hand_in(); if (host->interrupt_poll(m, {continue_at})) return;")
        self.emit(self.sync_in())
        self.stale_check(continue_at)
        self.emit("}")
        self.recipes, self.fresh = recipes, fresh

    def leave_counted(self) -> None:
        """Counts the current instruction and those before it, for a path that leaves it."""
        count = self.unflushed + 1
        self.emit(f"cyc.count += {count};")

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
            self.emit(f"cyc.hand_in(); ++tail_depth; {callee.name}(m); --tail_depth; return;")
            self.referenced.add(callee.name)
            self.emit("}")
        self.exit_to(hexa(code_address))

    def stale_check(self, continue_at: str) -> None:
        self.uses_exit = True
        self.emit(f"if (cyc.written) [[unlikely]] {{ dyn = {continue_at};")
        self.goto_shared("exit")
        self.emit("}")

    def label_of(self, code_address: int) -> int | None:
        """The body address that a code address in this function's state reaches, or None."""
        if bool(code_address & 1) != self.thumb:
            return None
        address = code_address & ~1
        return address if address in self.body else None

    def poll(self, continue_at: str) -> None:
        """Hands in the cycles and takes a wanted interrupt when due. A write into the
        function's own code (only a callback's store can make one) makes the poll due too, and
        the function then leaves for the runtime."""
        recipes, fresh = self.recipes, self.fresh
        self.emit("if (poll_due(m, cyc)) [[unlikely]] {")
        self.emit(self.sync_out())
        self.emit(f"cyc.hand_in(); if (host->interrupt_poll(m, {continue_at})) return;")
        self.emit(self.sync_in())
        self.stale_check(continue_at)
        self.emit("}")
        self.recipes, self.fresh = recipes, fresh

    # ----- loops that may wait -----

    def find_spin_loops(self) -> dict[int, int]:
        """Backward branches a short way up whose every instruction up to them only loads,
        computes or branches: the loops the runtime may see repeat themselves until an event."""
        loops: dict[int, int] = {}
        for address, ins in self.body.items():
            flow = flow_of(ins)
            if flow.kind != BRANCH or flow.target is None:
                continue
            head = self.label_of(flow.target)
            if head is None or head > address or address - head > SPIN_REACH:
                continue
            at = head
            while at <= address and at in self.body and only_loads(self.body[at]):
                at = self.body[at].next_address
            if at > address and not self.counts_every_pass(head, address):
                loops[address] = head
        return loops

    def counts_every_pass(self, head: int, branch: int) -> bool:
        """Whether the loop from `head` to its back edge at `branch` adds a constant to a
        register on every pass (a counter, a pointer that walks): its registers then never come
        back the same a few passes later, and it can be no wait. An unconditional step counts
        where no way through the loop passes it by: no branch before it skips past it, and
        nothing after it is entered from anywhere but the code between it and the back edge."""
        loop = [self.body[a] for a in sorted(self.body) if head <= a <= branch]
        writers: dict[int, int] = {}
        for ins in loop:
            for r in written_registers(ins):
                writers[r] = writers.get(r, 0) + 1
        sources: dict[int, list[int]] = {}  # label -> the addresses of the branches to it
        for ins in self.body.values():
            flow = flow_of(ins, self.body.get(ins.next_address))
            if flow.target is not None and flow.kind != CALL:
                label = self.label_of(flow.target)
                if label is not None:
                    sources.setdefault(label, []).append(ins.address)
        for step_ins in loop:
            if step_ins.cond != 14 or flow_of(step_ins).kind != NEXT:
                continue
            step = constant_step(step_ins)
            if step is None or writers.get(step[0]) != 1:
                continue
            at = step_ins.address
            skipped = False
            for ins in loop:
                flow = flow_of(ins)
                if ins.address < at and flow.kind == BRANCH and ins.address != branch:
                    label = self.label_of(flow.target)
                    if label is not None and at < label <= branch:
                        skipped = True  # a branch before the step lands after it
                if ins.address > at:
                    if ins.code_address(ins.address) in self.function.dynamic_labels or \
                            ins.code_address(ins.address) in self.function.continuations:
                        skipped = True
                    if any(not at < source <= branch for source in sources.get(ins.address, ())):
                        skipped = True  # entered from before the step or from outside
            if not skipped:
                return True
        return False

    def spin_counter(self, head: int) -> str:
        name = f"spin_{head:08X}"
        self.spin_counters.add(name)
        return name

    def look_for_spin(self, ins: Instruction, head: int, code_address: int) -> None:
        """At a waiting loop's back edge: every kSpinLook passes the runtime sees the registers
        and the passes run since the loop was entered, and may move time ahead."""
        counter = self.spin_counter(head)
        self.emit(f"if ((++{counter} & (kSpinLook - 1)) == 0) [[unlikely]] {{")
        self.emit(self.sync_out())
        self.emit(f"cyc.hand_in(); if (host->spin(m, {hexa(code_address)}, {counter})) return;")
        self.emit("cyc.look();")
        self.emit("}")

    def leave_spin_loops(self, ins: Instruction, label: int | None) -> None:
        """Going from the instruction to the label (None: out of the function): the passes of
        every waiting loop left start again from none."""
        for branch, head in self.spin_loops.items():
            inside = head <= ins.address <= branch
            if inside and (label is None or not head <= label <= branch):
                self.emit(f"{self.spin_counter(head)} = 0;")

    def goto_code(self, ins: Instruction, code_address: int) -> None:
        """Leaves the instruction for a fixed code address (the instruction counted)."""
        self.leave_counted()
        label = self.label_of(code_address)
        if label is None:
            self.leave_spin_loops(ins, None)
            self.jump_out(code_address)
            return
        if self.spin_loops.get(ins.address) == label:
            self.look_for_spin(ins, label, code_address)
        else:
            self.leave_spin_loops(ins, label)
        if label <= ins.address:
            self.poll(hexa(code_address))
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
        self.emit(f"push_record(m, {hexa(return_address)}); cyc.hand_in();")
        if callee is not None:
            self.emit(f"if (m->depth <= kDirectCallDepth && usable({callee.index})) "
                      f"{callee.name}(m); else host->enter(m, {target});")
            self.referenced.add(callee.name)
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
            self.read_before = {a: set(flags) for a, flags in self.flag_uses.items()}
            self.reset()
            self.emit_body()
        for code_address in continuations:
            self.gotos.add(code_address & ~1)
        code = self.render(continuations)
        return Translation(self.name, code, self.ranges(), self.literals,
                           [(a, f"{self.name}_c{n + 1}") for n, a in enumerate(continuations)],
                           self.referenced)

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
                self.recipes = {}
                self.store_age = None
                self.dirty = set(self.assumed.get(address, frozenset()))
            self.current = address
            self.current_conditional = not ins.thumb and ins.cond not in (14, 15)
            self.translate_instruction(ins)
            if address in self.spin_loops:
                self.leave_spin_loops(ins, ins.next_address)  # the loop's last branch not taken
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
            tail += ["dispatch_:", "if (poll_due(m, cyc)) [[unlikely]] {", self.sync_out(dispatch),
                     "cyc.hand_in(); if (host->interrupt_poll(m, dyn)) return;", self.sync_in(),
                     "if (cyc.written) goto exit_;", "}", "switch (dyn) {"]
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
                     "if (TranslatedFunction function = jump_function(m, dyn)) {",
                     "cyc.hand_in();",
                     "if (tail_depth < kTailDepth) { ++tail_depth; function(m); --tail_depth; return; }",
                     "}", "cyc.hand_in(); host->jump(m, dyn);", "return;"]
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
        out += [f"Cycles cyc{{m, &stale[{self.index}]}};", "u32 dyn, pcv;", "(void)dyn; (void)pcv;"]
        out += [f"u32 {name} = 0;" for name in sorted(self.spin_counters)]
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
        self.fresh = False
        self.forget_recipes(ins)
        self.bindings, self.adder, self.staged = {}, None, {}
        self.result_value = self.result_register = None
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
                self.emit("cyc.count += 1;")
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
        self.finish_recipes(ins)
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
