#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "game/contract.h"
#include "runtime/bus.h"

namespace orvane::runtime {

// The game library's translated functions, and for every one of them whether it may run now:
// the guest bytes it was made from must still be the bytes in memory. Writes and loads are
// followed per 4 KiB page with counters, so a translation is compared with memory again only
// after something in its pages changed.
class TranslationTable {
public:
    // The table ends at the first entry whose function is null; a null table is empty.
    TranslationTable(Bus& bus, const game::TranslatedEntry* table);

    std::size_t size() const { return entries_.size(); }

    // Registers the bytes a part of the program was loaded from (overlay id, or
    // ORVANE_STATIC_PROGRAM) and widens the watched area over them.
    void add_region(std::int32_t id, std::uint32_t address, const std::uint8_t* bytes,
                    std::uint64_t length);

    // One guest store of at most 4 bytes at the address.
    void note_write(std::uint32_t address) {
        std::uint32_t offset = address - base_;
        if (offset >= size_) return;
        ++page_counters_[offset >> 12];
        if (index_stale_ || block_has_ranges(offset >> 8))
            mark_stale(address & ~3u, 4 + (address & 3));
    }

    // Memory replaced other than by the game's own stores.
    void note_code_loaded(std::uint32_t address, std::uint64_t length);

    // The translated function that may run at the code address, or null. Accepting one clears
    // its stale flag.
    game::TranslatedFunction find(std::uint32_t code_address);

    // The first entry, in table order, that begins at the code address; null when none does.
    const game::TranslatedEntry* first_entry_at(std::uint32_t code_address) const;

    std::uint64_t checks() const { return checks_; }
    std::uint64_t rejections() const { return rejections_; }

private:
    struct Region {
        std::uint32_t address;
        const std::uint8_t* bytes;
        std::uint64_t length;
    };
    struct Validation {
        std::uint64_t page_sum = 0;
        bool usable = false;
    };
    // One range of one entry listed under one 256-byte block of the watched area.
    struct BlockRange {
        std::uint32_t block;
        std::uint32_t entry;
        std::uint32_t start;
        std::uint64_t end;
    };

    bool accept(std::size_t index);
    bool validate(std::size_t index);
    std::uint64_t page_sum(const game::TranslatedEntry& entry) const;
    bool range_matches(const std::vector<Region>& regions, const game::CodeRange& range);
    bool overlaps_static_region(const game::TranslatedEntry& entry) const;
    void mark_stale(std::uint32_t address, std::uint64_t length);
    void rebuild_index();
    bool block_has_ranges(std::uint32_t block) const {
        return (block_bits_[block >> 6] >> (block & 63)) & 1;
    }

    Bus& bus_;
    std::vector<game::TranslatedEntry> entries_;  // sorted by address, table order kept
    std::vector<std::uint32_t> addresses_;        // the entries' addresses, for the search
    std::vector<Validation> validations_;
    std::vector<const std::vector<Region>*> regions_of_;  // per entry, null without regions
    std::vector<bool> static_needs_check_;                // per entry

    std::map<std::int32_t, std::vector<Region>> regions_;

    std::uint32_t base_ = 0;
    std::uint64_t size_ = 0;
    std::vector<std::uint64_t> page_counters_;

    bool index_stale_ = false;
    std::vector<std::uint64_t> block_bits_ = std::vector<std::uint64_t>(1, 0);
    std::vector<BlockRange> block_ranges_;  // sorted by block

    std::uint64_t checks_ = 0;
    std::uint64_t rejections_ = 0;
};

}  // namespace orvane::runtime
