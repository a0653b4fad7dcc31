#include "app/pacer.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace orvane::app {
namespace {

constexpr std::uint64_t kSecond = 1'000'000'000ull;

// The frame loop of the game screen with vsync on a display refreshing `hz` times a second:
// every presentation waits for the next refresh; a frame whose time is not yet owed is shown
// again at the next refresh.
struct VsyncLoop {
    explicit VsyncLoop(double hz) : refresh(static_cast<std::uint64_t>(kSecond / hz)) {}

    void run_frame() {
        ++frames;
        if (!pacer.pace(now)) {
            ++skipped;
            return;
        }
        while (true) {
            now += refresh - now % refresh;  // present: wait for the refresh
            ++pictures;
            pacer.advance(now);
            if (pacer.frame_owed()) return;
            ++repeated;
        }
    }

    Pacer pacer;
    std::uint64_t refresh;
    std::uint64_t now = 5 * kSecond;
    std::uint64_t frames = 0, pictures = 0, repeated = 0, skipped = 0;
};

TEST(Pacer, SixtyHertzDisplayShowsEachFrameOnceAndSometimesTwice) {
    VsyncLoop loop(60.0);
    for (int i = 0; i < 60 * 20; ++i) loop.run_frame();  // twenty seconds
    EXPECT_EQ(loop.skipped, 0u);
    EXPECT_EQ(loop.pacer.drops(), 0u);
    // 60 refreshes against 59.826 frames a second: about one repeat every 5.7 seconds.
    EXPECT_GE(loop.repeated, 2u);
    EXPECT_LE(loop.repeated, 6u);
    EXPECT_EQ(loop.pictures, loop.frames + loop.repeated);
}

TEST(Pacer, ASuspendedProgramDoesNotComeBackRunningFast) {
    VsyncLoop loop(60.0);
    for (int i = 0; i < 120; ++i) loop.run_frame();
    loop.now += 60 * kSecond;  // a minute away
    loop.pacer.advance(loop.now);
    EXPECT_EQ(loop.pacer.drops(), 1u);
    EXPECT_EQ(loop.pacer.owed(), Pacer::kFrame);
    // The next frame owes nothing more and waits for real time again.
    EXPECT_TRUE(loop.pacer.pace(loop.now));
    EXPECT_GT(loop.pacer.wait_time(), 0u);
}

TEST(Pacer, SkipsOnlyWhenCalmAndAtMostFourInARow) {
    Pacer pacer;
    std::uint64_t now = kSecond;
    // Frames that take real time exactly: calm, never skipped.
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(pacer.pace(now));
        now += 16'715'000;
    }
    // A slow stretch owes frames but never more than four: presentations are skipped, at most
    // four in a row.
    int in_a_row = 0, most_in_a_row = 0, skipped = 0;
    for (int i = 0; i < 40; ++i) {
        bool presented = pacer.pace(now);
        now += 2 * 16'715'000 + 1'000'000;
        in_a_row = presented ? 0 : in_a_row + 1;
        most_in_a_row = std::max(most_in_a_row, in_a_row);
        skipped += presented ? 0 : 1;
    }
    EXPECT_GT(skipped, 0);
    EXPECT_LE(most_in_a_row, 4);
}

TEST(Pacer, WaitTimeAndRestart) {
    Pacer pacer;
    pacer.pace(kSecond);
    // Nothing owed yet: a whole frame to wait, rounded up to whole nanoseconds.
    EXPECT_EQ(pacer.wait_time(),
              (Pacer::kFrame + Pacer::kCyclesPerSecond - 1) / Pacer::kCyclesPerSecond);
    pacer.advance(kSecond + 10'000'000);
    EXPECT_LT(pacer.wait_time(), 7'000'000u);
    pacer.advance(kSecond + 30'000'000);
    EXPECT_EQ(pacer.wait_time(), 0u);
    pacer.restart(kSecond + 40'000'000);
    EXPECT_EQ(pacer.owed(), 0u);
    EXPECT_EQ(pacer.drops(), 0u);
}

}  // namespace
}  // namespace orvane::app
