/*
 * Drives the sequence player through the sound program's command lists and frames, checking its
 * conversions, sequence events, note and channel handling, and the diagnostics it counts for bad
 * input. Most tests write a sequence with the Seq builder and place it in memory with put. They
 * then either hand over commands with carry_out or start it with play and advance time with
 * run_frames. Results are read back from the sequencer's player, track and channel records, the
 * emulated channel registers and the shared block in memory. In the lists, command 29 sets the
 * shared block, 0 or 2 gives a player a sequence and bank, and 5 skips ticks, running their events
 * at once.
 */
#include "nds/sound/sequencer.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "nds/sound/sequencer_fixture.h"

namespace orvane::nds::testing {
namespace {

// Joins the gtest fixture to SoundProgram, whose members (put, carry_out, play, run_frames, local,
// global, seq and the counters) the tests below use unqualified.
struct SequencerTest : ::testing::Test, SoundProgram {};

// Random state expected after exactly one draw, the one the 0xA0 prefix makes.
constexpr u32 kFirstRandom = 0x75432777;  // 0x12345678 * 1664525 + 1013904223

// Checks the static conversions alone, with no sequence running; each row pairs an input with the
// value expected from it.
TEST(SequencerConversions, LevelsRatesVolumesAndPeriods) {
    struct Level {
        s32 level, decibels;
    };
    // Level 0 gives the floor -32768, and 127 or more gives 0, so 200 and 127 agree; the curve
    // falls fast at the low end, level 1 already at -722 while 64, about half, is -119.
    for (auto [level, db] :
         {Level{0, -32768}, Level{127, 0}, Level{200, 0}, Level{64, -119}, Level{1, -722}}) {
        EXPECT_EQ(Sequencer::decibels(level), db) << level;
    }
    struct Rate {
        u32 value;
        s32 rate, attack;
    };
    // Values above 127 count as 127: the attack table ends there, the rate would turn negative.
    for (auto [value, rate, attack] :
         {Rate{0, 1, 255}, Rate{49, 99, 206}, Rate{50, 101, 205}, Rate{108, 426, 147},
          Rate{109, 451, 143}, Rate{126, 0x3C00, 1}, Rate{127, 0xFFFF, 0}, Rate{128, 0xFFFF, 0},
          Rate{255, 0xFFFF, 0}}) {
        // The neighbouring inputs 49/50 and 108/109 pin the values on both sides of each step: the
        // rate grows by 2 from 49 to 50 and by 25 from 108 to 109, while the attack factor falls
        // by 1 and by 4.
        EXPECT_EQ(Sequencer::rate(value), rate) << value;
        EXPECT_EQ(Sequencer::attack_factor(value), attack) << value;
    }
    struct Volume {
        s32 volume;
        u32 word;
    };
    // The word holds a divider in bits 8-9 and a 7-bit volume below it. 0 dB and anything louder
    // give 0x7F, each step past -60, -120 and -240 raises the divider (so -61 gives 0x17E), and
    // anything at or below -723 gives divider 3 with volume 0.
    for (auto [volume, word] :
         {Volume{0, 0x7F}, Volume{5, 0x7F}, Volume{-60, 0x40}, Volume{-61, 0x17E},
          Volume{-120, 0x140}, Volume{-121, 0x27E}, Volume{-240, 0x220}, Volume{-241, 0x37F},
          Volume{-723, 0x300}, Volume{-40000, 0x300}}) {
        EXPECT_EQ(Sequencer::volume_word(volume), word) << volume;
    }
    struct Period {
        s32 pitch;
        u16 base;
        bool sampled;
        u32 value;
    };
    // The register holds 0x10000 minus the period, and 768 pitch units make an octave: pitch 0 on
    // base 0x1298 gives 0x10000 - 0x1298 = 0xED68, and an octave up halves the period to 0x94C for
    // 0xF6B4; at the long end the unsampled row gives 0 where the sampled one gives 1.
    for (auto [pitch, base, sampled, value] : {
             Period{0, 0x1298, true, 0xED68},
             Period{0, 0x1298, false, 0xED68},
             Period{768, 0x1298, true, 0xF6B4},        // an octave up halves the period
             Period{-768, 0x1298, true, 0xDAD0},       // an octave down doubles it
             Period{-768 * 20, 0x1298, true, 0x0001},  // too long for 32 bits: 0xFFFF
             Period{-768 * 20, 0x1298, false, 0x0000},
             Period{768 * 40, 0x1298, true, 0xFFF0},  // shifted to nothing, at least 16
             Period{1 << 30, 0xFFFF, true, 0xFFF0},   // shifts of 64 or more give 0
             Period{-(1 << 30), 0xFFFF, true, 0x0001},
         }) {
        EXPECT_EQ(Sequencer::period_register(pitch, base, sampled), value) << pitch;
    }
}

// Each case sets local variable 3, applies one operation and ends.
TEST_F(SequencerTest, VariableOperations) {
    // Event is the operation's opcode on local variable 3, start the value first stored there, x
    // the operand, and expected the value read back.
    struct Case {
        int event, start, x, expected;
    };
    // 0xB1 adds, 0xB2 subtracts, 0xB3 multiplies, 0xB4 divides and 0xB5 shifts (left for positive
    // x, right for negative), all wrapping to 16 bits: 300 * 300 = 90000, less 65536, is 24464.
    // 0xB6 draws a random value between 0 and x, and 0xB7 leaves the value as it was set.
    const Case cases[] = {
        {0xB1, 30000, 30000, -5536},  // 16-bit results
        {0xB2, -32768, 1, 32767},
        {0xB3, 300, 300, 24464},
        {0xB4, -7, 2, -3},  // truncating
        {0xB4, 5, 0, 5},    // dividing by 0 leaves it
        {0xB5, 3, 2, 12},
        {0xB5, -8, -2, -2},
        {0xB5, 1, 15, -32768},
        {0xB5, 1, 16, 0},  // shifts of 16 or more give 0 ...
        {0xB5, 1, 1000, 0},
        {0xB5, 8, -16, 0},
        {0xB5, -8, -20, -1},  // ... or -1 for negatives shifted right
        {0xB6, 77, 0, 0},     // between 0 and 0
        {0xB7, 77, 5, 77},
    };
    for (const Case& c : cases) {
        // Opcode 0xB0 stores the start value before the operation; each case rewrites the sequence
        // at the same address.
        put(kSequence, Seq().var(0xB0, 3, c.start).var(c.event, 3, c.x).end());
        // Command 2 gives player 0 the sequence and bank, and skipping one tick with command 5
        // runs all the events in that tick, so no frames need to pass.
        carry_out({{29, kBlock}, {2, 0, kSequence, 0, kBank}, {5, 0, 1}});
        EXPECT_EQ(local(0, 3), c.expected)
            << std::hex << c.event << std::dec << " " << c.start << " " << c.x;
        // Reaching the end event leaves player 0 unprepared.
        EXPECT_FALSE(seq().prepared(0));
    }
}

TEST_F(SequencerTest, ComparisonsSetTheConditionForTheNextEventOnly) {
    struct Case {
        int event, v, x;
        bool holds;
    };
    // 0xB8 tests equal, 0xB9 at least, 0xBA greater, 0xBB at most, 0xBC less and 0xBD not equal,
    // each comparing v with x.
    const Case cases[] = {
        {0xB8, 5, 5, true},  {0xB8, 5, 6, false}, {0xB9, 5, 5, true},  {0xB9, 4, 5, false},
        {0xBA, 5, 5, false}, {0xBA, 6, 5, true},  {0xBB, 5, 5, true},  {0xBB, 6, 5, false},
        {0xBC, 4, 5, true},  {0xBC, 5, 5, false}, {0xBD, 5, 5, false}, {0xBD, -1, 5, true},
    };
    for (const Case& c : cases) {
        // v4 = 1 only under the condition; v5 = 1 always (the prefix covers one event).
        put(kSequence, Seq()
                           .var(0xB0, 3, c.v)
                           .var(c.event, 3, c.x)
                           .var(0xB0, 4, 0)
                           .op({0xA2})
                           .var(0xB0, 4, 1)
                           .var(0xB0, 5, 1)
                           .end());
        carry_out({{29, kBlock}, {2, 0, kSequence, 0, kBank}, {5, 0, 1}});
        // v4 is set to 0 first, so a false condition shows as 0 rather than the -1 an unwritten
        // variable reads.
        EXPECT_EQ(local(0, 4), c.holds ? 1 : 0) << std::hex << c.event;
        EXPECT_EQ(local(0, 5), 1);
    }
}

TEST_F(SequencerTest, PrefixesTakeTheValueFromChanceOrAVariable) {
    // 0xA1 takes the last operand from the variable numbered in the byte after it, and 0xA0 from a
    // random draw between the two 16-bit bounds that follow; prefixes chain, as 0xA2 then 0xA1 do
    // for v6.
    put(kSequence, Seq()
                       .var(0xB0, 3, 42)
                       .op({0xA1, 0xB0, 4, 3})  // v4 = v3
                       .op({0xA0, 0xB0, 5})
                       .s16(10)
                       .s16(10)                       // random between 10 and 10
                       .op({0xA2, 0xA1, 0xB0, 6, 3})  // condition true: v6 = v3
                       .var(0xB0, 16 + 2, 9)          // global variable 2
                       .end());
    carry_out({{29, kBlock}, {2, 0, kSequence, 0, kBank}, {5, 0, 1}});
    EXPECT_EQ(local(0, 4), 42);
    EXPECT_EQ(local(0, 5), 10);
    EXPECT_EQ(local(0, 6), 42);
    // Variable numbers from 16 up address the global variables, so 18 is global 2.
    EXPECT_EQ(global(2), 9);
    // The one 0xA0 draw moves the random state once, to kFirstRandom.
    EXPECT_EQ(seq().random_state(), kFirstRandom);
}

TEST_F(SequencerTest, LoopsCallsJumpsAndTheirMistakes) {
    // 0: v3 = 0; loop 3 { v3 += 1 }; call SUB twice; jump L; v3 = 100 (jumped over);
    // L: v3 += 1000; return with nothing open; open track 16; unknown 0x90; end.
    // SUB: v3 += 10; return.
    Seq s;
    // 0xD4 3 opens a loop of three passes, closed by 0xFC, around one add of 1.
    s.var(0xB0, 3, 0).op({0xD4, 3}).var(0xB1, 3, 1).op({0xFC});
    // Each call and jump is one opcode and three address bytes, so the second call sits at call1 +
    // 4 and the jump at call1 + 8.
    const u32 call1 = s.size();
    s.op({0x95}).u24(0);
    s.op({0x95}).u24(0);
    s.op({0x94}).u24(0);
    s.var(0xB0, 3, 100);
    const u32 label = s.size();
    s.var(0xB1, 3, 1000).op({0xFD}).op({0x93, 16}).u24(0).op({0x90}).end();
    const u32 sub = s.size();
    s.var(0xB1, 3, 10).op({0xFD});
    // The calls and the jump were written with address 0 because their targets come later; their
    // address bytes, one past each opcode, are patched here.
    for (u32 at : {call1 + 1, call1 + 5})
        std::copy_n(Seq().u24(sub).bytes.begin(), 3, s.bytes.begin() + at);
    std::copy_n(Seq().u24(label).bytes.begin(), 3, s.bytes.begin() + call1 + 9);
    put(kSequence, s);
    carry_out({{29, kBlock}, {2, 0, kSequence, 0, kBank}, {5, 0, 1}});
    // Three loop passes give 3, two calls give 20 and L gives 1000; the store of 100 is jumped
    // over.
    EXPECT_EQ(local(0, 3), 3 + 20 + 1000);
    EXPECT_EQ(sequencer_count("a return with no call open, which was ignored"), 1u);
    EXPECT_EQ(sequencer_count("opening a track past 15, which was ignored"), 1u);
    EXPECT_EQ(sequencer_count("an unknown sequence event, skipped"), 1u);
}

TEST_F(SequencerTest, ATrackThatNeverWaitsIsEndedInItsFirstTick) {
    // The jump to offset 0 loops forever without a rest.
    play(Seq().op({0x94}).u24(0));
    run_frames(1);
    EXPECT_EQ(sequencer_count("a track that never waited, which was ended"), 1u);
    EXPECT_FALSE(seq().prepared(0));
    // The ended track still counts as one finished play in the player's info.
    EXPECT_EQ(seq().player_info(0).finished, 1u);
}

TEST_F(SequencerTest, RestsCountTicksAtTheTempo) {
    // Tempo 120: a tick every second frame from the first. The rest of 5 is over in the sixth
    // tick, which ends the track and is not counted.
    play(Seq().rest(5).var(0xB0, 3, 7).end());
    run_frames(10);
    EXPECT_TRUE(seq().prepared(0));
    // Unwritten local variables read -1, so the store after the rest has not run yet.
    EXPECT_EQ(local(0, 3), -1);
    // The word at kBlock + 4 reads 1 while player 0 plays and 0 once its track has ended.
    EXPECT_EQ(peek32(kBlock + 4), 1u);
    run_frames(1);
    EXPECT_EQ(local(0, 3), 7);
    // Five ticks were counted for the rest; the sixth, which ran the store and the end, was not.
    EXPECT_EQ(tick_count(0), 5u);
    EXPECT_EQ(peek32(kBlock + 4), 0u);
}

TEST_F(SequencerTest, TracksOpenedFromTheAllocationMask) {
    // Track 0 opens tracks 2 and 5, which each write a global variable after a rest.
    Seq s;
    // 0xFE takes a 16-bit mask of track slots besides track 0, and each 0x93 opens a slot at an
    // offset from the sequence start.
    s.op({0xFE}).s16(1 << 2 | 1 << 5).op({0x93, 2}).u24(0x40).op({0x93, 5}).u24(0x50);
    s.op({0x93, 7}).u24(0x50);  // slot 7 holds no track: nothing
    s.rest(3).end();
    Seq two = Seq().rest(1).var(0xB0, 16, 2).end();
    Seq five = Seq().rest(2).var(0xB0, 17, 5).end();
    put(kSequence, s);
    put(kSequence + 0x40, two);
    put(kSequence + 0x50, five);
    // Command 0 starts player 0 without a skip, so its tracks advance only as frames pass.
    carry_out({{29, kBlock}, {0, 0, kSequence, 0, kBank}});
    int used = 0;
    // Slots below 0 hold no track; track 0 and the two opened tracks make 3.
    for (s8 slot : seq().player(0).tracks) used += slot >= 0;
    EXPECT_EQ(used, 3);
    // Twelve frames at tempo 120 give six ticks, enough for the rests of 1, 2 and 3 to end.
    run_frames(12);
    EXPECT_EQ(global(0), 2);
    EXPECT_EQ(global(1), 5);
    EXPECT_FALSE(seq().prepared(0));
}

struct InstrumentCase {
    // Program number chosen by the 0x81 event.
    u32 program;
    u8 key;
    int channel;         // -1: nothing plays
    u32 control_format;  // control bits 24-31 without the start bit
    u32 source;
    // Diagnostic expected once when no channel plays.
    const char* message;
};

struct InstrumentTest : ::testing::TestWithParam<InstrumentCase>, SoundProgram {};

TEST_P(InstrumentTest, NoteFindsItsInstrumentAndChannel) {
    const InstrumentCase& c = GetParam();
    // 0x81 selects the program by a variable-length number; the note has velocity 127 and length
    // 0.
    play(Seq().op({0x81}).varlen(c.program).note(c.key, 127, 0).end());
    run_frames(1);
    for (unsigned n = 0; n < 16; ++n) {
        // Only the case's channel is active, and with -1 none is.
        EXPECT_EQ(seq().channel(n).active, static_cast<int>(n) == c.channel) << n;
    }
    if (c.channel >= 0) {
        auto registers = hardware.channel_registers(static_cast<unsigned>(c.channel));
        // 0x80 is the start bit; the rest is the hardware's repeat mode in bits 27-28 and format
        // in bits 29-30, with the duty in bits 24-26 for square waves.
        EXPECT_EQ(registers.control >> 24, 0x80 | c.control_format);
        EXPECT_EQ(registers.source, c.source);
    } else {
        EXPECT_EQ(sequencer_count(c.message), 1u) << c.message;
    }
}

using P = SoundProgram::Program;
// Sampled waves land on channel 4, squares on 8 and noise on 14. 0x08 is looping PCM8, 0x48
// looping ADPCM, 0x10 one-shot PCM8, 0x28 looping PCM16, and 0x6x a PSG channel with duty x.
// Splits pick a different kind per key or range, and each malformed program leaves every channel
// idle with one diagnostic.
INSTANTIATE_TEST_SUITE_P(
    Kinds, InstrumentTest,
    ::testing::Values(
        InstrumentCase{P::sampled, 60, 4, 0x08, kArchive + 0x10C, nullptr},
        InstrumentCase{P::square, 60, 8, 0x63, 0, nullptr},
        InstrumentCase{P::noise, 60, 14, 0x60, 0, nullptr},
        InstrumentCase{P::by_address, 60, 4, 0x48, kLooseWave + 12, nullptr},
        InstrumentCase{P::one_shot, 60, 4, 0x10, kLooseWave + 0x10C, nullptr},
        InstrumentCase{P::key_split, 60, 8, 0x61, 0, nullptr},
        InstrumentCase{P::key_split, 61, 14, 0x60, 0, nullptr},
        InstrumentCase{P::key_split, 62, -1, 0, 0,
                       "a note for a key outside its instrument's split, not played"},
        InstrumentCase{P::region_split, 50, 8, 0x62, 0, nullptr},
        InstrumentCase{P::region_split, 51, 4, 0x28, kArchive + 0x20C, nullptr},
        InstrumentCase{P::unknown_kind, 60, -1, 0, 0,
                       "a note of an unknown instrument kind, not played"},
        InstrumentCase{P::archive_past_3, 60, -1, 0, 0,
                       "a note from a wave archive past the fourth or not filled in, not played"},
        InstrumentCase{P::empty_archive_slot, 60, -1, 0, 0,
                       "a note from a wave archive past the fourth or not filled in, not played"},
        InstrumentCase{P::wave_past_count, 60, -1, 0, 0,
                       "a note for a wave past its archive's count, not played"},
        InstrumentCase{P::program_count, 60, -1, 0, 0,
                       "a note for a program past the bank's count, not played"}));

TEST_F(SequencerTest, FirstRegisterWritesOfANote) {
    // Each register write the hardware sees is recorded as address, size and value.
    std::vector<std::tuple<u32, unsigned, u32>> writes;
    hardware.on_write = [&](u32 address, unsigned size, u32 value) {
        writes.emplace_back(address, size, value);
    };
    play(Seq().note(60, 127, 0).end());
    // Writes made while starting the sequence are dropped, leaving only those of the first frame.
    writes.clear();
    run_frames(1);
    // Attack 127 reaches full level at once: volume 0 dB, pan 64, pitch 0 at base period 0x400,
    // a looping PCM8 wave.
    const u32 base = SoundHardware::channel_base + 16 * 4;
    // The control's top byte is cleared first, then come the source (cut to 27 bits), loop start,
    // length and timer 0x10000 - 0x400 = 0xFC00; the last write, 0x8840007F, sets the start bit,
    // looping PCM8, pan 0x40 and volume 0x7F together.
    const std::vector<std::tuple<u32, unsigned, u32>> expected = {
        {base + 3, 1, 0},      {base + 4, 4, (kArchive + 0x10C) & 0x07FFFFFF},
        {base + 10, 2, 2},     {base + 12, 4, 8},
        {base + 8, 2, 0xFC00}, {base, 4, 0x8840007F},
    };
    EXPECT_EQ(writes, expected);
    writes.clear();
    run_frames(3);
    EXPECT_TRUE(writes.empty()) << "a note that does not change writes nothing";
}

TEST_F(SequencerTest, NoteWaitLengthAndRelease) {
    // Tempo 240 gives a tick every frame. Transpose 5 on key 127 stays 127.
    Seq s;
    // 0xE1 sets the tempo and 0xC3 the transpose; the note lasts 48 ticks.
    s.op({0xE1}).s16(240).op({0xC3, 5}).note(127, 127, 48).rest(10).end();
    play(s);
    run_frames(48);
    const Sequencer::ChannelRecord& record = seq().channel(4);
    EXPECT_EQ(record.key, 127);
    // After 48 frames at one tick each, the note has one tick left.
    EXPECT_EQ(record.length, 1);
    EXPECT_NE(record.phase, Sequencer::Phase::release);
    run_frames(1);
    EXPECT_EQ(record.length, 0);
    // At length 0 the note enters release, and its priority drops to 1.
    EXPECT_EQ(record.phase, Sequencer::Phase::release);
    EXPECT_EQ(record.priority, 1);
    // The rest of 10 keeps the player prepared while the note fades.
    EXPECT_TRUE(seq().prepared(0));
    run_frames(1);
    EXPECT_FALSE(record.active) << "release at rate 127 falls below -722 in one frame";
    EXPECT_FALSE(hardware.channel_running(4));
}

TEST_F(SequencerTest, ChannelsGoByPriorityAndTheQuietestIsTaken) {
    // Player 0: 16 tracks, one note each that holds until stopped, priority 136 + 64 = 200.
    // Track 7 is the quietest and gets the eighth channel of the order, channel 1.
    Seq s;
    s.op({0xFE}).s16(0xFFFE);
    for (int n = 1; n < 16; ++n) s.op({0x93, n}).u24(0x100 + 0x10 * static_cast<u32>(n));
    s.note(60, 100, 0).end();
    put(kSequence, s);
    for (int n = 1; n < 16; ++n)
        put(kSequence + 0x100 + 0x10 * static_cast<u32>(n),
            Seq().note(60, n == 7 ? 20 : 100, 0).end());
    const u32 other = kSequence + 0x400;
    put(other, Seq().note(60, 127, 0).end());
    // Command 6 sets player 0's one-byte value at offset 4 to 136.
    carry_out({{29, kBlock}, {0, 0, kSequence, 0, kBank}, {6, 0, 4, 136, 1}});
    run_frames(2);
    for (unsigned n = 0; n < 16; ++n) {
        EXPECT_TRUE(seq().channel(n).active) << n;
        EXPECT_EQ(seq().channel(n).priority, 200) << n;
    }
    // The word at kBlock + 8 shows all sixteen channels running.
    EXPECT_EQ(peek32(kBlock + 8) & 0xFFFF, 0xFFFFu);

    // Player 1 at 36 comes to 100, below 200, so it takes no channel.
    carry_out({{0, 1, other, 0, kBank}, {6, 1, 4, 36, 1}});
    run_frames(1);
    for (unsigned n = 0; n < 16; ++n) EXPECT_EQ(seq().channel(n).player, 0) << n;

    // At 136 it reaches 200; an equal priority may take the quietest channel, channel 1 with
    // velocity 20.
    carry_out({{0, 1, other, 0, kBank}, {6, 1, 4, 136, 1}});
    run_frames(1);
    EXPECT_EQ(seq().channel(1).player, 1);
    EXPECT_EQ(seq().channel(1).velocity, 127);
    for (unsigned n = 0; n < 16; ++n) {
        if (n != 1) {
            EXPECT_EQ(seq().channel(n).player, 0) << n;
        }
    }
}

TEST_F(SequencerTest, PauseSkipAndTempo) {
    play(Seq().rest(100000).end());
    run_frames(4);  // ticks in frames 1 and 3
    EXPECT_EQ(tick_count(0), 2u);
    // Command 4 with 1 pauses player 0, and with 0 resumes it.
    carry_out({{4, 0, 1}});
    run_frames(6);
    EXPECT_EQ(tick_count(0), 2u) << "a paused player's tick count stands";
    carry_out({{4, 0, 0}, {6, 0, 24, 60, 2}});  // tempo 60: a tick every fourth frame
    run_frames(8);
    // Eight frames at one tick per four frames add 2.
    EXPECT_EQ(tick_count(0), 4u);

    // Command 5 adds 100 ticks at once: 4 + 100.
    carry_out({{5, 0, 100}});
    run_frames(0);
    EXPECT_EQ(seq().player(0).tick_count, 104u);
    carry_out({{5, 0, 70000}});
    // A skip of 70000 is cut to 65,536 ticks and counted.
    EXPECT_EQ(seq().player(0).tick_count, 104u + 65536);
    EXPECT_EQ(sequencer_count("\"skip ahead in a sequence\" past 65,536 ticks"), 1u);
    carry_out({{5, 0, 40000}});  // the rest ends and the track with it
    EXPECT_FALSE(seq().prepared(0));
    // The now unprepared player 0 and player 16 are both rejected, counting 2.
    carry_out({{5, 0, 1}, {5, 16, 1}});
    EXPECT_EQ(sequencer_count("\"skip ahead in a sequence\" for a player past 15, or not prepared"),
              2u);
}

TEST_F(SequencerTest, ValuesByOffsetMutingAndChannelMasks) {
    play(Seq().note(60, 127, 0).note(60, 127, 0).end());
    // Command 7 takes the byte count in bits 24 and up with the player below, then a track mask,
    // an offset and a value; offset 19 is the transpose and offset 30 a 2-byte channel mask.
    carry_out({{7, 1u << 24 | 0, 1, 19, 5},       // transpose 5
               {7, 2u << 24 | 0, 1, 30, 0x0100},  // channel mask: channel 8 only
               {7, 1u << 24 | 0, 1, 0, 1},        // no such track offset
               {6, 0, 8, 1, 1},                   // no such player offset
               {6, 16, 4, 1, 1}});
    // Player 0's first slot holds the index of its track.
    EXPECT_EQ(seq().track(static_cast<u32>(seq().player(0).tracks[0])).transpose, 5);
    EXPECT_EQ(sequencer_count("setting a track's value at offset 0"), 1u);
    EXPECT_EQ(sequencer_count("setting a sequence player's value at offset 8"), 1u);
    EXPECT_EQ(sequencer_count(
                  "\"set a value of a sequence player\" for a player past 15, or not prepared"),
              1u);
    run_frames(1);
    EXPECT_TRUE(seq().channel(8).active);
    // Key 60 plus transpose 5 gives 65.
    EXPECT_EQ(seq().channel(8).key, 65);

    // Command 9 moves the next note; a muted track plays nothing.
    play(Seq().note(60, 127, 1).note(60, 127, 1).note(60, 127, 1).end());
    // Command 9 gives track 0's next note the channel mask 0x0400, which is channel 10.
    carry_out({{9, 0, 1, 0x0400}});
    run_frames(1);
    EXPECT_TRUE(seq().channel(10).active);
    // Command 8 mutes track 0 of player 0, so its later notes take no channel.
    carry_out({{8, 0, 1, 3}});
    run_frames(2);
    EXPECT_FALSE(seq().channel(10).active);
    for (unsigned n = 0; n < 16; ++n) EXPECT_FALSE(seq().channel(n).active) << n;
}

TEST_F(SequencerTest, VariablesFromCommands) {
    // Setting a variable before command 29 has given a shared block is counted and not done.
    carry_out({{10, 0, 1, 5}});
    EXPECT_EQ(driver_count("setting a variable before the shared block was set"), 1u);
    // play's second argument picks player 2.
    play(Seq().rest(100).end(), 2);
    // 0xFFFE is read as a 16-bit value, -2.
    carry_out({{10, 2, 3, 0xFFFE}, {11, 4, 1234}});
    EXPECT_EQ(local(2, 3), -2);
    EXPECT_EQ(global(4), 1234);
    // Player 16's variable 0 would land on global variable 0, player 0's variable 16 on the
    // tick counts: nothing is written.
    carry_out({{11, 0, 77}, {10, 16, 0, 5}, {10, 0, 16, 5}, {11, 16, 5}});
    EXPECT_EQ(global(0), 77);
    EXPECT_EQ(local(0, 15), 0);
    EXPECT_EQ(driver_count("\"set a sequence player's variable\" for a player or variable past 15"),
              2u);
    EXPECT_EQ(driver_count("\"set a global variable\" for a variable past 15"), 1u);
}

TEST_F(SequencerTest, ReservedChannels) {
    const Seq notes = Seq().note(60, 127, 1).note(60, 127, 1).note(60, 127, 1).end();
    play(notes);
    // Command 26 reserves the channels in its mask, strongly with 0 and weakly with 1.
    carry_out({{26, 1u << 4, 0}, {26, 1u << 5, 1}});
    run_frames(1);
    EXPECT_TRUE(seq().channel(6).active) << "4 strongly and 5 weakly reserved";
    // A mask of every channel for the next note lets it use the weakly reserved channel 5.
    carry_out({{9, 0, 1, 0xFFFF}});
    run_frames(2);
    EXPECT_TRUE(seq().channel(5).active) << "a mask from command 9 may use weak reservations";
    // 27 drops the strong reservation of 4, and 28 with every bit stops all channels, channel 5
    // included.
    carry_out({{27, 1u << 4, 0}, {28, 0xFFFF}});
    EXPECT_FALSE(hardware.channel_running(5));
    EXPECT_FALSE(seq().channel(5).active);
}

TEST_F(SequencerTest, ForgettingData) {
    struct Case {
        Command command;
        bool player_stopped;
    };
    // 30, 31 and 32 forget sequence, bank and wave archive data between two addresses. The player
    // stops only when the range covers the start of its sequence or bank, and forgetting an
    // archive stops its channels but not the player.
    const Case cases[] = {
        {{30, kSequence, kSequence + 0x10}, true},
        {{30, kSequence + 0x10, kSequence + 0x20}, false},
        {{31, kBank, kBank}, true},
        {{31, kBank + 1, kBank + 0x100}, false},
        {{32, kArchive, kArchive + 0x1000}, false},
    };
    for (const Case& c : cases) {
        play(Seq().note(60, 127, 0).end());
        run_frames(1);
        ASSERT_TRUE(seq().channel(4).active);
        carry_out({c.command});
        EXPECT_EQ(seq().prepared(0), !c.player_stopped) << c.command.type;
        if (c.command.type == 32) {
            EXPECT_FALSE(seq().channel(4).active);
            EXPECT_FALSE(hardware.channel_running(4));
        }
        // Commands 1 for player 0 and 28 for every channel end this case's sound before the next
        // one.
        carry_out({{1, 0}, {28, 0xFFFF}});
    }
    // Command 33 is only counted, and starting player 16 is rejected.
    carry_out({{33}, {0, 16, kSequence, 0, kBank}});
    EXPECT_EQ(driver_count("\"read the sound program's state\", which is not implemented"), 1u);
    EXPECT_EQ(sequencer_count("\"start a sequence\" for a player past 15, or not prepared"), 1u);
}

TEST_F(SequencerTest, StartHookSilencesAndPlayerInfo) {
    std::vector<std::tuple<u32, u32, u32>> starts;
    // The hook receives the player, a serial of 1 for this first start, and the sequence address.
    driver.sequencer().start_hook = [&](u32 player, u32 serial, u32 sequence) {
        starts.emplace_back(player, serial, sequence);
        return true;
    };
    play(Seq().note(60, 127, 0).end(), 3);
    run_frames(1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], std::make_tuple(3u, 1u, kSequence));
    // While the player is silenced, the note's volume and divider bits read 0.
    EXPECT_EQ(hardware.channel_registers(4).control & 0xFFFF, 0u) << "a silenced note";
    driver.sequencer().set_silenced(3, false);
    run_frames(1);
    EXPECT_EQ(hardware.channel_registers(4).control & 0x7F, 127u);
    // Offset 5 sets player 3's volume to 64, which the info reports as decibels(64), -119.
    carry_out({{6, 3, 5, 64, 1}});
    auto info = seq().player_info(3);
    EXPECT_TRUE(info.prepared && info.playing && !info.paused);
    EXPECT_EQ(info.volume_db10, -119);
}

TEST_F(SequencerTest, TooManyTracks) {
    Seq s;
    // Fifteen mask bits plus track 0 make 16 tracks per player.
    s.op({0xFE}).s16(0xFFFE).rest(100).end();
    put(kSequence, s);
    carry_out({{29, kBlock},
               {0, 0, kSequence, 0, kBank},
               {0, 1, kSequence, 0, kBank},
               {0, 2, kSequence, 0, kBank}});
    EXPECT_TRUE(seq().prepared(1)) << "the second player got what was left";
    EXPECT_FALSE(seq().prepared(2));
    EXPECT_EQ(sequencer_count("a sequence that needed more than the 32 tracks there are"), 1u);
}

TEST_F(SequencerTest, ASkipOfBusyTicksIsHeldToABudget) {
    // 250 * (128 * 2 + 2) events, a rest of one tick, and again: under 65,536 events a tick, so the
    // track never ends, but 65,536 such ticks would take billions.
    Seq s;
    // Two nested loops of 250 and 128 around one 0xC1 event, a one-tick rest, then a jump back to
    // the start.
    s.op({0xD4, 250, 0xD4, 128, 0xC1, 100, 0xFC, 0xFC}).rest(1).op({0x94}).u24(0);
    put(kSequence, s);
    // Skipping 65,536 ticks meets the event budget first, and the skip stops where it is.
    carry_out({{29, kBlock}, {2, 0, kSequence, 0, kBank}, {5, 0, 65536}});
    EXPECT_EQ(sequencer_count(
                  "\"skip ahead in a sequence\" past 16,777,216 events, which was left there"),
              1u);
    EXPECT_TRUE(seq().prepared(0));
    // Fewer ticks than were asked for are counted, and the track is still prepared.
    EXPECT_LT(seq().player(0).tick_count, 65536u);
}

TEST_F(SequencerTest, DataOutsideMainMemoryReadsAsZero) {
    // The sequence at 0x03000000 and the bank at 0x04000000 both lie outside main memory.
    carry_out({{29, kBlock}, {0, 0, 0x03000000, 0, 0x04000000}});
    run_frames(2);
    EXPECT_GT(sequencer_count("sound data outside main memory, read as 0"), 0u);
}

}  // namespace
}  // namespace orvane::nds::testing
