/*
 * Tests the process-wide log: each line's wall time, run time, padded level and category;
 * continuation lines lined up under the first; level filtering and the printf form; mirroring to
 * standard error; whole lines from many threads; the report path taken from the log's name;
 * run-log naming; and pruning old logs by prefix. Level, mirror and open file are global, so the
 * Log fixture opens a scratch log before each test and puts level and mirror back afterwards, or
 * one test's settings would leak into the next.
 */
#include "app/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"

namespace orvane::app {
namespace {

using testing::read_whole_file;
using testing::ScratchFolder;

// Splits on line feeds and keeps empty lines; a trailing piece with no feed is dropped and flagged
// by the check below, e.g. "a\n\nb" gives {"a", ""} with start 3 against size 4.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "the text ends with a line feed";
    return lines;
}

// Every test starts with no log file, at level info, without the mirror.
class Log : public ::testing::Test {
protected:
    // A log that cannot be opened stops the test here, since every check reads this file back.
    void SetUp() override { ASSERT_TRUE(use_log_file(path)); }
    void TearDown() override {
        close_log();
        set_log_level(LogLevel::kInfo);
        set_log_mirror(false);
    }
    std::vector<std::string> written() { return lines_of(read_whole_file(path)); }

    ScratchFolder folder{"log"};
    // The name has the run-log shape, which not_native_report_path needs to derive
    // "not-native-20240102-030405.log" from it.
    std::filesystem::path path = folder.path() / "orvane-20240102-030405.log";
};

TEST_F(Log, LinesHaveTheTimeTheRunTimeTheLevelAndTheCategory) {
    struct Case {
        LogLevel level;
        const char* category;
        const char* expected_tail;
    };
    // Levels pad to five characters and categories to eight, each followed by one space: "message"
    // becomes "message " before "boom", a longer category such as "launcher-x" just takes one
    // space, and an empty one leaves eight spaces.
    const Case cases[] = {
        {LogLevel::kError, "message", "ERROR message  boom"},
        {LogLevel::kWarning, "start", "WARN  start    boom"},
        {LogLevel::kInfo, "settings", "INFO  settings boom"},
        {LogLevel::kInfo, "launcher-x", "INFO  launcher-x boom"},
        {LogLevel::kInfo, "", "INFO           boom"},
    };
    for (const Case& test : cases) log(test.level, test.category, "boom");
    // Debug is below the default info level, so the file holds exactly one line per case.
    log_debug("start", "not at this level");

    std::vector<std::string> lines = written();
    ASSERT_EQ(lines.size(), std::size(cases));
    // Date and time to the millisecond, then the run time right-aligned to four places before its
    // three decimals; match_continuous anchors the search at the start of the line.
    const std::regex prefix(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} [ \d]{3}\d\.\d{3} )");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(
            std::regex_search(lines[i], match, prefix, std::regex_constants::match_continuous))
            << lines[i];
        EXPECT_EQ(lines[i].substr(match.length()), cases[i].expected_tail);
    }
}

TEST_F(Log, FurtherLinesOfAMessageLineUpUnderTheFirst) {
    // Both "\n" and "\r\n" end a line, an empty line in the middle is kept, and trailing breaks
    // add nothing, so the two messages make five lines.
    log_info("game", "first\nsecond\r\n\nthird\r\n\r\n");
    log_info("game", "only line\r\n");
    std::vector<std::string> lines = written();
    ASSERT_EQ(lines.size(), 5u);
    // Width is everything before the message text, so continuation lines must start with exactly
    // that many spaces; "INFO  game     " is the last 15 of them.
    std::size_t width = lines[0].size() - std::string("first").size();
    EXPECT_EQ(lines[0].substr(width - 15), "INFO  game     first");
    EXPECT_EQ(lines[1], std::string(width, ' ') + "second");
    // An empty inner line is written as the indentation alone, trailing spaces included.
    EXPECT_EQ(lines[2], std::string(width, ' '));
    EXPECT_EQ(lines[3], std::string(width, ' ') + "third");
    EXPECT_TRUE(lines[4].ends_with("INFO  game     only line"));
}

TEST_F(Log, TheLevelDecidesWhatIsWrittenAndFormatted) {
    set_log_level(LogLevel::kWarning);
    EXPECT_FALSE(log_wants(LogLevel::kInfo));
    EXPECT_TRUE(log_wants(LogLevel::kError));
    log_info("start", "dropped");
    // Below the level the printf form is dropped as well, so callers that check log_wants first
    // can skip formatting.
    log_printf(LogLevel::kDebug, "start", "dropped %d", 1);
    log_printf(LogLevel::kWarning, "start", "kept %d and %s", 2, "more");
    set_log_level(LogLevel::kDebug);
    log_debug("start", "now kept");
    std::vector<std::string> lines = written();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("WARN  start    kept 2 and more"));
    EXPECT_TRUE(lines[1].ends_with("DEBUG start    now kept"));

    // Names match only in lower case; "Debug" is not a level.
    EXPECT_EQ(log_level_named("warning"), LogLevel::kWarning);
    EXPECT_EQ(log_level_named("debug"), LogLevel::kDebug);
    EXPECT_EQ(log_level_named("Debug"), std::nullopt);
}

TEST_F(Log, TheMirrorWritesTheSameLinesToStandardError) {
    ::testing::internal::CaptureStderr();
    // Order matters: with the mirror on, a line goes to both; after close_log it reaches only
    // standard error; with the mirror off and no file it goes nowhere.
    set_log_mirror(true);
    log_info("start", "both");
    close_log();
    log_info("start", "mirror only");
    set_log_mirror(false);
    log_info("start", "nowhere");
    std::vector<std::string> mirrored = lines_of(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(mirrored.size(), 2u);
    // The mirrored line is the file's line character for character, time stamps included.
    EXPECT_EQ(mirrored[0], written()[0]);
    EXPECT_TRUE(mirrored[1].ends_with("INFO  start    mirror only"));
}

TEST_F(Log, LinesFromManyThreadsNeverInterleave) {
    std::vector<std::thread> threads;
    // Four threads of 200 lines make 800; any interleaving would change the count or break the
    // shape the regex demands.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) log_printf(LogLevel::kInfo, "thread", "%d says %d", t, i);
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::vector<std::string> lines = written();
    ASSERT_EQ(lines.size(), 800u);
    const std::regex whole(R"(.* INFO  thread   \d says \d+)");
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, whole)) << line;
}

TEST_F(Log, TheReportOfPlacesSitsNextToTheLog) {
    EXPECT_EQ(log_path(), path);
    EXPECT_GE(log_file_descriptor(), 0);
    // The report swaps the "orvane-" prefix for "not-native-" and keeps the time stamp; a log
    // named otherwise, as below, has no report path.
    EXPECT_EQ(not_native_report_path(), folder.path() / "not-native-20240102-030405.log");
    ASSERT_TRUE(use_log_file(folder.path() / "other.log"));
    EXPECT_EQ(not_native_report_path(), std::filesystem::path());
    close_log();
    EXPECT_EQ(log_file_descriptor(), -1);
    EXPECT_EQ(log_path(), std::filesystem::path());
    EXPECT_EQ(not_native_report_path(), std::filesystem::path());

    // The missing folder is not created; opening fails with a message naming the path.
    auto refused = use_log_file(folder.path() / "missing" / "run.log");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "cannot write the log file " + (folder.path() / "missing" / "run.log").string());
}

std::tm second_of_2024_01_02() {
    std::tm time{};
    // std::tm counts years from 1900 and months from zero.
    time.tm_year = 2024 - 1900;
    time.tm_mon = 0;
    time.tm_mday = 2;
    time.tm_hour = 3;
    time.tm_min = 4;
    time.tm_sec = 5;
    return time;
}

TEST(RunLogName, RunsWithinOneSecondGetSequenceNumbers) {
    ScratchFolder folder("log-names");
    std::tm time = second_of_2024_01_02();
    // Each call in the same second creates its file, as the last check shows, and a later call
    // gets the next number: none, then -2, then -3.
    EXPECT_EQ(open_run_log(folder.path(), "orvane-", time),
              folder.path() / "orvane-20240102-030405.log");
    EXPECT_EQ(open_run_log(folder.path(), "orvane-", time),
              folder.path() / "orvane-20240102-030405-2.log");
    EXPECT_EQ(open_run_log(folder.path(), "orvane-", time),
              folder.path() / "orvane-20240102-030405-3.log");
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "orvane-20240102-030405-3.log"));
}

void touch(const std::filesystem::path& path) {
    std::ofstream(path) << "x";
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration order is unspecified, so names are sorted before comparing.
    std::sort(names.begin(), names.end());
    return names;
}

class Pruning : public ::testing::Test {
protected:
    // One test opens a log in the folder, so it is closed before the folder goes.
    void TearDown() override { close_log(); }
    ScratchFolder folder{"prune"};
};

TEST_F(Pruning, TheOldestGoFirstButNeverTheCurrentLog) {
    for (int day = 10; day < 21; ++day)
        touch(folder.path() / ("orvane-202401" + std::to_string(day) + "-000000.log"));
    auto current = folder.path() / "orvane-20240201-000000.log";
    ASSERT_TRUE(use_log_file(current));
    for (int day = 10; day < 14; ++day)
        touch(folder.path() / ("not-native-202401" + std::to_string(day) + "-000000.log"));

    // Twelve orvane logs with the current one, keep ten: the two oldest, days 10 and 11, go.
    EXPECT_EQ(prune_logs(folder.path(), "orvane-", 10), 2u);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "orvane-20240110-000000.log"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "orvane-20240111-000000.log"));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "orvane-20240112-000000.log"));
    EXPECT_TRUE(std::filesystem::exists(current));
    // The not-native logs are counted apart from the orvane ones: four of them are within ten, and
    // keeping three removes only day 10.
    EXPECT_EQ(prune_logs(folder.path(), "not-native-", 10), 0u) << "counted apart";
    EXPECT_EQ(prune_logs(folder.path(), "not-native-", 3), 1u);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "not-native-20240110-000000.log"));

    // The current log among the oldest stays, so fewer are removed.
    ASSERT_TRUE(use_log_file(folder.path() / "orvane-20240112-000000.log"));
    // Ten orvane logs remain; keeping eight would remove days 12 and 13, but day 12 is now the
    // open log and stays.
    EXPECT_EQ(prune_logs(folder.path(), "orvane-", 8), 1u);
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "orvane-20240112-000000.log"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "orvane-20240113-000000.log"));
}

TEST_F(Pruning, SequenceNumbersOrderLogsOfOneSecond) {
    for (const char* name : {"orvane-20240102-030405-10.log", "orvane-20240102-030405.log",
                             "orvane-20240102-030405-2.log", "orvane-20240102-030405-9.log"})
        touch(folder.path() / name);
    // Sequence numbers compare as numbers, not text: none, -2, -9, -10, so only -10 survives
    // keeping one.
    EXPECT_EQ(prune_logs(folder.path(), "orvane-", 1), 3u);
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"orvane-20240102-030405-10.log"}));
}

TEST_F(Pruning, OnlyNamesOfTheExactShapeAreEverRemoved) {
    const std::vector<std::string> others = {
        "orvane-2024010-030405.log",          // seven digits before the dash
        "orvane-20240102-030405-123456.log",  // a six-digit sequence number
        "orvane-20240102-030405-.log",       "orvane-20240102-0304051.log",
        "orvane-20240102-030405.txt",        "Orvane-20240102-030405.log",
        "orvane-20240102_030405.log",        "orvane-2024010a-030405.log",
        "xorvane-20240102-030405.log",
    };
    for (const std::string& name : others) touch(folder.path() / name);
    std::filesystem::create_directory(folder.path() / "orvane-20230101-000000.log");
    // A five-digit sequence number is still the run-log shape, unlike the six-digit one above.
    touch(folder.path() / "orvane-20240102-030405-99999.log");
    touch(folder.path() / "orvane-20250102-030405.log");

    // Only the two valid files count; the older goes, and the directory with a valid name stays
    // although it would be the oldest.
    EXPECT_EQ(prune_logs(folder.path(), "orvane-", 1), 1u);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "orvane-20240102-030405-99999.log"));
    for (const std::string& name : others)
        EXPECT_TRUE(std::filesystem::exists(folder.path() / name)) << name;
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "orvane-20230101-000000.log"));
    // A folder that does not exist removes nothing and does not fail.
    EXPECT_EQ(prune_logs(folder.path() / "missing", "orvane-", 1), 0u);
}

}  // namespace
}  // namespace orvane::app
