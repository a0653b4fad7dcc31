#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "nds/io.h"

namespace orvane::nds {

// One register a hardware unit models. Values are positioned with bit 0 at the start address;
// a write handler also gets a byte mask, positioned the same way, of the bytes written.
struct RegisterHandler {
    using Read = std::function<std::uint32_t()>;
    using Write = std::function<void(std::uint32_t value, std::uint32_t mask)>;

    std::uint32_t start = 0;
    std::uint32_t length = 0;  // 1 to 4 bytes
    Read read;
    Write write;
};

// Sets the bits under the mask to the value's and keeps the others.
constexpr std::uint32_t merge_masked(std::uint32_t old, std::uint32_t value, std::uint32_t mask) {
    return (old & ~mask) | (value & mask);
}

// The ARM9 I/O region. Units register handlers for the registers they model; every other byte
// of the first 8 KB is plain storage, so values the model does not interpret read back.
class Arm9Io final : public Io {
public:
    static constexpr std::uint32_t plain_size = 0x2000;

    // Inserts or replaces the handler starting at the address.
    void add_register(std::uint32_t start, std::uint32_t length, RegisterHandler::Read read,
                      RegisterHandler::Write write);

    std::uint32_t read(std::uint32_t address, unsigned width) override;
    void write(std::uint32_t address, unsigned width, std::uint32_t value) override;

    // The plain store alone, past any handler: the console sets a few registers at boot this way.
    std::uint32_t read_plain(std::uint32_t address, unsigned width) const;
    void write_plain(std::uint32_t address, unsigned width, std::uint32_t value);

private:
    // The handler holding the address, or null.
    RegisterHandler* find(std::uint32_t address);

    // Bytes past the store's 8 KB read as 0 and drop writes.
    std::uint32_t plain_byte(std::uint32_t address) const {
        const std::uint32_t offset = address & 0xFFFFFF;
        return offset < plain_size ? plain_[offset] : 0;
    }
    void set_plain_byte(std::uint32_t address, std::uint32_t value) {
        const std::uint32_t offset = address & 0xFFFFFF;
        if (offset < plain_size) plain_[offset] = static_cast<std::uint8_t>(value);
    }

    // Sorted by start address; starts_ mirrors it for a compact binary search.
    std::vector<std::uint32_t> starts_;
    std::vector<RegisterHandler> handlers_;
    std::size_t last_found_ = SIZE_MAX;
    std::array<std::uint8_t, plain_size> plain_{};
};

}  // namespace orvane::nds
