#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace orvane::nds {

class Arm9Io;

// One page of a mapping window: the banks mapped there, by their offset in the bank storage.
// `direct` is the page's bytes when at most one bank is mapped (a page of zeros when none is),
// and null when several overlap and a read has to OR them.
struct VideoPage {
    static constexpr unsigned max_banks = 7;

    const std::uint8_t* direct = nullptr;
    std::uint8_t count = 0;
    std::array<std::uint32_t, max_banks> offsets{};
};

// A renderer's view of one mapping window: reads wrap within the window's pages and give 0
// where nothing is mapped, so no offset can reach outside the bank storage.
class VideoWindow {
public:
    VideoWindow() = default;
    VideoWindow(const VideoPage* pages, unsigned page_count, unsigned page_shift,
                const std::uint8_t* storage)
        : pages_(pages),
          page_mask_(page_count - 1),
          shift_(page_shift),
          offset_mask_((1u << page_shift) - 1),
          storage_(storage) {}

    // The n bytes at the offset; they must not cross a page boundary (n divides the page size
    // and the offset is n-aligned, or the caller knows better). Overlapping banks are ORed into
    // the scratch bytes, which then hold the answer.
    const std::uint8_t* bytes(std::uint32_t offset, unsigned n, std::uint8_t* scratch) const {
        const VideoPage& page = pages_[(offset >> shift_) & page_mask_];
        const std::uint32_t within = offset & offset_mask_;
        if (page.direct) return page.direct + within;
        std::memset(scratch, 0, n);
        for (unsigned b = 0; b < page.count; ++b) {
            const std::uint8_t* from = storage_ + page.offsets[b] + within;
            for (unsigned i = 0; i < n; ++i) scratch[i] |= from[i];
        }
        return scratch;
    }
    std::uint8_t read8(std::uint32_t offset) const {
        std::uint8_t scratch;
        return *bytes(offset, 1, &scratch);
    }
    std::uint16_t read16(std::uint32_t offset) const {
        std::uint8_t scratch[2];
        const std::uint8_t* p = bytes(offset & ~1u, 2, scratch);
        return static_cast<std::uint16_t>(p[0] | p[1] << 8);
    }
    const VideoPage& page(unsigned index) const { return pages_[index & page_mask_]; }
    bool mapped(std::uint32_t offset) const { return page(offset >> shift_).count != 0; }

private:
    const VideoPage* pages_ = nullptr;
    std::uint32_t page_mask_ = 0;
    unsigned shift_ = 14;
    std::uint32_t offset_mask_ = 0;
    const std::uint8_t* storage_ = nullptr;
};

// The nine VRAM banks and their mapping, as VRAMCNT_A-I ask, into the windows that the ARM9
// and the graphics units see.
class VideoMemory {
public:
    static constexpr std::uint32_t storage_size = 0xA4000;  // 656 KB
    static constexpr std::uint32_t block_size = 0x4000;
    static constexpr unsigned block_count = storage_size / block_size;
    static constexpr unsigned bank_count = 9;
    static constexpr std::uint32_t vramcnt_a_address = 0x04000240;
    static constexpr std::uint32_t vramcnt_h_address = 0x04000248;

    struct Bank {
        std::uint32_t offset;
        std::uint32_t size;
        std::uint8_t writable_mask;
        unsigned lcd_page;
    };
    static constexpr std::array<Bank, bank_count> banks{{
        {0x00000, 0x20000, 0x9B, 0},
        {0x20000, 0x20000, 0x9B, 8},
        {0x40000, 0x20000, 0x9F, 16},
        {0x60000, 0x20000, 0x9F, 24},
        {0x80000, 0x10000, 0x87, 32},
        {0x90000, 0x04000, 0x9F, 36},
        {0x94000, 0x04000, 0x9F, 37},
        {0x98000, 0x08000, 0x83, 38},
        {0xA0000, 0x04000, 0x83, 40},
    }};

    // The windows of the 0x06000000 region (by address bits 21-23), then the 3D slots.
    enum Window : unsigned {
        kBackgroundsA,
        kBackgroundsB,
        kSpritesA,
        kSpritesB,
        kLcd,
        kTextures,         // 4 slots of 128 KB
        kTexturePalettes,  // 6 slots of 16 KB
        kWindowCount,
    };
    static constexpr std::array<unsigned, kWindowCount> window_pages{32, 8, 16, 8, 64, 32, 6};
    static constexpr unsigned extended_palette_slots = 5;  // four for backgrounds, then sprites
    static constexpr std::uint32_t extended_palette_size = 0x2000;

    // Where an address lies when exactly one bank holds it.
    struct BankSpot {
        unsigned bank;
        std::uint32_t offset;
    };

    VideoMemory();
    VideoMemory(const VideoMemory&) = delete;
    VideoMemory& operator=(const VideoMemory&) = delete;

    // VRAMCNT_A-G at 0x04000240-0x04000246 and VRAMCNT_H, I at 0x04000248-0x04000249.
    void attach(Arm9Io& io);
    // A VRAMCNT write; the tables are rebuilt only when the stored value changes.
    void set_vramcnt(unsigned bank, std::uint8_t value);
    std::uint8_t vramcnt(unsigned bank) const { return vramcnt_[bank]; }

    // The ARM9's accesses in 0x06000000-0x06FFFFFF (width 1, 2 or 4, aligned): reads OR every
    // bank mapped at the page, writes store into each of them.
    std::uint32_t read(std::uint32_t address, unsigned width);
    void write(std::uint32_t address, unsigned width, std::uint32_t value);
    // A write of `size` bytes that stay within one 16 KB page (display capture's rows).
    void write_bytes(std::uint32_t address, const void* bytes, std::uint32_t size);

    // The same read for the renderers, not counted.
    std::uint32_t peek(std::uint32_t address, unsigned width) const;
    VideoWindow window(Window which) const {
        return {pages_[which].data(), window_pages[which], 14, storage_->bytes};
    }
    // Engine 0 (A) or 1 (B): slot 0-3 the background extended palettes, 4 the sprites'.
    VideoWindow extended_palettes(unsigned engine) const {
        return {extended_palettes_[engine].data(), 8, 13, storage_->bytes};
    }
    bool has_extended_palette(unsigned engine, unsigned slot) const {
        return extended_palettes_[engine][slot].count != 0;
    }
    const VideoPage& texture_page(unsigned slot, unsigned page) const {
        return pages_[kTextures][(slot & 3) * 8 + (page & 7)];
    }
    const VideoPage& texture_palette_slot(unsigned slot) const {
        return pages_[kTexturePalettes][slot % 6];
    }
    std::optional<BankSpot> single_bank(std::uint32_t address) const;

    std::uint32_t change_counter(unsigned block) const { return changes_[block]; }
    std::uint64_t unmapped_reads() const { return unmapped_reads_; }
    std::uint64_t unmapped_writes() const { return unmapped_writes_; }
    std::uint64_t rebuilds() const { return rebuilds_; }
    const std::uint8_t* storage() const { return storage_->bytes; }

private:
    struct Storage {
        alignas(32) std::uint8_t bytes[storage_size];
    };

    void rebuild();
    void map(Window which, unsigned page, unsigned bank, std::uint32_t bank_offset);
    void map_extended(unsigned engine, unsigned slot, unsigned bank, std::uint32_t bank_offset);
    const VideoPage& cpu_page(std::uint32_t address) const;

    std::unique_ptr<Storage> storage_;
    std::array<std::uint8_t, bank_count> vramcnt_{};
    std::array<std::array<VideoPage, 64>, kWindowCount> pages_{};
    std::array<std::array<VideoPage, 8>, 2> extended_palettes_{};
    std::array<std::uint32_t, block_count> changes_{};
    std::uint64_t unmapped_reads_ = 0;
    std::uint64_t unmapped_writes_ = 0;
    std::uint64_t rebuilds_ = 0;
};

}  // namespace orvane::nds
