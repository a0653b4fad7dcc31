"""Finding the functions of the game's code: from the entry points, the interrupt vectors and the
overlays' static initialisers, through every direct call, and from the code addresses that
literal pools and tables hold. Discovery decides only what is translated; every translation is
exact for the bytes it was made from, so a wrong guess costs build time and never correctness."""

from __future__ import annotations

from dataclasses import dataclass, field

from codedir import STATIC, CodeDirectory, Region
from decoding import Instruction, decode_arm, decode_thumb
from flow import (BRANCH, CALL, Flow, INDIRECT, INDIRECT_CALL, RETURN, STOP, constants_after, flow_of,
                  resolved_target)

# A traversal that runs past this many instructions is cut: the rest goes to the dispatcher.
MAX_FUNCTION_INSTRUCTIONS = 20000
# Instructions a code address found in data must decode into before it is taken for a function.
PLAUSIBLE_INSTRUCTIONS = 4


@dataclass
class Function:
    region: Region
    entry: int                      # code address, bit 0 set for Thumb
    body: dict[int, Instruction] = field(default_factory=dict)  # by address (bit 0 clear)
    dynamic_labels: set[int] = field(default_factory=set)       # code addresses
    has_indirect: bool = False
    # Code addresses after its calls: entries of their own, for execution that comes back to
    # them other than by a native return (an unwound recursion, a longjmp).
    continuations: set[int] = field(default_factory=set)

    @property
    def thumb(self) -> bool:
        return bool(self.entry & 1)

    @property
    def overlay(self) -> int:
        return self.region.overlay

    @property
    def key(self) -> tuple[int, int]:
        return (id(self.region), self.entry)


class Program:
    """The regions with a decoding cache."""

    def __init__(self, directory: CodeDirectory):
        self.directory = directory
        self.regions = directory.regions()
        self._decoded: dict[tuple[int, int, bool], Instruction | None] = {}

    def regions_at(self, code_address: int) -> list[Region]:
        address = code_address & ~1
        size = 2 if code_address & 1 else 4
        return [r for r in self.regions if r.contains(address, size)]

    def decode(self, region: Region, address: int, thumb: bool) -> Instruction | None:
        key = (id(region), address, thumb)
        if key not in self._decoded:
            size = 2 if thumb else 4
            if not region.contains(address, size) or address % size:
                self._decoded[key] = None
            elif thumb:
                self._decoded[key] = decode_thumb(address, region.u16(address))
            else:
                self._decoded[key] = decode_arm(address, region.u32(address))
        return self._decoded[key]

    def following(self, region: Region, instruction: Instruction) -> Instruction | None:
        if not instruction.thumb:
            return None
        return self.decode(region, instruction.next_address, True)


@dataclass
class Traversal:
    body: dict[int, Instruction]
    calls: list[int]          # code addresses it calls (or jumps to, in other code)
    indirect: bool            # it jumps to addresses computed at run time
    continuations: set[int]   # code addresses where it goes on after its calls


def traverse(program: Program, region: Region, entry: int, entries: set[tuple[int, int]],
             extra_roots: set[int] = frozenset()) -> Traversal:
    """The instructions reachable from the entry without passing another function's entry,
    with what it calls. Registers loaded with constants along straight-line code resolve
    jumps through registers."""
    thumb = bool(entry & 1)
    body: dict[int, Instruction] = {}
    calls: list[int] = []
    continuations: set[int] = set()
    indirect = False
    work = [entry] + sorted(extra_roots)

    def literal(address: int) -> int | None:
        return region.u32(address) if region.contains(address, 4) else None

    while work:
        code_address = work.pop()
        known: dict[int, int] = {}
        while True:
            address = code_address & ~1
            if address in body or bool(code_address & 1) != thumb:
                break
            if code_address != entry and (id(region), code_address) in entries:
                break  # another function: reached by a tail call
            instruction = program.decode(region, address, thumb)
            if instruction is None or len(body) >= MAX_FUNCTION_INSTRUCTIONS:
                break
            body[address] = instruction
            flow = flow_of(instruction, program.following(region, instruction))
            resolved = resolved_target(instruction, known)
            following = instruction.code_address(instruction.next_address)
            # A computed jump with the address after it in r14 is a call that comes back.
            is_call = flow.kind == INDIRECT_CALL or (flow.kind == INDIRECT
                                                      and known.get(14) == following)
            if resolved is not None:
                if (is_call or not region.contains(resolved & ~1, 2)
                        or bool(resolved & 1) != thumb):
                    calls.append(resolved)  # a call, or a jump into other code: a function
                elif flow.kind in (INDIRECT, RETURN):
                    work.append(resolved)
            elif flow.kind == INDIRECT and not is_call:
                indirect = True
            if is_call:
                flow = Flow(INDIRECT_CALL)
                continuations.add(following)
            if flow.kind == CALL and resolved is None:
                calls.append(flow.target)
                if not (thumb and (instruction.word >> 11) & 3 == 2):  # a BL prefix goes on
                    continuations.add(following)
            if flow.kind == BRANCH:
                work.append(flow.target)
                if not region.contains(flow.target & ~1, 2):
                    calls.append(flow.target)  # a tail call into other code
            if not flow.falls_through:
                break
            known = constants_after(instruction, known, literal)
            code_address = instruction.code_address(instruction.next_address)
    continuations = {c for c in continuations if c & ~1 in body and c != entry}
    return Traversal(body, calls, indirect, continuations)


def code_pointers(program: Program) -> set[int]:
    """Every aligned word of the code's bytes whose value lies inside a region."""
    found = set()
    bounds = [(r.address, r.end) for r in program.regions]
    for region in program.regions:
        data = region.data
        for offset in range(0, len(data) - 3, 4):
            value = int.from_bytes(data[offset:offset + 4], "little")
            if any(start <= value & ~1 < end for start, end in bounds):
                found.add(value)
    return found


def label_candidates(pointers: set[int], thumb: bool) -> set[int]:
    """Code addresses a computed jump may reach: Thumb code is also reached through even
    addresses (MOV PC keeps the state), ARM code only through word-aligned ones."""
    if thumb:
        return {p | 1 for p in pointers if p & 1 or p % 2 == 0}
    return {p for p in pointers if p % 4 == 0}


def function_candidates(pointers: set[int]) -> set[int]:
    """Code addresses a function pointer may hold: odd for Thumb, word-aligned for ARM."""
    return {p for p in pointers if p & 1 or p % 4 == 0}


def plausible(program: Program, region: Region, code_address: int) -> bool:
    """Whether the first instructions at a code address found in data look like code."""
    thumb = bool(code_address & 1)
    address = code_address & ~1
    for _ in range(PLAUSIBLE_INSTRUCTIONS):
        instruction = program.decode(region, address, thumb)
        if instruction is None or instruction.family == "undefined":
            return False
        if not thumb and instruction.cond == 15 and instruction.family != "branch":
            return False
        if instruction.family in ("coprocessor_no_effect",) or (
                instruction.family == "coprocessor_register" and (instruction.word >> 8) & 15 != 15):
            return False
        flow = flow_of(instruction, program.following(region, instruction))
        if flow.kind == STOP:
            return False
        if not flow.falls_through:
            return True
        address = instruction.next_address
    return True


def discover(directory: CodeDirectory) -> list[Function]:
    program = Program(directory)
    # Entries from the program's structure and direct calls stop other functions' traversals;
    # entries taken from data do not, and are kept only where no such function holds them.
    strong: dict[tuple[int, int], Region] = {}
    weak: dict[tuple[int, int], Region] = {}
    labels: dict[tuple[int, int], set[int]] = {}
    bodies: dict[tuple[int, int], Traversal] = {}

    def add_root(code_address: int) -> bool:
        added = False
        for region in program.regions_at(code_address):
            key = (id(region), code_address)
            if key not in strong and program.decode(region, code_address & ~1,
                                                    bool(code_address & 1)) is not None:
                strong[key] = region
                added = True
        return added

    add_root(directory.entry if directory.entry & 1 else directory.entry & ~3)
    if directory.bios:
        for vector in range(8):
            add_root(directory.bios_load + 4 * vector)
    for overlay in directory.overlays:
        for region in program.regions:
            if region.overlay == overlay.id and region.address == overlay.load:
                for pointer in range(overlay.init_start, overlay.init_end, 4):
                    if region.contains(pointer, 4):
                        add_root(region.u32(pointer))
    pointers = code_pointers(program)

    def body_of(key):
        if key not in bodies:
            region = strong.get(key) or weak[key]
            bodies[key] = traverse(program, region, key[1], set(strong), labels.get(key, set()))
        return bodies[key]

    while True:
        before = (len(strong), sum(len(v) for v in labels.values()), set(weak))
        # Direct calls of every function, until no new function is called.
        changed = True
        while changed:
            changed = False
            for key in sorted(set(strong) | set(weak)):
                for target in body_of(key).calls:
                    if add_root(target):
                        changed = True
                        bodies.clear()  # a new function may cut others short

        # Functions that jump to computed addresses get the code addresses held in data between
        # their entry and the next function's as labels.
        everything = {**weak, **strong}
        ordered = sorted(everything, key=lambda k: (k[0], k[1] & ~1))
        for index, key in enumerate(ordered):
            if not body_of(key).indirect:
                continue
            limit = everything[key].end
            for later in ordered[index + 1:]:
                if later[0] == key[0] and (later[1] & ~1) > (key[1] & ~1) and later in strong:
                    limit = later[1] & ~1
                    break
            wanted = {p for p in label_candidates(pointers, bool(key[1] & 1))
                      if (key[1] & ~1) < (p & ~1) < limit}
            if not wanted <= labels.get(key, set()):
                labels[key] = labels.get(key, set()) | wanted
                bodies.pop(key, None)

        held = {(key[0], address | (key[1] & 1))
                for key in strong for address in body_of(key).body}
        weak = {}
        for pointer in sorted(function_candidates(pointers)):
            for region in program.regions_at(pointer):
                key = (id(region), pointer)
                if key not in strong and key not in held and plausible(program, region, pointer):
                    weak[key] = region
        if (len(strong), sum(len(v) for v in labels.values()), set(weak)) == before:
            break

    functions = []
    everything = {**weak, **strong}
    for key in sorted(everything, key=lambda k: (everything[k].overlay, k[1], k[0])):
        traversal = body_of(key)
        body = traversal.body
        first = body.get(key[1] & ~1)
        if first is None or flow_of(first).kind == STOP:
            continue  # its first instruction is the interpreter's: an entry would hand it back
        function = Function(everything[key], key[1], body, has_indirect=traversal.indirect,
                            continuations=traversal.continuations)
        function.dynamic_labels = {p for p in labels.get(key, set())
                                   if (p & ~1) in body and (p & 1) == (key[1] & 1)}
        functions.append(function)
    return functions
