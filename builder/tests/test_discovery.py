"""Finding the functions: through calls, code addresses held in data, jump tables, veneers
between the instruction sets and the overlays' static initialisers; and what is left out."""

from __future__ import annotations

import os
import tempfile
import unittest

import support
from codedir import read_code_directory
from discovery import discover
from instruction_cases import arm_branch

LOAD = support.LOAD


def functions_of(arm9: bytes, **manifest) -> dict[int, object]:
    with tempfile.TemporaryDirectory() as directory:
        support.write_code_directory(directory, arm9, **manifest)
        found = discover(read_code_directory(directory))
    return {(f.overlay, f.entry): f for f in found}


class Discovery(unittest.TestCase):
    def test_calls_and_code_addresses_in_data(self):
        arm9 = support.words(
            arm_branch(LOAD, LOAD + 0x10, link=True),  # 00: bl f
            0xE59F0000,                                # 04: ldr r0, [pc] (the pointer to g)
            support.ARM_BX_LR,                         # 08
            LOAD + 0x18,                               # 0C: g's address
            0xE3A00001, support.ARM_BX_LR,             # 10: f
            0xE3A00002, support.ARM_BX_LR,             # 18: g
            0xFFFFFFFF,                                # 20: data that is no code
        )
        found = functions_of(arm9)
        self.assertEqual(sorted(entry for _, entry in found), [LOAD, LOAD + 0x10, LOAD + 0x18])
        self.assertEqual(sorted(found[(-1, LOAD)].body), [LOAD, LOAD + 4, LOAD + 8])

    def test_a_branch_to_another_function_is_a_tail_call(self):
        arm9 = support.words(
            arm_branch(LOAD, LOAD + 0x0C, link=True),  # 00: bl f
            arm_branch(LOAD + 4, LOAD + 0x0C),         # 04: b f
            0,
            0xE3A00001, support.ARM_BX_LR,             # 0C: f
        )
        found = functions_of(arm9)
        self.assertEqual(sorted(found[(-1, LOAD)].body), [LOAD, LOAD + 4])

    def test_jump_table_targets_are_labels_of_their_function(self):
        arm9 = support.words(
            0xE3500001,                                # 00: cmp r0, #1
            0x979FF100,                                # 04: ldrls pc, [pc, r0, lsl #2]
            support.ARM_BX_LR,                         # 08
            LOAD + 0x14, LOAD + 0x1C,                  # 0C: the table
            0xE3A00001, support.ARM_BX_LR,             # 14: case 0
            0xE3A00002, support.ARM_BX_LR,             # 1C: case 1
        )
        found = functions_of(arm9)
        self.assertEqual(list(found), [(-1, LOAD)])
        self.assertEqual(found[(-1, LOAD)].dynamic_labels, {LOAD + 0x14, LOAD + 0x1C})

    def test_jump_table_labels_end_where_the_next_function_begins(self):
        # The switch's labels reach the functions after it until a call found through them
        # shows where the next function begins; the pointers past it are functions of their own.
        arm9 = support.words(
            0xE3500001,                                # 00: cmp r0, #1
            0x979FF100,                                # 04: ldrls pc, [pc, r0, lsl #2]
            support.ARM_BX_LR,                         # 08
            LOAD + 0x14, LOAD + 0x1C,                  # 0C: the table
            0xE3A00001, support.ARM_BX_LR,             # 14: case 0
            0xE3A00002, support.ARM_BX_LR,             # 1C: case 1
            0xE3A00003, support.ARM_BX_LR,             # 24: called by the function at 34
            0xE3A00004, support.ARM_BX_LR,             # 2C: reached through a pointer
            arm_branch(LOAD + 0x34, LOAD + 0x24, link=True), support.ARM_BX_LR,  # 34
            LOAD + 0x2C, LOAD + 0x34,                  # 3C: pointers to them
        )
        found = functions_of(arm9)
        self.assertEqual(sorted(entry for _, entry in found),
                         [LOAD, LOAD + 0x24, LOAD + 0x2C, LOAD + 0x34])
        self.assertEqual(found[(-1, LOAD)].dynamic_labels, {LOAD + 0x14, LOAD + 0x1C})

    def test_a_veneer_from_thumb_to_arm(self):
        # 00: blx veneer (Thumb at 0x08); 08: bx pc; 0A: b 08; 0C: the ARM code it goes to
        arm9 = (support.words(0xFA000000, support.ARM_BX_LR) + support.halves(0x4778, 0xE7FD)
                + support.words(0xE3A00001, support.ARM_BX_LR))
        found = functions_of(arm9)
        self.assertIn((-1, LOAD + 0x09), found)
        self.assertIn((-1, LOAD + 0x0C), found)

    def test_a_function_whose_first_instruction_is_not_translated_is_left_out(self):
        arm9 = support.words(arm_branch(LOAD, LOAD + 0x08, link=True), support.ARM_BX_LR,
                             0xE7F000F0)
        self.assertEqual(sorted(entry for _, entry in functions_of(arm9)), [LOAD])

    def test_overlays_static_initialisers_and_calls_into_them(self):
        overlay = support.words(0xE3A00003, support.ARM_BX_LR, 0x02200000)
        with tempfile.TemporaryDirectory() as directory:
            support.write_code_directory(
                directory, support.words(arm_branch(LOAD, 0x02200000, link=True), support.ARM_BX_LR),
                overlays=[(4, 0x02200000, overlay), (5, 0x02200000, support.words(0xE3A00005,
                                                                                 support.ARM_BX_LR))])
            found = {(f.overlay, f.entry) for f in discover(read_code_directory(directory))}
        self.assertEqual(found, {(-1, LOAD), (4, 0x02200000), (5, 0x02200000)})


if __name__ == "__main__":
    unittest.main()
