/*
 * Tests the DMA unit by wiring it to an Arm9Io register file, a test IoBus holding memory, and an
 * Interrupts unit; channels are programmed by writing their three registers through the I/O space.
 * The fixture records every start request the unit raises, so tests can tell immediate transfers
 * from ones that wait for an event. Some tests drive a Timeline and VideoTiming so that blanking
 * events call run_start_mode the way the console does. Other cases swap in a bus that only records
 * addresses, to check how source and destination step.
 */
#include "nds/dma.h"

#include <gtest/gtest.h>

#include <vector>

#include "io_bus.h"
#include "nds/arm9_io.h"
#include "nds/interrupts.h"
#include "nds/timeline.h"
#include "nds/video_timing.h"

namespace orvane::nds {
namespace {

using testing::IoBus;

constexpr std::uint32_t memory = IoBus::memory_base;
// Each channel's source, destination and control words sit 12 bytes apart, at +0, +4 and +8 from
// the channel's base.
constexpr std::uint32_t channel_address(unsigned n) {
    return Dma::base_address + 12 * n;
}

// The start mode occupies the control word from bit 27; mode(Dma::vblank) builds the field the
// same way the unit decodes it.
constexpr std::uint32_t mode(unsigned start_mode) {
    return start_mode << 27;
}
// Two-bit address modes: destination in bits 21–22, source in bits 23–24.
constexpr std::uint32_t destination_mode(unsigned m) {
    return m << 21;
}
constexpr std::uint32_t source_mode(unsigned m) {
    return m << 23;
}

// Members are built in declaration order, so io and interrupts exist before the bus and the DMA
// unit that take references to them.
struct DmaTest : ::testing::Test {
    DmaTest() {
        interrupts.attach(io);
        dma.attach(io);
        dma.on_start_request = [this](unsigned mode) { requests.push_back(mode); };
    }
    // The control word goes last because writing it with the enable bit and start mode 0 runs the
    // whole transfer at once; the addresses must already be in place.
    void program(unsigned n, std::uint32_t source, std::uint32_t destination,
                 std::uint32_t control) {
        io.write(channel_address(n), 4, source);
        io.write(channel_address(n) + 4, 4, destination);
        io.write(channel_address(n) + 8, 4, control);
    }
    // Gives each word a distinct value so a misplaced copy shows: word 1 is 0x01030507 · 2 =
    // 0x02060A0E.
    void fill_source(std::uint32_t address, unsigned words) {
        for (unsigned i = 0; i < words; ++i) bus.set_word(address + 4 * i, 0x01030507u * (i + 1));
    }

    Arm9Io io;
    Interrupts interrupts;
    IoBus bus{io};
    Dma dma{bus, interrupts};
    std::vector<unsigned> requests;
};

// Address registers drop their top four bits (0xFFFFFFFF reads 0x0FFFFFFF), fill words keep all
// 32, and a byte write replaces only its lane: 0x55 at +1 turns 0x0FFFFFFF into 0x0FFF55FF.
TEST_F(DmaTest, AddressRegistersKeep28BitsAndFillWordsAll32) {
    program(0, 0xFFFFFFFF, 0xF2000001, 0);
    EXPECT_EQ(io.read(channel_address(0), 4), 0x0FFFFFFFu);
    EXPECT_EQ(io.read(channel_address(0) + 4, 4), 0x02000001u);
    // Fill words lie 4 bytes apart, so +12 reaches channel 3.
    io.write(Dma::fill_address + 12, 4, 0xFFFFFFFF);
    EXPECT_EQ(dma.fill(3), 0xFFFFFFFFu);
    io.write(channel_address(0) + 1, 1, 0x55);
    EXPECT_EQ(dma.source(0), 0x0FFF55FFu);
}

// Records the addresses of 16- and 32-bit accesses.
struct RecordingBus final : runtime::Bus {
    std::vector<std::uint32_t> reads, writes;

    std::uint32_t read8(std::uint32_t) override { return 0; }
    std::uint32_t read16(std::uint32_t address) override { return record(reads, address); }
    std::uint32_t read32(std::uint32_t address) override { return record(reads, address); }
    void write8(std::uint32_t, std::uint32_t) override {}
    void write16(std::uint32_t address, std::uint32_t) override { record(writes, address); }
    void write32(std::uint32_t address, std::uint32_t) override { record(writes, address); }
    bool is_memory(std::uint32_t) override { return true; }

    static std::uint32_t record(std::vector<std::uint32_t>& list, std::uint32_t address) {
        list.push_back(address);
        return 0;
    }
};

// Each case runs a three-unit immediate transfer and compares the i-th read and write address with
// the expected offsets; the unit size gives the step, 4 for words and 2 for halfwords.
TEST(Dma, AddressStepsFollowTheControlBits) {
    struct Case {
        unsigned source_mode, destination_mode;
        bool words;
        std::vector<std::uint32_t> source_offsets, destination_offsets;
    } cases[] = {
        {0, 0, true, {0, 4, 8}, {0, 4, 8}},
        {1, 1, true, {0, -4u, -8u}, {0, -4u, -8u}},
        {2, 2, true, {0, 0, 0}, {0, 0, 0}},
        {3, 3, false, {0, 0, 0}, {0, 2, 4}},  // source mode 3 holds like 2; destination 3 counts up
        {0, 2, false, {0, 2, 4}, {0, 0, 0}},
    };
    constexpr std::uint32_t source = 0x02001100, destination = 0x02001000;
    for (const Case& c : cases) {
        RecordingBus bus;
        Arm9Io io;
        Interrupts interrupts;
        Dma dma(bus, interrupts);
        dma.attach(io);
        io.write(channel_address(0), 4, source);
        io.write(channel_address(0) + 4, 4, destination);
        io.write(channel_address(0) + 8, 4,
                 Dma::enable | (c.words ? Dma::word_units : 0) | source_mode(c.source_mode) |
                     destination_mode(c.destination_mode) | 3);
        // The transfer already ran inside the control write, since start mode 0 needs no event.
        ASSERT_EQ(bus.writes.size(), 3u);
        for (unsigned i = 0; i < 3; ++i) {
            EXPECT_EQ(bus.reads[i], source + c.source_offsets[i]) << c.source_mode;
            EXPECT_EQ(bus.writes[i], destination + c.destination_offsets[i]) << c.destination_mode;
        }
    }
}

TEST_F(DmaTest, ImmediateTransferCopiesAlignsAndFinishes) {
    fill_source(memory + 0x100, 4);
    // Word transfers align both addresses down to 4: 0x103 reads from 0x100 and 0x202 writes to
    // 0x200. The interrupt bit raises the channel's request when the count is done, and immediate
    // mode raises no start request.
    program(1, memory + 0x103, memory + 0x202, Dma::enable | Dma::word_units | Dma::interrupt | 4);
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(bus.word(memory + 0x200 + 4 * i), bus.word(memory + 0x100 + 4 * i));
    EXPECT_EQ(dma.control(1) & Dma::enable, 0u);
    EXPECT_EQ(interrupts.requested(), irq::dma(1));
    EXPECT_TRUE(requests.empty());

    // Halfwords align to 2; a repeat bit means nothing for start mode 0.
    program(2, memory + 0x101, memory + 0x301, Dma::enable | Dma::repeat | 1);
    EXPECT_EQ(bus.half(memory + 0x300), bus.half(memory + 0x100));
    EXPECT_EQ(dma.control(2) & Dma::enable, 0u);
}

// With both addresses fixed, the 0x200000 units all land on one address, so only the write counter
// shows the length.
TEST_F(DmaTest, ACountOfZeroMoves0x200000Units) {
    program(0, memory, memory, Dma::enable | source_mode(2) | destination_mode(2));
    EXPECT_EQ(bus.writes, 0x200000u);
}

// Non-immediate modes report their mode through on_start_request at enable time and move nothing
// until run_start_mode is called for that mode.
TEST_F(DmaTest, OtherStartModesWaitForTheirEvent) {
    program(0, memory, memory + 0x100, Dma::enable | mode(Dma::vblank) | 1);
    program(1, memory, memory + 0x200, Dma::enable | mode(3) | 1);
    EXPECT_EQ(requests, (std::vector<unsigned>{Dma::vblank, 3}));
    EXPECT_EQ(bus.writes, 0u);

    // Writing the control word of an enabled channel only stores it.
    io.write(channel_address(0) + 8, 4, Dma::enable | mode(Dma::vblank) | 2);
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_EQ(dma.control(0) & Dma::count_mask, 2u);

    // run_start_mode returns whether any channel ran; the non-repeating channel clears its enable
    // after one run, so a second VBlank finds nothing.
    EXPECT_FALSE(dma.run_start_mode(Dma::hblank));
    EXPECT_TRUE(dma.run_start_mode(Dma::vblank));
    EXPECT_EQ(bus.writes, 2u);
    EXPECT_EQ(dma.control(0) & Dma::enable, 0u);
    EXPECT_FALSE(dma.run_start_mode(Dma::vblank));
}

// Channel 3 is programmed first yet must run last, so the final word is channel 3's value 2, not
// channel 0's value 1.
TEST_F(DmaTest, RunStartModeGoesInChannelOrder) {
    bus.set_word(memory, 1);
    bus.set_word(memory + 4, 2);
    // Both write the same word: channel 3 must come last.
    program(3, memory + 4, memory + 0x100, Dma::enable | Dma::word_units | mode(Dma::vblank) | 1);
    program(0, memory, memory + 0x100, Dma::enable | Dma::word_units | mode(Dma::vblank) | 1);
    EXPECT_TRUE(dma.run_start_mode(Dma::vblank));
    EXPECT_EQ(bus.word(memory + 0x100), 2u);
}

TEST_F(DmaTest, ARepeatingVblankDmaWithDestinationReloadWritesTheSamePlaceEveryFrame) {
    Timeline timeline;
    VideoTiming video(timeline, interrupts);
    video.on_vblank = [&] { dma.run_start_mode(Dma::vblank); };
    fill_source(memory, 6);
    program(
        0, memory, memory + 0x800,
        Dma::enable | Dma::repeat | Dma::word_units | mode(Dma::vblank) | destination_mode(3) | 2);

    for (unsigned frame = 0; frame < 3; ++frame) {
        timeline.advance_to((frame * 263 + 193) * VideoTiming::line_length);
        // The source goes on where it stopped; the destination starts over.
        EXPECT_EQ(bus.word(memory + 0x800), bus.word(memory + 8 * frame)) << frame;
        EXPECT_EQ(bus.word(memory + 0x804), bus.word(memory + 8 * frame + 4)) << frame;
        // The count is two words, so the third destination word is never written.
        EXPECT_EQ(bus.word(memory + 0x808), 0u);
        EXPECT_NE(dma.control(0) & Dma::enable, 0u);
    }
}

// Video timing calls on_hblank_dma once per visible line while armed; a call that finds no channel
// to run disarms it, so a switched-off channel costs one further blank and then none.
TEST_F(DmaTest, HblankDmaArmsVideoTimingAndRunsOnEveryVisibleLine) {
    // The console's wiring of the two units.
    Timeline timeline;
    VideoTiming video(timeline, interrupts);
    dma.on_start_request = [&](unsigned mode) {
        if (mode == Dma::hblank) video.set_hblank_dma_armed(true);
    };
    video.on_hblank_dma = [&] {
        if (!dma.run_start_mode(Dma::hblank)) video.set_hblank_dma_armed(false);
    };
    fill_source(memory, 96);
    program(0, memory, memory + 0x1000, Dma::enable | Dma::repeat | mode(Dma::hblank) | 1);
    EXPECT_TRUE(video.hblank_dma_armed());

    const std::uint64_t writes_before = bus.writes;
    timeline.advance_to(263 * VideoTiming::line_length);
    // One halfword per visible line: 192 writes in a frame, with both addresses counting up across
    // the lines, so halfword 191 of the source lands at halfword 191 of the destination.
    EXPECT_EQ(bus.writes - writes_before, 192u);
    EXPECT_EQ(bus.half(memory + 0x1000 + 2 * 191), bus.half(memory + 2 * 191));

    // Once the channel is switched off, the next blank disarms the video timing's events.
    io.write(channel_address(0) + 8, 4, 0);
    timeline.advance_to(264 * VideoTiming::line_length);
    EXPECT_FALSE(video.hblank_dma_armed());
}

// The fixed destination is channel 0's own control word.
TEST_F(DmaTest, ATransferThatRewritesItsOwnControlDoesNotStartItselfAgain) {
    // Two words into channel 0's own control word: the first disables it, the second enables
    // it again in start mode 0, which must not nest a second transfer inside the first.
    const std::uint32_t control = Dma::enable | Dma::word_units | destination_mode(2) | 2;
    bus.set_word(memory, 0);
    bus.set_word(memory + 4, control);
    const std::uint64_t writes_before = bus.writes;
    program(0, memory, channel_address(0) + 8, control);
    EXPECT_EQ(bus.writes - writes_before, 2u);
    // The copied second word set the enable bit again, but finishing the non-repeating transfer
    // clears it afterwards.
    EXPECT_EQ(dma.control(0), control & ~Dma::enable);
}

}  // namespace
}  // namespace orvane::nds
