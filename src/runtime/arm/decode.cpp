/*
 * Builds the ARM and Thumb dispatch tables from the instruction-class rows in classes.def, which
 * is included twice so that each list holds only its own set's rows. For each table index,
 * build_table tests every pattern through the set's matcher. The last matching class's select_
 * function picks the handler, and undefined_instruction stays wherever no class matches.
 */
#include "runtime/arm/decode.h"

#include <cstring>

#include "runtime/arm/handlers.h"

namespace orvane::runtime::arm {
namespace {

// Each row keeps the handler family's name as a string and a pointer to its select_ function;
// THUMB_CLASS expands to nothing in this list.
#define ARM_CLASS(name, pattern, handler) {name, pattern, #handler, &select_##handler},
#define THUMB_CLASS(name, pattern, handler)
constexpr InstructionClass kArmClasses[] = {
#include "runtime/arm/classes.def"
};
#undef ARM_CLASS
#undef THUMB_CLASS

#define ARM_CLASS(name, pattern, handler)
#define THUMB_CLASS(name, pattern, handler) {name, pattern, #handler, &select_##handler},
constexpr InstructionClass kThumbClasses[] = {
#include "runtime/arm/classes.def"
};
#undef ARM_CLASS
#undef THUMB_CLASS

// Does the pattern character for instruction bit `bit` (of `width` bits) accept `value`?
bool bit_matches(const char* pattern, unsigned width, unsigned bit, u32 value) {
    // Patterns are written highest bit first, so bit 31 of a 32-character pattern is character 0.
    char c = pattern[width - 1 - bit];
    return (c != '0' && c != '1') || static_cast<u32>(c - '0') == value;
}

template <std::size_t N>
void build_table(std::span<const InstructionClass> classes, bool (*matches)(const char*, u32),
                 Handler (&table)[N], u8 (*owners)[N]) {
    for (u32 index = 0; index < N; ++index) {
        table[index] = &undefined_instruction;
        u8 owner = 0;
        for (std::size_t c = 0; c < classes.size(); ++c) {
            if (matches(classes[c].pattern, index)) {
                table[index] = classes[c].select(index);
                // A later match overwrites both handler and owner; owner counts from 1 so that 0
                // is left for unmatched entries.
                owner = static_cast<u8>(c + 1);
            }
        }
        if (owners) (*owners)[index] = owner;
    }
}

}  // namespace

std::span<const InstructionClass> arm_classes() {
    return kArmClasses;
}
std::span<const InstructionClass> thumb_classes() {
    return kThumbClasses;
}

bool arm_pattern_matches(const char* pattern, u32 index) {
    if (std::strlen(pattern) != 32) return false;
    for (unsigned i = 0; i < 8; ++i) {
        // Index bits 11-4 are tested against instruction bits 27-20 and index bits 3-0 against
        // bits 7-4: index 0x123 checks 0x12 there and 0x3 there, and other pattern bits are never
        // consulted.
        if (!bit_matches(pattern, 32, 20 + i, (index >> (4 + i)) & 1)) return false;
    }
    for (unsigned i = 0; i < 4; ++i) {
        if (!bit_matches(pattern, 32, 4 + i, (index >> i) & 1)) return false;
    }
    return true;
}

bool thumb_pattern_matches(const char* pattern, u32 index) {
    if (std::strlen(pattern) != 16) return false;
    for (unsigned i = 0; i < 8; ++i) {
        if (!bit_matches(pattern, 16, 8 + i, (index >> i) & 1)) return false;
    }
    return true;
}

void build_arm_table(Handler (&table)[4096], u8 (*owners)[4096]) {
    build_table(arm_classes(), &arm_pattern_matches, table, owners);
}

void build_thumb_table(Handler (&table)[256], u8 (*owners)[256]) {
    build_table(thumb_classes(), &thumb_pattern_matches, table, owners);
}

}  // namespace orvane::runtime::arm
