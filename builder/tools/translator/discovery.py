"""Finding the functions of the game's code: from the entry points, the interrupt vectors and the
overlays' static initialisers, through every direct call, and from the code addresses that
literal pools and tables hold. Discovery decides only what is translated; every translation is
exact for the bytes it was made from, so a wrong guess costs build time and never correctness."""

from __future__ import annotations

import bisect
import struct
from dataclasses import dataclass, field

from codedir import CodeDirectory, Region, merge_spans
from decoding import Instruction, decode_arm, decode_thumb
from flow import (BRANCH, CALL, Flow, INDIRECT, INDIRECT_CALL, RETURN, STOP, constants_after, flow_of,
                  resolved_target)

# A traversal that runs past this many instructions is cut: the rest goes to the dispatcher.
MAX_FUNCTION_INSTRUCTIONS = 10000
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
    merged = merge_spans((r.address, r.end) for r in program.regions)
    starts = [begin for begin, _ in merged]
    found = set()
    for region in program.regions:
        usable = len(region.data) & ~3
        for (value,) in struct.iter_unpack("<I", region.data[:usable]):
            address = value & ~1
            index = bisect.bisect_right(starts, address) - 1
            if index >= 0 and address < merged[index][1]:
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
    # Which traversals hold a code address: a new entry there cuts them short.
    holders: dict[tuple[int, int], set[tuple[int, int]]] = {}
    pending: list[tuple[int, int]] = []

    def body_of(key: tuple[int, int]) -> Traversal:
        if key not in bodies:
            region = strong.get(key) or weak[key]
            traversal = traverse(program, region, key[1], strong, labels.get(key, set()))
            bodies[key] = traversal
            thumb_bit = key[1] & 1
            for address in traversal.body:
                holders.setdefault((key[0], address | thumb_bit), set()).add(key)
        return bodies[key]

    def drop(key: tuple[int, int]) -> None:
        traversal = bodies.pop(key, None)
        if traversal is not None:
            for address in traversal.body:
                holders[(key[0], address | (key[1] & 1))].discard(key)

    def add_root(code_address: int) -> None:
        for region in program.regions_at(code_address):
            key = (id(region), code_address)
            if key in strong or program.decode(region, code_address & ~1,
                                               bool(code_address & 1)) is None:
                continue
            strong[key] = region
            pending.append(key)
            for holder in list(holders.get(key, ())):
                if holder != key:
                    drop(holder)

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
    function_pointers = sorted(function_candidates(pointers))
    thumb_labels = sorted(label_candidates(pointers, True))
    arm_labels = sorted(label_candidates(pointers, False))

    while True:
        # Every function's calls, until no new function is called. A body cut short by a new
        # entry calls nothing new, so only new functions and grown ones are looked at.
        while pending:
            for target in body_of(pending.pop()).calls:
                add_root(target)

        # Functions that jump to computed addresses get the code addresses held in data between
        # their entry and the next function's as labels.
        starts = sorted({(key[0], key[1] & ~1) for key in strong})
        for key in sorted({**weak, **strong}):
            if not body_of(key).indirect:
                continue
            region = strong.get(key) or weak[key]
            following = bisect.bisect_right(starts, (key[0], key[1] & ~1))
            limit = region.end
            if following < len(starts) and starts[following][0] == key[0]:
                limit = starts[following][1]
            candidates = thumb_labels if key[1] & 1 else arm_labels
            low = bisect.bisect_right(candidates, (key[1] & ~1) | 1)
            high = bisect.bisect_left(candidates, limit)
            # As functions are found the next one starts sooner: labels past its start go, or
            # they would hold its pointers' functions (a table of small functions after a
            # switch) as labels of this one.
            wanted = set(candidates[low:high])
            if wanted != labels.get(key, set()):
                labels[key] = wanted
                drop(key)
                pending.append(key)
        if pending:
            continue

        # The pointers that no function of the program's structure holds become functions
        # when they look like code.
        for key in strong:
            body_of(key)
        held_by_strong = {address for address, keys in holders.items()
                          if any(holder in strong for holder in keys)}
        found = {}
        for pointer in function_pointers:
            for region in program.regions_at(pointer):
                key = (id(region), pointer)
                if key not in strong and key not in held_by_strong and \
                        plausible(program, region, pointer):
                    found[key] = region
        new = [key for key in found if key not in weak]
        for key in set(weak) - set(found):
            drop(key)
        weak = found
        pending.extend(new)
        if not pending:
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
