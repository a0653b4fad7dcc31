#pragma once

#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"

namespace orvane::audio {

// The game's named sequences, found again by their event bytes in main memory. Each is keyed by
// a hash of its first 16 bytes (or all of them when it is shorter), so that recognising one
// costs at most 16 look-ups.
class SequenceIndex {
public:
    static constexpr std::size_t key_bytes = 16;

    struct Sequence {
        std::string name;
        std::vector<u8> events;
    };

    // 64-bit FNV-1a of the bytes, started from the offset basis XOR their count.
    static u64 key(std::span<const u8> bytes);

    // Sequences with no name or no events are not kept.
    void add(std::string name, std::span<const u8> events);
    // The earliest sequence whose events stand at the offset of memory.
    std::optional<std::size_t> find(std::span<const u8> memory, std::size_t offset) const;

    std::size_t size() const { return sequences_.size(); }
    bool empty() const { return sequences_.empty(); }
    const Sequence& sequence(std::size_t i) const { return sequences_[i]; }

private:
    std::vector<Sequence> sequences_;
    std::unordered_multimap<u64, std::size_t> keys_;
};

}  // namespace orvane::audio
