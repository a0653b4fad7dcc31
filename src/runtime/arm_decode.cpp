/*
 * Builds the 4096-entry ARM and 256-entry Thumb handler tables from ordered lists of instruction
 * classes, each a readable bit pattern paired with a selector. A table index packs a few
 * instruction bits: ARM bits 27-20 and 7-4, Thumb bits 15-8. For each index, build_table asks
 * every class whose pattern accepts it for a handler, passing the index so that the selector can
 * pick a specialised template from the bits it holds. When several classes match, the last one in
 * the list wins, and an index that no class accepts gets undefined_instruction. An optional owners
 * array records which class won each index.
 */
#include "runtime/arm_decode.h"

#include <cstring>

#include "runtime/arm_handlers.h"

namespace orvane::runtime::arm {
namespace {

// Patterns are written from bit 31 down to bit 0. Only '0' and '1' are tested; every other
// character ('c', letters, '-', '#') accepts either value. Only bits 27-20 and 7-4 take part in
// the match, so fixed bits elsewhere are not enforced by this table. For example, MRS's 1111 in
// bits 19-16 and BX's 1111 runs are left to the handlers to decode.
constexpr InstructionClass kArmClasses[] = {
    {"DP", "cccc0010oooSnnnnddddrrrrOOOOOOOO", &select_data_processing},
    {"DP", "cccc00111ooSnnnnddddrrrrOOOOOOOO", &select_data_processing},
    {"DP", "cccc00110oo1nnnnddddrrrrOOOOOOOO", &select_data_processing},
    {"DP", "cccc0000oooSnnnnddddsssssss0mmmm", &select_data_processing},
    {"DP", "cccc0000oooSnnnnddddssss0tt1mmmm", &select_data_processing},
    {"DP", "cccc00011ooSnnnnddddsssssss0mmmm", &select_data_processing},
    {"DP", "cccc00011ooSnnnnddddssss0tt1mmmm", &select_data_processing},
    {"DP", "cccc00010oo1nnnnddddssss0tt1mmmm", &select_data_processing},
    {"DP", "cccc00010oo1nnnnddddsssssss0mmmm", &select_data_processing},
    {"MUL", "cccc000000ASddddnnnnssss1001mmmm", &select_multiply},
    {"MLONG", "cccc00001UASddddnnnnssss1001mmmm", &select_multiply_long},
    {"SDS", "cccc00010B00nnnndddd00001001mmmm", &select_swap},
    {"BX", "cccc000100101111111111110001nnnn", &select_branch_exchange},
    {"LDRD/STRD", "cccc000PUIW0nnnnddddoooo11S1oooo", &select_double_transfer},
    {"HDT(h)", "cccc000PUIWLnnnndddd00001011mmmm", &select_halfword_transfer},
    {"HDT(sb)", "cccc000PUIW1nnnnddddOOOO1101OOOO", &select_halfword_transfer},
    {"HDT(sh)", "cccc000PUIW1nnnnddddOOOO1111OOOO", &select_halfword_transfer},
    {"SDT", "cccc010PUBWLnnnnddddOOOOOOOOOOOO", &select_single_transfer},
    {"SDT", "cccc011PUBWLnnnnddddOOOOOOO0mmmm", &select_single_transfer},
    {"UDEF", "cccc011--------------------1----", &select_undefined},
    {"BDT", "cccc100PUSWLnnnnllllllllllllllll", &select_block_transfer},
    {"B", "cccc1010OOOOOOOOOOOOOOOOOOOOOOOO", &select_branch},
    {"BL", "cccc1011OOOOOOOOOOOOOOOOOOOOOOOO", &select_branch},
    {"CDT", "cccc110PUNWLnnnndddd####OOOOOOOO", &select_coprocessor_no_effect},
    {"CDO", "cccc1110oooonnnndddd####ppp0mmmm", &select_coprocessor_no_effect},
    {"CRT", "cccc1110oooLnnnndddd####ppp1mmmm", &select_coprocessor_register},
    {"SWI", "cccc1111------------------------", &select_software_interrupt},
    {"MRS", "cccc00010P001111dddd000000000000", &select_status_read},
    {"MSR", "cccc00010P10100F111100000000mmmm", &select_status_write},
    {"MSR", "cccc00110P10100F1111oooooooooooo", &select_status_write},
    {"UNKNOWN1", "cccc000001--------------1001----", &select_undefined},
    {"UNKNOWN2", "cccc00011---------------1001----", &select_undefined},
    {"UNKNOWN3", "cccc00010-1-------------1001----", &select_undefined},
    {"UNKNOWN4", "cccc00010-01------------1001----", &select_undefined},
    {"UNKNOWN6", "cccc00010-00------------01-0----", &select_undefined},
    {"UNKNOWN7", "cccc00010-00------------0010----", &select_undefined},
    {"QADD/QSUB", "cccc00010oo0nnnndddd00000101mmmm", &select_saturating},
    {"UNKNOWN8", "cccc00010-00------------00-1----", &select_undefined},
    {"UNKNOWNN", "cccc00010-00------------0111----", &select_undefined},
    {"SMLA", "cccc00010oo0ddddnnnnssss1yx0mmmm", &select_signed_multiply},
    {"UNKNOWNA", "cccc00010110------------01-0----", &select_undefined},
    {"UNKNOWNB", "cccc00010110------------0010----", &select_undefined},
    {"CLZ", "cccc000101101111DDDD11110001MMMM", &select_count_leading_zeros},
    {"UNKNOWNC", "cccc00010110------------0111----", &select_undefined},
    {"UNKNOWND", "cccc00010110------------0011----", &select_undefined},
    {"UNKNOWNE", "cccc00010010------------0111----", &select_undefined},
    {"BLX", "cccc000100101111111111110011nnnn", &select_branch_link_exchange},
    {"UNKNOWNG", "cccc00010010------------01-0----", &select_undefined},
    {"UNKNOWNH", "cccc00010010------------0010----", &select_undefined},
    {"UNKNOWNI", "cccc00110-000000000000001-------", &select_undefined},
    {"UNKNOWNJ", "cccc00110-0000000000000001------", &select_undefined},
    {"UNKNOWNK", "cccc00110-00000000000000001-----", &select_undefined},
    {"UNKNOWNL", "cccc00110-000000000000000001----", &select_undefined},
    {"UNKNOWNM", "----00110-00------------0000----", &select_undefined},
};

// Patterns run from bit 15 down to bit 0, and only bits 15-8 are tested. The four COND B rows
// together accept conditions 0000-0111, 1000-1011, 1100-1101 and 1110, which leaves 1111 to the
// SWI row.
constexpr InstructionClass kThumbClasses[] = {
    {"LSL", "00000OOOOOsssddd", &select_thumb_shift},
    {"LSR", "00001OOOOOsssddd", &select_thumb_shift},
    {"ASR", "00010OOOOOsssddd", &select_thumb_shift},
    {"ADD", "00011I0nnnsssddd", &select_thumb_add_subtract},
    {"SUB", "00011I1nnnsssddd", &select_thumb_add_subtract},
    {"MCASIMM", "001oodddOOOOOOOO", &select_thumb_immediate},
    {"ALU", "010000oooosssddd", &select_thumb_alu},
    {"HROP", "010001oohHsssddd", &select_thumb_high_register},
    {"PCRLD", "01001dddOOOOOOOO", &select_thumb_pc_relative_load},
    {"LDST[RD]", "0101LB0ooobbbddd", &select_thumb_register_offset},
    {"SLDST[RD]", "0101HS1ooobbbddd", &select_thumb_signed_register_offset},
    {"LDST[IMM]", "011BLOOOOObbbddd", &select_thumb_immediate_offset},
    {"SLDSTH[IMM]", "1000LOOOOObbbddd", &select_thumb_halfword_immediate},
    {"LDST[SP]", "1001LdddOOOOOOOO", &select_thumb_sp_relative},
    {"LDADDR", "1010SdddOOOOOOOO", &select_thumb_address},
    {"SP+=OFF", "10110000SOOOOOOO", &select_thumb_adjust_sp},
    {"PUSHPOPREG", "1011L10Rllllllll", &select_thumb_push_pop},
    {"MLDST", "1100Lbbbllllllll", &select_thumb_block_transfer},
    {"COND B", "11010cccOOOOOOOO", &select_thumb_conditional_branch},
    {"COND B", "110110ccOOOOOOOO", &select_thumb_conditional_branch},
    {"COND B", "1101110cOOOOOOOO", &select_thumb_conditional_branch},
    {"COND B", "11011110OOOOOOOO", &select_thumb_conditional_branch},
    {"SWI", "11011111OOOOOOOO", &select_thumb_software_interrupt},
    {"B", "11100OOOOOOOOOOO", &select_thumb_branch},
    {"BL", "1111HOOOOOOOOOOO", &select_thumb_long_branch},
    {"BLX", "11101OOOOOOOOOOO", &select_thumb_long_branch},
    {"UNKNOWN1", "1011--1---------", &select_thumb_undefined},
    {"UNKNOWN2", "10110001--------", &select_thumb_undefined},
    {"UNKNOWN3", "1011100---------", &select_thumb_undefined},
};

// Does the pattern character for instruction bit `bit` (of `width` bits) accept `value`?
bool bit_matches(const char* pattern, unsigned width, unsigned bit, u32 value) {
    // Character width-1-bit holds bit `bit`, because the string starts at the top bit: in a 32-bit
    // pattern, bit 27 is character 4.
    char c = pattern[width - 1 - bit];
    return (c != '0' && c != '1') || static_cast<u32>(c - '0') == value;
}

// Owners are stored as the class position + 1, so 0 means no class matched. This fits a u8 only
// while a list has fewer than 255 classes. Selectors receive the table index, not an instruction,
// and must extract their fields from it.
template <std::size_t N>
void build_table(std::span<const InstructionClass> classes, bool (*matches)(const char*, u32),
                 Handler (&table)[N], u8 (*owners)[N]) {
    for (u32 index = 0; index < N; ++index) {
        table[index] = &undefined_instruction;
        u8 owner = 0;
        for (std::size_t c = 0; c < classes.size(); ++c) {
            // A later match overwrites an earlier one, so list order decides which class owns an
            // index.
            if (matches(classes[c].pattern, index)) {
                table[index] = classes[c].select(index);
                owner = static_cast<u8>(c + 1);
            }
        }
        if (owners) (*owners)[index] = owner;
    }
}

}  // namespace

// Both lists are exposed as spans over the static arrays, in table order, so that owner numbers
// can be mapped back to class names.
std::span<const InstructionClass> arm_classes() {
    return kArmClasses;
}
std::span<const InstructionClass> thumb_classes() {
    return kThumbClasses;
}

bool arm_pattern_matches(const char* pattern, u32 index) {
    // A pattern of any other length matches no index. Index bits 11-4 are checked against
    // instruction bits 27-20, and index bits 3-0 against bits 7-4. For example, index 0x121 means
    // bits 27-20 = 00010010 and bits 7-4 = 0001, which the BX row accepts.
    if (std::strlen(pattern) != 32) return false;
    for (unsigned i = 0; i < 8; ++i) {
        if (!bit_matches(pattern, 32, 20 + i, (index >> (4 + i)) & 1)) return false;
    }
    for (unsigned i = 0; i < 4; ++i) {
        if (!bit_matches(pattern, 32, 4 + i, (index >> i) & 1)) return false;
    }
    return true;
}

bool thumb_pattern_matches(const char* pattern, u32 index) {
    // Index bit i stands for instruction bit 8 + i; the low byte is left for the handler to
    // decode.
    if (std::strlen(pattern) != 16) return false;
    for (unsigned i = 0; i < 8; ++i) {
        if (!bit_matches(pattern, 16, 8 + i, (index >> i) & 1)) return false;
    }
    return true;
}

// 4096 = 2^12 entries, one for each combination of the 12 index bits; owners may be null when no
// record of the winning class is wanted.
void build_arm_table(Handler (&table)[4096], u8 (*owners)[4096]) {
    build_table(arm_classes(), &arm_pattern_matches, table, owners);
}

// 256 entries, one for each value of instruction bits 15-8.
void build_thumb_table(Handler (&table)[256], u8 (*owners)[256]) {
    build_table(thumb_classes(), &thumb_pattern_matches, table, owners);
}

}  // namespace orvane::runtime::arm
