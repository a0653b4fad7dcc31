// A run killed part way keeps what the game saved: the cartridge writes its save memory every
// 60 frames, never leaving it alone long enough for the quiet-frames rule, yet a run killed
// after frame 300 leaves a save file with the results of the frames before its last write.
// Killing by signal is POSIX; on Windows the save crash test kills through TerminateProcess.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/bytes.h"
#include "support/run_program.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SaveFileCrashSafety, ARunKilledAfterFrameThreeHundredKeepsItsResults) {
    testing::ScratchFolder data("save-kill");
    const fs::path picture = data.path() / "frame.bmp";
    const fs::path frame_330 = data.path() / "frame-330.bmp";
    // At the console's rate, so that frame 600 is seconds away when frame 330 is captured.
    testing::StartedProgram started = testing::start_program(
        ORVANE_PROGRAM,
        {ORVANE_BINARY_DIR "/cartridge/testcart.nds", "--frames", "600", "--mute", "--no-settings",
         "--capture", picture.string(), "--capture-every", "330", "--capture-from", "330"},
        {{"LOCALAPPDATA", data.path().string()},
         {"SDL_VIDEODRIVER", "offscreen"},
         {"DISPLAY", "\x01"}});
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    while (!fs::exists(frame_330) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(10ms);
    ::kill(started.pid, SIGKILL);
    testing::ProgramRun run = testing::finish_program(started);
    ASSERT_TRUE(fs::exists(frame_330)) << "frame 330 never came:\n" << run.err;
    ASSERT_EQ(run.status, 128 + SIGKILL) << "the run ended before it was killed";

    const std::string save =
        testing::read_whole_file(data.path() / "Orvane" / "saves" / "QV7E.sav");
    ASSERT_EQ(save.size(), 262144u) << "nothing of the run was saved";
    ASSERT_EQ(save.substr(0, 4), "OVTC");
    // The results block's frame count: stored every 60 frames, the file written at the latest
    // 299 frames after the first store of the run.
    const u32 frames = read_le32(reinterpret_cast<const u8*>(save.data()) + 8);
    EXPECT_GE(frames, 240u);
    EXPECT_LE(frames, 330u);
}

}  // namespace
}  // namespace orvane

#endif  // _WIN32
