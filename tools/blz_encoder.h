#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"

namespace orvane::tools {

// Compresses as BLZ, the backwards LZ of the DS SDK. At least `min_raw_prefix` leading bytes
// are kept uncompressed (the decoder copies them as they are); more are kept where compressing
// them would not pay. The stream can also be decoded in place, as the SDK's start-up code does:
// the decoder's writes never overtake its reads. Nothing when the data does not shrink.
std::optional<std::vector<u8>> encode_blz(std::span<const u8> data, std::size_t min_raw_prefix = 0);

}  // namespace orvane::tools
