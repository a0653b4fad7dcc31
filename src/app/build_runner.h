#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/build_runner_programs.h"
#include "app/fetch.h"
#include "base/result.h"
#include "platform/process.h"

namespace orvane::app {

// A command that runs Python, and the version it said it was.
struct PythonCandidate {
    std::vector<std::string> words;
    std::string version;
};

// The commands tried for Python, in order.
std::vector<std::vector<std::string>> python_candidates();

// The first candidate with Python 3.10 or later; otherwise the message saying what was found.
Result<PythonCandidate> find_python(
    const std::vector<std::vector<std::string>>& candidates = python_candidates());

// Where the builder's files are and where the build writes.
struct BuilderPlaces {
    std::filesystem::path builder;  // the folder "builder" next to the program
    std::filesystem::path program;  // this program, which extracts the code for the builder
    std::filesystem::path library;  // the game library the build writes

    std::filesystem::path build_script() const;
    std::filesystem::path translator_script() const;
    std::filesystem::path runtime_glue() const;
    std::filesystem::path build_log() const;
};

// The places for this program and user data folder.
BuilderPlaces builder_places(const std::filesystem::path& program,
                             const std::filesystem::path& user_data);

// Whether the build script, the translator script and the runtime glue are all regular files.
bool builder_files_present(const BuilderPlaces& places);

// What one line of the builder's output says.
struct BuilderLine {
    enum class Kind { kOther, kStep, kProgress, kError, kResult };
    Kind kind = Kind::kOther;
    std::uint64_t done = 0;   // step number, or sub-steps done
    std::uint64_t total = 0;  // step count, or sub-steps in all
    std::string text;         // the step's name, the error or the result
};
BuilderLine read_builder_line(std::string_view line);

// How long a stop may take: the builder's grace after a stop, and the wait when the program
// closes.
struct BuildTiming {
    std::chrono::milliseconds stop_grace{20000};
    int close_wait_tries = 1500;  // × 10 ms
};

// The build's settings: parallel jobs (0 for the builder's choice) and the compiler.
struct BuildOptions {
    std::int64_t jobs = 0;
    std::string compiler;
};

// A duration in whole minutes and the seconds past them.
struct MinutesAndSeconds {
    unsigned long long minutes = 0;
    unsigned long long seconds = 0;
};
MinutesAndSeconds minutes_and_seconds(std::chrono::steady_clock::duration elapsed);

// The build from checking what it needs to its end: finds Python (or fetches one where that is
// offered), starts the builder, follows its output, stops it and judges how it ended. Polled
// once a frame; nothing here waits for the builder except a close.
class BuildRunner {
public:
    enum class Phase { kIdle, kFetching, kRunning, kEnded };
    enum class Outcome { kNone, kBuilt, kFailed, kStopped };

    using Timing = BuildTiming;
    using Options = BuildOptions;

    static constexpr std::size_t kKeptLines = 5000;

    BuildRunner(BuilderPlaces places, std::optional<Fetch::Description> python_download,
                std::vector<std::vector<std::string>> candidates = python_candidates(),
                Timing timing = BuildTiming());
    ~BuildRunner();
    BuildRunner(const BuildRunner&) = delete;
    BuildRunner& operator=(const BuildRunner&) = delete;

    // Looks again for the builder's files and Python, and logs what it found.
    void check();
    bool builder_present() const { return builder_present_; }
    const Result<PythonCandidate>& python() const { return python_; }
    const std::optional<Fetch::Description>& download() const { return download_; }
    // Python is installed, or can be fetched for the build.
    bool python_usable() const { return python_.ok() || download_.has_value(); }
    // The text shown when Python is neither installed nor to be fetched.
    std::string python_missing_text() const;

    // Starts the build of the ROM: fetches Python first when it must.
    void start(const std::string& rom, const Options& options);
    // Reads the builder's output and notices its end (the builder's and the fetch's). True
    // when the build ended during this poll.
    bool poll();
    // Asks the builder to stop; it is killed when it has not stopped after the grace time.
    void stop();
    // The program is closing: asks the builder to stop, waits for it, then kills it.
    void close();

    Phase phase() const { return phase_; }
    Outcome outcome() const { return outcome_; }
    bool stop_asked() const { return stop_asked_; }
    bool running() const { return phase_ == Phase::kFetching || phase_ == Phase::kRunning; }
    // Step number, count and name from the last step line; number 0 before the first.
    std::uint64_t step() const { return step_; }
    std::uint64_t step_count() const { return step_count_; }
    const std::string& step_name() const { return step_name_; }
    // The sub-step progress, done and total, when the builder reported one in this step.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> progress() const { return progress_; }
    const std::string& last_error() const { return last_error_; }
    // "The game: ..." as the builder said it.
    const std::string& game_line() const { return game_line_; }
    // The end's line ("The build was stopped.", "The game was built ...", ...).
    const std::string& result() const { return result_; }
    const std::deque<std::string>& lines() const { return lines_; }
    // Set when output arrived; the reader clears it.
    bool take_new_output();
    std::chrono::steady_clock::duration elapsed() const;
    const Fetch& fetch() const { return fetch_; }
    const BuilderPlaces& places() const { return places_; }

private:
    void start_build(const std::vector<std::string>& python_words);
    void keep(std::string line);
    void end(Outcome outcome, std::string result);
    void ended(int status);

    BuilderPlaces places_;
    std::optional<Fetch::Description> download_;
    std::vector<std::vector<std::string>> candidates_;
    Timing timing_;

    bool builder_present_ = false;
    Result<PythonCandidate> python_ = error("Python was not checked yet");

    Phase phase_ = Phase::kIdle;
    Outcome outcome_ = Outcome::kNone;
    std::string rom_;
    Options options_;
    Fetch fetch_;
    platform::ChildProcess builder_;
    OutputLines reader_;
    std::chrono::steady_clock::time_point started_{};
    std::chrono::steady_clock::time_point ended_at_{};
    std::uint64_t step_ = 0;
    std::uint64_t step_count_ = 0;
    std::string step_name_;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> progress_;
    std::string last_error_;
    std::string game_line_;
    std::string result_;
    std::deque<std::string> lines_;
    bool new_output_ = false;
    bool stop_asked_ = false;
    std::chrono::steady_clock::time_point stop_time_{};
};

}  // namespace orvane::app
