#pragma once

#include <array>
#include <cstdint>

#include "nds/timeline.h"

namespace orvane::nds {

class Arm9Io;
class Interrupts;

// The four timers. They are never ticked: counters are computed from the time elapsed when a
// register is touched or when the next overflow that matters comes.
class Timers final : public Timeline::Source {
public:
    static constexpr std::uint32_t base_address = 0x04000100;

    // Control bits.
    static constexpr std::uint8_t cascade = 1u << 2;
    static constexpr std::uint8_t interrupt = 1u << 6;
    static constexpr std::uint8_t enable = 1u << 7;
    static constexpr std::uint8_t writable_control = 0xC7;

    Timers(Timeline& timeline, Interrupts& interrupts);

    void attach(Arm9Io& io);

    std::uint64_t next_event() const override;
    void advance(std::uint64_t time) override;

    std::uint16_t counter(unsigned n) const { return timers_[n].counter; }
    std::uint16_t reload(unsigned n) const { return timers_[n].reload; }
    std::uint8_t control(unsigned n) const { return timers_[n].control; }
    std::uint64_t overflow_total(unsigned n) const { return timers_[n].overflow_total; }

private:
    struct Timer {
        std::uint16_t reload = 0;
        std::uint8_t control = 0;
        std::uint16_t counter = 0;
        std::uint64_t remainder = 0;  // time not yet worth a prescaled tick
        std::uint64_t overflow_total = 0;

        bool enabled() const { return (control & enable) != 0; }
        unsigned shift() const;
    };

    // Whether the timer counts on its own prescaler rather than on the timer before it.
    bool counts_on_prescaler(unsigned n) const {
        return n == 0 || (timers_[n].control & cascade) == 0;
    }
    // Brings the timers to the current console time before a register access.
    void bring_up_to_date();
    std::uint32_t read_register(unsigned n);
    void write_register(unsigned n, std::uint32_t value, std::uint32_t mask);

    Timeline& timeline_;
    Interrupts& interrupts_;
    std::array<Timer, 4> timers_{};
    std::uint64_t last_update_ = 0;
};

}  // namespace orvane::nds
