#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "base/bytes.h"

namespace orvane {

// SHA-256 (FIPS 180-4), fed in pieces: what the builder names the code it translated with.
class Sha256 {
public:
    Sha256();
    void update(std::span<const u8> bytes);
    // The digest as 64 lower-case hexadecimal digits; the object is spent afterwards.
    std::string finish_hex();

private:
    void compress(const u8* block);

    std::array<u32, 8> state_;
    std::array<u8, 64> block_{};
    std::size_t filled_ = 0;
    u64 length_ = 0;
};

}  // namespace orvane
