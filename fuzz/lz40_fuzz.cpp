// The LZ40 decoders on any bytes; and any bytes LZ40-encoded decode back to themselves.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "rom/lz40.h"
#include "tools/lz40_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    // The end offset the raw decoder reports must not pass the input's size; the file decoder and
    // maybe_lz40 run only to catch crashes.
    if (auto decoded = orvane::rom::decode_lz40(input); decoded && decoded->end > size)
        __builtin_trap();
    (void)orvane::rom::decode_lz40_file(input);
    (void)orvane::rom::maybe_lz40(input);

    // The first byte's low bit picks the encoder's flag, so both settings get tried; an empty
    // input uses false.
    const auto packed = orvane::tools::encode_lz40(input, size > 0 && data[0] & 1);
    auto decoded = orvane::rom::decode_lz40_file(packed);
    if (!decoded || !std::equal(decoded->begin(), decoded->end(), input.begin(), input.end()))
        __builtin_trap();
    return 0;
}
