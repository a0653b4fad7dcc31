#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace orvane {
namespace {

using testing::ProgramRun;
using testing::read_whole_file;
using testing::ScratchFolder;

const std::string kCartridge = ORVANE_BINARY_DIR "/cartridge/testcart.nds";

ProgramRun play(const ScratchFolder& data, std::vector<std::string> args,
                const std::string& audio_driver = "dummy") {
    auto env = testing::isolated_environment(data.path());
    env["SDL_AUDIODRIVER"] = audio_driver;
    args.insert(args.begin(), kCartridge);
    args.push_back("--unthrottled");
    return testing::run_program(ORVANE_PROGRAM, args, env);
}

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

TEST(Sound, TheRecordingIsTheSameHeardOrMuted) {
    ScratchFolder heard_data("sound-heard");
    ScratchFolder muted_data("sound-muted");
    const auto heard_file = heard_data.path() / "heard.wav";
    const auto muted_file = muted_data.path() / "muted.wav";
    ProgramRun heard = play(heard_data, {"--frames", "600", "--record-sound", heard_file.string()});
    ProgramRun muted =
        play(muted_data, {"--frames", "600", "--mute", "--record-sound", muted_file.string()});
    ASSERT_EQ(heard.status, 0) << heard.err;
    ASSERT_EQ(muted.status, 0) << muted.err;

    std::string heard_log = testing::run_log(heard_data.path());
    EXPECT_NE(heard_log.find("INFO  sound    playing on dummy, 48000 Hz, 2 channels, "),
              std::string::npos)
        << heard_log;
    EXPECT_NE(heard_log.find("the game's sound is kept in " + heard_file.string()),
              std::string::npos);
    EXPECT_EQ(testing::run_log(muted_data.path()).find("playing on"), std::string::npos);

    std::string heard_wav = read_whole_file(heard_file);
    ASSERT_GT(heard_wav.size(), 44u);
    EXPECT_EQ(heard_wav, read_whole_file(muted_file));
    EXPECT_EQ(u32_at(heard_wav, 40), heard_wav.size() - 44);
    EXPECT_EQ(u32_at(heard_wav, 4), heard_wav.size() - 8);
    // The 600th frame ends at line 192 of the 600th frame of console time: a sample every 1,024
    // cycles, taken as 32,728 a second, less the resampler's reach of 16 input frames.
    const double samples = (599 * 560190.0 + 192 * 2130) / 1024;
    EXPECT_NEAR((heard_wav.size() - 44) / 4.0, (samples - 16) * 48000 / 32728, 3);
}

// The share of a window's power at frequency f (1 for a pure tone there), by the Goertzel
// recurrence over a Hann-windowed stretch of mono samples at 48,000 Hz.
double power_share(const std::vector<double>& samples, std::size_t from, std::size_t count,
                   double f) {
    const double pi = std::acos(-1.0);
    const double w = 2 * pi * f / 48000;
    double s1 = 0, s2 = 0, energy = 0, window_energy = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * pi * static_cast<double>(i) / count);
        const double x = samples[from + i] * hann;
        const double s0 = x + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += x * x;
        window_energy += hann * hann;
    }
    if (energy < 1e-9 * window_energy) return 0;
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return 2 * power / (energy * static_cast<double>(count));
}

// The sequence scenes' notes are in the recording: the sampled note (a 16-sample square wave
// at 33,513,982 / 2 / 1,024 samples a second, 1,022.8 Hz) with the square wave of key 69
// (440 Hz) sound together only while SEQN plays its sequence of instrument kinds; the log has
// the command counts and what the sound program did not do.
TEST(Sound, TheSequenceNotesAreInTheRecording) {
    ScratchFolder data("sound-sequences");
    const auto file = data.path() / "sequences.wav";
    ProgramRun run = play(data, {"--frames", "600", "--mute", "--record-sound", file.string(),
                                 "--log-level", "debug"});
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string wav = read_whole_file(file);
    ASSERT_GT(wav.size(), 44u);
    std::vector<double> mono;
    for (std::size_t at = 44; at + 4 <= wav.size(); at += 4) {
        const auto left = static_cast<std::int16_t>(u32_at(wav, at) & 0xFFFF);
        const auto right = static_cast<std::int16_t>(u32_at(wav, at) >> 16);
        mono.push_back((left + right) / 65536.0);
    }
    constexpr std::size_t kWindow = 1024;
    std::vector<std::size_t> both;
    for (std::size_t from = 0; from + kWindow <= mono.size(); from += kWindow / 2) {
        if (power_share(mono, from, kWindow, 440.0) > 0.05 &&
            power_share(mono, from, kWindow, 1022.8) > 0.05)
            both.push_back(from);
    }
    // Three times two console frames of the three notes, one stretch within the scene.
    ASSERT_GE(both.size(), 4u) << "the two notes never sound together";
    const double seconds = static_cast<double>(both.back() - both.front()) / 48000;
    EXPECT_LT(seconds, 1.0) << "the notes sound together outside one scene";
    // Right after, sixteen tracks hold the sampled note on every channel: it alone remains.
    std::size_t sampled_alone = 0;
    for (std::size_t from = both.back();
         from + kWindow <= mono.size() && from < both.back() + 48000; from += kWindow / 2)
        if (power_share(mono, from, kWindow, 1022.8) > 0.4) ++sampled_alone;
    EXPECT_GE(sampled_alone, 4u) << "no stretch of the sixteen sampled notes";

    const std::string log = testing::run_log(data.path());
    for (const char* line :
         {"\"start a sequence\": ", "\"stop a sequence\": ", "\"reserve channels\": ",
          "\"set a global variable\": ", "\"set an alarm up\": "})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_NE(log.find("asked of the sound program and not done: \"read the sound program's "
                       "state\", which is not implemented ("),
              std::string::npos)
        << log;
}

TEST(Sound, NoAudioSystemMeansASilentRun) {
    ScratchFolder data("sound-none");
    ProgramRun run = play(data, {"--frames", "30"}, "no-such-driver");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("30 frames shown\n"), std::string::npos);
    EXPECT_NE(testing::run_log(data.path())
                  .find("WARN  sound    no sound: the audio system cannot be started: "),
              std::string::npos);
}

TEST(Sound, AnUnwritableRecordingLeavesTheRunGoing) {
    ScratchFolder data("sound-unwritable");
    const std::string path = (data.path() / "no-folder" / "sound.wav").string();
    ProgramRun run = play(data, {"--frames", "30", "--mute", "--record-sound", path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("30 frames shown\n"), std::string::npos);
    EXPECT_NE(testing::run_log(data.path()).find("WARN  sound    cannot write " + path),
              std::string::npos);
}

}  // namespace
}  // namespace orvane
