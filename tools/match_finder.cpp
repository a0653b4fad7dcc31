/*
 * Finds back-references for the LZ encoders with hash chains over three-byte keys: head_ holds the
 * newest position for each hash, and previous_ links each position to the older one with the same
 * hash. parse_lz drives it and inserts each position only after searching from it, so every match
 * lies strictly behind its position.
 */
#include "tools/match_finder.h"

#include <algorithm>

namespace orvane::tools {

namespace {

// Picks the smallest table of 2^bits slots, from 8 to 16 bits, that covers the size: 1000 bytes
// give 10 bits.
unsigned hash_bits_for(std::size_t size) {
    unsigned bits = 8;
    while (bits < 16 && (std::size_t{1} << bits) < size) ++bits;
    return bits;
}

}  // namespace

MatchFinder::MatchFinder(std::span<const u8> data, Limits limits)
    : data_(data),
      limits_(limits),
      hash_bits_(hash_bits_for(data.size())),
      head_(std::size_t{1} << hash_bits_, none),
      previous_(data.size(), none) {}

std::size_t MatchFinder::hash(std::size_t position) const {
    const u32 key = data_[position] | (data_[position + 1] << 8) | (data_[position + 2] << 16);
    return (key * 2654435761u) >> (32 - hash_bits_);
}

MatchFinder::Match MatchFinder::longest(std::size_t position) const {
    Match best;
    // hash reads three bytes, so fewer than three bytes left, or fewer than min_length, give no
    // match.
    if (data_.size() - position < std::max<std::size_t>(3, limits_.min_length)) return best;
    const std::size_t reach = std::min(limits_.max_length, data_.size() - position);
    std::size_t steps = 0;
    for (std::size_t candidate = head_[hash(position)]; candidate != none && steps < max_chain;
         candidate = previous_[candidate], ++steps) {
        const std::size_t distance = position - candidate;
        // Chains run newest first, so once one candidate is too far away, every later one is too.
        if (distance > limits_.max_distance) break;
        if (distance < limits_.min_distance) continue;
        const u8* a = data_.data() + candidate;
        const u8* b = data_.data() + position;
        // A candidate that differs at best.length cannot beat the best match, so it is skipped
        // without a full compare.
        if (a[best.length] != b[best.length]) continue;
        std::size_t length = 0;
        while (length < reach && a[length] == b[length]) ++length;
        if (length > best.length) {
            best = {length, distance};
            if (length == reach) break;
        }
    }
    if (best.length < limits_.min_length) return {};
    return best;
}

void MatchFinder::insert(std::size_t position) {
    if (data_.size() - position < 3) return;
    const std::size_t h = hash(position);
    previous_[position] = head_[h];
    head_[h] = static_cast<u32>(position);
}

std::vector<LzItem> parse_lz(std::span<const u8> data, MatchFinder::Limits limits) {
    MatchFinder finder(data, limits);
    std::vector<LzItem> items;
    std::size_t position = 0;
    MatchFinder::Match match = finder.longest(0);
    while (position < data.size()) {
        finder.insert(position);
        MatchFinder::Match next;
        // Performs one step of lazy matching. If the next position holds a longer match, a literal
        // is emitted here and that match is taken instead, as with 3 bytes here and 5 at the next
        // position.
        if (match.length > 0 && position + 1 < data.size()) next = finder.longest(position + 1);
        if (match.length == 0 || next.length > match.length) {
            items.push_back({0, 0});
            ++position;
            match = match.length == 0 && position < data.size() ? finder.longest(position) : next;
            continue;
        }
        items.push_back({static_cast<u32>(match.length), static_cast<u32>(match.distance)});
        // Positions inside the match are inserted too, so later searches can reach them.
        for (std::size_t k = 1; k < match.length; ++k) finder.insert(position + k);
        position += match.length;
        if (position < data.size()) match = finder.longest(position);
    }
    return items;
}

}  // namespace orvane::tools
