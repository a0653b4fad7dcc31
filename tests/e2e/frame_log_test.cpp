/*
 * Runs a copy of the program in its own scratch folder, because the frame log is written beside
 * the executable. The tests check which of the frame log and the performance report are written
 * under which options. For a 300-frame interpreted run, they check the CSV layout and that each
 * row's parts add up to its total. They tie the rows' instruction count and summed time to the run
 * log's lines, and the JSON report's shares and slowest frames to the CSV. Files that cannot be
 * opened must be reported in the run log while the game still plays to the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace orvane {
namespace {

using testing::ProgramRun;
using testing::read_whole_file;
using testing::run_program;
using testing::ScratchFolder;

// The test cartridge image in the build folder.
const std::string kCartridge = ORVANE_BINARY_DIR "/cartridge/testcart.nds";

// A copy of the program in a folder of its own, since the frame log goes beside it.
struct ProgramCopy {
    ScratchFolder folder{"frame-log"};
    std::filesystem::path program;
    std::filesystem::path data;

    ProgramCopy() {
        const std::filesystem::path built = ORVANE_PROGRAM;
        program = folder.path() / built.filename();
        std::filesystem::copy_file(built, program);
        data = folder.path() / "data";
        // data/Orvane is created up front so a test can write a settings file into it before
        // playing.
        std::filesystem::create_directories(data / "Orvane");
    }
    ProgramRun play(const std::vector<std::string>& args) const {
        return run_program(program.string(), args, testing::isolated_environment(data));
    }
    std::filesystem::path frame_log() const { return folder.path() / "orvane-frames.csv"; }
};

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    // getline keeps empty parts between separators but yields no part after a trailing one. For
    // example, "a,,b," gives a, an empty string and b.
    for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
    return parts;
}

// Seconds since the start of the log on the line that contains `text`.
double log_seconds(const std::string& log, const std::string& text) {
    // Only the first line containing text is used, and -1 is returned when there is none.
    const std::size_t at = log.find(text);
    if (at == std::string::npos) return -1;
    // When no line feed comes before the match, rfind gives npos and adding 1 wraps to 0, the
    // first line.
    const std::size_t line = log.rfind('\n', at) + 1;
    // "YYYY-MM-DD HH:MM:SS.mmm    S.mmm LEVEL ..."
    std::istringstream fields(log.substr(line, at - line));
    std::string date, time;
    double seconds = -1;
    // Date and time are read past, and the third field is the seconds value.
    fields >> date >> time >> seconds;
    return seconds;
}

TEST(FrameLog, ThreeHundredInterpretedFramesAddUpInTheLogAndTheReport) {
    ProgramCopy copy;
    const auto report_path = copy.folder.path() / "R.json";
    // --interpret-only makes every frame interpreted; the run writes both the frame log and the
    // report.
    ProgramRun run = copy.play({kCartridge, "--frames", "300", "--unthrottled", "--interpret-only",
                                "--mute", "--frame-log", "--perf-report", report_path.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("The performance report was written to " + report_path.string()),
              std::string::npos)
        << run.out;
    const std::string log = testing::run_log(copy.data);
    EXPECT_NE(
        log.find("the frame log is written to " + copy.frame_log().string() + " (normal mode)"),
        std::string::npos);
    EXPECT_NE(log.find("the performance report was written to " + report_path.string()),
              std::string::npos);

    const auto lines = split(read_whole_file(copy.frame_log()), '\n');
    // Layout: three header lines at indices 0 to 2, frame rows at 3 to 302, a blank line at 303,
    // then summary, average, p95 and costliest-column lines at 304 to 307.
    ASSERT_GE(lines.size(), 3u + 300u + 4u);
    EXPECT_EQ(lines[0].rfind("# Orvane frame log | GPU driver: none, none | device: none | "
                             "window: ",
                             0),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find("renderer: "), std::string::npos);
    EXPECT_EQ(lines[1].rfind("# times in microseconds, each frame split so that the times add "
                             "up to total_us; the timer costs about ",
                             0),
              0u)
        << lines[1];
    const auto columns = split(lines[2], ',');
    // Each row has 57 columns. Columns 2 to 25, ending at pace_wait_us, are the 24 timed parts of
    // total_us, and column 27 counts interpreted instructions.
    ASSERT_EQ(columns.size(), 57u);
    const std::vector<std::string> expected_start = {"frame", "total_us", "arm9_us",
                                                     "interpreter_us", "arm7_us"};
    EXPECT_EQ(std::vector<std::string>(columns.begin(), columns.begin() + 5), expected_start);
    EXPECT_EQ(columns[25], "pace_wait_us");
    EXPECT_EQ(columns[27], "interpreted_instructions");
    EXPECT_EQ(columns[56], "main_on_top");

    double interpreted = 0, total_us = 0;
    std::vector<double> totals;
    for (int frame = 1; frame <= 300; ++frame) {
        const auto values = split(lines[2 + frame], ',');
        ASSERT_EQ(values.size(), 57u) << lines[2 + frame];
        EXPECT_EQ(values[0], std::to_string(frame));
        double zones = 0;
        // Each of the 24 parts and the total is rounded to a whole microsecond, so they can drift
        // by 25 times 0.5, which is 12.5; hence the 13 allowed.
        for (int zone = 2; zone < 26; ++zone) zones += std::stod(values[zone]);
        // Each value is rounded to a whole microsecond.
        EXPECT_NEAR(std::stod(values[1]), zones, 13.0) << "frame " << frame;
        // Column 26 must stay zero when only the interpreter runs.
        EXPECT_EQ(std::stod(values[26]), 0) << "no translated code runs";
        interpreted += std::stod(values[27]);
        total_us += std::stod(values[1]);
        totals.push_back(std::stod(values[1]));
    }
    EXPECT_EQ(lines[303], "");
    EXPECT_EQ(lines[304].rfind("# summary of 300 frames", 0), 0u);
    EXPECT_EQ(split(lines[305], ',').size(), 57u);
    EXPECT_EQ(lines[305].rfind("average,", 0), 0u);
    EXPECT_EQ(split(lines[306], ',').size(), 57u);
    EXPECT_EQ(lines[306].rfind("p95,", 0), 0u);
    EXPECT_EQ(lines[307].rfind("# costliest column: ", 0), 0u) << lines[307];

    // The rows' instructions are the log's, and their time nearly all of the run's.
    const std::string ended = "ended after 300 frames: ";
    const std::size_t at = log.find(ended);
    ASSERT_NE(at, std::string::npos);
    // The instruction under way when the last frame ended (the one that wrote the register
    // that ended it) is counted only after its row was made.
    const double logged = static_cast<double>(std::stoull(log.substr(at + ended.size())));
    EXPECT_GE(logged, interpreted);
    EXPECT_LE(logged, interpreted + 1);
    // The summed frame totals, divided by the wall time between these two log lines, must exceed
    // 90%. They may exceed 100% only by 2 ms of slack; over a 4-second span the limit is 1.0005.
    const double started = log_seconds(log, " game     started\n");
    const double finished = log_seconds(log, ended);
    ASSERT_GT(finished, started);
    const double share = total_us / 1e6 / (finished - started);
    EXPECT_GT(share, 0.9);
    EXPECT_LE(share, 1.0 + 2e-3 / (finished - started));

    const auto report = nlohmann::json::parse(read_whole_file(report_path));
    EXPECT_EQ(report["summary"].front(), "Orvane performance report");
    EXPECT_EQ(report["summary"].back().get<std::string>().rfind("verdict: largest share: ", 0), 0u);
    EXPECT_EQ(report["timing"]["frames"], 300);
    EXPECT_EQ(report["timing"]["frames_left_out"], 0);
    const auto& report_columns = report["timing"]["columns"];
    // 25 columns: the total plus the same 24 parts as CSV columns 2 to 25.
    ASSERT_EQ(report_columns.size(), 25u);
    EXPECT_EQ(report_columns[0]["name"], "total");
    double shares = 0;
    for (std::size_t i = 1; i < report_columns.size(); ++i)
        shares += report_columns[i]["share"].get<double>();
    // Each of the 24 shares is written to three decimals.
    EXPECT_NEAR(shares, 1.0, 24 * 0.0005 + 1e-9);
    const auto& slowest = report["timing"]["slowest_frames"];
    // Twenty slowest frames, in descending order. Each entry must match both its own frame's CSV
    // total (frame numbers start at 1) and the i-th largest total, within 1 microsecond.
    ASSERT_EQ(slowest.size(), 20u);
    std::vector<double> sorted = totals;
    std::sort(sorted.rbegin(), sorted.rend());
    for (std::size_t i = 0; i < slowest.size(); ++i) {
        const auto frame = slowest[i]["frame"].get<std::size_t>();
        // The CSV's value is the same time rounded to a microsecond.
        EXPECT_NEAR(slowest[i]["total_ms"].get<double>() * 1000, totals[frame - 1], 1.0);
        EXPECT_NEAR(slowest[i]["total_ms"].get<double>() * 1000, sorted[i], 1.0);
    }
    EXPECT_EQ(report["system"]["build_type"], ORVANE_BUILD_TYPE_NAME);
    EXPECT_EQ(report["settings"]["code"], "interpreted");
    EXPECT_EQ(report["gpu"]["backend"], "none");
    EXPECT_TRUE(report["verdict"].is_string());
}

TEST(FrameLog, OnlyTheReportWritesNoFrameLogAndOnlyTheOverlayWritesNothing) {
    ProgramCopy copy;
    const auto report_path = copy.folder.path() / "R.json";
    // --perf-report alone must write the report and no frame log. The report is then deleted so
    // the second run starts from a clean folder.
    ProgramRun run = copy.play({kCartridge, "--frames", "5", "--unthrottled", "--mute",
                                "--perf-report", report_path.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(report_path));
    EXPECT_FALSE(std::filesystem::exists(copy.frame_log()));
    std::filesystem::remove(report_path);

    // The overlay is switched on through the settings file in the data folder, not from the
    // command line.
    std::ofstream(copy.data / "Orvane" / "settings.txt") << "debug.frame_overlay = on\n";
    run = copy.play({kCartridge, "--frames", "5", "--unthrottled", "--mute"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(copy.folder.path()))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    // Only the data folder and the program copy may remain, so the overlay wrote no file beside
    // the program.
    EXPECT_EQ(files, (std::vector<std::string>{"data", copy.program.filename().string()}));
}

TEST(FrameLog, FilesThatCannotBeWrittenAreReportedAndTheGamePlaysOn) {
    ProgramCopy copy;
    // A folder in the files' places: nobody, not even an administrator, can open them.
    const auto report_path = copy.folder.path() / "R.json";
    std::filesystem::create_directories(copy.frame_log());
    std::filesystem::create_directories(report_path);
    ProgramRun run = copy.play({kCartridge, "--frames", "5", "--unthrottled", "--mute",
                                "--frame-log", "--perf-report", report_path.string()});
    // Both files fail to open, yet the run exits 0. Each failure is named in the run log, and
    // standard output still reports all five frames.
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string log = testing::run_log(copy.data);
    EXPECT_NE(log.find("the frame log cannot be written to " + copy.frame_log().string()),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("cannot write the performance report to " + report_path.string()),
              std::string::npos);
    EXPECT_NE(run.out.find("5 frames shown"), std::string::npos);
}

}  // namespace
}  // namespace orvane
