/*
 * Drives the sound hardware model only through register writes, advance calls and public queries,
 * with main memory backed by a byte vector in the fixture. Each test pokes sample data into that
 * vector, writes a channel's source, timer, loop start and length, then writes its control word to
 * start it. It then advances time a whole number of sample periods while the output callback
 * appends each sample to outputs. Checks fall on the 10-bit outputs, float levels, counters,
 * diagnostics, running state and captured bytes. Table tests reuse one fixture, so a case stops
 * its channel with a zero control word before the next.
 */
#include "nds/sound/sound_hardware.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "nds/sound/sound_tables.h"

namespace orvane::nds {
namespace {

// Bus addresses in main memory; poke16 and peek16 mask them with 0x3FFFFF, so kData lands at
// vector offset 0x1000 and kCapture at 0x2000.
constexpr u32 kData = 0x02001000;
constexpr u32 kCapture = 0x02002000;

u32 channel_register(unsigned n, unsigned offset) {
    // Channel registers sit 16 bytes apart; the tests use offset 0 for control, 4 for source, 8
    // for timer, 10 for loop start and 12 for length, so channel 3's timer is channel_base + 56.
    return SoundHardware::channel_base + 16 * n + offset;
}

// Control word of a channel: volume, divider, pan, repeat mode and format, running.
constexpr u32 control(u32 volume, u32 pan, u32 repeat, u32 format, u32 extra = 0) {
    // Bit 31 is always set, so each word built here starts the channel; extra is ORed in
    // unshifted, which the PSG tests use to put a duty at bit 24. Example: control(127, 64, kLoop,
    // kPcm16) is 127 | 64 << 16 | 1 << 27 | 1 << 29 | 1 << 31.
    return volume | pan << 16 | repeat << 27 | format << 29 | extra | 1u << 31;
}
// Repeat modes go in bits 27-28 and formats in bits 29-30; EndOfDataByRepeatMode also passes the
// raw repeat value 3.
constexpr u32 kLoop = 1;
constexpr u32 kOneShot = 2;
constexpr u32 kManual = 0;
constexpr u32 kPcm8 = 0;
constexpr u32 kPcm16 = 1;
constexpr u32 kAdpcm = 2;
constexpr u32 kPsg = 3;

struct SoundHardwareTest : ::testing::Test {
    SoundHardwareTest() : memory(SoundHardware::main_memory_size) {
        // Samples are appended in time order, so tests index outputs directly and clear it between
        // cases.
        hardware.set_output([this](const SoundHardware::Output& out) { outputs.push_back(out); });
    }

    void poke16(u32 address, u16 value) {
        // Little-endian, low byte first; the mask also wraps the high byte's address within the
        // window.
        memory[address & 0x3FFFFF] = static_cast<u8>(value);
        memory[(address + 1) & 0x3FFFFF] = static_cast<u8>(value >> 8);
    }
    u16 peek16(u32 address) const {
        return static_cast<u16>(memory[address & 0x3FFFFF] | memory[(address + 1) & 0x3FFFFF] << 8);
    }
    void master(u32 volume = 127) {
        // Bit 15 is the master enable and the low bits the master volume; tests that skip this
        // keep the enable clear.
        hardware.write(SoundHardware::soundcnt_address, 2, 0x8000 | volume);
    }
    // Leaves the control register alone, so the channel starts only when start writes a word with
    // bit 31.
    void set_up(unsigned n, u32 source, u16 timer, u16 loop_start, u32 length) {
        hardware.write(channel_register(n, 4), 4, source);
        hardware.write(channel_register(n, 8), 2, timer);
        hardware.write(channel_register(n, 10), 2, loop_start);
        hardware.write(channel_register(n, 12), 4, length);
    }
    void start(unsigned n, u32 bits) { hardware.write(channel_register(n, 0), 4, bits); }
    // Produces the next samples, one every 1,024 units.
    void run(unsigned samples) {
        // Passes exactly samples sample points: run(3) advances to next_sample_time() + 2048,
        // covering the samples at that time and 1,024 and 2,048 before it. samples must be at
        // least 1.
        hardware.advance(hardware.next_sample_time() +
                         (samples - 1) * SoundHardware::sample_period);
    }

    std::vector<u8> memory;
    // Declared after memory, so the buffer already exists when MainMemory takes its data pointer
    // and size; reordering the members would hand it an empty vector.
    SoundHardware hardware{SoundHardware::MainMemory(memory.data(), memory.size())};
    std::vector<SoundHardware::Output> outputs;
};

// Each case writes every bit the register could hold and expects back only the bits it keeps; the
// source register, the half-word after the capture destination and an address past the capture
// registers read zero.
TEST_F(SoundHardwareTest, RegistersKeepOnlyTheirBits) {
    struct Case {
        u32 address;
        unsigned size;
        u32 written;
        u32 read;
    };
    const Case cases[] = {
        {channel_register(0, 0), 4, 0x7FFFFFFF, 0x7F7F837F},
        {channel_register(2, 4), 4, 0xFFFFFFFF, 0},  // write-only
        {SoundHardware::soundcnt_address, 2, 0xFFFF, 0xBF7F},
        {SoundHardware::soundbias_address, 2, 0xFFFF, 0x3FF},
        {SoundHardware::capture_control_address, 1, 0x7F, 0x0F},
        {SoundHardware::capture_destination_address, 4, 0xFFFFFFFF, 0x07FFFFFC},
        {SoundHardware::capture_destination_address + 4, 2, 0xFFFF, 0},
        {0x04000520, 4, 0xFFFFFFFF, 0},
    };
    for (const Case& c : cases) {
        hardware.write(c.address, c.size, c.written);
        EXPECT_EQ(hardware.read(c.address, c.size), c.read) << std::hex << c.address;
    }
}

TEST_F(SoundHardwareTest, SilenceWithoutMasterEnable) {
    // Both quality settings must give silence, outputs at the midpoint 0x200 and zero levels,
    // because master() is never called.
    for (bool enhanced : {false, true}) {
        outputs.clear();
        hardware.set_enhanced(enhanced);
        poke16(kData, 0x4000);
        set_up(0, kData, 0xFE00, 0, 1);
        start(0, control(127, 64, kLoop, kPcm16));
        run(3);
        ASSERT_EQ(outputs.size(), 3u);
        for (const auto& out : outputs) {
            EXPECT_EQ(out.left, 0x200);
            EXPECT_EQ(out.right, 0x200);
            EXPECT_EQ(out.left_level, 0.0f);
            EXPECT_EQ(out.right_level, 0.0f);
        }
    }
    // Counters accumulate across both passes, so zero means neither pass counted a non-silent
    // sample.
    EXPECT_EQ(hardware.counters().samples_not_silent, 0u);
}

// 0x4000 is half of full scale 0x8000 and pan 64 sends about half to each side, giving levels of
// 0.25; the output 640 is the midpoint 512 plus 128, a quarter of 512.
TEST_F(SoundHardwareTest, ConstantPcm16AtHalfPanGivesAQuarterEachSide) {
    hardware.set_enhanced(true);
    master();
    poke16(kData, 0x4000);
    poke16(kData + 2, 0x4000);
    set_up(0, kData, 0xFE00, 0, 1);
    start(0, control(127, 64, kLoop, kPcm16));
    run(4);
    for (const auto& out : outputs) {
        EXPECT_EQ(out.left, 640);
        EXPECT_EQ(out.right, 640);
        EXPECT_FLOAT_EQ(out.left_level, 0.25f);
        EXPECT_FLOAT_EQ(out.right_level, 0.25f);
    }
    EXPECT_EQ(hardware.counters().samples_not_silent, 4u);
}

TEST_F(SoundHardwareTest, TimerSetsTheStepRate) {
    // A PCM8 ramp 1, 2, 3, ... at full volume and pan right: each right value shows the sample.
    for (u32 i = 0; i < 16; ++i) memory[(kData & 0x3FFFFF) + i] = static_cast<u8>(i + 1);
    master();
    struct Case {
        u16 timer;
        std::vector<int> samples;
    };
    // 0xFE00 steps one data sample per output; 0xFC00, a period twice as long, holds each sample
    // for two outputs.
    const Case cases[] = {
        {0xFE00, {1, 2, 3, 4, 5, 6}},
        {0xFC00, {1, 1, 2, 2, 3, 3}},
    };
    for (const Case& c : cases) {
        outputs.clear();
        set_up(0, kData, c.timer, 0, 4);
        start(0, control(127, 127, kLoop, kPcm8));
        run(6);
        for (std::size_t i = 0; i < c.samples.size(); ++i) {
            // (v * 256 << 4) * 128 * 128 / 128 >> 3, then * 128 / 128 >> 14.
            int expected = 512 + ((c.samples[i] * 256 * 16 * 128) >> 3 >> 14);
            // For sample 1: 1 * 256 * 16 * 128 = 524,288, >> 3 is 65,536, >> 14 is 4, so 516;
            // sample 6 gives 536.
            EXPECT_EQ(outputs[i].right, expected) << c.timer << " sample " << i;
        }
        // Stopping the channel lets the next case's start begin again at the first ramp byte.
        start(0, 0);
    }
}

TEST_F(SoundHardwareTest, AdpcmClampsAtTheTopAndKeepsTheLastIndex) {
    // Header: value 0x7000, index 88; then nibbles 7, 7, 8.
    poke16(kData, 0x7000);
    poke16(kData + 2, 88);
    memory[(kData + 4) & 0x3FFFFF] = 0x77;
    memory[(kData + 5) & 0x3FFFFF] = 0x08;
    master();
    hardware.set_enhanced(true);
    // Nibbles are taken low first, so bytes 0x77 and 0x08 give 7, 7 and 8.
    set_up(0, kData, 0xFE00, 1, 1);
    start(0, control(127, 127, kOneShot, kAdpcm));
    run(4);
    // The right level is the sample over 0x8000 (full volume, full pan, master 127).
    auto sample = [&](std::size_t i) { return std::lround(outputs[i].right_level * 32768.0); };
    EXPECT_EQ(sample(0), 0x7000);
    // Nibble 7 would push past 0x7FFF, so both results clamp there.
    EXPECT_EQ(sample(1), 0x7FFF);
    EXPECT_EQ(sample(2), 0x7FFF);
    // Nibble 8 has only the sign bit and subtracts step / 8; step 32767 is the top of the IMA step
    // table, so the index stayed at its maximum.
    EXPECT_EQ(sample(3), 0x7FFF - 32767 / 8);
}

TEST_F(SoundHardwareTest, EndOfDataByRepeatMode) {
    master();
    struct Case {
        u32 repeat;
        bool still_running;
        u64 manual_messages;
    };
    // Diagnostics are never cleared between cases, so the count of 2 on the last case shows repeat
    // value 3 raises the manual message too.
    const Case cases[] = {
        {kLoop, true, 0}, {kOneShot, false, 0}, {kManual, false, 1}, {3, false, 2}};
    for (const Case& c : cases) {
        set_up(0, kData, 0xFE00, 0, 1);
        start(0, control(127, 64, c.repeat, kPcm8));
        run(6);
        EXPECT_EQ(hardware.channel_running(0), c.still_running) << c.repeat;
        // Byte 3's bit 7 is control bit 31, the running bit.
        EXPECT_EQ(hardware.read(channel_register(0, 3), 1) >> 7, c.still_running ? 1u : 0u);
        auto found = hardware.diagnostics().find(
            "a channel in the \"manual\" repeat mode reached the end of its data and was stopped");
        EXPECT_EQ(found == hardware.diagnostics().end() ? 0 : found->second, c.manual_messages);
        start(0, 0);
    }
    EXPECT_EQ(hardware.counters().channel_ends, 3u);
}

TEST_F(SoundHardwareTest, SquareAndNoiseWaveforms) {
    master();
    hardware.set_enhanced(true);
    // A level of exactly zero maps to '0', which marks the silent case.
    auto sign = [](float level) { return level > 0 ? '+' : level < 0 ? '-' : '0'; };
    struct Case {
        unsigned channel;
        u32 duty;
        std::string expected;  // one sign a sample
    };
    // Duty 3 gives 4 positive steps in 8, duty 0 gives 1 and duty 7 none; timer 0xFE00 moves one
    // waveform step per sample.
    const Case cases[] = {
        {8, 3, "----++++----"},
        {13, 0, "-------+----"},
        {9, 7, "------------"},
        // Noise from 0x7FFF: the output is 1 for the first 15 steps.
        {14, 0, "+-----------"},
        {3, 0, "000000000000"},  // format 3 on channels 0-7 is silence
    };
    for (const Case& c : cases) {
        outputs.clear();
        // Source and length 0: PSG output reads no memory.
        set_up(c.channel, 0, 0xFE00, 0, 0);
        start(c.channel, control(127, 127, 0, kPsg, c.duty << 24));
        run(12);
        std::string signs;
        for (const auto& out : outputs) signs += sign(out.right_level);
        EXPECT_EQ(signs, c.expected) << c.channel;
        start(c.channel, 0);
    }
}

TEST_F(SoundHardwareTest, NoiseRegisterSequence) {
    // Noise: bit 0 is the output; the register shifts right and takes 0x6000 on a 1.
    master();
    hardware.set_enhanced(true);
    set_up(14, 0, 0xFE00, 0, 0);
    start(14, control(127, 127, 0, kPsg));
    run(40);
    u16 r = 0x7FFF;
    std::string expected = "+";
    // A shifted-out 1 maps to a negative level and a 0 to a positive one, so the 15 ones of 0x7FFF
    // give 15 minus signs after the leading plus, which precedes any step.
    for (int i = 0; i < 39; ++i) {
        bool out = r & 1;
        r = static_cast<u16>(r >> 1);
        if (out) r ^= 0x6000;
        expected += out ? '-' : '+';
    }
    std::string signs;
    // No level is zero here, so two signs suffice.
    for (const auto& out : outputs) signs += out.right_level > 0 ? '+' : '-';
    EXPECT_EQ(signs, expected);
    // >> binds tighter than ^: 0x7FFF >> 1 is 0x3FFF, and 0x3FFF ^ 0x6000 is 0x5FFF.
    EXPECT_EQ(u16{0x7FFF} >> 1 ^ 0x6000, 0x5FFF);
}

TEST_F(SoundHardwareTest, CaptureLoopWritesTwoHalvesAndWraps) {
    master();
    poke16(kData, 0x4000);
    poke16(kData + 2, 0x4000);
    set_up(0, kData, 0xFE00, 0, 1);
    start(0, control(127, 64, kLoop, kPcm16));
    // Channel 1's timer paces capture unit 0: one write a sample.
    hardware.write(channel_register(1, 8), 2, 0xFE00);
    hardware.write(SoundHardware::capture_destination_address, 4, kCapture);
    // Length 1 spans two 16-bit writes before the destination wraps back to kCapture.
    hardware.write(SoundHardware::capture_destination_address + 4, 2, 1);
    std::vector<std::pair<u32, u64>> writes;
    // Set before capture starts so every write is recorded.
    hardware.on_memory_written = [&](u32 address, u64 size) { writes.emplace_back(address, size); };
    hardware.write(SoundHardware::capture_control_address, 1, 0x80);
    run(3);
    // The mixer's left sum 2,097,152 keeps its top 16 of 24 bits: 0x2000.
    EXPECT_EQ(peek16(kCapture), 0x2000);
    EXPECT_EQ(peek16(kCapture + 2), 0x2000);
    // The third write returned to kCapture, so nothing lands past the two halves.
    EXPECT_EQ(peek16(kCapture + 4), 0);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[2].first, kCapture);
    EXPECT_TRUE(hardware.capture_running(0));
    // Three writes of 2 bytes each.
    EXPECT_EQ(hardware.counters().capture_bytes, 6u);
}

TEST_F(SoundHardwareTest, OneShotCaptureStopsAndOutsideIsDropped) {
    master();
    set_up(0, kData, 0xFE00, 0, 1);
    start(0, control(127, 64, kLoop, kPcm8));
    hardware.write(channel_register(3, 8), 2, 0xFE00);
    // Unit 1's registers are 8 bytes after unit 0's and its control is the next byte; channel 3's
    // timer paces it.
    hardware.write(SoundHardware::capture_destination_address + 8, 4, 0x03000000);
    hardware.write(SoundHardware::capture_destination_address + 12, 2, 1);
    hardware.write(SoundHardware::capture_control_address + 1, 1, 0x80 | 0x04 | 0x08);
    run(6);
    EXPECT_FALSE(hardware.capture_running(1));
    EXPECT_EQ(hardware.counters().capture_bytes, 0u);
    // Nothing reaches memory, yet the unit stops within six samples and reports the drop four
    // times.
    EXPECT_EQ(
        hardware.diagnostics().at(
            "a capture unit was pointed outside main memory, and what it captured was dropped"),
        4u);
}

TEST_F(SoundHardwareTest, DataOutsideMainMemoryIsSilence) {
    master();
    set_up(0, 0x03000000, 0xFE00, 0, 1);
    start(0, control(127, 64, kLoop, kPcm16));
    run(2);
    // A source outside main memory reads as silence, leaving the midpoint 0x200.
    EXPECT_EQ(outputs[1].left, 0x200);
    EXPECT_EQ(hardware.diagnostics().at("sound data was read from outside main memory, as silence"),
              4u);
}

TEST_F(SoundHardwareTest, OutputSourcesAndChannelsLeftOutOfTheMixer) {
    // Channel 1 plays 0x4000 full left, channel 3 0x2000 full left, channel 0 0x1000 full left.
    for (u32 half : {0u, 2u}) {
        poke16(kData + half, 0x4000);
        poke16(kData + 4 + half, 0x2000);
        poke16(kData + 8 + half, 0x1000);
    }
    set_up(1, kData, 0xFE00, 0, 1);
    set_up(3, kData + 4, 0xFE00, 0, 1);
    set_up(0, kData + 8, 0xFE00, 0, 1);
    start(1, control(127, 0, kLoop, kPcm16));
    start(3, control(127, 0, kLoop, kPcm16));
    start(0, control(127, 0, kLoop, kPcm16));
    // Each 0x1000 full left adds 64 to the 10-bit output.
    struct Case {
        u32 high_byte;  // SOUNDCNT bits 8-13
        int left;
    };
    // 0x4000 is four 0x1000 steps, so channel 1 adds 256, channel 3 128 and channel 0 64; with
    // bits 8-13 clear all three sum to 960.
    const Case cases[] = {
        {0x00, 512 + 256 + 128 + 64},
        {0x10, 512 + 128 + 64},
        {0x30, 512 + 64},
        {0x01, 512 + 256},
        {0x02, 512 + 128},
        {0x03, 512 + 256 + 128},
    };
    for (const Case& c : cases) {
        outputs.clear();
        // Keeps the enable and master volume 127, changing only the bits under test.
        hardware.write(SoundHardware::soundcnt_address, 2, 0x8000 | c.high_byte << 8 | 127);
        run(1);
        EXPECT_EQ(outputs[0].left, c.left) << c.high_byte;
    }
}

TEST_F(SoundHardwareTest, SilenceIsSkippedWhenNothingListens) {
    hardware.set_output({});
    // With no callback, samples still count: the first is at 1,024, so advancing to 1,024,005
    // passes samples 1 through 1,000.
    hardware.advance(1024 * 1000 + 5);
    EXPECT_EQ(hardware.counters().samples_produced, 1000u);
    EXPECT_EQ(hardware.next_sample_time(), 1024u * 1001);
}

TEST_F(SoundHardwareTest, InterpolationShapesOnlyTheLevels) {
    // A step from 0 to 0x4000 at one sample in four: interpolated levels climb in between.
    for (u32 i = 0; i < 8; ++i) poke16(kData + 2 * i, i < 4 ? 0 : 0x4000);
    master();
    std::vector<std::vector<SoundHardware::Output>> runs;
    for (auto mode : {SoundHardware::Interpolation::none, SoundHardware::Interpolation::linear,
                      SoundHardware::Interpolation::cosine, SoundHardware::Interpolation::cubic,
                      SoundHardware::Interpolation::gaussian}) {
        outputs.clear();
        hardware.set_interpolation(mode);
        // 0xF800 is four times the 0xFE00 period, so each PCM16 sample lasts four outputs.
        set_up(0, kData, 0xF800, 0, 4);
        start(0, control(127, 127, kLoop, kPcm16));
        run(32);
        runs.push_back(outputs);
        start(0, 0);
    }
    // runs[0] is the none mode; every other mode must match its 10-bit outputs while changing at
    // least one level.
    for (std::size_t m = 1; m < runs.size(); ++m) {
        bool levels_differ = false;
        for (std::size_t i = 0; i < runs[m].size(); ++i) {
            EXPECT_EQ(runs[m][i].left, runs[0][i].left);
            EXPECT_EQ(runs[m][i].right, runs[0][i].right);
            levels_differ |= runs[m][i].right_level != runs[0][i].right_level;
            // Without enhanced quality the levels stay on the 10-bit grid.
            float ten = runs[m][i].right_level * 512.0f + 512.0f;
            EXPECT_EQ(ten, std::floor(ten));
        }
        EXPECT_TRUE(levels_differ) << m;
    }
}

TEST(SoundTables, InterpolationTablesHaveTheirAnchors) {
    const auto& c = sound_tables::cosine();
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[85], 4096);
    EXPECT_EQ(c[170], 12288);
    EXPECT_EQ(c[255], 16384);
    // Fraction 0 takes only the second tap, and every fraction's kernel sums to 16,384.
    EXPECT_EQ(sound_tables::cubic()[0], (std::array<std::int32_t, 4>{0, 16384, 0, 0}));
    for (int f = 0; f < 256; ++f) {
        const auto& k = sound_tables::cubic()[f];
        EXPECT_EQ(k[0] + k[1] + k[2] + k[3], 16384) << f;
    }
    const auto& g = sound_tables::gaussian;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(g[i], 0);
    EXPECT_EQ(g[255], 370);
    EXPECT_EQ(g[256], 374);
    EXPECT_EQ(g[511], 1305);
    for (int i = 0; i < 256; ++i) {
        // The four taps for one fraction sum to within one of 2,048.
        int sum = g[i] + g[255 - i] + g[256 + i] + g[511 - i];
        EXPECT_GE(sum, 2047) << i;
        EXPECT_LE(sum, 2049) << i;
    }
    for (int i = 1; i < 512; ++i) EXPECT_GE(g[i], g[i - 1]) << i;
}

TEST(SoundHardwareSettings, InterpolationNames) {
    using I = SoundHardware::Interpolation;
    // Lookup is case-sensitive; unknown or empty names give none.
    EXPECT_EQ(SoundHardware::interpolation_named("cubic"), I::cubic);
    EXPECT_EQ(SoundHardware::interpolation_named("gaussian"), I::gaussian);
    EXPECT_EQ(SoundHardware::interpolation_named("Cubic"), I::none);
    EXPECT_EQ(SoundHardware::interpolation_named(""), I::none);
}

}  // namespace
}  // namespace orvane::nds
