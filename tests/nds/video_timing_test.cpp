/*
 * Tests the DS beam timing, which VideoTiming drives from Timeline events. Each test advances the
 * shared timeline to a cycle and then checks DISPSTAT and VCOUNT read through Arm9Io, the
 * interrupts requested, and the callbacks fired. Other tests look at scheduling: hblank events are
 * placed only while an hblank IRQ, line hook or armed hblank DMA needs them, and a DISPSTAT write
 * or a DMA arm change tells the timeline through its hooks.
 */
#include "nds/video_timing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nds/arm9_io.h"
#include "nds/interrupts.h"
#include "nds/timeline.h"

namespace orvane::nds {
namespace {

// Cycle at which the given line begins.
constexpr std::uint64_t line_time(unsigned line) {
    return line * VideoTiming::line_length;
}

struct VideoTimingTest : ::testing::Test {
    VideoTimingTest() {
        interrupts.attach(io);
        video.attach(io);
    }
    std::uint32_t dispstat() { return io.read(VideoTiming::dispstat_address, 2); }

    Timeline timeline;
    Interrupts interrupts;
    // timeline and interrupts are declared before video, so they exist when video is built with
    // them; io is complete before the constructor body attaches to it.
    VideoTiming video{timeline, interrupts};
    Arm9Io io;
};

TEST_F(VideoTimingTest, BlankingFlagsFollowTheBeam) {
    struct Case {
        std::uint64_t time;
        unsigned line;
        bool vblank, hblank;
    } cases[] = {
        {0, 0, false, false},
        {1535, 0, false, false},
        {1536, 0, false, true},
        {2129, 0, false, true},
        {line_time(191) + 2000, 191, false, true},
        {line_time(192), 192, true, false},
        {line_time(261) + 1536, 261, true, true},
        {line_time(262), 262, false, false},
        {line_time(263), 0, false, false},
    };
    for (const Case& c : cases) {
        timeline.advance_to(c.time);
        const std::uint32_t value = dispstat();
        EXPECT_EQ(io.read(VideoTiming::vcount_address, 2), c.line) << c.time;
        EXPECT_EQ((value & VideoTiming::in_vblank) != 0, c.vblank) << c.time;
        EXPECT_EQ((value & VideoTiming::in_hblank) != 0, c.hblank) << c.time;
    }
}

TEST_F(VideoTimingTest, A32BitReadGivesDispstatAndVcount) {
    io.write(VideoTiming::dispstat_address, 2, VideoTiming::vblank_irq);
    timeline.advance_to(line_time(200) + 1600);
    const std::uint32_t value = io.read(VideoTiming::dispstat_address, 4);
    EXPECT_EQ(value & 0xFFFF,
              VideoTiming::vblank_irq | VideoTiming::in_vblank | VideoTiming::in_hblank);
    EXPECT_EQ(value >> 16, 200u);
}

TEST_F(VideoTimingTest, WritesKeepTheStatusBitsAndTheStoredOnes) {
    int schedule_changes = 0;
    timeline.on_schedule_change = [&] { ++schedule_changes; };
    io.write(VideoTiming::dispstat_address, 2, 0xFFFF);
    // Bits 0 to 2 are live status and are masked off; of the written 0xFFFF, bit 6 is not stored,
    // giving 0xFFB8.
    EXPECT_EQ(dispstat() & ~0x7u, 0xFFB8u) << "bit 6 is not stored";
    // A byte write at the high half replaces only bits 8 to 15, leaving the low stored bits.
    io.write(VideoTiming::dispstat_address + 1, 1, 0x12);
    EXPECT_EQ(dispstat() & 0xFFB8, 0x12B8u);
    // Each DISPSTAT write, whichever width, tells the timeline once.
    EXPECT_EQ(schedule_changes, 2);
}

TEST_F(VideoTimingTest, VcountMatchUsesNineBits) {
    // Line 260 = 0x104: bits 8-15 hold 0x04, bit 7 holds bit 8.
    io.write(VideoTiming::dispstat_address, 2, 0x0480 | VideoTiming::vcount_irq);
    timeline.advance_to(line_time(4));
    EXPECT_EQ(dispstat() & VideoTiming::vcount_matches, 0u);
    EXPECT_EQ(interrupts.requested(), 0u);
    timeline.advance_to(line_time(260));
    EXPECT_NE(dispstat() & VideoTiming::vcount_matches, 0u);
    EXPECT_EQ(interrupts.requested(), irq::vcount);
    timeline.advance_to(line_time(261));
    // The match flag holds only during the matching line.
    EXPECT_EQ(dispstat() & VideoTiming::vcount_matches, 0u);
}

TEST_F(VideoTimingTest, LineStartsAndVblankComeInOrderOncePerFrame) {
    std::vector<std::string> events;
    video.on_line_start = [&](unsigned line) {
        if (line >= 191 && line <= 193) events.push_back("line " + std::to_string(line));
    };
    video.on_vblank = [&] {
        events.push_back("vblank, frame " + std::to_string(video.frames()) + " irq " +
                         std::to_string(interrupts.requested()));
    };
    io.write(VideoTiming::dispstat_address, 2, VideoTiming::vblank_irq);
    timeline.advance_to(line_time(193));
    EXPECT_EQ(events, (std::vector<std::string>{"line 191", "line 192", "vblank, frame 1 irq 1",
                                                "line 193"}));
    timeline.advance_to(line_time(263 * 3));
    EXPECT_EQ(video.frames(), 3u);
}

TEST_F(VideoTimingTest, HblankEventsOnlyWhenSomethingNeedsThem) {
    // With no IRQ, hook or DMA needing hblank, only line starts are scheduled.
    EXPECT_EQ(timeline.next_event(), VideoTiming::line_length);

    io.write(VideoTiming::dispstat_address, 2, VideoTiming::hblank_irq);
    EXPECT_EQ(timeline.next_event(), VideoTiming::hblank_start);
    timeline.advance_to(VideoTiming::hblank_start);
    EXPECT_EQ(interrupts.requested(), irq::hblank);
    EXPECT_EQ(timeline.next_event(), VideoTiming::line_length);
    io.write(VideoTiming::dispstat_address, 2, 0);

    // The display's line hook needs the blank of visible lines only.
    std::vector<unsigned> hblank_lines;
    video.on_line_hblank = [&](unsigned line) { hblank_lines.push_back(line); };
    timeline.advance_to(line_time(191));
    EXPECT_EQ(timeline.next_event(), line_time(191) + VideoTiming::hblank_start);
    timeline.advance_to(line_time(192));
    EXPECT_EQ(timeline.next_event(), line_time(193));
    EXPECT_EQ(hblank_lines.size(), 191u);  // lines 1-191; line 0 was passed before the hook
    EXPECT_EQ(hblank_lines.back(), 191u);
}

TEST_F(VideoTimingTest, HblankDmaRunsOnVisibleLinesWhileArmed) {
    int catch_ups = 0, schedule_changes = 0;
    timeline.on_catch_up = [&] { ++catch_ups; };
    timeline.on_schedule_change = [&] { ++schedule_changes; };
    std::vector<unsigned> lines;
    video.on_hblank_dma = [&] { lines.push_back(video.line()); };

    video.set_hblank_dma_armed(true);
    video.set_hblank_dma_armed(true);  // no change, no calls
    // Only the first arm changes state, so each hook fires once for the pair.
    EXPECT_EQ(catch_ups, 1);
    EXPECT_EQ(schedule_changes, 1);
    EXPECT_EQ(timeline.next_event(), VideoTiming::hblank_start);

    timeline.advance_to(line_time(263) + 1);
    ASSERT_EQ(lines.size(), 192u);
    EXPECT_EQ(lines.front(), 0u);
    EXPECT_EQ(lines.back(), 191u);

    video.set_hblank_dma_armed(false);
    timeline.advance_to(line_time(264));
    EXPECT_EQ(lines.size(), 192u);
}

}  // namespace
}  // namespace orvane::nds
