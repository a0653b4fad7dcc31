/*
 * Tests the sound driver by writing command lists into a main-memory buffer shared with the
 * emulated sound hardware and handing their addresses over with receive. A nonzero address queues
 * a list, and receive(0) flushes the queue, carrying out each list's commands in order. Queued
 * lists also run by themselves in sound frames scheduled on the timeline. Results are read from
 * the hardware registers, the shared block that command 29 places in memory, the driver's counters
 * and diagnostics, and the words alarms send back to the game.
 */
#include "nds/sound/sound_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nds/sound/sound_hardware.h"
#include "nds/timeline.h"

namespace orvane::nds {
namespace {

// Shared block and list addresses, both in main memory.
constexpr u32 kBlock = 0x02010000;
constexpr u32 kLists = 0x02020000;
constexpr u32 kSoundcnt = SoundHardware::soundcnt_address;

// One list entry's type and four arguments; a0 to a3 default to 0, so short initialisers leave the
// rest zero.
struct Command {
    u32 type;
    u32 a0 = 0, a1 = 0, a2 = 0, a3 = 0;
};

struct SoundDriverTest : ::testing::Test {
    // The buffer is sized to main memory, and the hardware and the driver both read and write it.
    SoundDriverTest() : memory(SoundDriver::main_memory_size) {
        // The hardware's write callback is cleared, and the writes the driver announces are kept
        // in announced.
        hardware.on_memory_written = nullptr;
        driver.on_memory_written = [this](u32 address, u64 size) {
            announced.emplace_back(address, size);
        };
        timeline.add_source(hardware);
        driver.reset();
    }

    u32 peek32(u32 address) const {
        u32 value = 0;
        // Only the low 22 bits choose the byte, so kBlock, 0x02010000, lands at offset 0x10000;
        // words are little-endian.
        for (u32 i = 0; i < 4; ++i) value |= u32{memory[(address + i) & 0x3FFFFF]} << (8 * i);
        return value;
    }
    void poke32(u32 address, u32 value) {
        for (u32 i = 0; i < 4; ++i)
            memory[(address + i) & 0x3FFFFF] = static_cast<u8>(value >> (8 * i));
    }
    // Writes the commands as a linked list at the address and returns the address.
    u32 write_list(u32 at, const std::vector<Command>& commands) {
        for (std::size_t i = 0; i < commands.size(); ++i) {
            // Each entry takes 24 bytes: the next entry's address, then the type and a0 to a3; the
            // last entry's next is 0, which ends the list.
            u32 entry = at + 24 * static_cast<u32>(i);
            const Command& c = commands[i];
            poke32(entry, i + 1 < commands.size() ? entry + 24 : 0);
            poke32(entry + 4, c.type);
            poke32(entry + 8, c.a0);
            poke32(entry + 12, c.a1);
            poke32(entry + 16, c.a2);
            poke32(entry + 20, c.a3);
        }
        return at;
    }
    // Hands a list over and flushes it.
    void carry_out(const std::vector<Command>& commands) {
        // receive with an address queues the list; receive(0) is the flush.
        driver.receive(write_list(kLists, commands));
        driver.receive(0);
    }
    u32 control(unsigned n) const { return hardware.channel_registers(n).control; }
    u64 driver_count(const std::string& message) const {
        auto found = driver.diagnostics().find(message);
        return found == driver.diagnostics().end() ? 0 : found->second;
    }

    std::vector<u8> memory;
    Timeline timeline;
    // Members are built in declaration order, so memory and the timeline exist before the hardware
    // and driver take them.
    SoundHardware hardware{SoundHardware::MainMemory(memory.data(), memory.size())};
    SoundDriver driver{timeline, SoundDriver::MainMemory(memory.data(), memory.size()), hardware};
    std::vector<std::pair<u32, u64>> announced;
};

TEST_F(SoundDriverTest, ResetEnablesTheMasterAtFullVolume) {
    // Bit 15 enables the master, and the low byte 0x7F is its volume.
    EXPECT_EQ(hardware.soundcnt(), 0x807F);
}

TEST_F(SoundDriverTest, ListQueueHoldsEightAndFlushCarriesThemOut) {
    carry_out({{29, kBlock}});
    u32 list = write_list(kLists + 0x100, {{23, 100}});
    // Nine hand-overs of the same list: the queue keeps eight and drops the ninth.
    for (int i = 0; i < 9; ++i) driver.receive(list);
    driver.receive(0x01FFFFFF);  // neither a list nor a flush
    EXPECT_EQ(driver.pending_lists(), 8u);
    EXPECT_EQ(driver.counters().lists_dropped, 1u);
    // All ten receives count, including the address that was neither a list nor a flush.
    EXPECT_EQ(driver.counters().lists_received, 10u);
    driver.receive(0);
    EXPECT_EQ(driver.pending_lists(), 0u);
    // The shared block's first word counts finished lists: the first carry_out's one plus the
    // eight queued ones make 9.
    EXPECT_EQ(peek32(kBlock), 9u);
    EXPECT_EQ(driver.counters().lists_finished, 9u);
    // command_counts is indexed by command type, and the eight queued runs of 23 count here.
    EXPECT_EQ(driver.command_counts()[23], 8u);
    // Command 23 sets the master volume.
    EXPECT_EQ(hardware.soundcnt() & 0xFF, 100);
}

TEST_F(SoundDriverTest, ListsThatGoWrong) {
    carry_out({{29, kBlock}});
    struct Case {
        u32 list;
        const char* message;
    };
    const u32 endless = kLists + 0x200;
    // An entry whose next pointer is itself never ends.
    poke32(endless, endless);
    poke32(endless + 4, 23);
    const u32 leads_out = write_list(kLists + 0x300, {{23, 5}});
    // After its one command, this list's next pointer leads outside main memory.
    poke32(leads_out, 0x03000000);
    const Case cases[] = {
        {endless, "a command list that did not end, which was left at its 65,536th command"},
        {leads_out, "a command list that led outside main memory, which was left there"},
        {0x04000000, "a command list that led outside main memory, which was left there"},
    };
    // A list left early still counts as finished in the shared block.
    u32 finished = peek32(kBlock);
    for (const Case& c : cases) {
        u64 before = driver.diagnostics().count(c.message) ? driver.diagnostics().at(c.message) : 0;
        driver.receive(c.list);
        driver.receive(0);
        EXPECT_EQ(driver.diagnostics().at(c.message), before + 1) << c.message;
        EXPECT_EQ(peek32(kBlock), ++finished);
    }
    // The endless list ran command 23 65,536 times, and the other list ran it once before leading
    // out.
    EXPECT_EQ(driver.command_counts()[23], 65536u + 1);
}

TEST_F(SoundDriverTest, FinishingBeforeTheSharedBlockIsCounted) {
    // No command 29 came first, so the finished list is counted as a diagnostic instead of in the
    // shared block.
    carry_out({{23, 1}, {99}});
    EXPECT_EQ(driver.diagnostics().at("counting a finished list before the shared block was set"),
              1u);
    EXPECT_EQ(driver.counters().lists_finished, 1u);
}

TEST_F(SoundDriverTest, ChannelSetUpCommands) {
    struct Case {
        Command command;
        unsigned channel;
        SoundHardware::ChannelRegisters expected;
    };
    // Command 14 takes period << 16 | channel, the source, volume << 24 | divider << 22 | length,
    // and a3 with the repeat mode and format above bit 24, pan from bit 16 and the loop start
    // below. The timer becomes 0x10000 - 0x200 = 0xFE00 and the source is cut to 27 bits,
    // 0x0A001000 to 0x02001000. Commands 15 and 16 take channel, divider << 8 | volume, period <<
    // 8 | pan and a duty, which noise's control does not show.
    const Case cases[] = {
        // Sampled: period 0x200, length 0x123 words, divider 2, volume 100, loop 4, pan 30,
        // ADPCM, one shot.
        {{14, 0x0200'0005, 0x0A00'1000, 100u << 24 | 2u << 22 | 0x123,
          2u << 26 | 2u << 24 | 30u << 16 | 4},
         5,
         {2u << 27 | 2u << 29 | 30u << 16 | 2u << 8 | 100, 0x02001000, 0xFE00, 4, 0x123}},
        {{15, 9, 2u << 8 | 90, 0x400u << 8 | 127, 5},
         9,
         {5u << 24 | 3u << 29 | 127u << 16 | 2u << 8 | 90, 0, 0xFC00, 0, 0}},
        {{16, 14, 64, 0x100u << 8 | 10, 5}, 14, {3u << 29 | 10u << 16 | 64, 0, 0xFF00, 0, 0}},
    };
    for (const Case& c : cases) {
        carry_out({c.command});
        auto got = hardware.channel_registers(c.channel);
        EXPECT_EQ(got.control, c.expected.control) << c.command.type;
        EXPECT_EQ(got.source, c.expected.source) << c.command.type;
        EXPECT_EQ(got.timer, c.expected.timer) << c.command.type;
        EXPECT_EQ(got.loop_start, c.expected.loop_start) << c.command.type;
        EXPECT_EQ(got.length, c.expected.length) << c.command.type;
    }
    // Channel 16 and the whole word 0x10005 are both past 15, and each command rejects them once.
    carry_out({{14, 16}, {15, 0x10005}});
    EXPECT_EQ(
        driver.diagnostics().at("\"set a channel up for sampled sound\" for a channel past 15"),
        1u);
    EXPECT_EQ(
        driver.diagnostics().at("\"set a channel up for a square wave\" for a channel past 15"),
        1u);
}

TEST_F(SoundDriverTest, CaptureSetUp) {
    // Unit 1, add, from a channel, loop (bit 29 set), PCM8.
    carry_out({{17, 0x02003001, 0x12345, 1u << 31 | 1u << 27 | 1u << 28 | 1u << 29 | 1u << 30}});
    auto unit1 = hardware.capture_registers(1);
    EXPECT_EQ(unit1.control, 0x0B);
    EXPECT_EQ(unit1.destination, 0x02003000u);
    EXPECT_EQ(unit1.length, 0x2345);
    carry_out({{17, 0x02004000, 8, 0}});
    EXPECT_EQ(hardware.capture_registers(0).control, 0x04);  // one shot, PCM16
}

TEST_F(SoundDriverTest, StartAndStopShowInTheSharedBlock) {
    // Command 12 starts the channels in a0's mask and, through a1's bit 0, capture unit 0.
    carry_out({{29, kBlock},
               {16, 14, 64, 0x100u << 8 | 64},
               {15, 8, 64, 0x100u << 8 | 64, 3},
               {17, 0x02004000, 8, 1u << 29},
               // Bits above 15 name no channel.
               {12, 0xFFFF0000u | 1u << 8 | 1u << 14, 1}});
    EXPECT_TRUE(hardware.channel_running(8));
    EXPECT_TRUE(hardware.channel_running(14));
    EXPECT_TRUE(hardware.capture_running(0));
    // The word at kBlock + 8 holds a bit per running channel and bit 16 for capture unit 0.
    EXPECT_EQ(peek32(kBlock + 8), 0x1u << 16 | 1u << 8 | 1u << 14);
    // Command 13 stops channel 8 and capture unit 0, and its a3 of 1 leaves the hold bit set in
    // the channel's control.
    carry_out({{13, 1u << 8, 1, 0, 1}});
    EXPECT_FALSE(hardware.channel_running(8));
    EXPECT_TRUE((control(8) & SoundHardware::control_hold) != 0);
    EXPECT_FALSE(hardware.capture_running(0));
    EXPECT_EQ(peek32(kBlock + 8), 1u << 14);
}

TEST_F(SoundDriverTest, VolumePanSurroundAndTheMaster) {
    const u32 both = 1u << 2 | 1u << 3;
    struct Case {
        std::vector<Command> commands;
        u32 channel2_low;  // control bits 0-22 of channels 2 and 3
        u32 channel3_low;
        u16 soundcnt;
    };
    // 20 sets volume and divider, 21 sets pan, 22 turns surround on or off with 0x8000, 24 sets a
    // pan for every channel until 0xFFFFFFFF clears it, and 25 sets the master's output bits. Each
    // case runs on top of the ones before it.
    const Case cases[] = {
        {{{20, both, 100, 1}}, 100 | 1u << 8, 100 | 1u << 8, 0x807F},
        {{{21, both, 10}}, 100 | 1u << 8 | 10u << 16, 100 | 1u << 8 | 10u << 16, 0x807F},
        // Surround at pan 10: 100 * (-14 * 0x8000 + 0x1FFFC0) >> 21 = 78; channel 3 keeps 100.
        {{{22, 0x8000}}, 78 | 1u << 8 | 10u << 16, 100 | 1u << 8 | 10u << 16, 0x807F},
        {{{22, 0}, {24, 120}}, 100 | 1u << 8 | 120u << 16, 100 | 1u << 8 | 120u << 16, 0x807F},
        // At pan 120: 100 * (-16 * 0x8000 + 0x1FFFC0) >> 21 = 74.
        {{{22, 0x8000}}, 74 | 1u << 8 | 120u << 16, 100 | 1u << 8 | 120u << 16, 0x807F},
        {{{24, 0xFFFFFFFF}, {22, 0}}, 100 | 1u << 8 | 10u << 16, 100 | 1u << 8 | 10u << 16, 0x807F},
        {{{23, 50}, {25, 1, 2, 1, 1}},
         100 | 1u << 8 | 10u << 16,
         100 | 1u << 8 | 10u << 16,
         0x8000 | 0x39 << 8 | 50},
    };
    for (const Case& c : cases) {
        carry_out(c.commands);
        EXPECT_EQ(control(2) & 0x7FFFFF, c.channel2_low) << c.commands[0].type;
        EXPECT_EQ(control(3) & 0x7FFFFF, c.channel3_low) << c.commands[0].type;
        EXPECT_EQ(hardware.soundcnt(), c.soundcnt) << c.commands[0].type;
    }
    // Command 19 sets the period of the masked channels: 0x10000 - 0x300 = 0xFD00.
    carry_out({{19, 1u << 2, 0x300}});
    EXPECT_EQ(hardware.channel_registers(2).timer, 0xFD00);
}

TEST_F(SoundDriverTest, SoundFramesCarryOutListsOnTheirSchedule) {
    carry_out({{29, kBlock}});
    // The list is only queued; a frame carries it out.
    driver.receive(write_list(kLists + 0x100, {{23, 33}}));
    EXPECT_EQ(driver.next_event(), SoundDriver::first_frame);
    // Before the first frame, the master volume is still 127.
    timeline.advance_to(SoundDriver::first_frame - 1);
    EXPECT_EQ(hardware.soundcnt() & 0xFF, 127);
    timeline.advance_to(SoundDriver::first_frame + 2 * SoundDriver::frame_length);
    EXPECT_EQ(hardware.soundcnt() & 0xFF, 33);
    // Frames at first_frame and one and two frame lengths later make 3.
    EXPECT_EQ(driver.counters().sound_frames, 3u);
    EXPECT_EQ(driver.next_event(), SoundDriver::first_frame + 3 * SoundDriver::frame_length);
    // The hardware was brought to the frame time before the commands.
    EXPECT_GE(hardware.next_sample_time(), SoundDriver::first_frame);
}

TEST_F(SoundDriverTest, EndOfRunLines) {
    // {5} asks player 0 to skip while no player is prepared.
    carry_out({{23, 1}, {23, 2}, {5}});
    auto lines = driver.end_of_run_lines();
    // Two debug lines count commands by type, then come one line for the driver's diagnostic and
    // one for the sequencer's.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0].debug);
    EXPECT_EQ(lines[0].text, "\"skip ahead in a sequence\": 1 times");
    EXPECT_EQ(lines[1].text, "\"set the master volume\": 2 times");
    EXPECT_FALSE(lines[2].debug);
    EXPECT_EQ(lines[2].text,
              "asked of the sound program and not done: counting a finished list before the "
              "shared block was set (1 times)");
    EXPECT_EQ(lines[3].text,
              "the sequence player: \"skip ahead in a sequence\" for a player past 15, or not "
              "prepared (1 times)");
}

// Alarms count in steps of 64 units from the time of command 12.
TEST_F(SoundDriverTest, AlarmsFireOnTimeAndKeepWordsTheGameCannotTake) {
    std::vector<std::pair<u64, u32>> words;
    bool room = true;
    driver.send_word = [&](u32 word) {
        // The callback's result tells the driver whether the game took the word.
        if (room) words.emplace_back(timeline.now(), word);
        return room;
    };
    carry_out({{18, 2, 100, 0, 7},    // once, after 6,400 units
               {18, 3, 10, 1000, 1},  // after 640, then every 64,000
               {18, 8, 1, 1, 1},      // there is no ninth
               {12, 0, 0, 1u << 2 | 1u << 3}});
    // The soonest alarm, 3, fires at 10 * 64 = 640.
    EXPECT_EQ(driver.next_event(), 640u);
    EXPECT_EQ(driver_count("setting up an alarm past the eighth"), 1u);
    timeline.advance_to(640 + 64000 - 1);
    // Each word is the alarm number with its id from bit 8: 3 | 1 << 8 at 640 and 2 | 7 << 8 at
    // 6400.
    const std::vector<std::pair<u64, u32>> first = {{640, 3 | 1u << 8}, {6400, 2 | 7u << 8}};
    EXPECT_EQ(words, first);
    // A period of 0 fires once and leaves no next event.
    EXPECT_EQ(driver.alarm(2).next, Timeline::no_event);

    // The game's queue is full for two firings: the words wait and go out at the third.
    room = false;
    // Firings at 64,640 and 128,640 find no room and wait; at 192,640 both go out with the new
    // one, five words in all.
    timeline.advance_to(640 + 2 * 64000);
    room = true;
    timeline.advance_to(640 + 3 * 64000);
    EXPECT_EQ(words.size(), 5u);
    EXPECT_EQ(driver.counters().alarm_firings, 5u);
    EXPECT_EQ(driver.counters().alarm_words_sent, 5u);
    EXPECT_EQ(driver.alarm(3).pending, 0);

    // Stopped, it fires no more; set up again, it starts from its new id.
    carry_out({{13, 0, 0, 1u << 3}});
    timeline.advance_to(640 + 6 * 64000);
    EXPECT_EQ(words.size(), 5u);
    EXPECT_EQ(driver.alarm(3).id, 2);
    // Set up again with a delay of 0, the alarm fires on the next step of time.
    carry_out({{18, 3, 0, 0, 9}, {12, 0, 0, 1u << 3}});
    timeline.advance_to(timeline.now() + 1);
    EXPECT_EQ(words.back().second, 3 | 9u << 8);
}

TEST_F(SoundDriverTest, AlarmSendsWaitAtMost255) {
    driver.send_word = [](u32) { return false; };
    carry_out({{18, 0, 1, 1, 0}, {12, 0, 0, 1}});
    timeline.advance_to(64 * 400);
    // 400 firings 64 units apart, none sent, leave pending stopped at 255.
    EXPECT_EQ(driver.alarm(0).pending, 255);
    EXPECT_EQ(driver.counters().alarm_firings, 400u);
}

}  // namespace
}  // namespace orvane::nds
