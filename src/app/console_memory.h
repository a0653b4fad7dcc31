#pragma once

#include <cstdint>

#include "game/guest_memory.h"
#include "nds/arm9_bus.h"
#include "runtime/write_notice.h"

namespace orvane::app {

// The game's main memory for the game-specific controls: words read and written past the
// memory map, each write reported to the runtime as loaded code.
class ConsoleMemory final : public game::GuestMemory {
public:
    ConsoleMemory(nds::Arm9Bus& bus, runtime::WriteNotice& runtime)
        : bus_(bus), runtime_(runtime) {}

    std::uint32_t read_word(std::uint32_t address) override;
    void write_word(std::uint32_t address, std::uint32_t value) override;

private:
    nds::Arm9Bus& bus_;
    runtime::WriteNotice& runtime_;
};

}  // namespace orvane::app
