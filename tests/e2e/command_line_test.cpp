/*
 * Runs the built program as a child process, each time with a user data folder of its own, and
 * checks its exit status, standard output and standard error to the byte. The expected usage text
 * comes from a reference file in the source tree. Refusals of malformed arguments must print their
 * message, a blank line and that usage text on standard error. Refusals of incomplete combinations
 * print only their message and a line feed. Every run also requires its data folder to be empty
 * afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace orvane {
namespace {

using testing::ProgramRun;
using testing::run_program;
using testing::ScratchFolder;

// The file is read on each call, and help output and refusals are compared with it byte for byte,
// so any change to the usage text must be made there too.
std::string usage() {
    return testing::read_whole_file(ORVANE_SOURCE_DIR "/tests/e2e/usage.txt");
}

// Runs the program with a user data folder of its own, which must stay empty.
ProgramRun run_isolated(const std::vector<std::string>& args) {
    ScratchFolder data("cli");
    ProgramRun run =
        run_program(ORVANE_PROGRAM, args, testing::isolated_environment(data.path()), data.path());
    // This check is made whether or not the run succeeded, so a refusal that leaves a settings or
    // log file behind fails as well.
    EXPECT_TRUE(std::filesystem::is_empty(data.path())) << "something was written";
    return run;
}

TEST(CommandLine, HelpPrintsTheUsageTextExactly) {
    // Both spellings must give the same output, the usage text alone, on standard output.
    for (const char* option : {"--help", "-h"}) {
        ProgramRun run = run_isolated({option});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, usage());
        EXPECT_EQ(run.err, "");
    }
}

TEST(CommandLine, VersionActsAsSoonAsItIsMet) {
    // Options are acted on in order. --version before an unknown option prints the version and
    // exits 0, while the reverse order refuses at the unknown option.
    ProgramRun run = run_isolated({"--version", "--no-such-option"});
    EXPECT_EQ(run.status, 0);
    // rfind with position 0 is a prefix test: the output must start with the program name and a
    // space.
    EXPECT_EQ(run.out.rfind("orvane ", 0), 0u);
    EXPECT_EQ(run.out.back(), '\n');

    ProgramRun unknown_first = run_isolated({"--no-such-option", "--version"});
    EXPECT_EQ(unknown_first.status, 1);
    EXPECT_EQ(unknown_first.err, "Not understood: --no-such-option\n\n" + usage());
    EXPECT_EQ(unknown_first.out, "");
}

TEST(CommandLine, VideoDriversListsSdlsDrivers) {
    ProgramRun run = run_isolated({"--video-drivers"});
    EXPECT_EQ(run.status, 0);
    // The trailing line feed makes this match offscreen only as a whole line of the list.
    EXPECT_NE(run.out.find("offscreen\n"), std::string::npos);
}

TEST(CommandLine, ExtractCodeNeedsTwoArguments) {
    // With one argument, only a single error line is printed, without the usage text that
    // malformed options get.
    ProgramRun run = run_isolated({"--extract-code", "rom.nds"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error: --extract-code needs a ROM and a folder\n");
}

struct Refused {
    std::vector<std::string> args;
    // Used by both tables below; the tables differ in what must follow this line.
    std::string first_line;  // the message before the two line feeds and the usage text
};

TEST(CommandLine, MalformedArgumentsEndWithTheirMessageAndTheUsage) {
    // The cases probe range edges. --scale rejects 0 and 9, and --gap rejects 97 and -1. --frames
    // rejects 0 and 1099511627777, one more than 2^40. --touch rejects x = 256 and y = 192, and
    // --touch-wide rejects -65 and 320. A second ROM name is reported by itself, and empty or
    // lone-dash arguments are echoed unchanged.
    const Refused cases[] = {
        {{"--scale", "0"}, "Not understood: --scale"},
        {{"--scale", "9"}, "Not understood: --scale"},
        {{"--scale", "x"}, "Not understood: --scale"},
        {{"--scale", ""}, "Not understood: --scale"},
        {{"--gap", "97"}, "Not understood: --gap"},
        {{"--gap", "-1"}, "Not understood: --gap"},
        {{"rom.nds", "--frames"}, "Not understood: --frames"},
        {{"rom.nds", "--frames", "0"}, "Not understood: --frames"},
        {{"rom.nds", "--frames", "1099511627777"}, "Not understood: --frames"},
        {{"rom.nds", "--frames", "12x"}, "Not understood: --frames"},
        {{"one.nds", "two.nds"}, "Not understood: two.nds"},
        {{""}, "Not understood: "},
        {{"-"}, "Not understood: -"},
        {{"--3d"}, "Not understood: --3d"},
        {{"--hold", "A@0"}, "Not a button and frames: A@0"},
        {{"--hold", "A@3-2"}, "Not a button and frames: A@3-2"},
        {{"--hold", "Turbo@1"}, "Not a button and frames: Turbo@1"},
        {{"--hold", "A"}, "Not a button and frames: A"},
        {{"--hold", "A@99999999999999999999"}, "Not a button and frames: A@99999999999999999999"},
        {{"--touch", "256,0@1"}, "Not a point and frames: 256,0@1"},
        {{"--touch", "0,192@1"}, "Not a point and frames: 0,192@1"},
        {{"--touch", "-1,0@1"}, "Not a point and frames: -1,0@1"},
        {{"--touch-wide", "-65,0@1"}, "Not a point and frames: -65,0@1"},
        {{"--touch-wide", "320,0@1"}, "Not a point and frames: 320,0@1"},
        {{"--stick", "101,0@1"}, "Not a stick position and frames: 101,0@1"},
        {{"--stick", "0,-101@1"}, "Not a stick position and frames: 0,-101@1"},
    };
    for (const Refused& c : cases) {
        ProgramRun run = run_isolated(c.args);
        // The message is streamed with each expectation so a failure shows which case it came
        // from.
        EXPECT_EQ(run.status, 1) << c.first_line;
        EXPECT_EQ(run.err, c.first_line + "\n\n" + usage()) << c.first_line;
        EXPECT_EQ(run.out, "");
    }
}

TEST(CommandLine, CombinationsThatNeedAnotherOption) {
    // These refusals end in a single line feed with no usage text, and standard output is not
    // checked.
    const Refused cases[] = {
        {{"rom.nds", "--dump-3d", "scene.bin"},
         "--dump-3d needs --frames: it writes the last of them."},
        {{"rom.nds", "--capture", "out.bmp"},
         "--capture needs --frames: it writes the last of them."},
        {{"--frames", "10"}, "--frames needs a ROM: it is for playing one at once."},
    };
    for (const Refused& c : cases) {
        ProgramRun run = run_isolated(c.args);
        EXPECT_EQ(run.status, 1) << c.first_line;
        EXPECT_EQ(run.err, c.first_line + "\n") << c.first_line;
    }
}

}  // namespace
}  // namespace orvane
