#pragma once

#include <vector>

#include "base/bytes.h"

namespace orvane::rom {

// One ARM9 overlay; its size is the size of its decompressed bytes.
struct Overlay {
    u32 id = 0;
    u32 load = 0;
    u32 bss = 0;
    u32 init_start = 0;
    u32 init_end = 0;
    std::vector<u8> data;
};

// The game's ARM9 program image, whether it came from a ROM or from a code directory; the
// console places it in guest memory (nds::Program).
struct Program {
    std::vector<u8> arm9;  // as it lies in memory, already decompressed
    u32 load = 0;
    u32 entry = 0;
    std::vector<u8> header;  // the first bytes of the ROM image; empty from a code directory
    std::vector<Overlay> overlays;

    Program() = default;
    Program(Program&&) = default;
    Program& operator=(Program&&) = default;
    // Images are large and owned once: they move, never copy by accident.
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
};

}  // namespace orvane::rom
