#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "base/bytes.h"

namespace orvane::tools {

// Finds, for each position of the data, the longest earlier copy within a window, with hash
// chains on three-byte prefixes. Copies may overlap the position (the decoders copy byte by
// byte), so a run of one byte matches itself one byte back.
class MatchFinder {
public:
    struct Limits {
        std::size_t min_distance;
        std::size_t max_distance;
        std::size_t min_length;
        std::size_t max_length;
    };
    struct Match {
        std::size_t length = 0;  // 0: none of at least the minimum length
        std::size_t distance = 0;
    };

    MatchFinder(std::span<const u8> data, Limits limits);

    // The longest match at a position, among the positions inserted so far.
    Match longest(std::size_t position) const;
    // Makes a position available to later matches; positions are inserted in increasing order.
    void insert(std::size_t position);

private:
    static constexpr std::size_t max_chain = 1024;
    static constexpr u32 none = 0xFFFFFFFF;

    std::size_t hash(std::size_t position) const;

    std::span<const u8> data_;
    Limits limits_;
    unsigned hash_bits_;  // grows with the data, so that small inputs stay cheap
    std::vector<u32> head_;
    std::vector<u32> previous_;
};

// One step of an LZ parse: a literal (length 0) or a copy of `length` bytes from `distance`
// bytes back.
struct LzItem {
    u32 length;
    u32 distance;
};

// Parses the data into literals and longest matches, taking a literal first whenever the
// next position has a longer match (one step of lazy evaluation).
std::vector<LzItem> parse_lz(std::span<const u8> data, MatchFinder::Limits limits);

}  // namespace orvane::tools
