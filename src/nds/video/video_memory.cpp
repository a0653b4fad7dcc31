/*
 * Holds the nine VRAM banks in one storage block and keeps page tables telling every mapping
 * window, 3D slot and extended palette slot which bank offsets sit at each page. VRAMCNT writes
 * come through attach to set_vramcnt, which masks the value and, if it changed, rebuilds: the
 * tables are cleared, each enabled bank is placed by its MST and OFS fields, then finish sets each
 * page's direct pointer. ARM9 accesses go through cpu_page, reads ORing overlapping banks and
 * writes storing into all of them. Renderer views point at the same tables, which are rebuilt in
 * place.
 */
#include "nds/video/video_memory.h"

#include <algorithm>

#include "nds/arm9_io.h"

namespace orvane::nds {

namespace {

// What an unmapped page reads as.
alignas(32) constexpr std::uint8_t zero_page[VideoMemory::block_size] = {};

// Bank indices in the order of the banks table.
enum BankName : unsigned { A, B, C, D, E, F, G, H, I };

// Indexed by address bits 21-23: 0x06000000 backgrounds A, 0x06200000 backgrounds B, 0x06400000
// sprites A, 0x06600000 sprites B, 0x06800000 and above LCD.
constexpr VideoMemory::Window cpu_windows[8] = {
    VideoMemory::kBackgroundsA, VideoMemory::kBackgroundsB, VideoMemory::kSpritesA,
    VideoMemory::kSpritesB,     VideoMemory::kLcd,          VideoMemory::kLcd,
    VideoMemory::kLcd,          VideoMemory::kLcd,
};

// No bank gives the zero page, one gives a pointer into storage, more gives null so readers OR the
// banks.
void finish(VideoPage& page, const std::uint8_t* storage) {
    if (page.count == 0) {
        page.direct = zero_page;
    } else if (page.count == 1) {
        page.direct = storage + page.offsets[0];
    } else {
        page.direct = nullptr;
    }
}

}  // namespace

// Building the tables once with every VRAMCNT zero leaves all pages unmapped; the counter is then
// reset so it counts only register-driven rebuilds.
VideoMemory::VideoMemory() : storage_(std::make_unique<Storage>()) {
    std::memset(storage_->bytes, 0, storage_size);
    rebuild();
    rebuilds_ = 0;
}

void VideoMemory::attach(Arm9Io& io) {
    for (unsigned bank = 0; bank < bank_count; ++bank) {
        const std::uint32_t address =
            bank < H ? vramcnt_a_address + bank : vramcnt_h_address + (bank - H);
        io.add_register(address, 1, nullptr, [this, bank](std::uint32_t value, std::uint32_t mask) {
            if (mask & 0xFF) set_vramcnt(bank, static_cast<std::uint8_t>(value));
        });
    }
}

void VideoMemory::set_vramcnt(unsigned bank, std::uint8_t value) {
    if (bank >= bank_count) return;
    // Masking drops bits a bank lacks (H keeps only enable and MST 0-3), and comparing afterwards
    // skips rebuilds for writes that change nothing.
    value &= banks[bank].writable_mask;
    if (vramcnt_[bank] == value) return;
    vramcnt_[bank] = value;
    rebuild();
}

void VideoMemory::map(Window which, unsigned page, unsigned bank, std::uint32_t bank_offset) {
    // The page wraps within the window: page 9 of the 8-page backgrounds B lands on page 1.
    VideoPage& target = pages_[which][page % window_pages[which]];
    // Banks beyond seven on one page are not recorded.
    if (target.count == VideoPage::max_banks) return;
    // The modulo keeps the offset inside the bank.
    target.offsets[target.count++] = banks[bank].offset + bank_offset % banks[bank].size;
}

void VideoMemory::map_extended(unsigned engine, unsigned slot, unsigned bank,
                               std::uint32_t bank_offset) {
    VideoPage& target = extended_palettes_[engine][slot];
    if (target.count == VideoPage::max_banks) return;
    target.offsets[target.count++] = banks[bank].offset + bank_offset % banks[bank].size;
}

void VideoMemory::rebuild() {
    ++rebuilds_;
    for (auto& window : pages_) window.fill(VideoPage{});
    for (auto& engine : extended_palettes_) engine.fill(VideoPage{});

    // Maps the bank's 16 KB pages one after another from a window page onwards.
    auto map_whole = [this](Window which, unsigned first, unsigned bank) {
        // A 128 KB bank fills 8 pages, bank E's 64 KB fills 4.
        for (std::uint32_t at = 0; at < banks[bank].size; at += block_size) {
            map(which, first + at / block_size, bank, at);
        }
    };

    for (unsigned bank = 0; bank < bank_count; ++bank) {
        const std::uint8_t control = vramcnt_[bank];
        // Bit 7 enables the bank.
        if (!(control & 0x80)) continue;
        const unsigned mst = control & 7;
        const unsigned ofs = (control >> 3) & 3;
        if (mst == 0) {
            map_whole(kLcd, banks[bank].lcd_page, bank);
            continue;
        }
        switch (bank) {
            case A:
            case B:
            case C:
            case D:
                // OFS picks a 128 KB slot, 8 pages each.
                if (mst == 1) map_whole(kBackgroundsA, 8 * ofs, bank);
                // Sprites A has only two such slots, so only OFS bit 0 counts.
                if (mst == 2 && bank <= B) map_whole(kSpritesA, 8 * (ofs & 1), bank);
                if (mst == 3) map_whole(kTextures, 8 * ofs, bank);
                if (mst == 4 && bank == C) map_whole(kBackgroundsB, 0, bank);
                if (mst == 4 && bank == D) map_whole(kSpritesB, 0, bank);
                break;
            case E:
                if (mst == 1) map_whole(kBackgroundsA, 0, bank);
                if (mst == 2) map_whole(kSpritesA, 0, bank);
                if (mst == 3) map_whole(kTexturePalettes, 0, bank);
                if (mst == 4) {
                    for (unsigned slot = 0; slot < 4; ++slot) {
                        map_extended(0, slot, bank, slot * extended_palette_size);
                    }
                }
                break;
            case F:
            case G: {
                // OFS 0 to 3 gives page 0, 1, 4 or 5; the bank is repeated two pages later, so OFS
                // 1 fills pages 1 and 3.
                const unsigned p = (ofs & 1) + 4 * (ofs >> 1);
                if (mst == 1 || mst == 2) {
                    const Window which = mst == 1 ? kBackgroundsA : kSpritesA;
                    map(which, p, bank, 0);
                    map(which, p + 2, bank, 0);
                }
                if (mst == 3) map(kTexturePalettes, p, bank, 0);
                if (mst == 4) {
                    // OFS bit 0 chooses background slots 0-1 or 2-3, 8 KB each.
                    map_extended(0, 2 * (ofs & 1), bank, 0);
                    map_extended(0, 2 * (ofs & 1) + 1, bank, extended_palette_size);
                }
                // Slot 4 is engine A's sprite extended palette.
                if (mst == 5) map_extended(0, 4, bank, 0);
                break;
            }
            case H:
                if (mst == 1) {
                    // H's two pages appear at 0-1 and again at 4-5.
                    map_whole(kBackgroundsB, 0, bank);
                    map_whole(kBackgroundsB, 4, bank);
                }
                if (mst == 2) {
                    for (unsigned slot = 0; slot < 4; ++slot) {
                        map_extended(1, slot, bank, slot * extended_palette_size);
                    }
                }
                break;
            case I:
                if (mst == 1) {
                    // I's single page is repeated at pages 2, 3, 6 and 7.
                    for (unsigned page : {2u, 3u, 6u, 7u}) map(kBackgroundsB, page, bank, 0);
                }
                if (mst == 2) {
                    for (unsigned page = 0; page < 8; ++page) map(kSpritesB, page, bank, 0);
                }
                if (mst == 3) map_extended(1, 4, bank, 0);
                break;
        }
    }

    // Runs after every bank is placed so each page's count is final.
    for (auto& window : pages_) {
        for (VideoPage& page : window) finish(page, storage_->bytes);
    }
    for (auto& engine : extended_palettes_) {
        for (VideoPage& page : engine) finish(page, storage_->bytes);
    }
}

const VideoPage& VideoMemory::cpu_page(std::uint32_t address) const {
    // Bits 14-20 give a page number wrapped to the window: 0x06204000 is page 1 of backgrounds B.
    const Window which = cpu_windows[(address >> 21) & 7];
    return pages_[which][((address >> 14) & 0x7F) % window_pages[which]];
}

std::uint32_t VideoMemory::peek(std::uint32_t address, unsigned width) const {
    const VideoPage& page = cpu_page(address);
    const std::uint32_t within = address & (block_size - 1);
    std::uint32_t value = 0;
    for (unsigned b = 0; b < page.count; ++b) {
        const std::uint8_t* from = storage_->bytes + page.offsets[b] + within;
        std::uint32_t bank_value = 0;
        // Copies width bytes little-endian; overlapping banks are ORed together.
        std::memcpy(&bank_value, from, width);
        value |= bank_value;
    }
    return value;
}

std::uint32_t VideoMemory::read(std::uint32_t address, unsigned width) {
    // Only counted; the read still goes through and yields 0.
    if (cpu_page(address).count == 0) ++unmapped_reads_;
    return peek(address, width);
}

void VideoMemory::write(std::uint32_t address, unsigned width, std::uint32_t value) {
    const VideoPage& page = cpu_page(address);
    if (page.count == 0) {
        ++unmapped_writes_;
        return;
    }
    const std::uint32_t within = address & (block_size - 1);
    for (unsigned b = 0; b < page.count; ++b) {
        const std::uint32_t at = page.offsets[b] + within;
        std::memcpy(storage_->bytes + at, &value, width);
        // Counts writes per 16 KB storage block.
        ++changes_[at / block_size];
    }
}

void VideoMemory::write_bytes(std::uint32_t address, const void* bytes, std::uint32_t size) {
    const VideoPage& page = cpu_page(address);
    if (page.count == 0) {
        ++unmapped_writes_;
        return;
    }
    const std::uint32_t within = address & (block_size - 1);
    // Bytes past the end of the page are dropped.
    size = std::min(size, block_size - within);
    for (unsigned b = 0; b < page.count; ++b) {
        const std::uint32_t at = page.offsets[b] + within;
        std::memcpy(storage_->bytes + at, bytes, size);
        ++changes_[at / block_size];
    }
}

std::optional<VideoMemory::BankSpot> VideoMemory::single_bank(std::uint32_t address) const {
    const VideoPage& page = cpu_page(address);
    if (page.count != 1) return std::nullopt;
    const std::uint32_t at = page.offsets[0] + (address & (block_size - 1));
    // Banks are in ascending offset order, so the first bank from the top at or below the offset
    // holds it: 0x96000 gives bank G at 0x2000.
    for (unsigned bank = bank_count; bank-- > 0;) {
        if (at >= banks[bank].offset) return BankSpot{bank, at - banks[bank].offset};
    }
    return std::nullopt;
}

}  // namespace orvane::nds
