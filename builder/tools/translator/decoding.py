"""ARM and Thumb decoding with the interpreter's class tables, read from the rows the interpreter
is built from: the same dispatch-table indices, the last matching class owning each entry. What a
class does with the rest of the instruction word is left to the code generator."""

from __future__ import annotations

import os
import re
from dataclasses import dataclass
from functools import lru_cache

from shared_files import shared_source_dir

CLASSES_FILE = "runtime/arm/classes.def"
_ROW = re.compile(r'^(ARM|THUMB)_CLASS\("([^"]*)", "([^"]*)", (\w+)\)\s*$')


def _read_classes() -> tuple[list[tuple[str, str, str]], list[tuple[str, str, str]]]:
    """The interpreter's rows, (name, pattern, handler family) in list order, for ARM and Thumb.
    Every undefined class is the family "undefined", whichever state it is decoded in."""
    directory = shared_source_dir(CLASSES_FILE)
    if directory is None:
        raise RuntimeError(f"the builder's files are incomplete: {CLASSES_FILE} was not found")
    rows: dict[str, list[tuple[str, str, str]]] = {"ARM": [], "THUMB": []}
    with open(os.path.join(directory, CLASSES_FILE), encoding="utf-8") as source:
        for line in source:
            match = _ROW.match(line)
            if match:
                kind, name, pattern, handler = match.groups()
                family = "undefined" if handler == "thumb_undefined" else handler
                rows[kind].append((name, pattern, family))
    return rows["ARM"], rows["THUMB"]


ARM_CLASSES, THUMB_CLASSES = _read_classes()


def _bit_matches(pattern: str, bit: int, value: int) -> bool:
    c = pattern[len(pattern) - 1 - bit]
    return (c != "0" and c != "1") or int(c) == value


def _arm_pattern_matches(pattern: str, index: int) -> bool:
    for i in range(8):
        if not _bit_matches(pattern, 20 + i, (index >> (4 + i)) & 1):
            return False
    for i in range(4):
        if not _bit_matches(pattern, 4 + i, (index >> i) & 1):
            return False
    return True


def _thumb_pattern_matches(pattern: str, index: int) -> bool:
    return all(_bit_matches(pattern, 8 + i, (index >> i) & 1) for i in range(8))


def _owners(classes, size, matches) -> list[int]:
    """By dispatch-table index: the owning class's position in its list + 1, or 0 for none."""
    owners = []
    for index in range(size):
        owner = 0
        for position, (_, pattern, _) in enumerate(classes):
            if matches(pattern, index):
                owner = position + 1
        owners.append(owner)
    return owners


def _table(classes, owners) -> list[tuple[str, str]]:
    """By dispatch-table index: the owning class's name and handler family."""
    table = []
    for owner in owners:
        name, _, family = classes[owner - 1] if owner else ("", "", "undefined")
        table.append((name, family))
    return table


ARM_OWNERS = _owners(ARM_CLASSES, 4096, _arm_pattern_matches)
THUMB_OWNERS = _owners(THUMB_CLASSES, 256, _thumb_pattern_matches)
ARM_TABLE = _table(ARM_CLASSES, ARM_OWNERS)
THUMB_TABLE = _table(THUMB_CLASSES, THUMB_OWNERS)


def arm_index(word: int) -> int:
    return ((word >> 16) & 0xFF0) | ((word >> 4) & 0xF)


@dataclass(frozen=True)
class Instruction:
    """One instruction as the interpreter would execute it."""

    address: int
    thumb: bool
    word: int
    name: str    # the class name
    family: str  # the interpreter's handler family; "undefined" for every undefined encoding

    @property
    def size(self) -> int:
        return 2 if self.thumb else 4

    @property
    def cond(self) -> int:
        """The ARM condition field; Thumb instructions are unconditional (branches aside)."""
        return 14 if self.thumb else self.word >> 28

    @property
    def next_address(self) -> int:
        return self.address + self.size

    @property
    def pc(self) -> int:
        """The value r15 reads as while this instruction executes."""
        return self.address + (4 if self.thumb else 8)

    def code_address(self, address: int) -> int:
        """A code address in this instruction's state (bit 0 set for Thumb)."""
        return address | 1 if self.thumb else address

    def field(self, shift: int, bits: int = 4) -> int:
        return (self.word >> shift) & ((1 << bits) - 1)


def unconditional_family(word: int) -> tuple[str, str]:
    """What the interpreter does with an ARM instruction whose condition is 1111."""
    group = (word >> 25) & 7
    if group in (5, 6, 7):
        return ARM_TABLE[arm_index(word)]
    if group in (2, 3) and (word & 0x0D70F000) == 0x0550F000:
        return ("PLD", "no_effect")
    return ("", "undefined")


@lru_cache(maxsize=None)
def _arm_class(word: int) -> tuple[str, str]:
    if word >> 28 == 0xF:
        return unconditional_family(word)
    return ARM_TABLE[arm_index(word)]


def decode_arm(address: int, word: int) -> Instruction:
    name, family = _arm_class(word)
    # Encodings whose handler always raises the undefined-instruction exception.
    if family == "double_transfer" and (word >> 12) & 1:
        family = "undefined"
    if family == "software_interrupt" and word >> 28 == 0xF:
        family = "undefined"  # a condition-1111 SWI enters the exception; left to the interpreter
    return Instruction(address, False, word, name, family)


def decode_thumb(address: int, half: int) -> Instruction:
    name, family = THUMB_TABLE[half >> 8]
    if family == "thumb_long_branch" and (half >> 11) & 3 == 1 and half & 1:
        family = "undefined"  # a BLX suffix with bit 0 set
    return Instruction(address, True, half, name, family)
