#pragma once

#include <cstdint>
#include <vector>

#include "game/guest_memory.h"

namespace orvane::testing {

// The DS's 4 MB of main memory, mirrored over the whole 0x02000000 region as on the console;
// counts writes.
class MainMemory final : public game::GuestMemory {
public:
    MainMemory() : words_(0x400000 / 4) {}
    std::uint32_t read_word(std::uint32_t address) override {
        return words_[(address & 0x3FFFFF) / 4];
    }
    void write_word(std::uint32_t address, std::uint32_t value) override {
        words_[(address & 0x3FFFFF) / 4] = value;
        ++writes;
    }
    std::uint32_t& at(std::uint32_t address) { return words_[(address & 0x3FFFFF) / 4]; }

    std::uint64_t writes = 0;

private:
    std::vector<std::uint32_t> words_;
};

}  // namespace orvane::testing
