#include "tools/blz_encoder.h"

#include <algorithm>

#include "tools/match_finder.h"

namespace orvane::tools {

namespace {

constexpr std::size_t trailer_size = 8;
constexpr std::size_t max_region = 0xFFFFFF;

}  // namespace

std::optional<std::vector<u8>> encode_blz(std::span<const u8> data, std::size_t min_raw_prefix) {
    const std::size_t total = data.size();
    const std::size_t first_prefix = std::min(min_raw_prefix, total);

    // The decoder runs from the end towards the front, so compress the reversed region forwards.
    std::vector<u8> reversed(data.rbegin(),
                             data.rend() - static_cast<std::ptrdiff_t>(first_prefix));
    const auto items = parse_lz(
        reversed,
        {.min_distance = 3, .max_distance = 0xFFF + 3, .min_length = 3, .max_length = 0xF + 3});

    // Emit the stream, noting after each item how far the output is ahead of the input read.
    // Cutting the stream where that lead is greatest gives the smallest file, and keeps every
    // write of an in-place decode behind the bytes it has still to read.
    std::vector<u8> stream;
    std::size_t flag_at = 0;
    int flag_bit = -1;
    std::size_t produced = 0;
    std::ptrdiff_t best_lead = 0;
    std::size_t best_stream = 0;
    std::size_t best_produced = 0;
    for (const LzItem& item : items) {
        if (flag_bit < 0) {
            flag_at = stream.size();
            stream.push_back(0);
            flag_bit = 7;
        }
        if (item.length == 0) {
            stream.push_back(reversed[produced]);
            ++produced;
        } else {
            stream[flag_at] |= static_cast<u8>(1u << flag_bit);
            const unsigned v = ((item.length - 3) << 12) | (item.distance - 3);
            stream.push_back(static_cast<u8>(v >> 8));
            stream.push_back(static_cast<u8>(v));
            produced += item.length;
        }
        --flag_bit;
        const auto lead =
            static_cast<std::ptrdiff_t>(produced) - static_cast<std::ptrdiff_t>(stream.size());
        if (lead > best_lead) {
            best_lead = lead;
            best_stream = stream.size();
            best_produced = produced;
        }
    }

    const std::size_t prefix = total - best_produced;
    const std::size_t padding = (4 - (prefix + best_stream + trailer_size) % 4) % 4;
    const std::size_t header = trailer_size + padding;
    const std::size_t stored = prefix + best_stream + header;
    const std::size_t region = best_stream + header;
    if (stored >= total || region > max_region) return std::nullopt;

    std::vector<u8> out(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(prefix));
    out.insert(out.end(), stream.rend() - static_cast<std::ptrdiff_t>(best_stream), stream.rend());
    out.insert(out.end(), padding, 0xFF);
    out.push_back(static_cast<u8>(region));
    out.push_back(static_cast<u8>(region >> 8));
    out.push_back(static_cast<u8>(region >> 16));
    out.push_back(static_cast<u8>(header));
    const u32 increase = static_cast<u32>(total - stored);
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<u8>(increase >> (8 * b)));
    return out;
}

}  // namespace orvane::tools
