/*
 * Presents the pressed-button mask both as KEYINPUT and as the second processor's key byte.
 * on_change runs only when the masked keys actually change.
 */
#include "nds/keypad.h"

#include "nds/arm9_io.h"

namespace orvane::nds {

void Keypad::attach(Arm9Io& io) {
    io.add_register(
        keyinput_address, 2, [this] { return std::uint32_t{keyinput()}; }, nullptr);
}

void Keypad::set_keys(std::uint32_t pressed) {
    // Bits above the twelve buttons are discarded before comparing.
    const auto keys = static_cast<std::uint16_t>(pressed & key::all);
    if (keys == pressed_) return;
    pressed_ = keys;
    if (on_change) on_change();
}

std::uint8_t Keypad::extended_keys(bool pen_down) const {
    // Starts from every button released and the lid open. For example, X pressed with the pen down
    // gives 0x3E.
    std::uint8_t keys = 0x7F;
    if (pressed_ & key::x) keys &= ~0x01;
    if (pressed_ & key::y) keys &= ~0x02;
    if (pen_down) keys &= ~0x40;
    if (lid_closed_) keys |= 0x80;
    return keys;
}

}  // namespace orvane::nds
