/*
 * Exposes IME, IE and IF as ARM9 I/O registers and keeps held request lines set in IF. Every
 * register write, raise and hold change ends by calling on_change.
 */
#include "nds/interrupts.h"

#include "nds/arm9_io.h"

namespace orvane::nds {

void Interrupts::attach(Arm9Io& io) {
    io.add_register(
        ime_address, 4, [this] { return ime_ ? 1u : 0u; },
        [this](std::uint32_t value, std::uint32_t mask) {
            // Only bit 0 of IME is stored, and only when the write's mask covers it.
            if (mask & 1) ime_ = (value & 1) != 0;
            changed();
        });
    io.add_register(
        ie_address, 4, [this] { return ie_; },
        [this](std::uint32_t value, std::uint32_t mask) {
            ie_ = merge_masked(ie_, value, mask);
            changed();
        });
    io.add_register(
        if_address, 4, [this] { return if_; },
        [this](std::uint32_t value, std::uint32_t mask) {
            // Writing 1 to an IF bit acknowledges it. Bits in held_ are ORed back, so a held line
            // stays requested until set_held releases it.
            if_ = (if_ & ~(value & mask)) | held_;
            changed();
        });
}

void Interrupts::raise(std::uint32_t bits) {
    if_ |= bits;
    changed();
}

void Interrupts::set_held(std::uint32_t bits, bool on) {
    if (on) {
        held_ |= bits;
        if_ |= bits;
    } else {
        held_ &= ~bits;
        if_ &= ~bits;
    }
    changed();
}

}  // namespace orvane::nds
