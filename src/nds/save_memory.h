#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "base/bytes.h"
#include "base/result.h"

namespace orvane::nds {

// The cartridge's flash chip that holds the game's saves: 256 KiB in pages of 256 bytes and
// sectors of 64 KiB. Writes and erases are counted so that the save file can tell when the
// game has written and when it has stopped.
class SaveMemory {
public:
    static constexpr std::size_t size = 0x40000;
    static constexpr u32 page_size = 0x100;
    static constexpr u32 sector_size = 0x10000;

    SaveMemory() { bytes_.fill(0xFF); }

    // Replaces the contents with a save file's bytes; anything but exactly `size` bytes is
    // refused and the chip stays as it was.
    Result<> load(std::span<const u8> data);

    u8 read_byte(u32 address) const { return bytes_[address & (size - 1)]; }

    // Writes `length` bytes inside the page that holds `address`: a run that passes the end of
    // the page wraps to its start, as the chip's page buffer does.
    void write_page(u32 address, const u8* data, std::size_t length);
    // The same addressing, but programming can only clear bits: each byte becomes old & new.
    void program_page(u32 address, const u8* data, std::size_t length);
    // Sets the 64 KiB sector that holds `address` to 0xFF.
    void erase_sector(u32 address);

    // Grows with every byte written or programmed and every sector erased.
    u64 change_count() const { return bytes_written_ + sectors_erased_; }

    std::span<const u8, size> contents() const { return bytes_; }

private:
    template <class Store>
    void store_in_page(u32 address, const u8* data, std::size_t length, Store store);

    std::array<u8, size> bytes_;
    u64 bytes_written_ = 0;
    u64 sectors_erased_ = 0;
};

}  // namespace orvane::nds
