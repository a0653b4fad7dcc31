#!/usr/bin/env python3
"""Writes a code directory of test functions made of random ARM and Thumb instructions, for
running each one interpreted and translated and comparing the outcome.

    instruction_cases.py DIR [--seed N] [--functions N] [--length N]

Layout of the program at 0x02000000: an entry that calls every test function (so that the
translator finds them), leaf functions in both instruction sets, then the test functions, then
data. "cases.txt" lists the test functions: entry code address per line.

Random instructions keep these registers for the frame: r10 counts loops, r12 is a memory base,
r13 and r14 are the stack and the return address (r7 counts loops in Thumb functions). Branches,
calls and loops come from templates so that every function returns to its caller.
"""

from __future__ import annotations

import argparse
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools", "translator"))

from decoding import ARM_CLASSES, THUMB_CLASSES, decode_arm, decode_thumb  # noqa: E402
from flow import ALL_REGISTERS, writes_pc_arm, written_registers  # noqa: E402

LOAD = 0x02000000
ARM_RESERVED = {10, 12, 13, 14, 15}
THUMB_RESERVED = {7, 10, 12, 13, 14, 15}
ARM_BX_LR = 0xE12FFF1E
THUMB_BX_LR = 0x4770


class Image:
    def __init__(self):
        self.data = bytearray()

    @property
    def here(self) -> int:
        return LOAD + len(self.data)

    def arm(self, word: int) -> int:
        address = self.here
        self.data += struct.pack("<I", word & 0xFFFFFFFF)
        return address

    def thumb(self, half: int) -> int:
        address = self.here
        self.data += struct.pack("<H", half & 0xFFFF)
        return address

    def align(self, size: int) -> None:
        while len(self.data) % size:
            self.data += b"\0"

    def patch_arm(self, address: int, word: int) -> None:
        struct.pack_into("<I", self.data, address - LOAD, word & 0xFFFFFFFF)

    def patch_thumb(self, address: int, half: int) -> None:
        struct.pack_into("<H", self.data, address - LOAD, half & 0xFFFF)


def arm_branch(source: int, target: int, cond: int = 14, link: bool = False) -> int:
    return (cond << 28) | (0x0B000000 if link else 0x0A000000) | (((target - source - 8) >> 2) & 0xFFFFFF)


def thumb_bl(source: int, target: int, exchange: bool = False) -> tuple[int, int]:
    # A BLX suffix must have bit 0 clear; the target is word-aligned after the sum anyway.
    offset = target + ((source + 4) & 2 if exchange else 0) - (source + 4)
    high = (offset >> 12) & 0x7FF
    low = (offset >> 1) & 0x7FF
    return 0xF000 | high, (0xE800 if exchange else 0xF800) | low


def from_pattern(rng: random.Random, pattern: str) -> int:
    """A random word that matches a class pattern's fixed bits."""
    word = 0
    for character in pattern:
        bit = int(character) if character in "01" else rng.getrandbits(1)
        word = (word << 1) | bit
    return word


ARM_PATTERNS = [pattern for name, pattern, _ in ARM_CLASSES if not name.startswith("UNKNOWN")]
THUMB_PATTERNS = [pattern for name, pattern, _ in THUMB_CLASSES if not name.startswith("UNKNOWN")]


def random_arm(rng: random.Random) -> int:
    """A random ARM instruction that keeps the frame: no jumps, no calls, no mode changes.
    Classes are picked evenly, so that rare ones are tried as often as common ones."""
    while True:
        word = from_pattern(rng, rng.choice(ARM_PATTERNS))
        cond = 14 if rng.random() < 0.6 else rng.randrange(15)
        if rng.random() < 0.03:
            cond = 15
        word = (word & 0x0FFFFFFF) | (cond << 28)
        instruction = decode_arm(LOAD, word)
        family = instruction.family
        if family in ("undefined", "branch", "branch_exchange", "branch_link_exchange"):
            continue
        if family == "software_interrupt":
            return word
        if family == "status_write":
            word &= ~(0x7 << 16)  # only the flags field: no mode change
            if not word & (1 << 19):
                continue
            # CPSR bits 24-26 are kept by the interpreter within one run of it but not by the
            # processor model: only values without them are compared.
            if not word & (1 << 22):
                rotate = (word >> 7) & 0x1E
                value = ((word & 0xFF) >> rotate | (word & 0xFF) << (32 - rotate)) & 0xFFFFFFFF
                if not word & (1 << 25) or value & 0x07000000:
                    continue
            return word
        if family == "block_transfer" and (word & (1 << 22) or word & 0x8000):
            continue
        if writes_pc_arm(instruction):
            continue
        written = written_registers(decode_arm(LOAD, word))
        if written == ALL_REGISTERS or written & ARM_RESERVED:
            continue
        return word


def random_thumb(rng: random.Random) -> int:
    while True:
        half = from_pattern(rng, rng.choice(THUMB_PATTERNS))
        instruction = decode_thumb(LOAD, half)
        family = instruction.family
        if family in ("undefined", "thumb_conditional_branch", "thumb_branch", "thumb_long_branch",
                      "thumb_push_pop", "thumb_adjust_sp"):
            continue
        if family == "thumb_software_interrupt":
            return half
        if family == "thumb_high_register":
            op, d = (half >> 8) & 3, ((half >> 4) & 8) | (half & 7)
            if op == 3 or (op != 1 and d in THUMB_RESERVED):
                continue
        written = written_registers(instruction)
        if written == ALL_REGISTERS or written & THUMB_RESERVED:
            continue
        return half


def arm_function(image: Image, rng: random.Random, length: int, leaves: dict[str, int],
                 inner: list[int]) -> int:
    """A test function; `inner` gets code addresses inside its loops, entered as cases of
    their own: their functions hold code before their entry."""
    entry = image.here
    pending_branches: list[tuple[int, int, int]] = []  # (address, cond, target index)
    index = 0
    local_leaf_fixups: list[int] = []
    while index < length:
        for address, cond, target in [b for b in pending_branches if b[2] == index]:
            image.patch_arm(address, arm_branch(address, image.here, cond))
        pending_branches = [b for b in pending_branches if b[2] != index]
        choice = rng.random()
        if choice < 0.06:
            # A forward branch over one to three instructions, conditional or not.
            cond = rng.randrange(15)
            pending_branches.append((image.arm(0), cond, index + 1 + rng.randrange(3)))
        elif choice < 0.09:
            image.arm(0xE52DE004)  # push {lr}
            image.arm(arm_branch(image.here, leaves["arm"], link=True))
            image.arm(0xE49DE004)  # pop {lr}
        elif choice < 0.11:
            image.arm(0xE52DE004)  # push {lr}
            # blx to the Thumb leaf
            target = leaves["thumb"]
            offset = target - (image.here + 8)
            image.arm(0xFA000000 | (((offset >> 2) & 0xFFFFFF)) | (((offset >> 1) & 1) << 24))
            image.arm(0xE49DE004)  # pop {lr}
        elif choice < 0.13:
            # A call that the jump does not show: mov lr, pc; bx r11, to this function's leaf.
            image.arm(0xE52DE004)
            local_leaf_fixups.append(image.arm(0))  # add r11, pc, #leaf
            image.arm(0xE1A0E00F)  # mov lr, pc
            image.arm(0xE12FFF1B)  # bx r11
            image.arm(0xE49DE004)
        elif choice < 0.15:
            # A loop of three passes around two random instructions.
            image.arm(0xE3A0A003)  # mov r10, #3
            top = image.here
            image.arm(random_arm(rng))
            inner.append(image.arm(random_arm(rng)))
            image.arm(0xE25AA001)  # subs r10, r10, #1
            image.arm(arm_branch(image.here, top, cond=1))
        else:
            image.arm(random_arm(rng))
        index += 1
    for address, cond, _ in pending_branches:
        image.patch_arm(address, arm_branch(address, image.here, cond))
    if rng.random() < 0.05:
        # An undefined instruction, maybe under a condition: the interpreter stops the run.
        image.arm(0x07F000F0 | (rng.choice([14, rng.randrange(14)]) << 28))
    image.arm(ARM_BX_LR)
    leaf = image.arm(0xE2800001)  # add r0, r0, #1
    image.arm(ARM_BX_LR)
    for address in local_leaf_fixups:
        image.patch_arm(address, 0xE28FBF00 | ((leaf - address - 8) >> 2))
    return entry


def thumb_function(image: Image, rng: random.Random, length: int, leaves: dict[str, int],
                   inner: list[int]) -> int:
    entry = image.here
    pending_branches: list[tuple[int, int, int]] = []
    index = 0
    while index < length:
        for address, cond, target in [b for b in pending_branches if b[2] == index]:
            image.patch_thumb(address, 0xD000 | (cond << 8) | (((image.here - address - 4) >> 1) & 0xFF))
        pending_branches = [b for b in pending_branches if b[2] != index]
        choice = rng.random()
        if choice < 0.06:
            pending_branches.append((image.thumb(0), rng.randrange(15), index + 1 + rng.randrange(3)))
        elif choice < 0.09:
            image.thumb(0xB500)  # push {lr}
            prefix, suffix = thumb_bl(image.here, leaves["thumb"])
            image.thumb(prefix)
            image.thumb(suffix)
            image.thumb(0xBC08)  # pop {r3}
            image.thumb(0x469E)  # mov lr, r3
        elif choice < 0.11:
            image.thumb(0xB500)
            prefix, suffix = thumb_bl(image.here, leaves["arm"], exchange=True)
            image.thumb(prefix)
            image.thumb(suffix)
            image.thumb(0xBC08)
            image.thumb(0x469E)
        elif choice < 0.13:
            image.thumb(0x2703)  # movs r7, #3
            top = image.here
            image.thumb(random_thumb(rng))
            inner.append(image.thumb(random_thumb(rng)) | 1)
            image.thumb(0x3F01)  # subs r7, #1
            image.thumb(0xD100 | (((top - image.here - 4) >> 1) & 0xFF))  # bne top
        else:
            image.thumb(random_thumb(rng))
        index += 1
    for address, cond, _ in pending_branches:
        image.patch_thumb(address, 0xD000 | (cond << 8) | (((image.here - address - 4) >> 1) & 0xFF))
    if rng.random() < 0.05:
        image.thumb(0xBE00)  # bkpt: undefined, and the interpreter stops the run
    image.thumb(THUMB_BX_LR)
    return entry | 1


def returns_through_computed_jumps(image: Image) -> list[int]:
    """Two functions that get back to a caller's frame by a computed jump, not by a return:
    Q goes back to R through r2, one call up; D goes back to A's saved frame three calls up, as
    longjmp does. A software interrupt after each return point shows the call depth there."""
    image.align(4)
    r = image.arm(0xE52DE004)       # str lr, [sp, #-4]!
    call_q = image.arm(0)           # bl q
    image.arm(0xEF420000)           # swi 0x42
    image.arm(0xE49DF004)           # ldr pc, [sp], #4
    q = image.arm(0xE1A0200E)       # mov r2, lr
    image.arm(0xE1A0F002)           # mov pc, r2
    image.patch_arm(call_q, arm_branch(call_q, q, link=True))

    buffer = [0xE3A00402, 0xE3800818, 0xE3800C01]  # r0 = 0x02180100, the jump buffer
    a = image.arm(0xE92D4010)       # stmfd sp!, {r4, lr}
    image.arm(0xE3A06000)           # mov r6, #0
    for word in buffer:
        image.arm(word)
    image.arm(0xE580D000)           # str sp, [r0]
    image.arm(0xE28F1004)           # add r1, pc, #4: the return point after the call
    image.arm(0xE5801004)           # str r1, [r0, #4]
    call_b = image.arm(0)           # bl b
    image.arm(0xEF430000)           # swi 0x43
    image.arm(0xE2866001)           # add r6, r6, #1
    image.arm(0xE8BD8010)           # ldmfd sp!, {r4, pc}
    calls = [call_b]
    for mark in (0xE3866C01, 0xE3866C02):  # b and c: orr r6, r6, #0x100 (#0x200) after the call
        image.patch_arm(calls[-1], arm_branch(calls[-1], image.here, link=True))
        image.arm(0xE52DE004)       # str lr, [sp, #-4]!
        calls.append(image.arm(0))  # bl the next
        image.arm(mark)
        image.arm(0xE49DF004)       # ldr pc, [sp], #4
    image.patch_arm(calls[-1], arm_branch(calls[-1], image.here, link=True))
    for word in buffer:             # d
        image.arm(word)
    image.arm(0xE890A000)           # ldmia r0, {sp, pc}
    return [r, a]


def write_cases(directory: str, seed: int, functions: int, length: int) -> None:
    rng = random.Random(seed)
    image = Image()
    # The entry: a call of every test function and inner case, patched once they are placed.
    calls = [image.arm(0) for _ in range(4 * functions + 4)]
    image.arm(0xEAFFFFFE)  # b .
    leaves = {"arm": image.arm(0xE2800001)}
    image.arm(ARM_BX_LR)
    leaves["thumb"] = image.thumb(0x3001) | 1  # adds r0, #1
    image.thumb(THUMB_BX_LR)
    image.align(4)
    entries: list[int] = []
    inner: list[int] = []
    for number in range(functions):
        if number % 2:
            image.align(2)
            entries.append(thumb_function(image, rng, length, leaves, inner))
        else:
            image.align(4)
            entries.append(arm_function(image, rng, length, leaves, inner))
        image.align(4)
    entries += inner
    # The exception vectors, with an interrupt handler that counts its interrupts at
    # 0x5A5A5A58, far from what random code writes (a store there also acknowledges the interrupt), and a function that only
    # returns: entering it takes an interrupt still wanted.
    image.align(32)
    vectors = image.here
    for _ in range(6):
        image.arm(0xEAFFFFFE)                    # b . (not used)
    image.arm(0xEA000000)                        # 18: b handler
    image.arm(0xEAFFFFFE)
    image.arm(0xE92D0003)              # stmfd sp!, {r0, r1}
    image.arm(0xE3A0045A)                        # mov r0, #0x5A000000
    image.arm(0xE380085A)                        # orr r0, r0, #0x5A0000
    image.arm(0xE3800C5A)                        # orr r0, r0, #0x5A00
    image.arm(0xE3800058)                        # orr r0, r0, #0x58
    image.arm(0xE5901000)                        # ldr r1, [r0]
    image.arm(0xE2811001)                        # add r1, r1, #1
    image.arm(0xE5801000)                        # str r1, [r0]
    image.arm(0xE8BD0003)                        # ldmfd sp!, {r0, r1}
    image.arm(0xE25EF004)                        # subs pc, lr, #4
    idle = image.arm(ARM_BX_LR)
    returns = returns_through_computed_jumps(image)
    # The entry calls the vectors' interrupt entry, the idle function and the returns through
    # computed jumps too, so that they are translated.
    extra = [vectors + 0x18, idle] + returns
    for offset, target in enumerate(extra):
        call = calls[len(entries) + offset]
        image.patch_arm(call, arm_branch(call, target, link=True))
    for call in calls[len(entries) + len(extra):]:
        image.patch_arm(call, 0xE1A00000)  # nop
    for call, entry in zip(calls, entries):
        if entry & 1:
            offset = (entry & ~1) - (call + 8)
            image.patch_arm(call, 0xFA000000 | ((offset >> 2) & 0xFFFFFF) | (((offset >> 1) & 1) << 24))
        else:
            image.patch_arm(call, arm_branch(call, entry, link=True))
    # Data for literal loads and random addresses to read.
    for _ in range(1024):
        image.arm(rng.getrandbits(32))

    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "arm9.bin"), "wb") as out:
        out.write(image.data)
    with open(os.path.join(directory, "manifest.txt"), "w") as out:
        out.write("# Orvane code manifest, version 1\n")
        out.write(f"arm9 load=0x{LOAD:08x} entry=0x{LOAD:08x} file=arm9.bin\n")
    with open(os.path.join(directory, "cases.txt"), "w") as out:
        for entry in entries:
            out.write(f"0x{entry:08x}\n")
    with open(os.path.join(directory, "layout.txt"), "w") as out:
        out.write(f"0x{vectors:08x}\n0x{idle:08x}\n")
    with open(os.path.join(directory, "returns.txt"), "w") as out:
        for entry in returns:
            out.write(f"0x{entry:08x}\n")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("directory")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--functions", type=int, default=300)
    parser.add_argument("--length", type=int, default=24)
    args = parser.parse_args()
    write_cases(args.directory, args.seed, args.functions, args.length)
    return 0


if __name__ == "__main__":
    sys.exit(main())
