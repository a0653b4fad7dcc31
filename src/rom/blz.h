#pragma once

#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace orvane::rom {

// Largest output either decoder will produce; anything claiming more is not game data.
inline constexpr std::size_t max_decoded_size = 0x4000000;

// Decodes BLZ, the backwards LZ of the DS SDK used for the ARM9 program and overlays: an
// uncompressed prefix, a region decoded from its end towards the prefix, and an 8-byte trailer.
Result<std::vector<u8>> decode_blz(std::span<const u8> input);

}  // namespace orvane::rom
