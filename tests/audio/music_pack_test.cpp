/*
 * Checks the music pack from start to finish. A player's start is matched by its sequence bytes in
 * a fake main memory, tied to a replacement Ogg Vorbis file and played as a voice in the sound
 * mixer. That output is compared frame by frame against a decoded reference WAV. Rig holds a
 * player state array that tests edit between calls. Each frame() runs update before feeding the
 * mixer silent game samples, so out holds only the voice's sound. Later tests check the mixer's
 * voice summing, the voice's resampling and the sequence index's byte matching.
 */
#include "audio/music_pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "audio/sound_mixer.h"
#include "audio/vorbis_file.h"
#include "support/wav_file.h"

namespace orvane::audio {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_wav;
using orvane::testing::WavSamples;

const fs::path kMusic = fs::path(ORVANE_TEST_DATA_DIR) / "music";
// The tolerance is one 16-bit sample step, because each reference is a 16-bit WAV.
constexpr float kStep = 1.0f / 32768.0f;
// Gain changes by this much per output frame, so a fade between 0 and 1 takes exactly 480 output
// frames.
constexpr float kFadeStep = 1.0f / 480.0f;

// Makes a repeatable byte pattern first + 7 × i, wrapping at 256; events(1, 3) gives 1, 8, 15, so
// each first value makes a different sequence.
std::vector<u8> events(u8 first, std::size_t size) {
    std::vector<u8> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<u8>(first + 7 * i);
    return bytes;
}

// A game with two named sequences, in main memory at 0x100 and 0x200, and replacement music
// for both by their files' names.
struct Rig {
    // Large enough for the three 24-byte sequences placed at 0x100, 0x200 and 0x300.
    std::vector<u8> memory = std::vector<u8>(0x400);
    MusicPack pack;
    SoundMixer mixer;
    // Sixteen player slots, so player 16 is out of range for both the states array and the pack.
    std::array<PlayerState, 16> states{};
    // Each report the pack makes, prefixed by its level, in the order made.
    std::vector<std::string> log;
    // The voice's own output frames so far, interleaved: what the mixer gave with no game sound.
    std::vector<float> out;

    static MusicPack make_pack(const std::string& loop_file, const std::string& other_file,
                               double volume) {
        SequenceIndex index;
        index.add("SEQ_LOOP", events(1, 24));
        index.add("SEQ_OTHER", events(2, 24));
        // SEQ_OWN is indexed but gets no music entry below, so its start is left to the game.
        index.add("SEQ_OWN", events(3, 24));
        MusicEntries entries;
        // The last field is the entry's volume; only SEQ_LOOP's can be varied by a test, and
        // SEQ_OTHER stays at 1.0.
        entries["SEQ_LOOP"] = {"SEQ_LOOP", kMusic / loop_file, {}, {}, {}, volume};
        entries["SEQ_OTHER"] = {"SEQ_OTHER", kMusic / other_file, {}, {}, {}, 1.0};
        return MusicPack(std::move(index), std::move(entries));
    }

    explicit Rig(const std::string& loop_file = "tones_48000_stereo.ogg",
                 const std::string& other_file = "tones_44100_stereo.ogg", double volume = 1.0)
        : pack(make_pack(loop_file, other_file, volume)) {
        // Copies into memory the same bytes the index was given, so a lookup at these offsets
        // matches.
        auto place = [&](u32 at, u8 first) {
            auto bytes = events(first, 24);
            std::copy(bytes.begin(), bytes.end(), memory.begin() + at);
        };
        place(0x100, 1);
        place(0x200, 2);
        place(0x300, 3);
        // Every report lands in log, which tests compare line for line.
        pack.set_report([this](MusicPack::Level level, const std::string& text) {
            log.push_back((level == MusicPack::Level::warning ? "warning: " : "info: ") + text);
        });
    }

    // Plays the game's part in starting a sequence: a fresh serial for each start lets the pack
    // tell a later start on the same player from an earlier one, and the flags make update see a
    // playing, unpaused player.
    bool start(u32 player, u32 offset) {
        PlayerState& s = states[player];
        ++s.start_serial;
        s.prepared = true;
        s.playing = true;
        s.paused = false;
        return pack.on_sequence_start(player, s.start_serial, memory, offset);
    }

    // One console frame: about 800 output frames, made of silence from the game.
    std::size_t frame(float master = 1.0f) {
        // Update comes first so that starts, stops and volume changes already shape this frame's
        // mix.
        pack.update(states, master, mixer);
        // 546 silent samples at the game's 32728 Hz make 546 × 48000 / 32728 ≈ 800.8 output
        // frames.
        for (int i = 0; i < 546; ++i) mixer.add(0, 0);
        const std::vector<float>& made = mixer.mix_frame();
        out.insert(out.end(), made.begin(), made.end());
        // The mix is interleaved stereo, so half its length is the frame count.
        return made.size() / 2;
    }
};

// Output frame i, against the reference at frame r with a gain, within one 16-bit step.
::testing::AssertionResult frame_is(const std::vector<float>& out, std::size_t i,
                                    const WavSamples& ref, std::size_t r, float gain,
                                    const char* what) {
    // Checks both channels; the first one off by more than kStep fails, naming the frame, side and
    // expected value.
    for (u32 side = 0; side < 2; ++side) {
        const float want = ref.at(r, side) * gain;
        if (std::abs(out[2 * i + side] - want) > kStep) {
            return ::testing::AssertionFailure()
                   << what << ": output frame " << i << " side " << side << " is "
                   << out[2 * i + side] << ", reference frame " << r << " × " << gain << " is "
                   << want;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(MusicPack, A48000HzFilePassesThroughAtTheGamesVolume) {
    // The loop entry's own volume is 0.8, one of four factors in the expected gain.
    Rig rig("tones_48000_stereo.ogg", "tones_44100_stereo.ogg", 0.8);
    rig.pack.set_music_volume(0.5f);
    const WavSamples ref = read_wav(kMusic / "tones_48000_stereo.oggdec.wav");
    ASSERT_TRUE(rig.start(0, 0x100));
    // Read as tenths of a decibel: pow(10, −60 / 200) is 10^(−6 / 20) ≈ 0.501.
    rig.states[0].volume_db10 = -60;
    const float master = 100.0f / 127.0f;
    // The product of game volume, master, entry volume and music volume: 0.501 × 0.787 × 0.8 × 0.5
    // ≈ 0.158. Frame 0 is checked at this gain, so a voice does not fade in when it starts.
    const float gain = std::pow(10.0f, -60.0f / 200.0f) * master * 0.8f * 0.5f;
    std::size_t frames = 0;
    for (int f = 0; f < 10; ++f) frames += rig.frame(master);
    ASSERT_EQ(rig.out.size(), 2 * frames);
    // Ten console frames of about 800 output frames each.
    ASSERT_GT(frames, 7000u);
    // The file is already at the output's 48000 Hz, so output frame i is reference frame i.
    for (std::size_t i = 0; i < frames; ++i)
        ASSERT_TRUE(frame_is(rig.out, i, ref, i, gain, "first"));
    // Exactly one line, with the loop points the pack took for the file.
    EXPECT_EQ(rig.log, std::vector<std::string>{
                           "info: SEQ_LOOP plays tones_48000_stereo.ogg, looping from 48000 to "
                           "96000"});

    // A change of the game's volume moves the gain by 1/480 an output frame.
    rig.states[0].volume_db10 = -120;
    // About 0.251 × 0.787 × 0.4 ≈ 0.079. From 0.158 the ramp needs about 38 frames at 1/480 each,
    // then holds there.
    const float lower = std::pow(10.0f, -120.0f / 200.0f) * master * 0.8f * 0.5f;
    const std::size_t before = frames;
    frames += rig.frame(master);
    float moving = gain;
    for (std::size_t i = before; i < frames; ++i) {
        // The step is taken before the first frame is checked, because the change shows from the
        // first frame mixed after it.
        moving = std::max(lower, moving - kFadeStep);
        ASSERT_TRUE(frame_is(rig.out, i, ref, i, moving, "volume change"));
    }
}

TEST(MusicPack, AGameStopFadesOutInExactly480Frames) {
    Rig rig;
    const WavSamples ref = read_wav(kMusic / "tones_48000_stereo.oggdec.wav");
    ASSERT_TRUE(rig.start(0, 0x100));
    const std::size_t first = rig.frame();
    // finished stays 0, so this is a stop rather than a natural end, and the voice fades out
    // instead of playing on.
    rig.states[0].prepared = rig.states[0].playing = false;  // stopped: no track finished
    const std::size_t second = rig.frame();
    // More than 480 frames, so the whole fade falls within this console frame.
    ASSERT_GT(second, 480u);
    for (std::size_t i = 0; i < second; ++i) {
        // Frame i after the stop has gain (479 − i) / 480: 479/480 at first, reaching 0 at i = 479
        // and staying there.
        const float fade = i < 480 ? static_cast<float>(479 - i) / 480.0f : 0.0f;
        ASSERT_TRUE(frame_is(rig.out, first + i, ref, first + i, fade, "fading"));
        if (i >= 479) {
            // The output must be exactly zero here, not merely within kStep.
            ASSERT_EQ(rig.out[2 * (first + i)], 0.0f) << i;
        }
    }
    // Once faded, a stopped voice is gone from both the mixer and the pack's slot for the player.
    EXPECT_TRUE(rig.mixer.voices().empty());
    EXPECT_EQ(rig.pack.voice(0), nullptr);
}

TEST(MusicPack, PauseFadesOutAndReadsNothingUntilResumed) {
    Rig rig;
    const WavSamples ref = read_wav(kMusic / "tones_48000_stereo.oggdec.wav");
    ASSERT_TRUE(rig.start(0, 0x100));
    const std::size_t first = rig.frame();
    rig.states[0].paused = true;
    const std::size_t second = rig.frame();
    // Unlike a stop, a pause keeps the voice in its slot.
    const MusicVoice* voice = rig.pack.voice(0);
    ASSERT_NE(voice, nullptr);
    for (std::size_t i = 0; i < second; ++i) {
        const float fade = i < 480 ? static_cast<float>(479 - i) / 480.0f : 0.0f;
        ASSERT_TRUE(frame_is(rig.out, first + i, ref, first + i, fade, "pausing"));
    }
    // Taken after the fade-out has ended, so this is where decoding stopped.
    const u64 held = voice->position();
    std::size_t frames = first + second;
    for (int f = 0; f < 5; ++f) frames += rig.frame();
    // The position is unchanged after five paused frames, so no frames were read.
    EXPECT_EQ(voice->position(), held);
    for (std::size_t i = first + second; i < frames; ++i) ASSERT_EQ(rig.out[2 * i], 0.0f);

    // Resumed where the frames decoded before the pause ended, fading back in.
    rig.states[0].paused = false;
    const std::size_t resumed = frames;
    frames += rig.frame();
    for (std::size_t i = resumed; i < frames; ++i) {
        const std::size_t k = i - resumed;
        // The fade back in runs (k + 1) / 480, reaching 1 at k = 479.
        const float fade = k < 480 ? static_cast<float>(k + 1) / 480.0f : 1.0f;
        // The source picks up at held, so resumed frame k is reference frame held + k.
        ASSERT_TRUE(frame_is(rig.out, i, ref, held + k, fade, "resuming"));
    }
}

// 48000 to 96000 loops; after the loop's end comes its start, and an end by itself plays on
// to the file's end.
TEST(MusicPack, LoopsThenPlaysToTheEndWhenTheSequenceEnds) {
    Rig rig;
    const WavSamples ref = read_wav(kMusic / "tones_48000_stereo.oggdec.wav");
    ASSERT_TRUE(rig.start(0, 0x100));
    std::size_t frames = 0;
    while (frames < 96000 + 48000 + 3000) frames += rig.frame();
    for (std::size_t i = 0; i < frames; ++i) {
        // Before 96000 the output follows the file; after it, i = 96000 gives 48000 and i = 144001
        // gives 48001.
        const std::size_t r = i < 96000 ? i : 48000 + (i - 96000) % 48000;
        ASSERT_TRUE(frame_is(rig.out, i, ref, r, 1.0f, "looping"));
    }
    // The game's sequence ends: one more finished count.
    const std::size_t ended_at = frames;
    // The voice plays on from this file position to the file's end.
    const u64 position = rig.pack.voice(0)->position();
    rig.states[0].prepared = rig.states[0].playing = false;
    // A rise in finished marks a natural end: no fade, and the loop is dropped.
    rig.states[0].finished = 1;
    while (rig.mixer.voices().size() == 1 && frames < ended_at + 100000) frames += rig.frame();
    EXPECT_TRUE(rig.mixer.voices().empty());
    // Each remaining file frame must appear at full gain, straight after the end.
    const std::size_t to_end = ref.frames() - position;
    for (std::size_t i = 0; i < to_end; ++i)
        ASSERT_TRUE(frame_is(rig.out, ended_at + i, ref, position + i, 1.0f, "to the end"));
    // After the voice has ended, the output is exact silence.
    for (std::size_t i = ended_at + to_end; i < frames; ++i) ASSERT_EQ(rig.out[2 * i], 0.0f);
}

TEST(MusicPack, OfTwoStartsInAFrameOnlyTheLaterActs) {
    Rig rig;
    ASSERT_TRUE(rig.start(2, 0x100));
    // A second start on the same player before any update; its higher serial supersedes the first.
    ASSERT_TRUE(rig.start(2, 0x200));
    rig.frame();
    ASSERT_NE(rig.pack.voice(2), nullptr);
    // A 44100 Hz source shows SEQ_OTHER's file was opened, not SEQ_LOOP's.
    EXPECT_EQ(rig.pack.voice(2)->source().sample_rate(), 44100u);
    EXPECT_EQ(rig.mixer.voices().size(), 1u);
    // The superseded start reported nothing. The loop end 48510 is LOOPSTART 4410 plus LOOPLENGTH
    // 44100, the file's tags.
    EXPECT_EQ(rig.log, std::vector<std::string>{
                           "info: SEQ_OTHER plays tones_44100_stereo.ogg, looping from 4410 to "
                           "48510"});
}

TEST(MusicPack, TheGamesOwnAndUnknownSequencesAreLeftAlone) {
    Rig rig;
    // SEQ_OWN is recognised but has no entry, so the call returns false and reports it once.
    EXPECT_FALSE(rig.start(3, 0x300));
    // Memory at 0x10 is zero, which matches no indexed sequence, and nothing is reported.
    EXPECT_FALSE(rig.start(4, 0x10));                                    // nothing known there
    // Called directly because Rig::start would index states[16], one past its 16 slots.
    EXPECT_FALSE(rig.pack.on_sequence_start(16, 1, rig.memory, 0x100));  // no such player
    rig.frame();
    EXPECT_TRUE(rig.mixer.voices().empty());
    EXPECT_EQ(rig.log, std::vector<std::string>{"info: SEQ_OWN (the game's own) on player 3"});

    // Switched off, a replaced sequence is the game's own too.
    rig.log.clear();
    // When switched off, even sequences with entries are reported as the game's own and left to
    // it.
    rig.pack.set_enabled(false);
    EXPECT_FALSE(rig.start(0, 0x100));
    EXPECT_EQ(rig.log, std::vector<std::string>{"info: SEQ_LOOP (the game's own) on player 0"});
}

TEST(MusicPack, AFileThatCannotBeOpenedGivesThePlayerBack) {
    // SEQ_LOOP's file is one the Vorbis reader refuses.
    Rig rig("not_vorbis.ogg");
    // The start is still claimed; the failure only shows once the file cannot be played.
    ASSERT_TRUE(rig.start(5, 0x100));
    rig.frame();
    // Bit 5 marks player 5 as handed back. Taking the mask clears it, so the second take is 0.
    EXPECT_EQ(rig.pack.take_unsilence_mask(), 1u << 5);
    EXPECT_EQ(rig.pack.take_unsilence_mask(), 0u);
    ASSERT_EQ(rig.log.size(), 1u);
    const std::string path = (kMusic / "not_vorbis.ogg").string();
    // rfind at position 0 is a starts-with check. The decoder's detail in parentheses is not
    // fixed, so only the text around it is checked.
    EXPECT_EQ(rig.log[0].rfind("warning: SEQ_LOOP: " + path + " is not an Ogg Vorbis file (", 0),
              0u)
        << rig.log[0];
    EXPECT_NE(rig.log[0].find("); the game's own music plays"), std::string::npos);
    EXPECT_TRUE(rig.mixer.voices().empty());
}

TEST(MusicPack, StopAllFadesEveryVoiceAndForgetsStarts) {
    Rig rig;
    ASSERT_TRUE(rig.start(0, 0x100));
    ASSERT_TRUE(rig.start(1, 0x200));
    rig.frame();
    ASSERT_EQ(rig.mixer.voices().size(), 2u);
    // This start is pending, with no update yet, when stop_all runs.
    ASSERT_TRUE(rig.start(2, 0x100));
    // stop_all also drops player 2's pending start, so no voice is ever made for it.
    rig.pack.stop_all();
    rig.frame();
    // One frame is enough: the 480-frame fade fits in about 800.
    EXPECT_TRUE(rig.mixer.voices().empty());
    for (u32 p = 0; p < 3; ++p) EXPECT_EQ(rig.pack.voice(p), nullptr);
}

// With a voice, the mixer gives what it gives without it plus the voice alone, limited to ±1.
TEST(SoundMixer, AVoiceAddsToTheGamesSound) {
    auto voice = [] {
        auto file = VorbisFile::open(kMusic / "tones_44100_stereo.ogg");
        auto v = std::make_shared<MusicVoice>(std::move(*file), true, 0, 0);
        // At 1.5 the voice plus the game can pass ±1, so the limit is exercised.
        v->set_target_volume(1.5f);
        return v;
    };
    // Three mixers fed in lockstep: game with voice, game alone, and the voice over silence.
    SoundMixer with, without, alone;
    with.add_voice(voice());
    alone.add_voice(voice());
    double phase = 0;
    for (int f = 0; f < 6; ++f) {
        // 547 game samples per console frame, with the sine advancing 0.05 radians per sample.
        for (int i = 0; i < 547; ++i, phase += 0.05) {
            const float game = 0.7f * static_cast<float>(std::sin(phase));
            with.add(game, -game);
            without.add(game, -game);
            alone.add(0, 0);
        }
        const std::vector<float>& a = with.mix_frame();
        const std::vector<float>& b = without.mix_frame();
        const std::vector<float>& c = alone.mix_frame();
        ASSERT_EQ(a.size(), b.size());
        ASSERT_EQ(a.size(), c.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            ASSERT_NEAR(a[i], std::clamp(b[i] + c[i], -1.0f, 1.0f), 1e-6f) << f << " " << i;
    }
}

// A 44,100 Hz file is resampled: its first tone (300 Hz on the left) comes out at 48,000 Hz.
TEST(MusicVoice, ResamplesToTheOutputRate) {
    auto file = VorbisFile::open(kMusic / "tones_44100_stereo.ogg");
    ASSERT_TRUE(file);
    MusicVoice voice(std::move(*file), false, 0, 0);
    std::vector<float> out(2 * 4000, 0.0f);
    // Mixes 4000 output frames into a zeroed buffer.
    voice.mix(out.data(), 4000);
    // Goertzel power at 300 Hz against 450 Hz (the second tone) over frames 1000-3000.
    auto power = [&](double hz) {
        double s1 = 0, s2 = 0, k = 2 * std::cos(2 * std::numbers::pi * hz / 48000.0);
        // The window starts at frame 1000, skipping the start of the output.
        for (int i = 1000; i < 3000; ++i) {
            double s0 = out[2 * i] + k * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        return s1 * s1 + s2 * s2 - k * s1 * s2;
    };
    // A power ratio of at least 100, 20 dB, between the expected tone and the other one.
    EXPECT_GT(power(300), 100 * power(450));
    EXPECT_FALSE(voice.finished());
}

TEST(SequenceIndex, RecognisesEventsByTheirBytes) {
    SequenceIndex index;
    const std::vector<u8> long_events = events(10, 40);
    const std::vector<u8> five(long_events.begin(), long_events.begin() + 5);
    const std::vector<u8> three(long_events.begin(), long_events.begin() + 3);
    // The trailing numbers are the indexes find returns for the entries kept.
    index.add("SEQ_FIVE", five);               // 0
    index.add("SEQ_LONG", long_events);        // 1
    index.add("SEQ_LONG_AGAIN", long_events);  // 2
    index.add("SEQ_THREE", three);             // 3
    // Entries with no name or no events are dropped, which is why SEQ_TAIL is index 4.
    index.add("", events(50, 20));             // no name: not kept
    index.add("SEQ_EMPTY", {});                // no events: not kept
    index.add("SEQ_TAIL", events(90, 3));      // 4
    ASSERT_EQ(index.size(), 5u);

    // The 0xEE filler begins none of the indexed patterns, so only the copied bytes can match.
    std::vector<u8> memory(256, 0xEE);
    std::copy(long_events.begin(), long_events.end(), memory.begin() + 16);
    // A whole 16-byte key matched ends the search: the earlier of the two long ones.
    EXPECT_EQ(index.find(memory, 16), 1u);
    // Only the first five bytes stand there: of the two short sequences under 16 bytes that
    // match, the earlier.
    std::vector<u8> only_short(memory);
    // Changing byte 5 breaks both long sequences, leaving the first five bytes matched.
    only_short[16 + 5] ^= 0xFF;
    EXPECT_EQ(index.find(only_short, 16), 0u);
    // Changing byte 3 as well leaves three matching bytes, so only SEQ_THREE fits.
    only_short[16 + 3] ^= 0xFF;
    EXPECT_EQ(index.find(only_short, 16), 3u);
    // The long ones no longer fit before the end of memory.
    std::vector<u8> cut(memory.begin(), memory.begin() + 16 + 39);
    EXPECT_EQ(index.find(cut, 16), 0u);
    // A sequence at the very end of memory.
    const std::vector<u8> tail = events(90, 3);
    // The last three bytes become SEQ_TAIL's events 90, 97, 104.
    std::copy(tail.begin(), tail.end(), memory.end() - 3);
    // 253 + 3 = 256: the sequence ends exactly at memory's end.
    EXPECT_EQ(index.find(memory, 253), 4u);
    // Only two bytes remain after 254, too few for any sequence.
    EXPECT_FALSE(index.find(memory, 254));
    EXPECT_FALSE(index.find(memory, 100));
    // Offsets at or past memory's size find nothing.
    EXPECT_FALSE(index.find(memory, 256));
    EXPECT_FALSE(index.find(memory, 1000));
}

}  // namespace
}  // namespace orvane::audio
