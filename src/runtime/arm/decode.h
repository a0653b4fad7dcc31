#pragma once

#include <span>

#include "runtime/arm/cpu.h"

// The instruction classes of the two instruction sets (rows in classes.def) and the dispatch
// tables built from them.
namespace orvane::runtime::arm {

struct InstructionClass {
    const char* name;
    // One character per instruction bit, the highest first: '0' and '1' must match, any other
    // character matches anything.
    const char* pattern;
    // The handler family: the interpreter's select_<handler> picks each entry's handler.
    const char* handler;
    Handler (*select)(u32 index);
};

std::span<const InstructionClass> arm_classes();
std::span<const InstructionClass> thumb_classes();

// The dispatch index of an instruction: bits 27-20 and 7-4 (ARM), bits 15-8 (Thumb).
constexpr u32 arm_index(u32 instruction) {
    return ((instruction >> 16) & 0xFF0) | ((instruction >> 4) & 0xF);
}
constexpr u32 thumb_index(u32 instruction) {
    return (instruction >> 8) & 0xFF;
}

bool arm_pattern_matches(const char* pattern, u32 index);
bool thumb_pattern_matches(const char* pattern, u32 index);

// Fills the tables: for each index every class is tested in list order and the last match owns
// the entry. `owners`, when given, receives the owning class's position in its list + 1, or 0 for
// an entry no class matches; such an entry raises the Undefined exception.
void build_arm_table(Handler (&table)[4096], u8 (*owners)[4096] = nullptr);
void build_thumb_table(Handler (&table)[256], u8 (*owners)[256] = nullptr);

}  // namespace orvane::runtime::arm
