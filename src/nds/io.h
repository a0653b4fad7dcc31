#pragma once

#include <cstdint>

namespace orvane::nds {

// An I/O register space: accesses of 1, 2 or 4 bytes at an address.
class Io {
public:
    virtual ~Io() = default;
    virtual std::uint32_t read(std::uint32_t address, unsigned width) = 0;
    virtual void write(std::uint32_t address, unsigned width, std::uint32_t value) = 0;
};

}  // namespace orvane::nds
