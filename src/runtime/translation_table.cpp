/*
 * Keeps the game library's translated functions and decides which may run. The constructor copies
 * the null-terminated entry list, sorts it by address and marks the fast pages holding translated
 * bytes. add_region records the loaded bytes per overlay id, widens the watched area and renews
 * its per-page counters. note_code_loaded and note_write raise those counters and set stale flags
 * through a block index that is rebuilt lazily. find reaches the entries at an address through a
 * cached binary search and accepts one whose page-counter sum is unchanged, or whose bytes still
 * match memory.
 */
#include "runtime/translation_table.h"

#include <algorithm>

#include "base/bytes.h"

namespace orvane::runtime {

namespace {

constexpr std::uint64_t kAddressSpace = std::uint64_t(1) << 32;

// In 64 bits so a range reaching the top does not wrap: start 0xFFFFF000 with length 0x1000 ends
// at 0x100000000.
std::uint64_t end_of(const game::CodeRange& range) {
    return std::uint64_t(range.start) + range.length;
}

}  // namespace

TranslationTable::TranslationTable(Bus& bus, const game::TranslatedEntry* table) : bus_(bus) {
    std::vector<game::TranslatedEntry> entries;
    if (table) {
        for (const game::TranslatedEntry* entry = table; entry->function; ++entry)
            entries.push_back(*entry);
    }
    // Stable, so entries at one address keep table order and find tries them in that order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const game::TranslatedEntry& a, const game::TranslatedEntry& b) {
                         return a.address < b.address;
                     });
    code_pages_.assign(game::ORVANE_FAST_PAGES, false);
    constexpr std::uint64_t fast_end = std::uint64_t(game::ORVANE_FAST_PAGES)
                                       << game::ORVANE_PAGE_SHIFT;
    for (const game::TranslatedEntry& entry : entries) {
        for (std::uint32_t r = 0; r < entry.range_count; ++r) {
            const game::CodeRange& range = entry.ranges[r];
            std::uint64_t end = std::min(end_of(range), fast_end);
            // (at | 0xFFF) + 1 is the start of the next 4 KiB page: from 0x1234 the loop goes to
            // 0x2000, marking each touched page once.
            for (std::uint64_t at = range.start; at < end; at = (at | 0xFFF) + 1)
                code_pages_[at >> game::ORVANE_PAGE_SHIFT] = true;
        }
    }
    addresses_.reserve(entries.size());
    slots_.reserve(entries.size());
    for (const game::TranslatedEntry& entry : entries) {
        addresses_.push_back(entry.address);
        slots_.push_back(Slot{entry.function, entry.ranges, entry.stale, nullptr, 0,
                              entry.range_count, entry.overlay, false, false});
        if (entry.stale) *entry.stale = 0;
    }
    // Each cache line starts keyed by UINT32_MAX with that key's real search result, so even an
    // untouched line answers correctly.
    lookups_.assign(kLookups, Lookup{UINT32_MAX, search(UINT32_MAX)});
}

std::uint32_t TranslationTable::search(std::uint32_t code_address) const {
    // The first index whose address is not below the code address; the entry count when there is
    // none.
    return static_cast<std::uint32_t>(
        std::lower_bound(addresses_.begin(), addresses_.end(), code_address) - addresses_.begin());
}

void TranslationTable::add_region(std::int32_t id, std::uint32_t address, const std::uint8_t* bytes,
                                  std::uint64_t length) {
    // Nothing lies beyond the end of the address space.
    length = std::min(length, kAddressSpace - address);

    // A std::map keeps its vectors in place, so a slot's regions pointer set when the id first
    // appears stays valid as regions are added.
    auto [slot, is_new] = regions_.try_emplace(id);
    slot->second.push_back(Region{address, bytes, length});
    for (Slot& entry : slots_) {
        if (entry.overlay != id) continue;
        if (is_new) entry.regions = &slot->second;
        // Recomputed whenever a static region is added, since the new region may overlap the
        // entry.
        if (id == game::ORVANE_STATIC_PROGRAM)
            entry.static_needs_check = overlaps_static_region(entry);
    }

    if (length != 0) {
        // The watched area starts on a 4 KiB boundary and grows to cover every region: a first
        // region at 0x02001234 of 0x100 bytes gives base 0x02001000 and size 0x334, hence one
        // counter.
        std::uint64_t start = address & ~0xFFFu;
        std::uint64_t end = std::uint64_t(address) + length;
        if (size_ != 0) {
            start = std::min<std::uint64_t>(start, base_);
            end = std::max<std::uint64_t>(end, std::uint64_t(base_) + size_);
        }
        base_ = static_cast<std::uint32_t>(start);
        size_ = end - start;
    }

    // Every counter rises above every value seen so far, so no cached page sum can repeat.
    std::uint64_t highest = 0;
    for (std::uint64_t counter : page_counters_) highest = std::max(highest, counter);
    page_counters_.assign(size_ == 0 ? 0 : (size_ >> 12) + 1, highest + 1);
    // The block index was built for the old area, so the next mark_stale rebuilds it.
    index_stale_ = true;
}

void TranslationTable::note_code_loaded(std::uint32_t address, std::uint64_t length) {
    if (length == 0 || size_ == 0) return;
    // Only the part inside the watched area matters; outside it start is not below end.
    std::uint64_t start = std::max<std::uint64_t>(address, base_);
    std::uint64_t end =
        std::min({std::uint64_t(address) + length, kAddressSpace, std::uint64_t(base_) + size_});
    if (start >= end) return;
    // Inclusive last page: 0x10 bytes at offset 0xFF8 touch pages 0 and 1.
    for (std::uint64_t page = (start - base_) >> 12; page <= (end - 1 - base_) >> 12; ++page)
        ++page_counters_[page];
    mark_stale(static_cast<std::uint32_t>(start), end - start);
}

void TranslationTable::mark_stale(std::uint32_t address, std::uint64_t length) {
    // The index is rebuilt lazily, only when a store or load actually needs it.
    if (index_stale_) rebuild_index();
    std::uint64_t last_block = size_ >> 8;
    std::uint64_t first = (address - base_) >> 8;
    // Blocks are 256 bytes; the last is clamped to the area's last block.
    std::uint64_t last = std::min((std::uint64_t(address) + length - 1 - base_) >> 8, last_block);
    std::uint64_t end = std::uint64_t(address) + length;
    for (std::uint64_t block = first; block <= last; ++block) {
        if (!block_has_ranges(static_cast<std::uint32_t>(block))) continue;
        auto it = std::lower_bound(
            block_ranges_.begin(), block_ranges_.end(), block,
            [](const BlockRange& listed, std::uint64_t b) { return listed.block < b; });
        for (; it != block_ranges_.end() && it->block == block; ++it) {
            // Half-open overlap test. The stale pointer is set because rebuild_index lists only
            // entries that have one.
            if (address < it->end && end > it->start) *slots_[it->entry].stale = 1;
        }
    }
}

void TranslationTable::rebuild_index() {
    // One block more than size_ >> 8 covers a partial last block.
    std::uint64_t blocks = (size_ >> 8) + 1;
    block_bits_.assign((blocks + 63) / 64, 0);
    block_ranges_.clear();
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const Slot& entry = slots_[i];
        if (!entry.stale) continue;
        for (std::uint32_t r = 0; r < entry.range_count; ++r) {
            const game::CodeRange& range = entry.ranges[r];
            // Ranges that are empty or not wholly inside the watched area are not indexed.
            if (range.length == 0 || range.start < base_ || end_of(range) - base_ > size_) continue;
            std::uint32_t first = (range.start - base_) >> 8;
            std::uint32_t last = static_cast<std::uint32_t>((end_of(range) - 1 - base_) >> 8);
            for (std::uint32_t block = first; block <= last; ++block) {
                block_ranges_.push_back(
                    BlockRange{block, static_cast<std::uint32_t>(i), range.start, end_of(range)});
                block_bits_[block >> 6] |= std::uint64_t(1) << (block & 63);
            }
        }
    }
    // Sorted by block so mark_stale can find a block's ranges with lower_bound.
    std::stable_sort(block_ranges_.begin(), block_ranges_.end(),
                     [](const BlockRange& a, const BlockRange& b) { return a.block < b.block; });
    index_stale_ = false;
}

game::TranslatedFunction TranslationTable::find(std::uint32_t code_address) {
    // Entries sharing the address are tried in table order; the first one accepted wins.
    for (std::size_t i = first_index(code_address);
         i < addresses_.size() && addresses_[i] == code_address; ++i) {
        Slot& entry = slots_[i];
        if (!accept(entry)) continue;
        if (entry.stale) *entry.stale = 0;
        return entry.function;
    }
    return nullptr;
}

std::optional<std::int32_t> TranslationTable::overlay_at(std::uint32_t code_address) const {
    auto it = std::lower_bound(addresses_.begin(), addresses_.end(), code_address);
    if (it == addresses_.end() || *it != code_address) return std::nullopt;
    // The lookup gives the first entry at the address, whatever its verdict.
    return slots_[it - addresses_.begin()].overlay;
}

bool TranslationTable::accept(Slot& entry) {
    // Static-program entries that overlap no registered static region are taken without comparing
    // bytes.
    if (entry.overlay == game::ORVANE_STATIC_PROGRAM && !entry.static_needs_check) return true;
    return validate(entry);
}

bool TranslationTable::overlaps_static_region(const Slot& entry) const {
    auto statics = regions_.find(game::ORVANE_STATIC_PROGRAM);
    if (statics == regions_.end()) return false;
    for (std::uint32_t r = 0; r < entry.range_count; ++r) {
        const game::CodeRange& range = entry.ranges[r];
        if (range.length == 0) continue;  // no bytes: nothing of a region in it
        for (const Region& region : statics->second) {
            if (range.start < region.address + region.length && region.address < end_of(range))
                return true;
        }
    }
    return false;
}

bool TranslationTable::validate(Slot& entry) {
    // An entry whose id has no regions yet, or that has no ranges, is never accepted.
    if (!entry.regions || entry.range_count == 0) return false;
    std::uint64_t sum = page_sum(entry);
    // Counters only rise, so an unchanged sum means nothing in the entry's pages changed and the
    // cached verdict still holds.
    if (sum == entry.page_sum) return entry.usable;

    ++checks_;
    bool usable = true;
    // Stops at the first range that does not match.
    for (std::uint32_t r = 0; r < entry.range_count && usable; ++r)
        usable = range_matches(*entry.regions, entry.ranges[r]);
    if (!usable) ++rejections_;
    entry.page_sum = sum;
    entry.usable = usable;
    return usable;
}

std::uint64_t TranslationTable::page_sum(const Slot& entry) const {
    std::uint64_t area_end = std::uint64_t(base_) + size_;
    std::uint64_t sum = 0;
    for (std::uint32_t r = 0; r < entry.range_count; ++r) {
        const game::CodeRange& range = entry.ranges[r];
        std::uint64_t start = std::max<std::uint64_t>(range.start, base_);
        std::uint64_t end = std::min(end_of(range), area_end);
        if (start >= end) continue;
        for (std::uint64_t page = (start - base_) >> 12; page <= (end - 1 - base_) >> 12; ++page)
            sum += page_counters_[page];
    }
    return sum;
}

bool TranslationTable::range_matches(const std::vector<Region>& regions,
                                     const game::CodeRange& range) {
    const Region* holder = nullptr;
    // The range must lie wholly in one region; a range spanning two regions finds no holder and is
    // rejected.
    for (const Region& region : regions) {
        if (range.start >= region.address &&
            end_of(range) <= std::uint64_t(region.address) + region.length) {
            holder = &region;
            break;
        }
    }
    // A region registered with null bytes has nothing to compare against, so it is rejected.
    if (!holder || !holder->bytes) return false;

    // Whole words where the address allows, bytes at the edges: the same bytes either way.
    const std::uint8_t* expected = holder->bytes + (range.start - holder->address);
    std::uint32_t address = range.start;
    std::uint32_t left = range.length;
    // Bytes until the address is word-aligned: with 10 bytes at 0x1002, two single bytes come
    // first, then two words.
    for (; left != 0 && (address & 3) != 0; ++address, ++expected, --left)
        if (bus_.read8(address) != *expected) return false;
    for (; left >= 4; address += 4, expected += 4, left -= 4)
        if (bus_.read32(address) != read_le32(expected)) return false;
    for (; left != 0; ++address, ++expected, --left)
        if (bus_.read8(address) != *expected) return false;
    return true;
}

}  // namespace orvane::runtime
