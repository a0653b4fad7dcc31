#pragma once

#include <cstdint>

namespace orvane::runtime {

// How the runtime hears that guest memory changed, so that translations made from the old
// bytes are checked again before they run.
class WriteNotice {
public:
    virtual ~WriteNotice() = default;
    // One guest store of at most 4 bytes starting at the address.
    virtual void note_write(std::uint32_t address) = 0;
    // Memory replaced other than by the game's own stores (program placement, the second
    // processor, code outside the console).
    virtual void note_code_loaded(std::uint32_t address, std::uint32_t length) = 0;
};

}  // namespace orvane::runtime
