/*
 * Runs the built program end to end as a child process, with its environment isolated under a
 * scratch folder, and checks its exit status, its standard streams, its log files and the files it
 * leaves behind. Most tests call the support helpers in a fixed order: start_program, then poll
 * the log until the SDL system line appears, then end_program with SIGTERM, then finish_program to
 * collect the result. The Startup fixture owns the scratch folder, so each test begins with an
 * empty one. the_log expects exactly one log file, so a test that runs the program twice removes
 * the logs folder between runs. Tests that need SIGTERM are built only off Windows.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"

namespace orvane {
namespace {

using testing::ProgramRun;
using testing::read_whole_file;
using testing::ScratchFolder;
using testing::StartedProgram;

// The expected usage text is read from a file in the source tree, so a change to the program's
// usage text needs that file changed with it.
std::string usage() {
    return read_whole_file(ORVANE_SOURCE_DIR "/tests/e2e/usage.txt");
}

// Lists every entry of the folder in the directory's own order. A missing folder gives an empty
// list, because the error code is taken instead of an exception being thrown.
std::vector<std::filesystem::path> logs_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> logs;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        logs.push_back(entry.path());
    return logs;
}

// Waits until the text appears in what `read` gives, for at most a minute.
template <class Read>
bool wait_for(Read read, const std::string& text) {
    // Returns false only after a full minute without the text, so a program that never comes up
    // costs a minute per test.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        if (read().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The program without a display (SDL's offscreen video driver), its user data folder in the
// scratch folder. It runs until its window is up and is then ended as a desktop ends it.
class Startup : public ::testing::Test {
protected:
    // This is the folder the program reports as its user data in the start lines, inside the
    // scratch folder.
    std::filesystem::path data() const { return scratch.path() / "Orvane"; }
    std::filesystem::path logs() const { return data() / "logs"; }

    std::map<std::string, std::string> environment() const {
        return testing::isolated_environment(scratch.path());
    }

    // Starts the program, waits for the window's system lines (SDL then turns SIGTERM into a
    // quit) in what `read` gives, and ends it with SIGTERM.
    template <class Read>
    ProgramRun run_until_terminated(const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env, Read read) {
        // The scratch folder is the program's working folder, so anything the program writes there
        // shows up in the emptiness checks.
        StartedProgram started = testing::start_program(ORVANE_PROGRAM, args, env, scratch.path());
        bool up = wait_for(read, "INFO  system   SDL ");
        // The program is ended whether or not the line appeared, so a failed start still yields a
        // status and a standard error text for the failure message.
        testing::end_program(started);
        ProgramRun run = testing::finish_program(started);
        EXPECT_TRUE(up) << "the window never came up:\n" << run.err;
        return run;
    }

    ProgramRun run_until_terminated(const std::vector<std::string>& args) {
        // The log is read only when exactly one file is in the logs folder. None or several give
        // an empty string, and wait_for keeps polling.
        return run_until_terminated(args, environment(), [this] {
            auto found = logs_in(logs());
            return found.size() == 1 ? read_whole_file(found[0]) : std::string();
        });
    }

    std::string the_log() {
        auto found = logs_in(logs());
        // On no file the result is empty, so the caller's find checks fail and print the log
        // alongside.
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? std::string() : read_whole_file(found[0]);
    }

    ScratchFolder scratch{"startup"};
};

TEST_F(Startup, ABadRunOverrideEndsWithTheSettingsErrorAndTheUsage) {
    ProgramRun run =
        testing::run_program(ORVANE_PROGRAM, {"--3d", "wrong"}, environment(), scratch.path());
    EXPECT_EQ(run.status, 1);
    // The settings error, then a blank line, then the whole usage text, all on standard error.
    EXPECT_EQ(run.err, "3D drawing: \"wrong\" is not one of hardware, processor\n\n" + usage());
    EXPECT_EQ(run.out, "");
    // Not even the user data folder is made, because the bad override is refused before logging
    // starts.
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << "no log before the overrides";
}

TEST_F(Startup, SdlThatCannotStartEndsTheRunWithStatusOne) {
    auto env = environment();
    env["SDL_VIDEODRIVER"] = "no-such-driver";
    ProgramRun run = testing::run_program(ORVANE_PROGRAM, {}, env, scratch.path());
    EXPECT_EQ(run.status, 1);
    // An rfind at position 0 is a prefix test: standard error must begin with the SDL failure.
    EXPECT_EQ(run.err.rfind("Cannot start SDL: ", 0), 0u) << run.err;
    std::string log = the_log();
    EXPECT_NE(log.find(" ERROR message  Cannot start SDL: "), std::string::npos) << log;
    // After the SDL failure the log still records the end of the run, with status 1, as its last
    // line.
    EXPECT_TRUE(log.ends_with(" INFO  start    the end, with status 1\n")) << log;
}

// A run ended as a desktop ends it: SIGTERM, which SDL turns into a quit. Windows has no such
// request that reaches a program without a window of the system's (SDL's offscreen driver), so
// these run on Linux; the Windows program's start lines are checked by the play tests.
#ifndef _WIN32
TEST_F(Startup, ARunEndedBySigtermLeavesOneLogFromStartToEnd) {
    ProgramRun run = run_until_terminated({});
    EXPECT_EQ(run.status, 0) << run.err;
    std::string log = the_log();
    const std::string data_path = data().string();
    // Each fragment must appear somewhere in the log. The SDL and display lines are matched only
    // by their prefix, since the rest depends on the machine.
    for (const std::string& line : {
             std::string(" INFO  start    Orvane "),
             " INFO  start    command line: " + std::string(ORVANE_PROGRAM) + "\n",
             " INFO  start    user data: " + data_path + "\n",
             " INFO  settings from " + data_path + "/settings.txt\n",
             std::string(" INFO  system   SDL 2."),
             std::string(" INFO  system   display 1: "),
         }) {
        EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
    }
    EXPECT_TRUE(log.ends_with(" INFO  start    the end, with status 0\n")) << log;
    // There are no per-setting lines because every setting keeps its default, and so nothing is
    // written back.
    EXPECT_EQ(log.find(" settings display."), std::string::npos) << "all settings are defaults";
    EXPECT_FALSE(std::filesystem::exists(data() / "settings.txt")) << "nothing was changed";
}

TEST_F(Startup, TheStartLinesNameSettingsThatAreNotTheDefault) {
    std::filesystem::create_directories(data());
    // The key is written with capitals and logged in lower case, so keys match regardless of case.
    // The second line's value is out of range and is warned about by its line number while the
    // default stays.
    std::ofstream(data() / "settings.txt") << "Display.Scale = 3\nsound.volume = loud\n";

    // --no-vsync is logged as an override for this run only, next to the value read from the file.
    ProgramRun from_file = run_until_terminated({"--no-vsync"});
    EXPECT_EQ(from_file.status, 0) << from_file.err;
    std::string log = the_log();
    EXPECT_NE(log.find(" INFO  settings display.scale = 3\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" WARN  settings line 2: Volume: \"loud\" is not 0 to 100; the default, "
                       "100, is kept\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" INFO  settings display.vsync = off (for this run)\n"), std::string::npos)
        << log;
    // The first run's log is removed so that the_log finds only the second run's log.
    std::filesystem::remove_all(logs());

    ProgramRun for_run = run_until_terminated({"--scale", "4"});
    EXPECT_EQ(for_run.status, 0) << for_run.err;
    log = the_log();
    EXPECT_NE(log.find(" INFO  settings display.scale = 4 (for this run)\n"), std::string::npos)
        << log;
    // The command-line scale replaces the file's 3 for this run, and the file's value is no longer
    // logged.
    EXPECT_EQ(log.find("display.scale = 3"), std::string::npos) << log;
}

TEST_F(Startup, WithoutAUserDataFolderTheRunGoesOnWithoutFiles) {
    auto env = environment();
    // All three variables get the same one-byte value; the run is expected to warn that no user
    // data directory is found and to go on with default settings.
    env["LOCALAPPDATA"] = "\x01";
    env["XDG_DATA_HOME"] = "\x01";
    env["HOME"] = "\x01";
    StartedProgram started =
        testing::start_program(ORVANE_PROGRAM, {"--log-to-stderr"}, env, scratch.path());
    bool up =
        wait_for([&] { return read_whole_file(started.scratch / "err"); }, "INFO  system   SDL ");
    testing::end_program(started);
    ProgramRun run = testing::finish_program(started);
    // ASSERT here, so the log checks are skipped when the window never came up.
    ASSERT_TRUE(up) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(" WARN  start    no user data directory: LOCALAPPDATA is not set; "
                           "cannot locate the user data directory\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(" INFO  settings the defaults, not kept\n"), std::string::npos)
        << run.err;
    EXPECT_TRUE(run.err.ends_with(" INFO  start    the end, with status 0\n")) << run.err;
    // Nothing at all is written into the scratch folder: no data folder, no log and no settings.
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

TEST_F(Startup, WithNoSettingsTheFileIsNeitherReadNorWritten) {
    std::filesystem::create_directories(data());
    std::ofstream(data() / "settings.txt") << "display.scale = 3\n";
    // --no-settings ignores the file, yet a command-line override such as --gap is still applied
    // and logged.
    ProgramRun run = run_until_terminated({"--no-settings", "--gap", "5"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::string log = the_log();
    EXPECT_NE(log.find(" INFO  settings the defaults, not kept\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" INFO  settings display.gap = 5 (for this run)\n"), std::string::npos)
        << log;
    // The file's scale is never read, so no display.scale line appears.
    EXPECT_EQ(log.find("display.scale"), std::string::npos) << log;
}

TEST_F(Startup, TheSystemsOwnRendererDrawsWhenTheAcceleratedOneCannot) {
    // Without the EGL library, SDL's offscreen driver cannot make an accelerated renderer.
    auto env = environment();
    // The EGL library path points at a file that does not exist in the scratch folder.
    env["SDL_VIDEO_EGL_DRIVER"] = (scratch.path() / "no-such-libEGL.so").string();
    // The environment is passed explicitly because it carries the extra variable. The reader is
    // the same one the one-argument overload uses.
    ProgramRun fallback = run_until_terminated({}, env, [this] {
        auto found = logs_in(logs());
        return found.size() == 1 ? read_whole_file(found[0]) : std::string();
    });
    EXPECT_EQ(fallback.status, 0) << fallback.err;
    std::string log = the_log();
    EXPECT_NE(log.find(" WARN  window   SDL's accelerated renderer cannot be used, so the system's "
                       "own renderer draws instead: "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(", renderer: software\n"), std::string::npos) << log;
    std::filesystem::remove_all(logs());

    // The second run uses the default environment and asks for the system renderer directly, so
    // there is no fallback and no warning.
    ProgramRun system = run_until_terminated({"--renderer", "system"});
    EXPECT_EQ(system.status, 0) << system.err;
    log = the_log();
    EXPECT_EQ(log.find(" WARN "), std::string::npos) << log;
    EXPECT_NE(log.find(", renderer: software\n"), std::string::npos) << log;
}

TEST_F(Startup, OldLogsArePrunedToTheNumberKept) {
    std::filesystem::create_directories(logs());
    // Five old files of each name kind, days 10 to 14, all sorting before any new file of the same
    // kind.
    for (int day = 10; day < 15; ++day) {
        std::ofstream(logs() / ("orvane-202401" + std::to_string(day) + "-000000.log")) << "old\n";
        std::ofstream(logs() / ("not-native-202401" + std::to_string(day) + "-000000.log")) << "x";
    }
    // data() already exists, because create_directories(logs()) made its parent.
    std::ofstream(data() / "settings.txt") << "log.kept = 3\n";
    // The old orvane- logs are skipped by their content, so the wait reads only this run's new
    // log.
    ProgramRun run = run_until_terminated({}, environment(), [this] {
        for (const auto& path : logs_in(logs())) {
            std::string text = read_whole_file(path);
            if (path.filename().string().rfind("orvane-", 0) == 0 && text != "old\n") return text;
        }
        return std::string();
    });
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> names;
    for (const auto& path : logs_in(logs())) names.push_back(path.filename().string());
    std::sort(names.begin(), names.end());
    // Six files remain: three not-native ones (days 12 to 14) and three orvane- ones. The checks
    // leave names[1] and names[5] open.
    ASSERT_EQ(names.size(), 6u);
    EXPECT_EQ(names[0], "not-native-20240112-000000.log");
    EXPECT_EQ(names[2], "not-native-20240114-000000.log");
    EXPECT_EQ(names[3], "orvane-20240113-000000.log");
    EXPECT_EQ(names[4], "orvane-20240114-000000.log");
}
#endif

}  // namespace
}  // namespace orvane
