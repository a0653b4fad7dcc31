"""ARM and Thumb decoding with the interpreter's class tables: the same patterns in the same order,
the same dispatch-table indices, the last matching class owning each entry. What a class does
with the rest of the instruction word is left to the code generator."""

from __future__ import annotations

from dataclasses import dataclass
from functools import lru_cache

# (name, pattern, handler family), in the interpreter's list order.
ARM_CLASSES = [
    ("DP", "cccc0010oooSnnnnddddrrrrOOOOOOOO", "data_processing"),
    ("DP", "cccc00111ooSnnnnddddrrrrOOOOOOOO", "data_processing"),
    ("DP", "cccc00110oo1nnnnddddrrrrOOOOOOOO", "data_processing"),
    ("DP", "cccc0000oooSnnnnddddsssssss0mmmm", "data_processing"),
    ("DP", "cccc0000oooSnnnnddddssss0tt1mmmm", "data_processing"),
    ("DP", "cccc00011ooSnnnnddddsssssss0mmmm", "data_processing"),
    ("DP", "cccc00011ooSnnnnddddssss0tt1mmmm", "data_processing"),
    ("DP", "cccc00010oo1nnnnddddssss0tt1mmmm", "data_processing"),
    ("DP", "cccc00010oo1nnnnddddsssssss0mmmm", "data_processing"),
    ("MUL", "cccc000000ASddddnnnnssss1001mmmm", "multiply"),
    ("MLONG", "cccc00001UASddddnnnnssss1001mmmm", "multiply_long"),
    ("SDS", "cccc00010B00nnnndddd00001001mmmm", "swap"),
    ("BX", "cccc000100101111111111110001nnnn", "branch_exchange"),
    ("LDRD/STRD", "cccc000PUIW0nnnnddddoooo11S1oooo", "double_transfer"),
    ("HDT(h)", "cccc000PUIWLnnnndddd00001011mmmm", "halfword_transfer"),
    ("HDT(sb)", "cccc000PUIW1nnnnddddOOOO1101OOOO", "halfword_transfer"),
    ("HDT(sh)", "cccc000PUIW1nnnnddddOOOO1111OOOO", "halfword_transfer"),
    ("SDT", "cccc010PUBWLnnnnddddOOOOOOOOOOOO", "single_transfer"),
    ("SDT", "cccc011PUBWLnnnnddddOOOOOOO0mmmm", "single_transfer"),
    ("UDEF", "cccc011--------------------1----", "undefined"),
    ("BDT", "cccc100PUSWLnnnnllllllllllllllll", "block_transfer"),
    ("B", "cccc1010OOOOOOOOOOOOOOOOOOOOOOOO", "branch"),
    ("BL", "cccc1011OOOOOOOOOOOOOOOOOOOOOOOO", "branch"),
    ("CDT", "cccc110PUNWLnnnndddd####OOOOOOOO", "coprocessor_no_effect"),
    ("CDO", "cccc1110oooonnnndddd####ppp0mmmm", "coprocessor_no_effect"),
    ("CRT", "cccc1110oooLnnnndddd####ppp1mmmm", "coprocessor_register"),
    ("SWI", "cccc1111------------------------", "software_interrupt"),
    ("MRS", "cccc00010P001111dddd000000000000", "status_read"),
    ("MSR", "cccc00010P10100F111100000000mmmm", "status_write"),
    ("MSR", "cccc00110P10100F1111oooooooooooo", "status_write"),
    ("UNKNOWN1", "cccc000001--------------1001----", "undefined"),
    ("UNKNOWN2", "cccc00011---------------1001----", "undefined"),
    ("UNKNOWN3", "cccc00010-1-------------1001----", "undefined"),
    ("UNKNOWN4", "cccc00010-01------------1001----", "undefined"),
    ("UNKNOWN6", "cccc00010-00------------01-0----", "undefined"),
    ("UNKNOWN7", "cccc00010-00------------0010----", "undefined"),
    ("QADD/QSUB", "cccc00010oo0nnnndddd00000101mmmm", "saturating"),
    ("UNKNOWN8", "cccc00010-00------------00-1----", "undefined"),
    ("UNKNOWNN", "cccc00010-00------------0111----", "undefined"),
    ("SMLA", "cccc00010oo0ddddnnnnssss1yx0mmmm", "signed_multiply"),
    ("UNKNOWNA", "cccc00010110------------01-0----", "undefined"),
    ("UNKNOWNB", "cccc00010110------------0010----", "undefined"),
    ("CLZ", "cccc000101101111DDDD11110001MMMM", "count_leading_zeros"),
    ("UNKNOWNC", "cccc00010110------------0111----", "undefined"),
    ("UNKNOWND", "cccc00010110------------0011----", "undefined"),
    ("UNKNOWNE", "cccc00010010------------0111----", "undefined"),
    ("BLX", "cccc000100101111111111110011nnnn", "branch_link_exchange"),
    ("UNKNOWNG", "cccc00010010------------01-0----", "undefined"),
    ("UNKNOWNH", "cccc00010010------------0010----", "undefined"),
    ("UNKNOWNI", "cccc00110-000000000000001-------", "undefined"),
    ("UNKNOWNJ", "cccc00110-0000000000000001------", "undefined"),
    ("UNKNOWNK", "cccc00110-00000000000000001-----", "undefined"),
    ("UNKNOWNL", "cccc00110-000000000000000001----", "undefined"),
    ("UNKNOWNM", "----00110-00------------0000----", "undefined"),
]

THUMB_CLASSES = [
    ("LSL", "00000OOOOOsssddd", "thumb_shift"),
    ("LSR", "00001OOOOOsssddd", "thumb_shift"),
    ("ASR", "00010OOOOOsssddd", "thumb_shift"),
    ("ADD", "00011I0nnnsssddd", "thumb_add_subtract"),
    ("SUB", "00011I1nnnsssddd", "thumb_add_subtract"),
    ("MCASIMM", "001oodddOOOOOOOO", "thumb_immediate"),
    ("ALU", "010000oooosssddd", "thumb_alu"),
    ("HROP", "010001oohHsssddd", "thumb_high_register"),
    ("PCRLD", "01001dddOOOOOOOO", "thumb_pc_relative_load"),
    ("LDST[RD]", "0101LB0ooobbbddd", "thumb_register_offset"),
    ("SLDST[RD]", "0101HS1ooobbbddd", "thumb_signed_register_offset"),
    ("LDST[IMM]", "011BLOOOOObbbddd", "thumb_immediate_offset"),
    ("SLDSTH[IMM]", "1000LOOOOObbbddd", "thumb_halfword_immediate"),
    ("LDST[SP]", "1001LdddOOOOOOOO", "thumb_sp_relative"),
    ("LDADDR", "1010SdddOOOOOOOO", "thumb_address"),
    ("SP+=OFF", "10110000SOOOOOOO", "thumb_adjust_sp"),
    ("PUSHPOPREG", "1011L10Rllllllll", "thumb_push_pop"),
    ("MLDST", "1100Lbbbllllllll", "thumb_block_transfer"),
    ("COND B", "11010cccOOOOOOOO", "thumb_conditional_branch"),
    ("COND B", "110110ccOOOOOOOO", "thumb_conditional_branch"),
    ("COND B", "1101110cOOOOOOOO", "thumb_conditional_branch"),
    ("COND B", "11011110OOOOOOOO", "thumb_conditional_branch"),
    ("SWI", "11011111OOOOOOOO", "thumb_software_interrupt"),
    ("B", "11100OOOOOOOOOOO", "thumb_branch"),
    ("BL", "1111HOOOOOOOOOOO", "thumb_long_branch"),
    ("BLX", "11101OOOOOOOOOOO", "thumb_long_branch"),
    ("UNKNOWN1", "1011--1---------", "undefined"),
    ("UNKNOWN2", "10110001--------", "undefined"),
    ("UNKNOWN3", "1011100---------", "undefined"),
]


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


def _build_table(classes, size, matches) -> list[tuple[str, str]]:
    table = []
    for index in range(size):
        owner = ("", "undefined")
        for name, pattern, family in classes:
            if matches(pattern, index):
                owner = (name, family)
        table.append(owner)
    return table


ARM_TABLE = _build_table(ARM_CLASSES, 4096, _arm_pattern_matches)
THUMB_TABLE = _build_table(THUMB_CLASSES, 256, _thumb_pattern_matches)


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
