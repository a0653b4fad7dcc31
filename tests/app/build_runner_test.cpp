/*
 * Checks the builder-running side of the app, on systems other than Windows only: how each builder
 * output line is read, how a Python of 3.10 or later is chosen, and how BuildRunner starts the
 * build script, follows its output, keeps its lines, reports success or failure, and stops or
 * closes it. The fixture builds a scratch builder folder whose build script is a shell script run
 * by a fake Python, so each test chooses the builder's output and exit. A runner is made, then
 * check() is called, then start(), and poll() is called until the phase is kEnded.
 */
#ifndef _WIN32
#include "app/build_runner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/fake_programs.h"

namespace orvane::app {
namespace {

using Kind = BuilderLine::Kind;

TEST(BuilderLine, ReadsEachKindAndRefusesMalformedOnes) {
    struct Case {
        const char* line;
        Kind kind;
        std::uint64_t done;
        std::uint64_t total;
        const char* text;
    };
    // A step needs 1 <= done <= total <= 100 and a dot after the count. A bracket count needs 1 <=
    // done <= total, and a percentage counts out of 100 up to 100. Only "error: " and "The game: "
    // lines carry text; every other line is kOther with zeros.
    const Case cases[] = {
        {"== 2/5. Translating the code", Kind::kStep, 2, 5, "Translating the code"},
        {"== 100/100. Done", Kind::kStep, 100, 100, "Done"},
        {"== 0/5. Zero", Kind::kOther, 0, 0, ""},
        {"== 6/5. Past the end", Kind::kOther, 0, 0, ""},
        {"== 1/101. Too many", Kind::kOther, 0, 0, ""},
        {"== 1/1234567890123456. Too long", Kind::kOther, 0, 0, ""},
        {"== 1/5 No dot", Kind::kOther, 0, 0, ""},
        {"[  3/40] compiling f_0200", Kind::kProgress, 3, 40, ""},
        {"[40/40]", Kind::kProgress, 40, 40, ""},
        {"[41/40]", Kind::kOther, 0, 0, ""},
        {"[0/0]", Kind::kOther, 0, 0, ""},
        {"[ 55%] linking", Kind::kProgress, 55, 100, ""},
        {"[101%]", Kind::kOther, 0, 0, ""},
        {"[abc]", Kind::kOther, 0, 0, ""},
        {"error: the compiler was not found", Kind::kError, 0, 0, "the compiler was not found"},
        {"The game: 4,211 functions", Kind::kResult, 0, 0, "4,211 functions"},
        {"warning: something", Kind::kOther, 0, 0, ""},
    };
    for (const Case& c : cases) {
        BuilderLine read = read_builder_line(c.line);
        EXPECT_EQ(read.kind, c.kind) << c.line;
        EXPECT_EQ(read.done, c.done) << c.line;
        EXPECT_EQ(read.total, c.total) << c.line;
        EXPECT_EQ(read.text, c.text) << c.line;
    }
}

TEST(FindPython, TakesTheFirstRecentEnoughAndSaysWhatWasFound) {
    testing::ScratchFolder folder("find-python");
    auto old_python = folder.path() / "old" / "python3";
    auto new_python = folder.path() / "new" / "python";
    testing::write_fake_python(old_python, "3.9.1");
    testing::write_fake_python(new_python, "3.12.0");
    std::vector<std::string> none = {(folder.path() / "none" / "python3").string()};

    // Candidates are tried in order; the 3.9.1 one is passed over, so the second candidate is
    // chosen and its version kept.
    auto found = find_python({{old_python.string()}, {new_python.string()}});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->words, std::vector<std::string>{new_python.string()});
    EXPECT_EQ(found->version, "3.12.0");

    // A candidate that does not exist is skipped silently, while one that runs but is too old is
    // named in the error with its version.
    auto too_old = find_python({none, {old_python.string()}});
    ASSERT_FALSE(too_old);
    EXPECT_EQ(too_old.error(), old_python.string() + " 3.9.1 was found; 3.10 or later is needed");

    auto missing = find_python({none});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Python was not found");
}

// A builder folder whose build script is a shell script run by a fake Python.
class BuildRunnerTest : public ::testing::Test {
protected:
    BuildRunnerTest() : folder_("build-runner") {
        places_.program = folder_.path() / "orvane";
        places_.builder = folder_.path() / "builder";
        places_.library = folder_.path() / "user data" / "game" / "orvane-game.so";
        python_ = folder_.path() / "bin" / "python3";
        testing::write_fake_python(python_, "3.12.0");
        // Placeholder translator script and runtime glue, which builder_present looks for;
        // removing the glue makes it false.
        for (const auto& file : {places_.translator_script(), places_.runtime_glue()}) {
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file) << "\n";
        }
    }

    std::unique_ptr<BuildRunner> runner(const std::string& script,
                                        BuildRunner::Timing timing = {}) {
        testing::write_script(places_.build_script(), script);
        auto made = std::make_unique<BuildRunner>(
            places_, std::nullopt, std::vector<std::vector<std::string>>{{python_.string()}},
            timing);
        // check() has to run before start(), since it settles whether Python and the builder can
        // be used.
        made->check();
        return made;
    }

    // Polls until the build ends, at most ten seconds.
    static void run_to_end(BuildRunner& runner) {
        // 2000 polls of 5 ms each make the ten seconds; poll() returns true once the build has
        // ended.
        for (int i = 0; i < 2000 && !runner.poll(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(runner.phase(), BuildRunner::Phase::kEnded);
    }

    testing::ScratchFolder folder_;
    BuilderPlaces places_;
    std::filesystem::path python_;
};

TEST_F(BuildRunnerTest, PassesTheCommandLineAndFollowsTheOutput) {
    auto arguments = folder_.path() / "arguments";
    // The script writes each argument on its own line, so the file shows how the words arrived;
    // the ROM path with quotes and spaces must come through as one word.
    auto build = runner("for word in \"$@\"; do echo \"$word\" >> '" + arguments.string() +
                        "'; done\n"
                        "echo '== 1/3. Reading the ROM'\n"
                        "echo '[ 5/10] compiling'\n"
                        "echo '== 2/3. Compiling'\n"
                        "printf 'plain line\\r\\n'\n"
                        "echo '[ 40%] linking'\n"
                        "echo 'The game: 12 functions'\n");
    ASSERT_TRUE(build->builder_present());
    std::string rom = (folder_.path() / "my \"roms\"" / "Vell moor.nds").string();
    // Passes 4 jobs and the compiler name, which become the --jobs and --compiler words.
    build->start(rom, {4, "clang++"});
    run_to_end(*build);

    std::ifstream in(arguments);
    std::vector<std::string> words;
    for (std::string word; std::getline(in, word);) words.push_back(word);
    std::vector<std::string> expected = {rom,
                                         "--program",
                                         places_.program.string(),
                                         "--out",
                                         places_.library.string(),
                                         "--stop-on-stdin-eof",
                                         "--jobs",
                                         "4",
                                         "--compiler",
                                         "clang++"};
    EXPECT_EQ(words, expected);
    // The latest step and progress lines win: 2/3 "Compiling", and the percentage 40 counted out
    // of 100 replaces the earlier 5/10.
    EXPECT_EQ(build->step(), 2u);
    EXPECT_EQ(build->step_count(), 3u);
    EXPECT_EQ(build->step_name(), "Compiling");
    EXPECT_EQ(build->progress(), std::make_pair(std::uint64_t{40}, std::uint64_t{100}));
    EXPECT_EQ(build->game_line(), "12 functions");
    EXPECT_EQ(build->outcome(), BuildRunner::Outcome::kBuilt);
    EXPECT_EQ(build->result(), "The game was built (0 min 0 s).");
    // Six output lines are kept, the argument writes having gone to the file; the carriage return
    // before the line feed is dropped.
    ASSERT_EQ(build->lines().size(), 6u);
    EXPECT_EQ(build->lines()[3], "plain line");
    // The new-output flag is reset when taken, so a second take sees nothing new.
    EXPECT_TRUE(build->take_new_output());
    EXPECT_FALSE(build->take_new_output());
}

TEST_F(BuildRunnerTest, AFailureNamesTheLastErrorOrTheStatus) {
    struct Case {
        const char* script;
        const char* result;
    };
    // When the script printed error lines, the result quotes the text of the last one; otherwise
    // it gives the exit status.
    const Case cases[] = {
        {"echo 'error: first'\necho 'error: the compiler failed'\nexit 2\n",
         "The build failed (0 min 0 s): the compiler failed."},
        {"exit 3\n", "The build failed (0 min 0 s): exit status 3."},
    };
    for (const Case& c : cases) {
        auto build = runner(c.script);
        build->start("rom.nds", {});
        run_to_end(*build);
        EXPECT_EQ(build->outcome(), BuildRunner::Outcome::kFailed);
        EXPECT_EQ(build->result(), c.result);
    }
}

TEST_F(BuildRunnerTest, KeepsLinesOfAnyLengthAndBytesAndOnlyTheNewest) {
    auto build = runner(
        "i=0; while [ $i -lt 5200 ]; do echo \"line $i\"; i=$((i+1)); done\n"
        "printf 'no line feed'\n");
    build->start("rom.nds", {});
    run_to_end(*build);
    const auto& lines = build->lines();
    ASSERT_EQ(lines.size(), BuildRunner::kKeptLines);
    EXPECT_EQ(lines.front(), "line 201");
    EXPECT_EQ(lines.back(), "no line feed");

    auto long_lines = runner(
        "head -c 100000 /dev/zero | tr '\\0' 'x'; echo\n"
        "printf 'bytes \\001\\377\\n'\n");
    long_lines->start("rom.nds", {});
    run_to_end(*long_lines);
    ASSERT_EQ(long_lines->lines().size(), 2u);
    EXPECT_EQ(long_lines->lines()[0], std::string(100000, 'x'));
    EXPECT_EQ(long_lines->lines()[1], "bytes \x01\xff");
}

TEST_F(BuildRunnerTest, AStopIsHeededOrEnforced) {
    // One builder stops at the end of its input; the other ignores it and is killed.
    auto heeding = runner("echo '== 1/2. Waiting'\ncat > /dev/null\nexit 1\n");
    heeding->start("rom.nds", {});
    heeding->poll();
    heeding->stop();
    EXPECT_TRUE(heeding->stop_asked());
    run_to_end(*heeding);
    EXPECT_EQ(heeding->outcome(), BuildRunner::Outcome::kStopped);
    EXPECT_EQ(heeding->result(), "The build was stopped.");

    // exec makes sleep the builder itself, so nothing reads the input and the stop cannot be
    // heeded.
    auto ignoring = runner("exec sleep 60\n", {std::chrono::milliseconds(100), 1500});
    ignoring->start("rom.nds", {});
    ignoring->stop();
    run_to_end(*ignoring);
    EXPECT_EQ(ignoring->result(), "The build was stopped.");
}

TEST_F(BuildRunnerTest, ClosingEndsTheBuilderAndWhatItStarted) {
    auto pid_file = folder_.path() / "pid";
    // The builder starts a background sleep and writes its process number to a file before turning
    // into a sleep itself, so the test can check that close() also ends that grandchild.
    auto build = runner("sleep 60 &\necho $! > '" + pid_file.string() + "'\nexec sleep 60\n",
                        {std::chrono::milliseconds(20000), 20});
    build->start("rom.nds", {});
    pid_t grandchild = testing::read_pid_file(pid_file);
    ASSERT_GT(grandchild, 0);
    build->close();
    EXPECT_EQ(build->result(), "The build was stopped.");
    EXPECT_TRUE(testing::process_gone(grandchild));
}

TEST_F(BuildRunnerTest, WithoutPythonOrBuilderTheBuildFailsAtOnce) {
    testing::write_script(places_.build_script(), "exit 0\n");
    // The only Python candidate does not exist, so check() finds no usable Python and start()
    // fails at once with the install message.
    BuildRunner no_python(places_, std::nullopt, {{(folder_.path() / "none").string()}});
    no_python.check();
    EXPECT_FALSE(no_python.python_usable());
    no_python.start("rom.nds", {});
    EXPECT_EQ(no_python.result(), "Python was not found: install Python 3.10 or later");

    BuildRunner broken(places_, std::nullopt, {{python_.string()}});
    broken.check();
    // Python is removed after check() accepted it, so start() fails when it tries to launch it and
    // reports the system's error text.
    std::filesystem::remove(python_);
    broken.start("rom.nds", {});
    EXPECT_EQ(broken.result(), "The builder could not be started: No such file or directory");

    std::filesystem::remove(places_.runtime_glue());
    // check() looks at the builder folder again on each call, so the removed glue is noticed.
    broken.check();
    EXPECT_FALSE(broken.builder_present());
}

}  // namespace
}  // namespace orvane::app
#endif
