// The geometry engine inside the console: a program that fills the command queue behind a
// pending swap waits for the VBlank, a queue that never drains stops the run, and a stopped
// console drops what a transfer still pushes into a full queue.
#include <gtest/gtest.h>

#include "arm_program.h"
#include "nds/console.h"

namespace orvane::nds {
namespace {

// Sends SWAP_BUFFERS, then COLOR for ever.
Program filling_program() {
    return testing::program_of({
        0xE3A00301,  // mov r0, #0x04000000
        0xE2800E54,  // add r0, r0, #0x540   (SWAP_BUFFERS)
        0xE5801000,  // str r1, [r0]
        0xE24020C0,  // sub r2, r0, #0xC0    (COLOR, 0x04000480)
        0xE5821000,  // str r1, [r2]
        0xEAFFFFFD,  // b back to the store
    });
}

TEST(ConsoleGeometry, AFullQueueWaitsForTheSwapAtVBlank) {
    Program program = filling_program();
    Console console(program, nullptr);
    ASSERT_TRUE(console.boot().ok());
    StopReason reason = console.run(0, 2);
    EXPECT_EQ(reason.kind, StopReason::kFramesDone);
    EXPECT_EQ(console.geometry().swaps(), 1u);
    EXPECT_FALSE(console.geometry().swap_pending());
    EXPECT_EQ(console.geometry().queue_count(), 0u);
}

TEST(ConsoleGeometry, AQueueThatNeverDrainsStopsAndDropsWhatFollows) {
    Program program = filling_program();
    Console console(program, nullptr);
    ASSERT_TRUE(console.boot().ok());
    GeometryEngine& engine = console.geometry();
    // Every VBlank, something queues a new swap and a full queue behind it.
    console.frame_hook = [&engine] {
        engine.write_command(0x50, 0);
        for (int i = 0; i < 260; ++i) engine.write_command(0x20, 0);
        return true;
    };
    StopReason reason = console.run(0, 0);
    EXPECT_EQ(reason.kind, StopReason::kStopped);
    EXPECT_EQ(reason.address, 0u);
    EXPECT_EQ(reason.message,
              "the processor is waiting for room in the 3D engine's command queue, which does not "
              "come");
    EXPECT_GE(console.frames(), 590u);  // ten seconds of console time
    EXPECT_EQ(engine.queue_count(), 256u);

    // The largest transfer a channel makes, into the stopped console's full queue.
    console.bus().write_main(0x02100000, 4, 0x20);  // packed COLOR, then its parameters
    Io& io = console.io();
    io.write(0x040000B0, 4, 0x02100000);
    io.write(0x040000B4, 4, GeometryEngine::gxfifo_address);
    io.write(0x040000B8, 4, 0x80000000u | (1u << 26) | (2u << 23) | (2u << 21));
    EXPECT_EQ(engine.queue_count(), 256u);
    EXPECT_EQ(io.read(0x040000B8, 4) & 0x80000000u, 0u);
}

}  // namespace
}  // namespace orvane::nds
