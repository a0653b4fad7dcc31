"""Reading the code directory: the manifest's rules and messages, and the regions the game's
code runs from (the static part, its autoload blocks at their destinations, the overlays and the
BIOS image)."""

from __future__ import annotations

import os
import struct
import tempfile
import unittest

import support
from codedir import STATIC, CodeDirectoryError, parse_number, read_code_directory


class Manifest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.directory = self.folder.name

    def tearDown(self):
        self.folder.cleanup()

    def write(self, text: str, files: dict[str, bytes] | None = None) -> None:
        for name, data in (files or {"arm9.bin": b"\0" * 8}).items():
            with open(os.path.join(self.directory, name), "wb") as out:
                out.write(data)
        with open(os.path.join(self.directory, "manifest.txt"), "w") as out:
            out.write(text)

    def test_numbers_in_c_notation(self):
        cases = {"0x02000000": 0x02000000, "33554432": 0x02000000, "010": 8, "0": 0,
                 "0xffffffff": 0xFFFFFFFF, "0x100000000": None, "": None, "12a": None,
                 "-1": None, "09": None}
        for text, value in cases.items():
            with self.subTest(text=text):
                self.assertEqual(parse_number(text), value)

    def test_what_the_program_writes_is_read_with_carriage_returns_and_comments(self):
        self.write("# Orvane code manifest, version 1\r\n\r\n"
                   "arm9 load=33554432 entry=0x02000004 file=arm9.bin\r\n"
                   "arm7 load=0x02380000 entry=0x02380000 file=arm7.bin\n"
                   "overlay9 id=3 load=0x02200000 size=4 bss=8 init_start=0x02200000 "
                   "init_end=0x02200004 file=overlay9_0003.bin\n",
                   {"arm9.bin": b"\1" * 8, "overlay9_0003.bin": b"\2" * 4})
        code = read_code_directory(self.directory)
        self.assertEqual((code.load, code.entry, code.arm9), (0x02000000, 0x02000004, b"\1" * 8))
        self.assertEqual([(o.id, o.load, o.bss, o.data) for o in code.overlays],
                         [(3, 0x02200000, 8, b"\2" * 4)])
        self.assertIsNone(code.bios)

    def test_faults_are_named_with_their_line(self):
        cases = [
            ("arm9 load=0x0 entry=0x0 file=arm9.bin\narm9 load=0x0 entry=0x0 file=arm9.bin\n",
             "manifest line 2: a second 'arm9'"),
            ("arm9 =1 load=0 entry=0 file=arm9.bin\n", "manifest line 1: expected key=value, found '=1'"),
            ("arm9 load=x entry=0 file=arm9.bin\n", "manifest line 1: 'arm9' needs a numeric field 'load'"),
            ("arm9 load=0 entry=0 file=../arm9.bin\n",
             "manifest line 1: 'arm9' needs a field 'file' naming a file in the same directory"),
            ("# nothing\n", "has no 'arm9' line"),
            ("arm9 load=0 entry=0 file=arm9.bin\noverlay9 id=1 load=0 size=9 bss=0 init_start=0 "
             "init_end=0 file=arm9.bin\n", "is 8 bytes, but the manifest says 9"),
        ]
        for text, message in cases:
            with self.subTest(message=message):
                self.write(text)
                with self.assertRaises(CodeDirectoryError) as raised:
                    read_code_directory(self.directory)
                self.assertIn(message, str(raised.exception))

    def test_a_missing_manifest(self):
        with self.assertRaises(CodeDirectoryError) as raised:
            read_code_directory(self.directory)
        self.assertTrue(str(raised.exception).startswith("cannot open "))


class Regions(unittest.TestCase):
    def test_autoload_blocks_lie_at_their_destinations(self):
        # The start-up parameters at offset 0x10 with their signature after them, the autoload
        # list at 0x34 (two blocks), the blocks' bytes from 0x4C on.
        arm9 = bytearray(0x64)
        load = 0x02000000
        struct.pack_into("<7I", arm9, 0x10, load + 0x34, load + 0x4C, load + 0x4C, 0, 0, 0, 0)
        struct.pack_into("<II", arm9, 0x2C, 0x2106C0DE, 0xDEC00621)
        struct.pack_into("<6I", arm9, 0x34, 0x01FF8000, 8, 0, 0x027E0000, 0x10, 4)
        arm9[0x4C:0x54] = b"I" * 8
        arm9[0x54:0x64] = b"D" * 16
        with tempfile.TemporaryDirectory() as directory:
            support.write_code_directory(directory, bytes(arm9), overlays=[(2, 0x02200000, b"O" * 4)],
                                         bios=b"B" * 8)
            regions = read_code_directory(directory).regions()
        summary = [(r.overlay, r.address, r.data) for r in regions]
        self.assertEqual(summary, [
            (STATIC, 0x02000000, bytes(arm9[:0x4C])),
            (STATIC, 0x01FF8000, b"I" * 8),
            (STATIC, 0x027E0000, b"D" * 16),
            (2, 0x02200000, b"O" * 4),
            (STATIC, 0xFFFF0000, b"B" * 8),
        ])

    def test_without_start_up_parameters_the_program_is_one_region(self):
        with tempfile.TemporaryDirectory() as directory:
            support.write_code_directory(directory, b"\0" * 64)
            regions = read_code_directory(directory).regions()
        self.assertEqual([(r.address, len(r.data)) for r in regions], [(0x02000000, 64)])


if __name__ == "__main__":
    unittest.main()
