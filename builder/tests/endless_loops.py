#!/usr/bin/env python3
"""Writes code directories of ARM functions that loop forever, for checking that a stop ends a
run however translated code loops.

    endless_loops.py DIR

DIR/whole has an entry that calls every loop, so that the translator finds them all; the game
library is built from it. DIR/<loop> holds the same code with the loop as its entry, so that the
one library serves each: loads, stores, calls_loads, calls_stores. Every loop reaches memory on
each pass, whose callbacks hand in the cycles a poll would otherwise wait for.
"""

from __future__ import annotations

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import support  # noqa: E402

MOV_R1_RAM = 0xE3A01621   # mov r1, #0x02100000
LDR_R2_R1 = 0xE5912000    # ldr r2, [r1]
STR_R0_R1 = 0xE5810000    # str r0, [r1]
ADD_R0_1 = 0xE2800001     # add r0, r0, #1

# Code address of each loop, and of the two leaf functions the calling loops call.
LOOPS = {"loads": 0x20, "stores": 0x40, "calls_loads": 0x60, "calls_stores": 0x80}
LEAF_LOAD, LEAF_STORE = 0xA0, 0xB0


def branch(source: int, target: int, link: bool = False) -> int:
    return 0xE0000000 | (0x0B000000 if link else 0x0A000000) | \
        (((target - source - 8) >> 2) & 0xFFFFFF)


def program() -> bytes:
    code = bytearray(0x100)

    def put(offset: int, *values: int) -> None:
        for i, value in enumerate(values):
            struct.pack_into("<I", code, offset + 4 * i, value)

    base = support.LOAD
    put(0, *(branch(base + 4 * i, base + offset, link=True)
             for i, offset in enumerate(LOOPS.values())))
    put(0x10, branch(base + 0x10, base + 0x10))
    for name, offset in LOOPS.items():
        loop = offset + 4
        if name == "loads":
            body = [LDR_R2_R1, ADD_R0_1]
        elif name == "stores":
            body = [STR_R0_R1, ADD_R0_1]
        else:
            leaf = LEAF_LOAD if name == "calls_loads" else LEAF_STORE
            body = [branch(base + loop, base + leaf, link=True), ADD_R0_1]
        put(offset, MOV_R1_RAM, *body, branch(base + loop + 4 * len(body), base + loop))
    put(LEAF_LOAD, LDR_R2_R1, support.ARM_BX_LR)
    put(LEAF_STORE, STR_R0_R1, support.ARM_BX_LR)
    return bytes(code)


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    directory = sys.argv[1]
    code = program()
    support.write_code_directory(os.path.join(directory, "whole"), code)
    for name, offset in LOOPS.items():
        support.write_code_directory(os.path.join(directory, name), code,
                                     entry=support.LOAD + offset)
    return 0


if __name__ == "__main__":
    sys.exit(main())
