/*
 * Computes the reflected CRC-16 one byte at a time from a 256-entry table built at compile time.
 */
#include "base/crc16.h"

#include <array>

namespace orvane {

namespace {

constexpr std::array<std::uint16_t, 256> make_table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            // Each entry is one byte value run through eight shifts, XORing the polynomial
            // whenever a 1 bit drops out.
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr auto kTable = make_table();

}  // namespace

std::uint16_t crc16(std::span<const std::uint8_t> data, std::uint16_t initial) {
    std::uint16_t crc = initial;
    for (std::uint8_t byte : data) {
        // The low byte of the running CRC XOR the input picks the entry, and the rest shifts down
        // into it.
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kTable[(crc ^ byte) & 0xFF]);
    }
    return crc;
}

}  // namespace orvane
