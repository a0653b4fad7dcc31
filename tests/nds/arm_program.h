#pragma once

#include <cstdint>
#include <initializer_list>

#include "base/bytes.h"
#include "nds/program.h"

namespace orvane::nds::testing {

inline constexpr std::uint32_t kLoad = 0x02000000;

// A program of hand-encoded ARM words at the start of main memory.
inline Program program_of(std::initializer_list<std::uint32_t> words) {
    Program program;
    program.load = kLoad;
    program.entry = kLoad;
    for (std::uint32_t word : words) {
        program.arm9.resize(program.arm9.size() + 4);
        write_le32(program.arm9.data() + program.arm9.size() - 4, word);
    }
    return program;
}

}  // namespace orvane::nds::testing
