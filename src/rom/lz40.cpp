/*
 * Decodes LZ40 streams: a four- or eight-byte header giving the decoded size, then groups of up to
 * eight items, each a literal byte or a back-reference into bytes already written. decode_lz40
 * reports where the stream ended, and decode_lz40_file uses that position to limit trailing
 * padding. maybe_lz40 falls back to a plain copy of the input whenever that whole-file decode
 * fails.
 */
#include "rom/lz40.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "rom/blz.h"

namespace orvane::rom {

namespace {

Error corrupt(const char* detail) {
    return error(std::string("LZ40 stream is corrupt: ") + detail);
}

constexpr std::size_t max_trailing_bytes = 32;

}  // namespace

Result<Lz40Decoded> decode_lz40(std::span<const u8> input) {
    const std::size_t n = input.size();
    if (n < 4) return corrupt("missing header");
    if (input[0] != 0x40) return corrupt("wrong type byte");
    // A 24-bit little-endian size; zero means the real size follows as a 32-bit value, which moves
    // the data start from byte 4 to byte 8.
    std::size_t size = input[1] | (input[2] << 8) | (input[3] << 16);
    std::size_t in = 4;
    if (size == 0) {
        if (n < 8) return corrupt("missing extended size");
        size = read_le32(input.data() + 4);
        in = 8;
    }
    if (size > max_decoded_size) return error("LZ40 stream declares an implausibly large size");

    // Reserved at the declared size (the ceiling above bounds it) but filled only as decoded, so
    // that a stream that claims much and holds little costs little.
    Lz40Decoded result;
    std::vector<u8>& out = result.bytes;
    out.reserve(size);
    while (out.size() < size) {
        if (in >= n) return corrupt("input ends early");
        // Flags are stored negated: a stored 0x00 gives 0x00 (eight literals) and a stored 0xFF
        // gives 0x01 (only the last item is a back-reference). Bits are read from bit 7 down, and
        // a group stops early once the declared size is reached.
        const u8 flags = static_cast<u8>(0x100 - input[in++]);
        for (int bit = 7; bit >= 0 && out.size() < size; --bit) {
            if (!(flags & (1u << bit))) {
                if (in >= n) return corrupt("input ends early");
                out.push_back(input[in++]);
                continue;
            }
            if (n - in < 2) return corrupt("input ends inside a back-reference");
            const unsigned f = read_le16(input.data() + in);
            in += 2;
            std::size_t length;
            // The low nibble codes the length: 0 reads one more byte and adds 16 (16..271), 1
            // reads a 16-bit value and adds 272 (272..65807), and 2..15 are the length itself.
            switch (f & 0xF) {
                case 0:
                    if (n - in < 1) return corrupt("input ends inside a back-reference");
                    length = input[in] + 16u;
                    in += 1;
                    break;
                case 1:
                    if (n - in < 2) return corrupt("input ends inside a back-reference");
                    length = read_le16(input.data() + in) + 272u;
                    in += 2;
                    break;
                default:
                    length = f & 0xF;
                    break;
            }
            // The top 12 bits give a distance of 1..4095 back from the current end; zero, or more
            // than has been written, is rejected.
            const std::size_t distance = f >> 4;
            const std::size_t written = out.size();
            if (distance == 0 || distance > written) return corrupt("back-reference out of bounds");
            // A length that runs past the declared size is cut to fit, so the output never grows
            // beyond size.
            length = std::min(length, size - written);
            out.resize(written + length);
            u8* to = out.data() + written;
            const u8* from = to - distance;
            // With distance 1 and length 5, the byte loop repeats the last byte five times; memcpy
            // is used only when source and destination cannot overlap.
            if (distance >= length) {
                std::memcpy(to, from, length);
            } else {
                // Overlapping: each byte may be one this copy just wrote.
                for (std::size_t k = 0; k < length; ++k) to[k] = from[k];
            }
        }
    }
    result.end = in;
    return result;
}

Result<std::vector<u8>> decode_lz40_file(std::span<const u8> input) {
    auto decoded = decode_lz40(input);
    if (!decoded) return std::move(decoded).take_error();
    // decoded->end never lies past the input size, so this difference cannot wrap.
    if (input.size() - decoded->end > max_trailing_bytes) {
        return error("LZ40 stream ends well before the end of the file");
    }
    return std::move(decoded->bytes);
}

std::vector<u8> maybe_lz40(std::span<const u8> input) {
    if (!input.empty() && input[0] == 0x40) {
        auto decoded = decode_lz40_file(input);
        // Any decode failure, including too much trailing data, falls through to the unchanged
        // copy.
        if (decoded) return std::move(decoded).value();
    }
    return std::vector<u8>(input.begin(), input.end());
}

}  // namespace orvane::rom
