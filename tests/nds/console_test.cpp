#include "nds/console.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "arm_program.h"
#include "nds/headless_runner.h"

namespace orvane::nds {
namespace {

using testing::kLoad;
using testing::program_of;

constexpr std::uint32_t kHalt = 0xEE070F90;        // mcr p15, 0, r0, c7, c0, 4
constexpr std::uint32_t kBranchSelf = 0xEAFFFFFE;  // b .

TEST(Console, BootPreparesTheProcessorAndBootValues) {
    Program program = program_of({kBranchSelf});
    Console console(program, nullptr);
    ASSERT_TRUE(console.boot().ok());
    const game::ProcessorModel& model = console.runtime().model();
    EXPECT_EQ(model.mode, 0xDFu);
    EXPECT_EQ(model.r[13], 0x03002F7Cu);
    EXPECT_EQ(model.r[12], kLoad);
    EXPECT_EQ(console.bus().read32(0x027FF800), 0x1FC2u);
    EXPECT_EQ(console.bus().read32(kLoad), kBranchSelf);
    EXPECT_EQ(console.bus().read32(0xFFFF0000), 0xEA000006u);  // B #0x20: the console's BIOS
    EXPECT_EQ(console.io().read(0x04000304, 2), 1u);
}

TEST(Console, ProgramOutsideMainMemoryFailsToBoot) {
    Program program = program_of({kBranchSelf});
    program.load = 0x023FFFFE;
    Console console(program, nullptr);
    auto booted = console.boot();
    ASSERT_FALSE(booted.ok());
    EXPECT_EQ(booted.error(), "the ARM9 program does not fit in main memory at its load address");
}

TEST(Console, AFrameLimitEndsTheRunAtItsVBlank) {
    Program program = program_of({kBranchSelf});
    Console console(program, nullptr);
    ASSERT_TRUE(console.boot().ok());
    StopReason reason = console.run(0, 3);
    EXPECT_EQ(reason.kind, StopReason::kFramesDone);
    EXPECT_EQ(console.frames(), 3u);
    // The third VBlank begins at line 192 of the third frame; the processor reaches its
    // deadline one cycle after the event.
    EXPECT_EQ(console.timeline().now(), 2 * 263 * 2130ull + 192 * 2130ull + 1);
}

TEST(Console, InstructionLimitReportsWhereItWasReached) {
    Program program = program_of({0xE1A00000, 0xE1A00000, kBranchSelf});  // nop, nop, b .
    Console console(program, nullptr);
    ASSERT_TRUE(console.boot().ok());
    StopReason reason = console.run(1000, 0);
    EXPECT_EQ(reason.kind, StopReason::kInstructionLimit);
    EXPECT_EQ(reason.address, kLoad + 8);
}

TEST(Console, AHaltThatNothingEndsStopsAfterTenSecondsOfConsoleTime) {
    Program program = program_of({kHalt, kBranchSelf});
    Console console(program, nullptr);
    ASSERT_TRUE(console.boot().ok());
    StopReason reason = console.run(0, 0);
    EXPECT_EQ(reason.kind, StopReason::kStopped);
    EXPECT_EQ(
        reason.message,
        "the processor waited ten seconds of console time for an interrupt that did not come");
    EXPECT_EQ(console.sleeps(), 1u);
    EXPECT_GT(console.timeline().now(), Console::kLongestWait - 2130);
}

TEST(Console, HaltsReturnAtOnceWhileAnInterruptIsRequested) {
    Program program = program_of({kBranchSelf});
    Console console(program, nullptr);
    ASSERT_TRUE(console.boot().ok());
    console.io().write(0x04000210, 4, 1);  // IE: VBlank
    console.interrupts().raise(1);
    auto* model = &console.runtime().model();
    console.coprocessor_write(model, 15, 0, 7, 0, 4, 0);
    EXPECT_EQ(console.sleeps(), 1u);
    EXPECT_EQ(console.timeline().now(), 0u);
    EXPECT_FALSE(console.runtime().stopped());
    // With no time passing, the same wake again and again is a program that never takes the
    // interrupt it waits for.
    for (int i = 0; i < 100'000 && !console.runtime().stopped(); ++i)
        console.coprocessor_write(model, 15, 0, 7, 0, 4, 0);
    EXPECT_TRUE(console.runtime().stopped());
}

TEST(Console, CoprocessorsOtherThanTheSystemControlOneStop) {
    Program program = program_of({0xEE110F10, kBranchSelf});  // mrc p15, 0, r0, c1, c0, 0
    Console console(program, nullptr);
    ASSERT_TRUE(console.boot().ok());
    auto* model = &console.runtime().model();
    EXPECT_EQ(console.coprocessor_read(model, 15, 0, 0, 0, 0), 0x41059461u);
    EXPECT_FALSE(console.runtime().stopped());
    EXPECT_EQ(console.coprocessor_read(model, 14, 0, 0, 0, 0), 0u);
    EXPECT_TRUE(console.runtime().stopped());
}

TEST(Console, UnsupportedBiosCallsStopAtTheSwiInBothStates) {
    // ARM: swi 0x130000 at the entry.
    {
        Program program = program_of({0xEF130000, kBranchSelf});
        Console console(program, nullptr);
        ASSERT_TRUE(console.boot().ok());
        StopReason reason = console.run(0, 0);
        EXPECT_EQ(reason.kind, StopReason::kStopped);
        EXPECT_EQ(reason.address, kLoad);
        EXPECT_EQ(reason.message, "BIOS call HuffUnComp is not implemented");
        EXPECT_EQ(console.swi_counts().at(0x13), 1u);
    }
    // Thumb: add r0, pc, #1; bx r0; then swi 0x13 at +8.
    {
        Program program = program_of({0xE28F0001, 0xE12FFF10, 0xE7FEDF13});
        Console console(program, nullptr);
        ASSERT_TRUE(console.boot().ok());
        StopReason reason = console.run(0, 0);
        EXPECT_EQ(reason.kind, StopReason::kStopped);
        EXPECT_EQ(reason.address, kLoad + 8);
        EXPECT_EQ(reason.message, "BIOS call HuffUnComp is not implemented");
    }
}

TEST(Console, VBlankIntrWaitRunsTheConsolesBiosAndTheGamesHandler) {
    // Sets the handler in the data TCM's last word, enables the VBlank IRQ and waits for it
    // twice through SWI 5; the handler counts in r9 and acknowledges IF and the check flags.
    Program program = program_of({
        0xE59F0048,  // ldr r0, [pc, #0x48] - the data TCM's end (0x03000000 + 16 KiB)
        0xE28F103C,  // add r1, pc, #0x3C   - the handler at +0x48
        0xE5001004,  // str r1, [r0, #-4]
        0xE3A00301,  // mov r0, #0x04000000
        0xE3A01008,  // mov r1, #8
        0xE1C010B4,  // strh r1, [r0, #4]   - DISPSTAT: VBlank IRQ
        0xE3A01001,  // mov r1, #1
        0xE5801210,  // str r1, [r0, #0x210] - IE: VBlank
        0xE321F01F,  // msr cpsr_c, #0x1F   - System mode with IRQs enabled
        0xEF050000,  // swi 0x050000
        0xEF050000,  // swi 0x050000
        0xE3A0A07B,  // mov r10, #123
        0xEAFFFFFE,  // b .
    });
    // The handler from +0x48 on, with its literals.
    auto put = [&](std::uint32_t offset, std::uint32_t word) {
        if (program.arm9.size() < offset + 4) program.arm9.resize(offset + 4);
        write_le32(program.arm9.data() + offset, word);
    };
    put(0x50, 0x03004000);  // literal for the first ldr (pc + 8 + 0x48 = 0x50)
    put(0x48, 0xE2899001);  // add r9, r9, #1
    put(0x4C, 0xEA000001);  // b +0x58
    put(0x58, 0xE3A00301);  // mov r0, #0x04000000
    put(0x5C, 0xE3A01001);  // mov r1, #1
    put(0x60, 0xE5801214);  // str r1, [r0, #0x214] - acknowledge IF
    put(0x64, 0xE59F0008);  // ldr r0, [pc, #8]     - 0x03004000 at 0x74
    put(0x68, 0xE5101008);  // ldr r1, [r0, #-8]
    put(0x6C, 0xE3811001);  // orr r1, r1, #1
    put(0x70, 0xEA000000);  // b +0x78
    put(0x74, 0x03004000);
    put(0x78, 0xE5001008);  // str r1, [r0, #-8]    - the check flags
    put(0x7C, 0xE12FFF1E);  // bx lr
    HeadlessRunner runner(program);
    ASSERT_TRUE(runner.boot().ok());
    StopReason reason = runner.run(4);
    EXPECT_EQ(reason.kind, StopReason::kFramesDone) << reason.message;
    game::ProcessorModel& model = runner.console().runtime().model();
    EXPECT_EQ(model.r[10], 123u);
    EXPECT_GE(model.r[9], 2u);
    EXPECT_EQ(runner.console().swi_counts().at(5), 2u);
    EXPECT_GE(runner.console().sleeps(), 2u);
}

TEST(Console, TouchingLeavesTheExtendedKeysAsTheGameStoredThem) {
    Program program = program_of({kBranchSelf});
    Console console(program, nullptr);
    ASSERT_TRUE(console.boot().ok());
    constexpr std::uint32_t kExtendedKeys = 0x027FFFA8;
    const std::uint32_t at_boot = console.bus().read16(kExtendedKeys);
    console.bus().write16(kExtendedKeys, 0x1234);
    console.set_touch(true, 300, 40);
    EXPECT_EQ(console.bus().read16(kExtendedKeys), 0x1234u);
    console.set_touch(false, 0, 0);
    EXPECT_EQ(console.bus().read16(kExtendedKeys), 0x1234u);
    // A change of the keys writes them again, pen or not.
    console.set_keys(key::x);
    EXPECT_EQ(console.bus().read16(kExtendedKeys), at_boot & ~(1u << 10));
}

TEST(Console, LoweringARunningTimersPrescalerLetsTheFramesRun) {
    // Timer 0 runs at /1024 with reload 0xFFFF and its interrupt bit, for about 520 cycles;
    // then it goes to /1 while it runs.
    Program program = program_of({
        0xE3A00301,  // mov r0, #0x04000000
        0xE3800C01,  // orr r0, r0, #0x100
        0xE59F1018,  // ldr r1, [pc, #0x18] - enable, interrupt, /1024; reload 0xFFFF
        0xE5801000,  // str r1, [r0]
        0xE3A02C01,  // mov r2, #0x100
        0xE2522001,  // subs r2, r2, #1
        0x1AFFFFFD,  // bne -8
        0xE59F1008,  // ldr r1, [pc, #8]    - enable, interrupt, /1; reload 0xFFFF
        0xE5801000,  // str r1, [r0]
        kBranchSelf,
        0x00C3FFFF,
        0x00C0FFFF,
    });
    HeadlessRunner runner(program);
    ASSERT_TRUE(runner.boot().ok());
    StopReason reason = runner.run(2);
    EXPECT_EQ(reason.kind, StopReason::kFramesDone) << reason.message;
    Console& console = runner.console();
    EXPECT_EQ(console.timers().control(0), 0xC0);
    EXPECT_EQ(console.io().read(0x04000100, 2), 0xFFFFu) << "an overflow every cycle";
    EXPECT_GT(console.timers().overflow_total(0), 263 * 2130u);
    EXPECT_EQ(console.timeline().late_events(), 0u);
}

}  // namespace
}  // namespace orvane::nds
