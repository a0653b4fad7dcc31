#pragma once

#include <cstdint>

namespace orvane::runtime {

// The ARM9's view of memory. Values are little-endian. 16- and 32-bit accesses clear the low
// address bits first; any rotation the architecture asks for of an unaligned load is the
// caller's.
class Bus {
public:
    virtual ~Bus() = default;
    virtual std::uint32_t read8(std::uint32_t address) = 0;
    virtual std::uint32_t read16(std::uint32_t address) = 0;
    virtual std::uint32_t read32(std::uint32_t address) = 0;
    virtual void write8(std::uint32_t address, std::uint32_t value) = 0;
    virtual void write16(std::uint32_t address, std::uint32_t value) = 0;
    virtual void write32(std::uint32_t address, std::uint32_t value) = 0;
    // Whether plain memory backs the address, so that code could run from it.
    virtual bool is_memory(std::uint32_t address) = 0;
    // The one address that stands for the byte a store to the address reaches, whichever
    // mirror it went through. A map without mirrors names every byte by its own address.
    virtual std::uint32_t canonical(std::uint32_t address) { return address; }
    // The host memory that the whole 4 KiB page at the (page-aligned) address is, for reads or
    // for writes: non-null only where every such access of the page is a plain access of those
    // 4 KiB, without side effects. The pointer stays valid until `map_generation` changes.
    virtual std::uint8_t* plain_page(std::uint32_t /*page_address*/, bool /*for_write*/) {
        return nullptr;
    }
    // Changes whenever an answer of `plain_page` may have changed.
    virtual std::uint64_t map_generation() const { return 0; }
};

}  // namespace orvane::runtime
