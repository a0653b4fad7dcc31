#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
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

    std::size_t size() const { return slots_.size(); }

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

    // Whether any entry was translated from bytes of the 4 KiB page at the address (pages
    // below ORVANE_FAST_PAGES only; the others answer true). Stores there need their notice.
    bool page_holds_code(std::uint32_t address) const {
        std::uint32_t page = address >> game::ORVANE_PAGE_SHIFT;
        return page >= game::ORVANE_FAST_PAGES || code_pages_[page];
    }

    // The overlay id of the first entry, in table order, that begins at the code address.
    std::optional<std::int32_t> overlay_at(std::uint32_t code_address) const;

    std::uint64_t checks() const { return checks_; }
    std::uint64_t rejections() const { return rejections_; }

private:
    struct Region {
        std::uint32_t address;
        const std::uint8_t* bytes;
        std::uint64_t length;
    };
    // One entry with everything a look-up needs side by side.
    struct Slot {
        game::TranslatedFunction function;
        const game::CodeRange* ranges;
        std::uint8_t* stale;
        const std::vector<Region>* regions;  // of the entry's id; null while it has none
        std::uint64_t page_sum;              // the validation, cached by its pages' counters
        std::uint32_t range_count;
        std::int32_t overlay;
        bool usable;
        bool static_needs_check;  // some range lies in a registered static region
    };
    // One range of one entry listed under one 256-byte block of the watched area.
    struct BlockRange {
        std::uint32_t block;
        std::uint32_t entry;
        std::uint32_t start;
        std::uint64_t end;
    };

    // Where the entries at the address begin in the sorted order (or would): a binary search,
    // remembered per address in a small direct-mapped cache, since the same places are looked
    // up again and again.
    std::size_t first_index(std::uint32_t code_address) {
        Lookup& line = lookups_[((code_address >> 1) ^ (code_address >> 13)) & (kLookups - 1)];
        if (line.address != code_address) line = Lookup{code_address, search(code_address)};
        return line.first;
    }
    std::uint32_t search(std::uint32_t code_address) const;
    bool accept(Slot& slot);
    bool validate(Slot& slot);
    std::uint64_t page_sum(const Slot& slot) const;
    bool range_matches(const std::vector<Region>& regions, const game::CodeRange& range);
    bool overlaps_static_region(const Slot& slot) const;
    void mark_stale(std::uint32_t address, std::uint64_t length);
    void rebuild_index();
    bool block_has_ranges(std::uint32_t block) const {
        return (block_bits_[block >> 6] >> (block & 63)) & 1;
    }

    Bus& bus_;
    std::vector<std::uint32_t> addresses_;  // sorted, table order kept for equal addresses
    std::vector<Slot> slots_;               // in the same order

    struct Lookup {
        std::uint32_t address;
        std::uint32_t first;
    };
    static constexpr std::size_t kLookups = 4096;
    std::vector<Lookup> lookups_;

    std::map<std::int32_t, std::vector<Region>> regions_;
    std::vector<bool> code_pages_;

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
