/*
 * Keeps the flash chip's bytes in one fixed array and changes them through three paths: a
 * whole-image load, page stores that wrap inside a 256-byte page, and 64 KiB sector erases. Page
 * writes and page programs share one store loop and differ only in how each new byte combines with
 * the old one.
 */
#include "nds/save_memory.h"

#include <algorithm>

namespace orvane::nds {

Result<> SaveMemory::load(std::span<const u8> data) {
    if (data.size() != size) return error("a save for this game is exactly 262144 bytes");
    std::copy(data.begin(), data.end(), bytes_.begin());
    return {};
}

template <class Store>
void SaveMemory::store_in_page(u32 address, const u8* data, std::size_t length, Store store) {
    // The address is first folded into the 256 KiB chip and then its low 8 bits are dropped, so
    // 0x401234 gives page 0x1200. Each byte then lands at page + ((address + i) & 0xFF), so a run
    // starting at 0x12FF puts its second byte at 0x1200.
    const u32 page = address & (size - 1) & ~(page_size - 1);
    for (std::size_t i = 0; i < length; ++i) {
        u8& byte = bytes_[page + ((address + i) & (page_size - 1))];
        byte = store(byte, data[i]);
    }
    bytes_written_ += length;
}

void SaveMemory::write_page(u32 address, const u8* data, std::size_t length) {
    store_in_page(address, data, length, [](u8, u8 value) { return value; });
}

void SaveMemory::program_page(u32 address, const u8* data, std::size_t length) {
    store_in_page(address, data, length,
                  [](u8 old, u8 value) { return static_cast<u8>(old & value); });
}

void SaveMemory::erase_sector(u32 address) {
    const u32 sector = address & (size - 1) & ~(sector_size - 1);
    std::fill_n(bytes_.begin() + sector, sector_size, u8{0xFF});
    ++sectors_erased_;
}

}  // namespace orvane::nds
