#pragma once

#include <array>

#include "base/bytes.h"

namespace orvane::rom {

// The program's own small ARM9 BIOS: exception vectors, the interrupt trampoline into the
// game's handler, and the three calls that wait for interrupts. The console places it at
// 0xFFFF0000, and code extraction writes it as "bios9.bin" for the builder.
inline constexpr u32 bios9_load = 0xFFFF0000;
inline constexpr u32 bios9_entry = 0xFFFF0018;
inline constexpr std::size_t bios9_word_count = 76;

const std::array<u32, bios9_word_count>& bios9_words();
// The same words as little-endian bytes.
const std::array<u8, bios9_word_count * 4>& bios9_image();

}  // namespace orvane::rom
