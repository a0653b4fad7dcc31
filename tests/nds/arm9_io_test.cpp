#include "nds/arm9_io.h"

#include <gtest/gtest.h>

#include <vector>

#include "nds/interrupts.h"
#include "nds/keypad.h"

namespace orvane::nds {
namespace {

// A register that records what its handlers see.
struct Probe {
    std::uint32_t value = 0;
    int reads = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;  // value, mask

    void attach(Arm9Io& io, std::uint32_t address, std::uint32_t length) {
        io.add_register(
            address, length,
            [this] {
                ++reads;
                return value;
            },
            [this](std::uint32_t v, std::uint32_t mask) {
                writes.emplace_back(v, mask);
                value = merge_masked(value, v, mask);
            });
    }
};

TEST(Arm9Io, ReadsCallEachTouchedHandlerOnceAndTakeOnlyItsBytes) {
    Arm9Io io;
    Probe low, high;
    low.attach(io, 0x04000004, 2);
    high.attach(io, 0x04000006, 2);
    low.value = 0xAAAA1234;  // bits past the register's length never show
    high.value = 0x5678;

    EXPECT_EQ(io.read(0x04000004, 4), 0x56781234u);
    EXPECT_EQ(low.reads, 1);
    EXPECT_EQ(high.reads, 1);

    // A byte in the middle of a register: one call, shifted down.
    Probe wide;
    wide.attach(io, 0x04000100, 4);
    wide.value = 0xDDCCBBAA;
    EXPECT_EQ(io.read(0x04000102, 1), 0xCCu);
    EXPECT_EQ(io.read(0x04000102, 2), 0xDDCCu);
    EXPECT_EQ(wide.reads, 2);
}

TEST(Arm9Io, WritesHandEachHandlerItsBytesWithAPositionedMask) {
    Arm9Io io;
    Probe wide;
    wide.attach(io, 0x04000100, 4);
    wide.value = 0x11223344;

    io.write(0x04000102, 2, 0xBEEF);
    ASSERT_EQ(wide.writes.size(), 1u);
    EXPECT_EQ(wide.writes[0], std::make_pair(0xBEEF0000u, 0xFFFF0000u));
    EXPECT_EQ(wide.value, 0xBEEF3344u);

    io.write(0x04000101, 1, 0x77);
    EXPECT_EQ(wide.writes.back(), std::make_pair(0x00007700u, 0x0000FF00u));
    EXPECT_EQ(wide.value, 0xBEEF7744u);

    // A 32-bit write over a 2-byte register and two plain bytes.
    Probe half;
    half.attach(io, 0x04000200, 2);
    io.write(0x04000200, 4, 0xCAFE0102);
    EXPECT_EQ(half.writes.back(), std::make_pair(0x0102u, 0xFFFFu));
    EXPECT_EQ(io.read(0x04000202, 2), 0xCAFEu);
}

TEST(Arm9Io, UnclaimedBytesOfTheFirst8KbAreMemoryAndTheRestIsNothing) {
    Arm9Io io;
    Keypad keypad;
    keypad.attach(io);

    // KEYCNT has no handler; it reads back what was written, next to KEYINPUT.
    io.write(0x04000132, 2, 0x4001);
    EXPECT_EQ(io.read(0x04000132, 2), 0x4001u);
    EXPECT_EQ(io.read(0x04000130, 4), 0x4001u << 16 | 0x3FF);

    io.write(0x04001FFE, 2, 0xABCD);
    EXPECT_EQ(io.read(0x04001FFE, 2), 0xABCDu);
    for (std::uint32_t address : {0x04002000u, 0x04FFFFFCu, 0x04100000u}) {
        io.write(address, 4, 0xFFFFFFFF);
        EXPECT_EQ(io.read(address, 4), 0u) << std::hex << address;
    }
    // A 4-byte access straddling the end of the store keeps only the bytes inside it.
    io.write(0x04001FFE, 4, 0x11223344);
    EXPECT_EQ(io.read(0x04001FFE, 4), 0x3344u);
}

TEST(Arm9Io, RegistersWithoutAWriteHandlerDropWrites) {
    Arm9Io io;
    Keypad keypad;
    keypad.attach(io);
    io.write(0x04000130, 2, 0);
    EXPECT_EQ(io.read(0x04000130, 2), 0x3FFu);
    EXPECT_EQ(io.read_plain(0x04000130, 2), 0u);

    // Registering again at the same start replaces the handler.
    io.add_register(
        0x04000130, 2, [] { return 0x1234u; }, nullptr);
    EXPECT_EQ(io.read(0x04000130, 2), 0x1234u);
}

TEST(Arm9Io, PlainAccessBypassesHandlers) {
    Arm9Io io;
    Probe probe;
    probe.attach(io, 0x04000304, 2);
    io.write_plain(0x04000304, 2, 1);
    EXPECT_EQ(io.read_plain(0x04000304, 2), 1u);
    EXPECT_EQ(probe.writes.size(), 0u);
    EXPECT_EQ(io.read(0x04000304, 2), 0u);
}

TEST(Interrupts, RegistersFollowTheirRules) {
    Arm9Io io;
    Interrupts interrupts;
    interrupts.attach(io);
    int changes = 0;
    interrupts.on_change = [&] { ++changes; };

    io.write(Interrupts::ie_address, 4, 0x12345678);
    io.write(Interrupts::ie_address + 1, 1, 0xAB);  // only bits 8-15 change
    EXPECT_EQ(io.read(Interrupts::ie_address, 4), 0x1234AB78u);

    io.write(Interrupts::ime_address, 4, 0xFFFFFFFF);
    EXPECT_EQ(io.read(Interrupts::ime_address, 4), 1u);
    io.write(Interrupts::ime_address + 1, 1, 0);  // does not cover bit 0
    EXPECT_TRUE(interrupts.ime());
    io.write(Interrupts::ime_address, 2, 2);
    EXPECT_FALSE(interrupts.ime());

    interrupts.raise(irq::vblank | irq::timer(1));
    interrupts.set_held(irq::geometry_fifo, true);
    EXPECT_EQ(interrupts.requested(), irq::vblank | irq::timer(1) | irq::geometry_fifo);
    // Acknowledging clears what is written as 1, except a held line.
    io.write(Interrupts::if_address, 4, irq::vblank | irq::geometry_fifo);
    EXPECT_EQ(io.read(Interrupts::if_address, 4), irq::timer(1) | irq::geometry_fifo);
    interrupts.set_held(irq::geometry_fifo, false);
    EXPECT_EQ(interrupts.requested(), irq::timer(1));

    EXPECT_EQ(changes, 9);  // every write, raise and set_held
}

TEST(Interrupts, PendingNeedsImeButAnEnabledRequestDoesNot) {
    Interrupts interrupts;
    interrupts.raise(irq::vblank);
    EXPECT_FALSE(interrupts.any_enabled_requested());
    Arm9Io io;
    interrupts.attach(io);
    io.write(Interrupts::ie_address, 4, irq::vblank);
    EXPECT_TRUE(interrupts.any_enabled_requested());
    EXPECT_FALSE(interrupts.pending());
    io.write(Interrupts::ime_address, 4, 1);
    EXPECT_TRUE(interrupts.pending());
}

}  // namespace
}  // namespace orvane::nds
