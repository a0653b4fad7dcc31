/*
 * Checks the sound mixer's output and its WAV recording: the 44-byte header for 16-bit stereo at
 * 48000 Hz, limiting to ±1, and the number of output frames made from 32728 Hz input. It also
 * checks the samples written while recording, and a file that cannot be written at the start or
 * fails part-way. Samples go in one at a time with add, and mix_frame returns the frame's
 * interleaved output. Recording runs from start_recording until finish_recording or the
 * destructor.
 */
#include "audio/sound_mixer.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace orvane::audio {
namespace {

namespace fs = std::filesystem;

std::vector<u8> file_bytes(const fs::path& path) {
    std::string text = orvane::testing::read_whole_file(path);
    return std::vector<u8>(text.begin(), text.end());
}

// About one console frame of samples at a level.
void add_frame(SoundMixer& mixer, float left, float right) {
    // 547 samples, about one console frame of game sound at 32728 Hz.
    for (int i = 0; i < 547; ++i) mixer.add(left, right);
}

TEST(WavHeader, FieldsOfA16BitStereoFile) {
    auto header = wav_header(4000);
    EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "RIFF");
    // The RIFF size is everything after its own field: 4000 data bytes plus 36 header bytes.
    EXPECT_EQ(read_le32(&header[4]), 4036u);
    EXPECT_EQ(std::string(header.begin() + 8, header.begin() + 16), "WAVEfmt ");
    // Each row is {offset, width in bytes, value}: fmt size 16, format 1 (PCM), 2 channels, 48000
    // Hz, 192000 bytes a second (48000 × 4), block 4, 16 bits, data size 4000.
    const u32 fields[][3] = {{16, 4, 16},     {20, 2, 1}, {22, 2, 2},  {24, 4, 48000},
                             {28, 4, 192000}, {32, 2, 4}, {34, 2, 16}, {40, 4, 4000}};
    for (const auto& f : fields) {
        u32 value = f[1] == 4 ? read_le32(&header[f[0]]) : read_le16(&header[f[0]]);
        EXPECT_EQ(value, f[2]) << "offset " << f[0];
    }
    EXPECT_EQ(std::string(header.begin() + 36, header.begin() + 40), "data");
}

TEST(SoundMixer, OutputIsLimitedToFullScale) {
    SoundMixer mixer;
    std::size_t frames = 0;
    for (int f = 0; f < 4; ++f) {
        // The left input is three times full scale; the right is well within it.
        add_frame(mixer, 3.0f, -0.5f);
        const auto& out = mixer.mix_frame();
        frames += out.size() / 2;
        for (std::size_t i = 0; i < out.size(); i += 2) {
            EXPECT_LE(out[i], 1.0f);
            EXPECT_GE(out[i + 1], -1.0f);
        }
        if (f == 3) {
            // By the fourth frame the output has settled: left is held at exactly 1.0, right stays
            // near −0.5.
            EXPECT_EQ(out[out.size() - 2], 1.0f);
            EXPECT_NEAR(out.back(), -0.5f, 1e-4);
        }
    }
    // 4 × 547 frames at 32,728 Hz make about 3,209 at 48,000, less the kernel's reach.
    EXPECT_NEAR(static_cast<double>(frames), 4 * 547 * 48000.0 / 32728.0 - 24, 2);
}

TEST(SoundMixer, RecordingHoldsWhatWasMixed) {
    orvane::testing::ScratchFolder folder("mixer");
    const fs::path path = folder.path() / "sound.wav";
    std::vector<float> mixed;
    {
        SoundMixer mixer;
        ASSERT_TRUE(mixer.start_recording(path));
        for (int f = 0; f < 3; ++f) {
            add_frame(mixer, 0.25f * f, -0.75f);
            const auto& out = mixer.mix_frame();
            mixed.insert(mixed.end(), out.begin(), out.end());
        }
        // Unfinished, the header still says that nothing was written.
        auto unfinished = file_bytes(path);
        EXPECT_EQ(read_le32(&unfinished[40]), 0u);
        EXPECT_EQ(read_le32(&unfinished[4]), 36u);
        // Samples reach the file as they are mixed, 2 bytes each after the 44-byte header, while
        // the header's sizes still read empty.
        EXPECT_EQ(unfinished.size(), 44 + mixed.size() * 2);
        EXPECT_EQ(mixer.frames_recorded(), mixed.size() / 2);
    }  // finished by the destructor
    auto bytes = file_bytes(path);
    ASSERT_EQ(bytes.size(), 44 + mixed.size() * 2);
    EXPECT_EQ(read_le32(&bytes[40]), mixed.size() * 2);
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        auto sample = static_cast<s16>(read_le16(&bytes[44 + 2 * i]));
        // Each sample is written as lround(x × 32767): 0.25 gives 8192 and −0.75 gives −24575.
        EXPECT_EQ(sample, std::lround(mixed[i] * 32767.0f)) << i;
    }
}

TEST(SoundMixer, AnUnwritablePathIsNamed) {
    orvane::testing::ScratchFolder folder("mixer");
    // The folder "missing" does not exist, so the file cannot be created.
    const fs::path path = folder.path() / "missing" / "sound.wav";
    SoundMixer mixer;
    auto started = mixer.start_recording(path);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "cannot write " + path.string());
    EXPECT_FALSE(mixer.recording());
    add_frame(mixer, 0.5f, 0.5f);
    // A failed recording does not stop mixing.
    EXPECT_FALSE(mixer.mix_frame().empty());
}

#ifndef _WIN32
TEST(SoundMixer, AWriteThatFailsLaterStopsTheRecordingAndKeepsWhatWasWritten) {
    orvane::testing::ScratchFolder folder("mixer");
    const fs::path path = folder.path() / "sound.wav";
    // A file size limit stands in for a disk that fills up during the run.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the size limit fails rather than ending the process.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // The file may not grow past 10000 bytes.
    limited.rlim_cur = 10000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    SoundMixer mixer;
    bool started = static_cast<bool>(mixer.start_recording(path));
    int failures = 0;
    for (int f = 0; f < 20; ++f) {
        add_frame(mixer, 0.5f, -0.5f);
        mixer.mix_frame();
        // take_recording_failure reports a failure once and clears it.
        if (mixer.take_recording_failure()) ++failures;
    }
    u64 recorded = mixer.frames_recorded();
    mixer.finish_recording();
    // The limit and signal handler are put back before the checks, so a failed check cannot leave
    // them in force.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    ASSERT_TRUE(started);
    // Exactly one failure over twenty frames: after it, recording has stopped.
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(mixer.recording());
    EXPECT_GT(recorded, 0u);
    EXPECT_LT(recorded * 4, 10000u);
    auto bytes = file_bytes(path);
    // The header's data size counts only the frames recorded, 4 bytes each.
    EXPECT_EQ(read_le32(&bytes[40]), recorded * 4);
    // The file may hold more bytes than were counted, so only a lower bound is checked.
    EXPECT_GE(bytes.size(), 44 + recorded * 4);
}

TEST(SoundMixer, AFullDiskIsAFailedStart) {
    SoundMixer mixer;
    // /dev/full opens but refuses every write, so the start fails when it tries to write.
    auto started = mixer.start_recording("/dev/full");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "cannot write /dev/full");
}
#endif

}  // namespace
}  // namespace orvane::audio
