// A stop ends a run however the game's code loops: functions that loop forever in translated
// code, reaching memory on every pass (with and without calls, with and without stores), end on
// the frame limit and on SIGTERM the way any run ends.
#include <gtest/gtest.h>

#ifdef ORVANE_ENDLESS_LOOPS

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_whole_file;
using testing::ScratchFolder;

// Each name is a directory under ORVANE_ENDLESS_LOOPS holding one loop's code.
const char* const kLoops[] = {"loads", "stores", "calls_loads", "calls_stores"};

// in_time is false when the program had to be killed. status follows the shell convention, where
// death by a signal gives 128 plus the signal number.
struct Ended {
    bool in_time = false;
    int status = -1;
    std::string out;
};

// Waits for the program, at most `limit`; one still running then did not stop, and is killed.
Ended wait_at_most(const testing::StartedProgram& started, std::chrono::seconds limit) {
    Ended ended;
    const auto until = std::chrono::steady_clock::now() + limit;
    int wstatus = 0;
    // WNOHANG makes waitpid return 0 while the child still runs, so this polls every 20 ms.
    while (::waitpid(started.pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(started.pid, SIGKILL);
            ::waitpid(started.pid, &wstatus, 0);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    // A kill only happens once the deadline has passed, so a killed run reads as not in time.
    ended.in_time = std::chrono::steady_clock::now() <= until;
    // A clean exit with 0 gives 0, and death by SIGKILL gives 128 + 9 = 137.
    ended.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    ended.out = read_whole_file(started.scratch / "out");
    // The scratch folder is removed only after its out file has been read.
    fs::remove_all(started.scratch);
    return ended;
}

class EndlessLoops : public ::testing::Test {
protected:
    // The program on one loop's code directory, with the library in its user data folder.
    testing::StartedProgram start(const char* loop, std::vector<std::string> arguments) {
        // The library is copied under Orvane/game in the folder passed as LOCALAPPDATA below.
        fs::path game = data.path() / "Orvane" / "game";
        fs::create_directories(game);
        fs::copy_file(ORVANE_ENDLESS_LOOPS_LIBRARY,
                      game / fs::path(ORVANE_ENDLESS_LOOPS_LIBRARY).filename(),
                      fs::copy_options::overwrite_existing);
        // These options go after the caller's arguments, and the loop's directory comes last.
        for (const char* option : {"--unthrottled", "--mute", "--no-settings"})
            arguments.push_back(option);
        arguments.push_back((fs::path(ORVANE_ENDLESS_LOOPS) / loop).string());
        // The dummy SDL drivers let the program run without a display or a sound device.
        return testing::start_program(ORVANE_PROGRAM, arguments,
                                      {{"LOCALAPPDATA", data.path().string()},
                                       {"SDL_VIDEODRIVER", "dummy"},
                                       {"SDL_AUDIODRIVER", "dummy"}});
    }

    std::string log() {
        fs::path logs = data.path() / "Orvane" / "logs";
        std::error_code ignored;
        // With the error_code overload, a missing logs folder yields no entries instead of
        // throwing. The first file whose name starts with orvane- is returned.
        for (const auto& entry : fs::directory_iterator(logs, ignored)) {
            if (entry.path().filename().string().rfind("orvane-", 0) == 0)
                return read_whole_file(entry.path());
        }
        // The result is empty when no log exists yet.
        return {};
    }

    ScratchFolder data{"endless-loops"};
};

TEST_F(EndlessLoops, TheFrameLimitEndsEachOfThem) {
    for (const char* loop : kLoops) {
        SCOPED_TRACE(loop);
        // 120 seconds bounds a run that should end after 10 frames. Past that limit, the run
        // counts as not stopping.
        Ended ended = wait_at_most(start(loop, {"--frames", "10"}), 120s);
        ASSERT_TRUE(ended.in_time) << "the run went on past its frames:\n" << log();
        EXPECT_EQ(ended.status, 0);
        // A count of translated functions must be printed, and it must not be zero.
        EXPECT_NE(ended.out.find(" translated functions in use"), std::string::npos) << ended.out;
        EXPECT_EQ(ended.out.find("0 translated functions in use"), std::string::npos) << ended.out;
        const std::string text = log();
        EXPECT_NE(text.find("ended after 10 frames"), std::string::npos) << text;
        EXPECT_NE(text.find("the frames asked for were run"), std::string::npos) << text;
        // The logs are deleted so the next loop's log() finds its own file.
        fs::remove_all(data.path() / "Orvane" / "logs");
    }
}

TEST_F(EndlessLoops, SigtermEndsEachOfThem) {
    for (const char* loop : kLoops) {
        SCOPED_TRACE(loop);
        testing::StartedProgram started = start(loop, {});
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        // Waits up to 60 seconds for the game to report that it started, then one more second, so
        // SIGTERM arrives while the loop is running.
        while (log().find("INFO  game     started") == std::string::npos &&
               std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(1s);
        ::kill(started.pid, SIGTERM);
        Ended ended = wait_at_most(started, 120s);
        ASSERT_TRUE(ended.in_time) << "the run went on after SIGTERM:\n" << log();
        // An exit status of 0 shows that SIGTERM ended the run the normal way instead of killing
        // it.
        EXPECT_EQ(ended.status, 0);
        const std::string text = log();
        EXPECT_NE(text.find("INFO  window   closed"), std::string::npos) << text;
        EXPECT_NE(text.find("ended after "), std::string::npos) << text;
        fs::remove_all(data.path() / "Orvane" / "logs");
    }
}

}  // namespace
}  // namespace orvane

#endif  // ORVANE_ENDLESS_LOOPS
