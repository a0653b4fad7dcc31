/*
 * Tests the Keypad's KEYINPUT register, read through Arm9Io, and its extended-keys byte. It also
 * checks that on_change fires only when the register's value actually changes.
 */
#include "nds/keypad.h"

#include <gtest/gtest.h>

#include "nds/arm9_io.h"

namespace orvane::nds {
namespace {

TEST(Keypad, KeyinputShowsTheTenButtonsActiveLow) {
    Arm9Io io;
    Keypad keypad;
    keypad.attach(io);
    int changes = 0;
    keypad.on_change = [&] { ++changes; };

    EXPECT_EQ(io.read(Keypad::keyinput_address, 2), 0x3FFu);
    keypad.set_keys(key::a | key::start | key::l | key::x | key::y);
    // X and Y are not among the ten KEYINPUT bits, so only A, Start and L clear bits.
    EXPECT_EQ(io.read(Keypad::keyinput_address, 2), 0x3FFu & ~(key::a | key::start | key::l));
    // Bits 12-15 are dropped, so this set leaves KEYINPUT as it was and on_change stays at one
    // call.
    keypad.set_keys(key::a | key::start | key::l | key::x | key::y | 0xF000);  // bits past 11 drop
    EXPECT_EQ(changes, 1);
    keypad.set_keys(0);
    EXPECT_EQ(changes, 2);
}

TEST(Keypad, ExtendedKeysCarryXYAndThePen) {
    struct Case {
        std::uint16_t pressed;
        bool pen;
        std::uint8_t keys;
    } cases[] = {
        {0, false, 0x7F},        {key::x, false, 0x7E},
        {key::y, false, 0x7D},   {key::x | key::y | key::a, true, 0x3C},
        {key::all, false, 0x7C},
    };
    for (const Case& c : cases) {
        Keypad keypad;
        keypad.set_keys(c.pressed);
        // From 0x7F, X clears bit 0, Y clears bit 1 and the pen clears bit 6. No other key shows,
        // so key::all gives 0x7C.
        EXPECT_EQ(keypad.extended_keys(c.pen), c.keys) << c.pressed;
    }
}

}  // namespace
}  // namespace orvane::nds
