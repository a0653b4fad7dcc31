#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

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
