#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace orvane::runtime {
class Bus;
}

namespace orvane::nds {

class Arm9Io;
class Interrupts;

// The four DMA channels. A transfer moves all its units at once, through the console's bus,
// taking no console time.
class Dma {
public:
    static constexpr std::uint32_t base_address = 0x040000B0;  // channel n at + 12n
    static constexpr std::uint32_t fill_address = 0x040000E0;  // fill word n at + 4n

    // Start modes (control bits 27-29).
    enum StartMode : unsigned {
        immediate = 0,
        vblank = 1,
        hblank = 2,
        cartridge = 5,
        geometry_fifo = 7,
    };

    // Control bits.
    static constexpr std::uint32_t count_mask = 0x1FFFFF;
    static constexpr std::uint32_t repeat = 1u << 25;
    static constexpr std::uint32_t word_units = 1u << 26;
    static constexpr std::uint32_t interrupt = 1u << 30;
    static constexpr std::uint32_t enable = 1u << 31;

    // Called when a channel with a start mode other than 0 is enabled; the channel then waits
    // for run_start_mode with its mode.
    std::function<void(unsigned mode)> on_start_request;

    Dma(runtime::Bus& bus, Interrupts& interrupts);

    void attach(Arm9Io& io);

    // Runs every enabled channel with the start mode, channel 0 first; whether any ran.
    bool run_start_mode(unsigned mode);

    std::uint32_t source(unsigned n) const { return channels_[n].source; }
    std::uint32_t destination(unsigned n) const { return channels_[n].destination; }
    std::uint32_t control(unsigned n) const { return channels_[n].control; }
    std::uint32_t fill(unsigned n) const { return fills_[n]; }

private:
    struct Channel {
        std::uint32_t source = 0;
        std::uint32_t destination = 0;
        std::uint32_t control = 0;
        std::uint32_t internal_source = 0;
        std::uint32_t internal_destination = 0;
        // Set while the channel's transfer runs: a transfer that rewrites its own control
        // word cannot start the channel again inside itself.
        bool transferring = false;

        bool enabled() const { return (control & enable) != 0; }
        unsigned start_mode() const { return (control >> 27) & 7; }
        std::uint32_t unit_size() const { return (control & word_units) ? 4 : 2; }
        std::uint32_t aligned(std::uint32_t address) const { return address & ~(unit_size() - 1); }
    };

    void write_control(unsigned n, std::uint32_t value, std::uint32_t mask);
    void transfer(unsigned n);

    runtime::Bus& bus_;
    Interrupts& interrupts_;
    std::array<Channel, 4> channels_{};
    std::array<std::uint32_t, 4> fills_{};
};

}  // namespace orvane::nds
