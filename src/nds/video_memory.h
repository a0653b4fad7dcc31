#pragma once

#include <cstdint>

namespace orvane::nds {

// The VRAM banks as the ARM9 sees them in 0x06000000-0x06FFFFFF. No bank is mapped yet:
// reads answer 0 and writes are dropped.
class VideoMemory {
public:
    std::uint32_t read(std::uint32_t /*address*/, unsigned /*width*/) { return 0; }
    void write(std::uint32_t /*address*/, unsigned /*width*/, std::uint32_t /*value*/) {}
};

}  // namespace orvane::nds
