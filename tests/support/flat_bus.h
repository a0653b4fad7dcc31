/*
 * Gives the runtime a bus backed by one byte vector that starts at `base_`. Halfword and word
 * accesses are aligned down and split into little-endian byte accesses. Each byte goes through
 * `at`, which returns null for any address outside the vector, so such reads give 0 and such
 * writes are lost.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/bus.h"

namespace orvane::testing {

// Plain memory from `base` on; accesses elsewhere read 0 and are dropped.
class FlatBus : public runtime::Bus {
public:
    explicit FlatBus(std::uint32_t base = 0x02000000, std::uint32_t size = 0x10000)
        : base_(base), bytes_(size) {}

    std::uint32_t read8(std::uint32_t address) override {
        return at(address, 1) ? *at(address, 1) : 0;
    }
    std::uint32_t read16(std::uint32_t address) override {
        // Clearing the low bit aligns the access, so 0x02000003 reads the bytes at 0x02000002 and
        // 0x02000003, low byte first.
        address &= ~1u;
        return read8(address) | (read8(address + 1) << 8);
    }
    std::uint32_t read32(std::uint32_t address) override {
        address &= ~3u;
        return read16(address) | (read16(address + 2) << 16);
    }
    void write8(std::uint32_t address, std::uint32_t value) override {
        if (auto* p = at(address, 1)) *p = static_cast<std::uint8_t>(value);
    }
    void write16(std::uint32_t address, std::uint32_t value) override {
        address &= ~1u;
        write8(address, value);
        write8(address + 1, value >> 8);
    }
    void write32(std::uint32_t address, std::uint32_t value) override {
        address &= ~3u;
        write16(address, value);
        write16(address + 2, value >> 16);
    }
    bool is_memory(std::uint32_t address) override { return at(address, 1) != nullptr; }

    std::uint32_t base() const { return base_; }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::uint8_t* at(std::uint32_t address, std::uint32_t length) {
        // The unsigned subtraction wraps addresses below `base_` to huge offsets, so one compare
        // rejects both sides: with the defaults, 0x01FFFFFF gives 0xFFFFFFFF and 0x02010000 gives
        // 0x10000, and both are at least the size.
        std::uint32_t offset = address - base_;
        // Comparing the bytes that remain, rather than offset + length, keeps the sum from
        // overflowing.
        if (offset >= bytes_.size() || bytes_.size() - offset < length) return nullptr;
        return &bytes_[offset];
    }

    std::uint32_t base_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace orvane::testing
