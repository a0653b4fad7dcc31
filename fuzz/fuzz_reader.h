#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// A fuzz input, read front to back; past its end every byte is 0.
struct FuzzReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::uint32_t word() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= std::uint32_t{byte()} << (8 * i);
        return value;
    }
    std::span<const std::uint8_t> rest() const {
        return at < size ? std::span(data + at, size - at) : std::span<const std::uint8_t>();
    }
};
