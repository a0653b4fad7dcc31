/*
 * Recognises registered event sequences in memory by hashing prefixes of the bytes at an offset
 * and then confirming each candidate with a full byte comparison. add stores sequences in order
 * and files each index under the hash of up to key_bytes leading bytes; find hashes the memory
 * prefix at every length from key_bytes down to 1, so a sequence of any length can be reached.
 */
#include "audio/sequence_index.h"

#include <algorithm>
#include <cstring>

namespace orvane::audio {

u64 SequenceIndex::key(std::span<const u8> bytes) {
    u64 hash = 0xCBF29CE484222325ull ^ bytes.size();
    for (u8 byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

void SequenceIndex::add(std::string name, std::span<const u8> events) {
    if (name.empty() || events.empty()) return;
    const std::size_t keyed = std::min(key_bytes, events.size());
    // The index is taken before push_back, so it names the entry about to be added; equal keys are
    // all kept by the multimap.
    keys_.emplace(key(events.first(keyed)), sequences_.size());
    sequences_.push_back({std::move(name), std::vector<u8>(events.begin(), events.end())});
}

std::optional<std::size_t> SequenceIndex::find(std::span<const u8> memory,
                                               std::size_t offset) const {
    if (offset >= memory.size()) return std::nullopt;
    const std::size_t available = memory.size() - offset;
    const u8* at = memory.data() + offset;
    std::optional<std::size_t> winner;
    for (std::size_t length = std::min(available, key_bytes); length >= 1; --length) {
        auto [first, last] = keys_.equal_range(key(std::span<const u8>(at, length)));
        for (auto it = first; it != last; ++it) {
            const std::vector<u8>& events = sequences_[it->second].events;
            // A sequence shorter than key_bytes is keyed by all of its bytes, so it can only be
            // the right one at a length equal to its size; longer ones pass on to the full
            // comparison.
            if (events.size() < key_bytes && events.size() != length) continue;
            if (events.size() > available) continue;
            // Equal matches go to the lowest index, the one added first.
            if (winner && *winner < it->second) continue;
            if (std::memcmp(events.data(), at, events.size()) == 0) winner = it->second;
        }
        // Once a match is found at the full key length, shorter prefixes are not tried.
        if (winner && length == key_bytes) break;
    }
    return winner;
}

}  // namespace orvane::audio
