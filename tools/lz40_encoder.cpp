/*
 * Writes LZ40: a 0x40 byte and the size, then the items from parse_lz in groups of eight. Each
 * group sits behind a flag byte whose bits, high bit first, mark back-references, while a literal
 * copies one byte. The flag byte is pushed as 0 and rewritten each time a back-reference sets a
 * bit.
 */
#include "tools/lz40_encoder.h"

#include "tools/match_finder.h"

namespace orvane::tools {

namespace {

constexpr std::size_t max_distance = 0xFFF;
constexpr std::size_t max_length = 0xFFFF + 272;

void push_le16(std::vector<u8>& out, unsigned value) {
    out.push_back(static_cast<u8>(value));
    out.push_back(static_cast<u8>(value >> 8));
}

}  // namespace

std::vector<u8> encode_lz40(std::span<const u8> data, bool extended_size) {
    const std::size_t size = data.size();
    std::vector<u8> out;
    out.reserve(size / 2 + 16);
    out.push_back(0x40);
    // Empty input also takes the long form, because a 24-bit size of 0 is the marker that a 32-bit
    // size follows.
    if (extended_size || size > 0xFFFFFF || size == 0) {
        out.insert(out.end(), 3, 0);
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<u8>(size >> (8 * b)));
    } else {
        for (int b = 0; b < 3; ++b) out.push_back(static_cast<u8>(size >> (8 * b)));
    }

    const auto items = parse_lz(data, {.min_distance = 1,
                                       .max_distance = max_distance,
                                       .min_length = 3,
                                       .max_length = max_length});
    std::size_t position = 0;
    std::size_t flag_at = 0;
    unsigned flags = 0;
    int flag_bit = -1;
    for (const LzItem& item : items) {
        if (flag_bit < 0) {
            flag_at = out.size();
            out.push_back(0);
            flags = 0;
            flag_bit = 7;
        }
        if (item.length == 0) {
            out.push_back(data[position]);
            ++position;
        } else {
            // Stored negated: a group of eight back-references reads 0x01.
            flags |= 1u << flag_bit;
            out[flag_at] = static_cast<u8>(0x100 - flags);
            // The distance takes the top 12 bits (max_distance is 0xFFF). The low nibble holds a
            // length from 3 to 15, or 0 or 1 as markers, which are free because lengths below 3
            // never occur. Example: length 20 at distance 5 gives 50 00 then 04.
            const unsigned high = item.distance << 4;
            if (item.length <= 15) {
                push_le16(out, high | item.length);
            } else if (item.length <= 271) {
                push_le16(out, high);
                out.push_back(static_cast<u8>(item.length - 16));
            } else {
                push_le16(out, high | 1);
                push_le16(out, item.length - 272);
            }
            position += item.length;
        }
        --flag_bit;
    }
    return out;
}

}  // namespace orvane::tools
