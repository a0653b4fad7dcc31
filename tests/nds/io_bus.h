/*
 * A test bus with two kinds of storage. Addresses whose top byte is 0x04 go to an Arm9Io. Every
 * other address goes to a little-endian byte vector based at memory_base, which starts zeroed.
 * Each access through any entry point adds one to reads or writes, so DMA tests can count
 * transfers.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "nds/arm9_io.h"
#include "runtime/bus.h"

namespace orvane::nds::testing {

// Memory at 0x02000000 and the I/O region, the two places DMA moves data between in these
// tests; accesses are counted so that transfers can be measured without looking at memory.
class IoBus final : public runtime::Bus {
public:
    static constexpr std::uint32_t memory_base = 0x02000000;

    IoBus(Arm9Io& io, std::uint32_t memory_size = 0x10000) : io_(io), memory_(memory_size) {}

    std::uint32_t read8(std::uint32_t address) override { return read(address, 1); }
    // Clearing the low address bits makes an unaligned halfword or word access land on the aligned
    // unit; 0x02000003 read as a word reads 0x02000000. read8 keeps the address as given.
    std::uint32_t read16(std::uint32_t address) override { return read(address & ~1u, 2); }
    std::uint32_t read32(std::uint32_t address) override { return read(address & ~3u, 4); }
    void write8(std::uint32_t address, std::uint32_t value) override { write(address, 1, value); }
    void write16(std::uint32_t address, std::uint32_t value) override {
        write(address & ~1u, 2, value);
    }
    void write32(std::uint32_t address, std::uint32_t value) override {
        write(address & ~3u, 4, value);
    }
    // This is true only for addresses inside the byte vector; I/O addresses answer false even
    // though reads and writes reach them.
    bool is_memory(std::uint32_t address) override { return offset(address, 1) >= 0; }

    // These helpers for test setup and checks skip the alignment masking, yet they still add to
    // reads and writes.
    std::uint32_t word(std::uint32_t address) { return read(address, 4); }
    std::uint32_t half(std::uint32_t address) { return read(address, 2); }
    void set_word(std::uint32_t address, std::uint32_t value) { write(address, 4, value); }

    std::uint64_t reads = 0;
    std::uint64_t writes = 0;

private:
    // An address below memory_base wraps in the unsigned subtraction to a huge value that fails
    // the size test. Checking size - at rather than at + width avoids overflow. Example with
    // 0x10000 bytes: address 0x0200FFFE at width 4 gives at = 0xFFFE and room 2 < 4, so the answer
    // is -1.
    long offset(std::uint32_t address, unsigned width) const {
        const std::uint32_t at = address - memory_base;
        return at < memory_.size() && memory_.size() - at >= width ? static_cast<long>(at) : -1;
    }
    std::uint32_t read(std::uint32_t address, unsigned width) {
        ++reads;
        // Any address in 0x04000000-0x04FFFFFF is treated as I/O before the memory range is looked
        // at, so io_ sees the full address and width.
        if (address >> 24 == 4) return io_.read(address, width);
        const long at = offset(address, width);
        std::uint32_t value = 0;
        // When offset answered -1 the loop never runs, so an access past the buffer, or straddling
        // its end, reads as 0.
        for (unsigned i = 0; at >= 0 && i < width; ++i) {
            value |= std::uint32_t{memory_[static_cast<std::size_t>(at) + i]} << (8 * i);
        }
        return value;
    }
    void write(std::uint32_t address, unsigned width, std::uint32_t value) {
        ++writes;
        if (address >> 24 == 4) return io_.write(address, width, value);
        const long at = offset(address, width);
        // Out-of-range writes are dropped, but they have already been counted above.
        for (unsigned i = 0; at >= 0 && i < width; ++i) {
            memory_[static_cast<std::size_t>(at) + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }

    Arm9Io& io_;
    std::vector<std::uint8_t> memory_;
};

}  // namespace orvane::nds::testing
