#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orvane {

// CRC-16 with the reflected polynomial 0xA001 and no final XOR: the one used by the DS
// header, the firmware user data and the BIOS call. The initial value is 0xFFFF unless a
// running CRC is continued.
std::uint16_t crc16(std::span<const std::uint8_t> data, std::uint16_t initial = 0xFFFF);

}  // namespace orvane
