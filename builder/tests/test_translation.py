"""What a translation is made of, beyond what running it shows: the guest bytes it depends on
(its code ranges, literal words included) and the table the library is built with."""

from __future__ import annotations

import hashlib
import os
import re
import struct
import tempfile
import unittest

import support
from codedir import read_code_directory
from codegen import Callee, FunctionTranslator, Options
from discovery import discover
from instruction_cases import arm_branch
from translate_game import translate

LOAD = support.LOAD


def translations(arm9: bytes, options: Options = Options()):
    with tempfile.TemporaryDirectory() as directory:
        support.write_code_directory(directory, arm9)
        functions = discover(read_code_directory(directory))
    return {f.entry: FunctionTranslator(f, i, f"f{i}", {}, options).translate()
            for i, f in enumerate(functions)}


class Translation(unittest.TestCase):
    def test_ranges_cover_the_code_and_the_literals_it_was_made_with(self):
        arm9 = support.words(0xE59F0004,          # 00: ldr r0, [pc, #4] (the word at 0x0C)
                             support.ARM_BX_LR,   # 04
                             0,                   # 08: not code
                             0x12345678)          # 0C: the literal
        translation = translations(arm9)[LOAD]
        self.assertEqual(translation.ranges, [(LOAD, 8), (LOAD + 0x0C, 4)])
        self.assertIn("0x12345678u", translation.code)
        # Without folding the literal is read when the code runs, and is not part of the ranges.
        simple = translations(arm9, Options(locals=False, fold=False))[LOAD]
        self.assertEqual(simple.ranges, [(LOAD, 8)])

    def test_only_the_flags_that_are_read_are_computed(self):
        arm9 = support.words(0xE3500001,          # cmp r0, #1: only Z is read, by moveq
                             0x03A01002,          # moveq r1, #2
                             0xE3520003,          # cmp r2, #3: only the return sees them
                             support.ARM_BX_LR)
        code = translations(arm9)[LOAD].code
        first = code[code.index("// 02000000"):code.index("// 02000004")]
        second = code[code.index("// 02000008"):code.index("// 0200000C")]
        leaving = code[code.index("// 0200000C"):code.index("exit_:")]
        self.assertEqual(re.findall(r"\b([nzcv])_ = ", first), ["z"])
        # Flags that only a way out sees are computed there, from the registers compared.
        self.assertEqual(re.findall(r"\b([nzcv])_ = ", second), [])
        self.assertEqual(re.findall(r"\b([nzcv])_ = .*\(r2\)", leaving), ["n", "z", "c", "v"])

    def test_flags_are_computed_again_only_from_registers_as_they_were_compared(self):
        # (code, the flags computed in place, a flag computed later and how)
        cases = {
            # subs r0, r0, #1 leaves its operand in its result: C comes from r0 plus 1 again.
            "a result that replaced its operand":
                (support.words(0xE2500001, support.ARM_BX_LR), [], ("c", r"add_with_carry\(\(r0 - ")),
            # cmp r1, r2 then mov r1, #0: the compare's flags are computed just before the move.
            "a register written after the compare":
                (support.words(0xE1510002, 0xE3A01000, support.ARM_BX_LR), [],
                 ("v", r"add_with_carry\(\(r1\), ~\(r2\), 1u\)\.overflow;\s*\{[^}]*r1 = result")),
            # adcs r0, r1, r2 reads C: only N and Z can come from its result later.
            "an add that reads the carry":
                (support.words(0xE0B10002, support.ARM_BX_LR), ["c", "v"], ("z", r"r0 == 0")),
        }
        for name, (arm9, in_place, later) in cases.items():
            with self.subTest(name):
                code = translations(arm9)[LOAD].code
                body = code[code.index("// 02000000"):code.index("exit_:")]
                first = body[:body.index("// 02000004")]
                self.assertEqual(re.findall(r"\b([nzcv])_ = ", first), in_place)
                self.assertRegex(body[len(first):], rf"\b{later[0]}_ = {later[1]}")

    def test_only_loops_that_load_and_compute_show_the_runtime_their_passes(self):
        poll = [0xE5901000, 0xE1510002, 0x1AFFFFFC]        # ldr r1, [r0]; cmp r1, r2; bne
        cases = {
            "ARM poll": (support.words(*poll, support.ARM_BX_LR), True),
            "Thumb poll": (support.halves(0x6801, 0x4291, 0xD1FC, support.THUMB_BX_LR), True),
            "a poll that exits by a branch":                 # ldr; cmp; beq out; b head
                (support.words(0xE5901000, 0xE1510002, 0x0A000000, 0xEAFFFFFB,
                               support.ARM_BX_LR), True),
            "a loop that stores":                            # ldr; str; cmp; bne
                (support.words(0xE5901000, 0xE5831000, 0xE1510002, 0x1AFFFFFB,
                               support.ARM_BX_LR), False),
            "a loop that calls":                             # bl leaf; cmp; bne; bx lr; leaf
                (support.words(0xEB000002, 0xE1510002, 0x1AFFFFFC, support.ARM_BX_LR,
                               support.ARM_BX_LR), False),
            "a loop that reads the coprocessor":             # mrc p15; cmp; bne
                (support.words(0xEE111F10, 0xE1510002, 0x1AFFFFFC, support.ARM_BX_LR), False),
            # Loops that add a constant to a register on every pass never come back the same.
            "a loop that walks a pointer":                   # ldrb r1, [r0], #1; cmp; bne
                (support.words(0xE4D01001, 0xE3510000, 0x1AFFFFFC, support.ARM_BX_LR), False),
            "Thumb loop that counts after a way out":        # ldr; cmp; beq out; adds r0, #4; b
                (support.halves(0x6801, 0x4291, 0xD001, 0x3004, 0xE7FA, support.THUMB_BX_LR),
                 False),
            "a loop that counts only sometimes":             # ldr; cmp; addeq r3, r3, #1; b
                (support.words(0xE5901000, 0xE1510002, 0x02833001, 0xEAFFFFFB), True),
            # A step after a branch that skips only what lies before it still runs every pass.
            "Thumb loop that counts after a skip":           # ldrb; cmp; beq 1f; adds r1, #1;
                (support.halves(0x5CE2, 0x2A00, 0xD000, 0x3101,  # 1: adds r3, #1; cmp; bne
                                0x3301, 0x4283, 0xD1F8, support.THUMB_BX_LR), False),
            "Thumb loop whose step a branch skips":          # ldrb; cmp; beq 1f; adds r3, #1;
                (support.halves(0x5CE2, 0x2A00, 0xD000, 0x3301,  # 1: cmp; bne
                                0x4283, 0xD1F9, support.THUMB_BX_LR), True),
            "a loop entered after its step":                 # b 1f; head: ldr; add r3, #1;
                (support.words(0xEA000001, 0xE5901000, 0xE2833001,  # 1: cmp; bne head
                               0xE1510002, 0x1AFFFFFB, support.ARM_BX_LR), True),
        }
        for name, (code, looks) in cases.items():
            with self.subTest(name):
                thumb = name.startswith("Thumb")
                with tempfile.TemporaryDirectory() as directory:
                    support.write_code_directory(directory, code, entry=LOAD | thumb)
                    functions = discover(read_code_directory(directory))
                function = next(f for f in functions if f.entry == LOAD | thumb)
                text = FunctionTranslator(function, 0, "f0", {}, Options()).translate().code
                self.assertEqual("host->spin(m, " in text, looks)
                if looks:
                    # Every way out of the loop starts its count of passes again.
                    head = re.search(r"host->spin\(m, 0x([0-9A-F]{8})u, spin_([0-9A-F]{8})\)",
                                     text)
                    self.assertEqual(int(head[1], 16), int(head[2], 16) | thumb)
                    self.assertIn(f"spin_{head[2]} = 0;", text)

    def test_code_before_the_entry_is_entered_at_the_entry(self):
        arm9 = support.words(0xE2500001,          # 00: subs r0, r0, #1
                             0x0A000002,          # 04: beq 0x14
                             0xE3A01000,          # 08: mov r1, #0 (the entry, called below)
                             0xEAFFFFFB,          # 0C: b 0x00
                             0,
                             support.ARM_BX_LR)   # 14
        arm9 = support.words(0xEB000002, support.ARM_BX_LR) + arm9  # bl 0x10
        translation = translations(arm9)[LOAD + 0x10]
        lines = [line.strip() for line in translation.code.splitlines()]
        first_statement = next(line for line in lines[1:]
                               if not line.startswith(("u32 ", "Cycles ", "SYNC_IN", "(void)")))
        self.assertEqual(first_statement, f"goto L_{LOAD + 0x10:08X};")

    def test_the_table_gives_every_entry_its_ranges_overlay_and_stale_flag(self):
        with tempfile.TemporaryDirectory() as directory:
            code, out = os.path.join(directory, "code"), os.path.join(directory, "out")
            calls = support.words(0xEB000000, arm_branch(LOAD + 4, 0x02200000, link=True),
                                  support.ARM_BX_LR, support.ARM_BX_LR)
            overlay = support.words(support.ARM_BX_LR)
            support.write_code_directory(code, calls, overlays=[(7, 0x02200000, overlay)])
            paths = translate(code, out, "1.2.3", 2, Options(), report=lambda text: None)
            with open(os.path.join(out, "table.cpp")) as table:
                text = table.read()
        self.assertEqual(len(paths), 3)  # two files of functions and the table
        entries = re.findall(r"\{(0x[0-9A-F]+)u, 0, e\d+, (-?\d+), 0, ranges(\d+), \d+u, 0, "
                             r"&stale\[(\d+)\]\}", text)
        found = {int(address, 16): (int(overlay), int(ranges), int(flag))
                 for address, overlay, ranges, flag in entries}
        # The functions, and the place after the static function's calls: an entry of its own
        # that shares the function's ranges and stale flag.
        self.assertEqual(sorted((address, found[address][0]) for address in found),
                         [(LOAD, -1), (LOAD + 4, -1), (LOAD + 8, -1), (0x02200000, 7)])
        self.assertEqual(found[LOAD + 4], found[LOAD])
        self.assertTrue(all(ranges == flag for _, ranges, flag in found.values()))
        self.assertIn('built_for[] = "1.2.3"', text)
        digest = hashlib.sha256(calls + struct.pack("<I", 7) + overlay).hexdigest()
        self.assertIn(f'code_digest[] = "sha256:{digest}"', text)


if __name__ == "__main__":
    unittest.main()
