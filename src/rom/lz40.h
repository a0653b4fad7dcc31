#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace orvane::rom {

// LZ40: the game's own byte-oriented LZ (type byte 0x40, a 24-bit or extended 32-bit size,
// groups of eight items led by a negated flag byte).
struct Lz40Decoded {
    std::vector<u8> bytes;
    std::size_t end = 0;  // input position just after the last byte the stream used
};

Result<Lz40Decoded> decode_lz40(std::span<const u8> input);

// A whole file: at most 32 bytes of padding may follow the stream.
Result<std::vector<u8>> decode_lz40_file(std::span<const u8> input);

// The decoded bytes when the input is a whole LZ40 file, otherwise the input unchanged.
std::vector<u8> maybe_lz40(std::span<const u8> input);

}  // namespace orvane::rom
