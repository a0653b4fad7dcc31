/*
 * Undoes BLZ compression. The 8-byte trailer gives the lengths, and the prefix before the
 * compressed region is copied unchanged. The region is then read from its end backwards while the
 * output is filled from its end backwards. Bounds are checked before each literal and
 * back-reference, and a stream that breaks them gives a corrupt-stream error.
 */
#include "rom/blz.h"

#include <cstring>
#include <string>

namespace orvane::rom {

namespace {

Error corrupt(const char* detail) {
    return error(std::string("BLZ stream is corrupt: ") + detail);
}

}  // namespace

Result<std::vector<u8>> decode_blz(std::span<const u8> input) {
    const std::size_t n = input.size();
    // Fewer than 8 bytes cannot hold the trailer.
    if (n <= 7) return corrupt("missing trailer");

    const u8* trailer = input.data() + n - 8;
    // Trailer layout: a 24-bit little-endian region length, one byte giving how many bytes at the
    // end are not compressed data (trailer included), and a 32-bit little-endian count of bytes
    // the output adds over the input.
    const std::size_t region = trailer[0] | (trailer[1] << 8) | (trailer[2] << 16);
    const std::size_t header = trailer[3];
    const u32 increase = read_le32(trailer + 4);
    if (header < 8 || region < header || region > n)
        return corrupt("trailer lengths are inconsistent");

    // The output is the input's length plus the increase: 0x1000 bytes with an increase of 0x800
    // decode to 0x1800.
    const std::size_t total = n + static_cast<std::size_t>(increase);
    if (total > max_decoded_size) return error("BLZ stream declares an implausibly large size");

    const std::size_t prefix = n - region;
    std::vector<u8> out(total, 0);
    std::memcpy(out.data(), input.data(), prefix);

    // Compressed data ends where the header begins; output is written from total down to prefix.
    std::size_t in = n - header;
    std::size_t at = total;
    while (in > prefix) {
        const u8 flags = input[--in];
        // Bits are taken from the highest; input reaching the prefix ends the block early.
        for (int bit = 7; bit >= 0 && in > prefix; --bit) {
            if (!(flags & (1u << bit))) {
                if (at <= prefix) return corrupt("output overruns the uncompressed prefix");
                out[--at] = input[--in];
                continue;
            }
            if (in - prefix < 2) return corrupt("input ends inside a back-reference");
            // The two bytes before in, the high byte nearer the end; v = 0x2005 copies 5 bytes
            // from 8 bytes further on in the output.
            const unsigned v = (input[in - 1] << 8) | input[in - 2];
            in -= 2;
            const std::size_t length = (v >> 12) + 3;
            const std::size_t distance = (v & 0xFFF) + 3;
            if (length > at - prefix) return corrupt("output overruns the uncompressed prefix");
            if (distance > total - at) return corrupt("back-reference out of bounds");
            // Copied one byte at a time downwards, so a distance shorter than the length repeats
            // bytes just written.
            for (std::size_t k = 0; k < length; ++k) {
                --at;
                out[at] = out[at + distance];
            }
        }
    }
    // Input running out before the output reaches the prefix means the trailer's sizes do not
    // match the data.
    if (at != prefix) return corrupt("decoded size does not match the trailer");
    return out;
}

}  // namespace orvane::rom
