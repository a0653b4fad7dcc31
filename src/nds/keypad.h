#pragma once

#include <cstdint>
#include <functional>

namespace orvane::nds {

class Arm9Io;

// The DS button mask: bit order of KEYINPUT, then X in bit 10 and Y in bit 11; 1 = pressed.
namespace key {
inline constexpr std::uint16_t a = 1u << 0;
inline constexpr std::uint16_t b = 1u << 1;
inline constexpr std::uint16_t select = 1u << 2;
inline constexpr std::uint16_t start = 1u << 3;
inline constexpr std::uint16_t right = 1u << 4;
inline constexpr std::uint16_t left = 1u << 5;
inline constexpr std::uint16_t up = 1u << 6;
inline constexpr std::uint16_t down = 1u << 7;
inline constexpr std::uint16_t r = 1u << 8;
inline constexpr std::uint16_t l = 1u << 9;
inline constexpr std::uint16_t x = 1u << 10;
inline constexpr std::uint16_t y = 1u << 11;
inline constexpr std::uint16_t all = 0xFFF;
}  // namespace key

// KEYINPUT for the ten buttons the ARM9 reads itself; X, Y, the pen and the lid reach the game
// through the second processor as the extended keys.
class Keypad {
public:
    static constexpr std::uint32_t keyinput_address = 0x04000130;

    // Called when the pressed keys change.
    std::function<void()> on_change;

    void attach(Arm9Io& io);

    void set_keys(std::uint32_t pressed);
    std::uint16_t pressed() const { return pressed_; }
    // 0 bits for pressed buttons.
    std::uint16_t keyinput() const { return static_cast<std::uint16_t>(~pressed_ & 0x3FF); }
    // The second processor's key byte: bit 0 X, bit 1 Y, bit 6 pen (0 = pressed or down),
    // bit 7 lid closed.
    std::uint8_t extended_keys(bool pen_down) const;

private:
    std::uint16_t pressed_ = 0;
    bool lid_closed_ = false;  // the lid is never closed here
};

}  // namespace orvane::nds
