#pragma once

#include <span>
#include <vector>

#include "base/bytes.h"

namespace orvane::tools {

// Compresses as LZ40. The header carries the size in 24 bits, or (with `extended_size`, and
// always for 16 MiB and more) a 24-bit 0 followed by the 32-bit size.
std::vector<u8> encode_lz40(std::span<const u8> data, bool extended_size = false);

}  // namespace orvane::tools
