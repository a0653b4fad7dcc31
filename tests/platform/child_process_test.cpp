/*
 * Tests ChildProcess on POSIX systems: each test starts a child from a list of words, then finish
 * collects everything it wrote and its exit status. The tests check four things. Words reach the
 * program unchanged, with no shell between. A failed start comes back as error text instead of a
 * child. The input pipe can be kept open and closed later, or not given at all. kill also ends
 * processes that the child itself started.
 */
#ifndef _WIN32
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "support/fake_programs.h"

namespace orvane::platform {
namespace {

// Reads everything until the child's output ends, and its status.
std::pair<std::string, int> finish(ChildProcess& child) {
    std::string out;
    // The loop alternates a read of up to 4096 bytes with a status check and a 5 ms sleep, so the
    // pipe keeps draining while the child runs.
    while (true) {
        child.read(out, 4096);
        if (auto status = child.exit_status()) {
            // What it wrote just before its end may still be in the pipe.
            while (child.read(out, 4096) > 0) {
            }
            return {out, *status};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(ChildProcess, MergesBothStreamsAndGivesTheStatus) {
    // Both echoes go to the one merged pipe, so the expected text depends on sh writing out before
    // err; exit 7 must come back as status 7.
    auto child = ChildProcess::start({"sh", "-c", "echo out; echo err >&2; exit 7"}, false);
    ASSERT_TRUE(child) << child.error();
    auto [out, status] = finish(*child);
    EXPECT_EQ(out, "out\nerr\n");
    EXPECT_EQ(status, 7);
}

TEST(ChildProcess, PassesEachWordAsOneArgumentWithoutAShell) {
    // A shell would split 'a b', strip the quotes, expand $HOME and glob the star. Getting each
    // word back whole in brackets shows printf received them directly.
    auto child = ChildProcess::start({"printf", "[%s]", "a b", "\"q\"", "$HOME", "*"}, false);
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(finish(*child).first, "[a b][\"q\"][$HOME][*]");
}

TEST(ChildProcess, ReportsWhatCannotBeStarted) {
    // An empty word list and a program that cannot be found both fail at start; the second carries
    // the system's text for a missing file.
    auto none = ChildProcess::start({}, false);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "nothing to run");
    auto missing = ChildProcess::start({"orvane-no-such-program"}, false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(ChildProcess, InputIsAPipeThatEndsWhenClosedOrNothing) {
    // With true the child gets an input pipe that cat waits on, so 50 ms later it must still be
    // running until close_input ends its input.
    auto kept = ChildProcess::start({"sh", "-c", "cat; echo done"}, true);
    ASSERT_TRUE(kept);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(kept->exit_status());
    kept->close_input();
    EXPECT_EQ(finish(*kept).first, "done\n");

    // With false cat meets end of input at once, so the child finishes without any close_input.
    auto without = ChildProcess::start({"sh", "-c", "cat; echo done"}, false);
    ASSERT_TRUE(without);
    EXPECT_EQ(finish(*without).first, "done\n");
}

TEST(ChildProcess, KillEndsTheChildAndWhatItStarted) {
    testing::ScratchFolder folder("child-kill");
    auto pid_file = folder.path() / "pid";
    auto child = ChildProcess::start(
        {"sh", "-c", "sleep 60 & echo $! > '" + pid_file.string() + "'; wait"}, false);
    ASSERT_TRUE(child);
    pid_t grandchild = testing::read_pid_file(pid_file);
    ASSERT_GT(grandchild, 0);
    child->kill();
    // A child ended by a signal is reported as 128 plus the signal number, the form shells use.
    EXPECT_EQ(finish(*child).second, 128 + SIGKILL);
    EXPECT_TRUE(testing::process_gone(grandchild));
}

}  // namespace
}  // namespace orvane::platform
#endif
