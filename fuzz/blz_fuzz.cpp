// The BLZ decoder on any bytes; and any bytes BLZ-encoded decode back to themselves.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "rom/blz.h"
#include "tools/blz_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    (void)orvane::rom::decode_blz(input);

    const std::size_t prefix = size > 0 ? data[0] % 64 : 0;
    if (auto packed = orvane::tools::encode_blz(input, prefix)) {
        auto decoded = orvane::rom::decode_blz(*packed);
        if (!decoded || !std::equal(decoded->begin(), decoded->end(), input.begin(), input.end()))
            __builtin_trap();
    }
    return 0;
}
