// The sequence player's register writes, frame by frame, against the host's model of a note
// written from the rules (cartridge/host/sequence_model.c).
#include "sequence_model.h"

#include <gtest/gtest.h>

#include <vector>

#include "nds/sound/sequencer_fixture.h"

namespace orvane::nds::testing {
namespace {

// One envelope case. The note holds the values the model is given; when from_track is set, the
// test writes the track's own values through the D0-D3 commands instead.
struct NoteCase {
    SequenceNote note;  // release_frame is the note's duration in ticks (one tick a frame)
    u8 key;
    bool from_track;  // the envelope from 0xD0-0xD3 instead of the bank
    u8 track_attack, track_decay, track_sustain, track_release;
};

struct SequenceModelTest : ::testing::TestWithParam<NoteCase>, SoundProgram {};

TEST_P(SequenceModelTest, VolumeWordsAndPeriodMatchTheModel) {
    const NoteCase& c = GetParam();
    const SequenceNote& n = c.note;
    // The sampled program's envelope in the bank.
    const u32 definition_at = kBank + 0x100;
    // Bytes 5 to 8 of the sampled program's definition hold attack, decay, sustain and release.
    poke8(definition_at + 5, n.attack);
    poke8(definition_at + 6, n.decay);
    poke8(definition_at + 7, n.sustain);
    poke8(definition_at + 8, n.release);
    Seq s;
    // Tempo 240 gives one tick a frame. The track volume, expression and player volume commands
    // carry the note's values.
    s.op({0xE1}).s16(240).op({0xC1, n.track_volume, 0xD5, n.expression, 0xC2, n.player_volume});
    if (c.from_track) {
        // The bank gets other values, so the run matches the model only if the track's commands
        // override them. The sixth case shows values over 127 clamped; the seventh passes values
        // equal to the note's first four.
        poke8(definition_at + 5, 127);
        poke8(definition_at + 6, 127);
        poke8(definition_at + 7, 0);
        poke8(definition_at + 8, 127);
        s.op({0xD0, c.track_attack, 0xD1, c.track_decay, 0xD2, c.track_sustain, 0xD3,
              c.track_release});
    }
    s.note(c.key, n.velocity, n.release_frame).rest(1000).end();

    // Channel 4's registers, at 16 bytes per channel.
    const u32 base = SoundHardware::channel_base + 16 * 4;
    std::vector<std::vector<std::tuple<u32, unsigned, u32>>> log;
    // Each write lands in the last list, so a new list is pushed before each frame. The first list
    // catches the setup writes made by play.
    hardware.on_write = [&](u32 address, unsigned size, u32 value) {
        if (address >= base && address < base + 16) log.back().emplace_back(address, size, value);
    };
    log.emplace_back();
    play(s);

    constexpr u32 kFrames = 400;
    std::vector<SequenceFrame> expected(kFrames);
    // The model returns the frame where the note ends, and the loop below checks every frame up to
    // and including it.
    const u32 sounded = sequence_model_note(&n, expected.data(), kFrames);
    ASSERT_LT(sounded, kFrames) << "the note must end inside the run";

    // Kept across frames, because a frame that writes no volume leaves the previous one in place.
    u32 word = 0;
    for (u32 f = 0; f <= sounded; ++f) {
        log.emplace_back();
        run_frames(1);
        bool stopped = false;
        for (auto [address, size, value] : log.back()) {
            if (address == base && size >= 2) word = value & 0xFFFF;
            // A byte write to the control word's top byte with bit 7 clear is the stop.
            if (address == base + 3 && size == 1 && (value & 0x80) == 0) stopped = true;
            if (f == 0 && address == base + 8) {
                // Pitch is 64 units a semitone from key 60, so key 72 gives 768 and key 48 gives
                // -768.
                EXPECT_EQ(value, sequence_model_period((c.key - 60) * 64, 0x400, 1));
            }
        }
        if (f < sounded) {
            ASSERT_EQ(word, expected[f].volume_word) << "frame " << f;
            ASSERT_TRUE(hardware.channel_running(4)) << "frame " << f;
        } else {
            EXPECT_TRUE(stopped) << "the note ends in frame " << f;
            EXPECT_FALSE(hardware.channel_running(4));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Envelopes, SequenceModelTest,
    ::testing::Values(
        NoteCase{{127, 127, 127, 127, 127, 127, 127, 127, 10}, 60, false, 0, 0, 0, 0},
        NoteCase{{100, 90, 80, 100, 100, 120, 110, 127, 30}, 72, false, 0, 0, 0, 0},
        NoteCase{{50, 60, 40, 90, 64, 127, 127, 100, 40}, 55, false, 0, 0, 0, 0},
        NoteCase{{0, 20, 127, 110, 127, 127, 127, 127, 60}, 48, false, 0, 0, 0, 0},
        NoteCase{{115, 126, 10, 126, 30, 90, 127, 127, 25}, 84, false, 0, 0, 0, 0},
        // Values above 127 from the track count as 127.
        NoteCase{{127, 127, 127, 127, 127, 127, 127, 127, 12}, 60, true, 200, 200, 127, 200},
        NoteCase{{108, 70, 100, 120, 90, 127, 127, 127, 20}, 67, true, 108, 70, 100, 120}));

// Compares the host model with the sequencer's own conversions over every volume from -800 to 10
// and levels 0 to 139. It also checks pitches across ±18 octaves of 768 in steps of 37, with both
// the square's base 0x1298 and the sampled base 0x400.
TEST(SequenceModelConversions, AgreeWithTheSequencer) {
    for (s32 volume = -800; volume <= 10; ++volume)
        ASSERT_EQ(sequence_model_volume_word(volume), Sequencer::volume_word(volume)) << volume;
    for (u32 level = 0; level < 140; ++level)
        ASSERT_EQ(sequence_model_decibels(level), Sequencer::decibels(static_cast<s32>(level)));
    for (s32 pitch = -768 * 18; pitch <= 768 * 18; pitch += 37) {
        ASSERT_EQ(sequence_model_period(pitch, 0x1298, 0),
                  Sequencer::period_register(pitch, 0x1298, false));
        ASSERT_EQ(sequence_model_period(pitch, 0x400, 1),
                  Sequencer::period_register(pitch, 0x400, true));
    }
}

}  // namespace
}  // namespace orvane::nds::testing
