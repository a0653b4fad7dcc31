"""Decoding with the interpreter's class tables: encodings whose class is easy to get wrong, and
how control flow is read from them."""

from __future__ import annotations

import unittest

import support  # noqa: F401 (the translator's folder on the path)
from decoding import decode_arm, decode_thumb
from flow import BRANCH, CALL, INDIRECT, INDIRECT_CALL, NEXT, RETURN, STOP, flow_of

ARM = [
    (0xE12FFF1E, "branch_exchange"),        # bx lr
    (0xE1200010, "branch_exchange"),        # bits the table does not look at are not checked
    (0xE12FFF33, "branch_link_exchange"),   # blx r3
    (0xE1A00000, "data_processing"),        # mov r0, r0
    (0xE10F0000, "status_read"),            # mrs r0, cpsr
    (0xE129F000, "status_write"),           # msr cpsr_fc, r0
    (0xE16F0F10, "count_leading_zeros"),    # clz r0, r0
    (0xE1C020D0, "double_transfer"),        # ldrd r2, [r0]
    (0xE1C030D0, "undefined"),              # ldrd with an odd first register
    (0xE7F000F0, "undefined"),              # the permanently undefined space
    (0xE1200070, "undefined"),              # bkpt
    (0xF5D0F000, "no_effect"),              # pld [r0]
    (0xFA000000, "branch"),                 # blx (immediate)
    (0xEF000005, "software_interrupt"),     # swi 5
    (0xFF000005, "undefined"),              # condition 1111: the exception, left to the interpreter
    (0xEE070F90, "coprocessor_register"),   # mcr p15, 0, r0, c7, c0, 4
    (0xEC410000, "coprocessor_no_effect"),  # ldc space
    (0xE0000091, "multiply"),               # mul r0, r1, r0
    (0xE0810392, "multiply_long"),          # umull r0, r1, r2, r3
    (0xE1010052, "saturating"),             # qadd r0, r2, r1
    (0xE1000281, "signed_multiply"),        # smlabb r0, r1, r2, r0
    (0xE1020091, "swap"),                   # swp r0, r1, [r2]
    (0xE8BD8010, "block_transfer"),         # pop {r4, pc}
    (0xE5900000, "single_transfer"),        # ldr r0, [r0]
    (0xE1D000B0, "halfword_transfer"),      # ldrh r0, [r0]
]

THUMB = [
    (0x4770, "thumb_high_register"),        # bx lr
    (0xDF01, "thumb_software_interrupt"),
    (0xDE00, "thumb_conditional_branch"),   # condition 1110 branches
    (0xB500, "thumb_push_pop"),
    (0xBE00, "undefined"),                  # bkpt
    (0xB100, "undefined"),
    (0xB800, "undefined"),
    (0xE800, "thumb_long_branch"),          # a BLX suffix
    (0xE801, "undefined"),                  # a BLX suffix with bit 0 set
    (0x4800, "thumb_pc_relative_load"),
    (0x1C00, "thumb_add_subtract"),
    (0x1800, "thumb_add_subtract"),
]


class Decoding(unittest.TestCase):
    def test_arm_classes(self):
        for word, family in ARM:
            with self.subTest(word=hex(word)):
                self.assertEqual(decode_arm(0x02000000, word).family, family)

    def test_thumb_classes(self):
        for half, family in THUMB:
            with self.subTest(half=hex(half)):
                self.assertEqual(decode_thumb(0x02000000, half).family, family)

    def test_control_flow(self):
        address = 0x02000100
        cases = [
            (decode_arm(address, 0xEA000002), BRANCH, 0x02000110, False),    # b +16
            (decode_arm(address, 0x1A000002), BRANCH, 0x02000110, True),     # bne
            (decode_arm(address, 0xEB000002), CALL, 0x02000110, False),      # bl
            (decode_arm(address, 0xFB000002), CALL, 0x02000113, False),      # blx to Thumb, H set
            (decode_arm(address, 0xE12FFF1E), RETURN, None, False),          # bx lr
            (decode_arm(address, 0x012FFF1E), RETURN, None, True),           # bxeq lr
            (decode_arm(address, 0xE8BD8010), RETURN, None, False),          # pop {r4, pc}
            (decode_arm(address, 0xE49DF004), RETURN, None, False),          # ldr pc, [sp], #4
            (decode_arm(address, 0xE59FF000), INDIRECT, None, False),        # ldr pc, [pc]
            (decode_arm(address, 0xE12FFF33), INDIRECT_CALL, None, False),   # blx r3
            (decode_arm(address, 0xE7F000F0), STOP, None, False),
            (decode_arm(address, 0xE1A00000), NEXT, None, False),
            (decode_thumb(address, 0xD0FE), BRANCH, 0x02000101, True),       # beq .
            (decode_thumb(address, 0x4718), INDIRECT, None, False),          # bx r3
            (decode_thumb(address, 0x46F7), RETURN, None, False),            # mov pc, lr
            (decode_thumb(address, 0xBD10), RETURN, None, False),            # pop {r4, pc}
        ]
        for instruction, kind, target, conditional in cases:
            with self.subTest(word=hex(instruction.word)):
                flow = flow_of(instruction)
                self.assertEqual((flow.kind, flow.target, flow.conditional),
                                 (kind, target, conditional))

    def test_thumb_bl_and_blx_pairs(self):
        prefix = decode_thumb(0x02000100, 0xF000)
        bl = decode_thumb(0x02000102, 0xF808)    # + 16
        blx = decode_thumb(0x02000102, 0xE808)
        self.assertEqual(flow_of(prefix, bl).target, 0x02000115)
        self.assertEqual(flow_of(prefix, blx).target, 0x02000114)


if __name__ == "__main__":
    unittest.main()
