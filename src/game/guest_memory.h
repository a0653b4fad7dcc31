#pragma once

#include <cstdint>

namespace orvane::game {

// Word access to the game's main memory for code outside the console.
class GuestMemory {
public:
    virtual ~GuestMemory() = default;
    virtual std::uint32_t read_word(std::uint32_t address) = 0;
    virtual void write_word(std::uint32_t address, std::uint32_t value) = 0;
};

}  // namespace orvane::game
