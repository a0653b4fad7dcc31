#pragma once

#include <cstdint>

#include "nds/arm9_bus.h"
#include "runtime/bus.h"
#include "runtime/write_notice.h"

namespace orvane::nds {

// The ARM9 side of the machine as the game sees it.
class Console {
public:
    // The memory map as DMA and the BIOS calls see it: every store first tells the runtime,
    // so that translations of code that was overwritten are checked again.
    class WatchedBus final : public runtime::Bus {
    public:
        WatchedBus(Arm9Bus& bus, runtime::WriteNotice& runtime) : bus_(bus), runtime_(runtime) {}

        std::uint32_t read8(std::uint32_t address) override { return bus_.read8(address); }
        std::uint32_t read16(std::uint32_t address) override { return bus_.read16(address); }
        std::uint32_t read32(std::uint32_t address) override { return bus_.read32(address); }
        // The notice covers 4 bytes from the address the store really starts at, so it holds
        // every byte of a store of any width.
        void write8(std::uint32_t address, std::uint32_t value) override {
            runtime_.note_write(address);
            bus_.write8(address, value);
        }
        void write16(std::uint32_t address, std::uint32_t value) override {
            runtime_.note_write(address & ~1u);
            bus_.write16(address, value);
        }
        void write32(std::uint32_t address, std::uint32_t value) override {
            runtime_.note_write(address & ~3u);
            bus_.write32(address, value);
        }
        bool is_memory(std::uint32_t) override { return true; }

    private:
        Arm9Bus& bus_;
        runtime::WriteNotice& runtime_;
    };
};

}  // namespace orvane::nds
