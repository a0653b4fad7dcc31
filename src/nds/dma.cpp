/*
 * Models four DMA channels whose source, destination, control and fill words are I/O registers on
 * the ARM9 map. Setting a control word's enable bit latches aligned internal addresses; immediate
 * channels copy at once, and other start modes go to on_start_request so the owner can later call
 * run_start_mode. transfer copies the whole count in one go through the bus, then keeps the
 * channel for a repeat or clears enable, and may raise the channel's interrupt.
 */
#include "nds/dma.h"

#include "base/profile.h"
#include "nds/arm9_io.h"
#include "nds/interrupts.h"
#include "runtime/bus.h"

namespace orvane::nds {
namespace {

constexpr std::uint32_t address_mask = 0x0FFFFFFF;

// Address steps for control bits 21-22 (destination) and 23-24 (source), in units.
constexpr int destination_steps[4] = {1, -1, 0, 1};  // 3: increment, reload on repeat
constexpr int source_steps[4] = {1, -1, 0, 0};

}  // namespace

Dma::Dma(runtime::Bus& bus, Interrupts& interrupts) : bus_(bus), interrupts_(interrupts) {}

void Dma::attach(Arm9Io& io) {
    for (unsigned n = 0; n < 4; ++n) {
        Channel& channel = channels_[n];
        const std::uint32_t base = base_address + 12 * n;
        io.add_register(
            base, 4, [&channel] { return channel.source; },
            [&channel](std::uint32_t value, std::uint32_t mask) {
                channel.source = merge_masked(channel.source, value, mask) & address_mask;
            });
        io.add_register(
            base + 4, 4, [&channel] { return channel.destination; },
            [&channel](std::uint32_t value, std::uint32_t mask) {
                channel.destination = merge_masked(channel.destination, value, mask) & address_mask;
            });
        io.add_register(
            base + 8, 4, [&channel] { return channel.control; },
            [this, n](std::uint32_t value, std::uint32_t mask) { write_control(n, value, mask); });
        std::uint32_t& fill = fills_[n];
        io.add_register(
            fill_address + 4 * n, 4, [&fill] { return fill; },
            [&fill](std::uint32_t value, std::uint32_t mask) {
                fill = merge_masked(fill, value, mask);
            });
    }
}

void Dma::write_control(unsigned n, std::uint32_t value, std::uint32_t mask) {
    Channel& channel = channels_[n];
    const bool was_enabled = channel.enabled();
    channel.control = merge_masked(channel.control, value, mask);
    // A channel starts only when enable goes from clear to set and it is not mid-transfer, so a
    // transfer that rewrites its own control word cannot start itself again.
    if (was_enabled || !channel.enabled() || channel.transferring) return;

    // Copies run from these internal addresses, leaving the registers as written for a later
    // reload.
    channel.internal_source = channel.aligned(channel.source);
    channel.internal_destination = channel.aligned(channel.destination);
    const unsigned mode = channel.start_mode();
    if (mode == immediate) {
        transfer(n);
    } else if (on_start_request) {
        on_start_request(mode);
    }
}

bool Dma::run_start_mode(unsigned mode) {
    bool ran = false;
    for (unsigned n = 0; n < 4; ++n) {
        const Channel& channel = channels_[n];
        // Channels run in order 0 to 3; busy ones are skipped.
        if (!channel.enabled() || channel.start_mode() != mode || channel.transferring) continue;
        transfer(n);
        ran = true;
    }
    return ran;
}

void Dma::transfer(unsigned n) {
    Channel& channel = channels_[n];
    channel.transferring = true;

    const std::uint32_t size = channel.unit_size();
    std::uint32_t count = channel.control & count_mask;
    // A count of zero means the largest count, count_mask + 1.
    if (count == 0) count = count_mask + 1;
    // A step of -1 becomes 0xFFFFFFFF times the size, so unsigned wrap-around subtracts: for
    // halfwords the step is 0xFFFFFFFE and each add moves back 2 bytes.
    const std::uint32_t source_step =
        static_cast<std::uint32_t>(source_steps[(channel.control >> 23) & 3]) * size;
    const std::uint32_t destination_step =
        static_cast<std::uint32_t>(destination_steps[(channel.control >> 21) & 3]) * size;

    std::uint32_t source = channel.internal_source;
    std::uint32_t destination = channel.internal_destination;
    // Transfers into the geometry engine's ports are the engine's time.
    ZoneScope zone(destination >= 0x04000400 && destination <= 0x040005FF ? kZoneGeometry
                                                                          : kZoneDma);
    if (size == 4) {
        for (std::uint32_t i = 0; i < count; ++i) {
            bus_.write32(destination, bus_.read32(source));
            source += source_step;
            destination += destination_step;
        }
    } else {
        for (std::uint32_t i = 0; i < count; ++i) {
            bus_.write16(destination, bus_.read16(source));
            source += source_step;
            destination += destination_step;
        }
    }
    // A repeating channel carries on from where this copy ended.
    channel.internal_source = source;
    channel.internal_destination = destination;

    // The control word may have been rewritten by the transfer itself; what it says now counts.
    if ((channel.control & repeat) && channel.start_mode() != immediate) {
        // Destination mode 3 reloads the destination register for the next repeat; the source
        // never reloads.
        if (((channel.control >> 21) & 3) == 3) {
            channel.internal_destination = channel.aligned(channel.destination);
        }
    } else {
        // Immediate channels never repeat, even with the repeat bit set.
        channel.control &= ~enable;
    }
    channel.transferring = false;
    // The interrupt is raised after transferring is cleared, so a handler may start this channel
    // again.
    if (channel.control & interrupt) interrupts_.raise(irq::dma(n));
}

}  // namespace orvane::nds
