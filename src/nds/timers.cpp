/*
 * Emulates the four timers lazily. A register read or write first catches console time up and
 * calls advance, which turns the elapsed time into prescaled ticks, carries leftover time in each
 * timer's remainder and feeds each timer's overflow count to a cascading successor. next_event
 * reports only the earliest overflow that would raise an interrupt or drive a cascade, so the
 * timeline stops only when one matters.
 */
#include "nds/timers.h"

#include <algorithm>

#include "nds/arm9_io.h"
#include "nds/interrupts.h"

namespace orvane::nds {
namespace {

// Prescaler values 0-3 divide by 1, 64, 256 and 1024.
constexpr unsigned prescaler_shifts[4] = {0, 6, 8, 10};

}  // namespace

unsigned Timers::Timer::shift() const {
    return prescaler_shifts[control & 3];
}

Timers::Timers(Timeline& timeline, Interrupts& interrupts)
    : timeline_(timeline), interrupts_(interrupts) {
    timeline_.add_source(*this);
}

void Timers::attach(Arm9Io& io) {
    for (unsigned n = 0; n < 4; ++n) {
        io.add_register(
            base_address + 4 * n, 4, [this, n] { return read_register(n); },
            [this, n](std::uint32_t value, std::uint32_t mask) { write_register(n, value, mask); });
    }
}

void Timers::bring_up_to_date() {
    timeline_.catch_up();
    advance(timeline_.now());
}

std::uint32_t Timers::read_register(unsigned n) {
    bring_up_to_date();
    const Timer& timer = timers_[n];
    return std::uint32_t{timer.control} << 16 | timer.counter;
}

void Timers::write_register(unsigned n, std::uint32_t value, std::uint32_t mask) {
    bring_up_to_date();
    Timer& timer = timers_[n];
    // The reload is merged before the enable check, so a write that sets the reload and enables
    // the timer starts counting from the new value.
    timer.reload = static_cast<std::uint16_t>(merge_masked(timer.reload, value, mask));
    const bool was_enabled = timer.enabled();
    const unsigned old_shift = timer.shift();
    const bool counted_on_prescaler = counts_on_prescaler(n);
    const std::uint32_t control_mask = (mask >> 16) & writable_control;
    timer.control =
        static_cast<std::uint8_t>(merge_masked(timer.control, value >> 16, control_mask));
    if (!was_enabled && timer.enabled()) {
        timer.counter = timer.reload;
        timer.remainder = 0;
    } else if (timer.shift() != old_shift || counts_on_prescaler(n) != counted_on_prescaler) {
        // The counter is current at the old rate; a remainder kept from a longer prescaler
        // would put the next overflow in the past.
        timer.remainder = 0;
    }
    timeline_.schedule_changed();
}

void Timers::advance(std::uint64_t time) {
    // Time not past the last update changes nothing, so repeated catch-ups at the same time have
    // no effect.
    if (time <= last_update_) return;
    const std::uint64_t elapsed = time - last_update_;
    last_update_ = time;

    std::uint64_t previous_overflows = 0;
    for (unsigned n = 0; n < 4; ++n) {
        Timer& timer = timers_[n];
        std::uint64_t overflows = 0;
        if (timer.enabled()) {
            std::uint64_t ticks;
            if (counts_on_prescaler(n)) {
                // Example: shift 6, remainder 10 and elapsed 100 give 110 cycles, 1 tick and a new
                // remainder of 46.
                const std::uint64_t total_time = elapsed + timer.remainder;
                ticks = total_time >> timer.shift();
                timer.remainder = total_time & ((std::uint64_t{1} << timer.shift()) - 1);
            } else {
                // Timers are walked from 0 to 3, so the previous timer's overflows from this same
                // step are ready; timer 0 never cascades.
                ticks = previous_overflows;
            }
            const std::uint64_t total = timer.counter + ticks;
            if (total < 0x10000) {
                timer.counter = static_cast<std::uint16_t>(total);
            } else {
                // Example: reload 0xFFF0 gives period 16; counter 0xFFFE plus 20 ticks is 0x10012,
                // past 18, so the counter becomes 0xFFF2 with 2 overflows.
                const std::uint64_t period = 0x10000 - timer.reload;
                const std::uint64_t past = total - 0x10000;
                timer.counter = static_cast<std::uint16_t>(timer.reload + past % period);
                overflows = past / period + 1;
            }
            timer.overflow_total += overflows;
            // One interrupt is raised however many overflows this step covered.
            if (overflows != 0 && (timer.control & interrupt)) interrupts_.raise(irq::timer(n));
        }
        previous_overflows = overflows;
    }
}

std::uint64_t Timers::next_event() const {
    std::uint64_t earliest = Timeline::no_event;
    for (unsigned n = 0; n < 4; ++n) {
        const Timer& timer = timers_[n];
        if (!timer.enabled() || !counts_on_prescaler(n)) continue;
        // An overflow matters when it interrupts or feeds a cascading timer behind it.
        const bool feeds_cascade =
            n < 3 && timers_[n + 1].enabled() && (timers_[n + 1].control & cascade);
        if (!(timer.control & interrupt) && !feeds_cascade) continue;
        // Example: counter 0xFFF0 at shift 6 needs 16 ticks, 1024 cycles, less the 10 already in
        // the remainder, so the overflow falls at last_update_ + 1014.
        const std::uint64_t to_overflow = std::uint64_t{0x10000u - timer.counter} << timer.shift();
        earliest = std::min(earliest, last_update_ + to_overflow - timer.remainder);
    }
    return earliest;
}

}  // namespace orvane::nds
