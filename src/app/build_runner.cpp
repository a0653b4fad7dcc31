/*
 * Runs the game builder, a Python script, as a child process and turns its output into step,
 * progress, error and result state. check looks for the builder's files and a Python of 3.10 or
 * later. start then launches the builder, fetches a Python first, or ends failed at once. poll,
 * called repeatedly, advances the fetch, reads new output lines, reads each with read_builder_line
 * and keeps the last 5000. It also notices the builder's exit or an overdue stop. Every ending
 * goes through end; a stop closes the builder's input, which its --stop-on-stdin-eof option
 * listens for.
 */
#include "app/build_runner.h"

#include <array>
#include <cstdio>

#include "app/log.h"
#include "base/text.h"
#include "platform/platform.h"

namespace orvane::app {
namespace {

// Only shown in messages; the check in find_python compares against 3.10 itself.
constexpr const char* kLowestPython = "3.10";

// Step numbers and counts have at most 15 digits.
std::optional<std::uint64_t> read_number(std::string_view text, std::size_t& at) {
    return read_decimal(text, at, 15);
}

// Example: "== 2/7. Translating" gives step 2 of 7 named "Translating". Step 0, a step above the
// count or a count above 100 makes the line kOther.
BuilderLine read_step(std::string_view line) {
    std::size_t at = 3;
    auto number = read_number(line, at);
    if (!number || !skip_text(line, at, "/")) return {};
    auto count = read_number(line, at);
    if (!count || !skip_text(line, at, ". ")) return {};
    if (*number < 1 || *number > *count || *count > 100) return {};
    return {BuilderLine::Kind::kStep, *number, *count, std::string(line.substr(at))};
}

// Spaces after "[" are skipped. "[ 45%]" gives 45 of 100, and "[3/12]" gives 3 of 12. A percentage
// above 100, a total of 0 or a count above its total makes the line kOther.
BuilderLine read_progress(std::string_view line) {
    std::size_t at = 1;
    while (at < line.size() && line[at] == ' ') ++at;
    auto first = read_number(line, at);
    if (!first) return {};
    if (skip_text(line, at, "%]")) {
        if (*first > 100) return {};
        return {BuilderLine::Kind::kProgress, *first, 100, {}};
    }
    if (!skip_text(line, at, "/")) return {};
    auto total = read_number(line, at);
    if (!total || !skip_text(line, at, "]") || *total < 1 || *first > *total) return {};
    return {BuilderLine::Kind::kProgress, *first, *total, {}};
}

// A version of three dot-separated numbers anywhere in Python's answer.
std::optional<std::array<std::uint64_t, 3>> read_python_version(std::string_view text) {
    // A start right after a digit is skipped, so a number is never read from its middle. Example:
    // "Python 3.11.4" gives {3, 11, 4}, while "3.10" alone, lacking a third part, gives nothing.
    for (std::size_t from = 0; from < text.size(); ++from) {
        bool digit_before = from > 0 && text[from - 1] >= '0' && text[from - 1] <= '9';
        if (digit_before) continue;
        std::size_t at = from;
        std::array<std::uint64_t, 3> parts{};
        bool read = true;
        for (std::size_t i = 0; i < 3 && read; ++i) {
            auto number = read_number(text, at);
            // Only the third number may stand without a following dot; a failed attempt's parts
            // are thrown away with it.
            read = number && (i == 2 || skip_text(text, at, "."));
            if (number) parts[i] = *number;
        }
        if (read) return parts;
    }
    return std::nullopt;
}

}  // namespace

// Whole seconds only, truncated: 125.9 s gives 2 min 5 s.
MinutesAndSeconds minutes_and_seconds(std::chrono::steady_clock::duration elapsed) {
    auto seconds = static_cast<unsigned long long>(
        std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    return {seconds / 60, seconds % 60};
}

BuilderLine read_builder_line(std::string_view line) {
    if (line.starts_with("== ")) return read_step(line);
    if (line.starts_with("[")) return read_progress(line);
    if (line.starts_with("error: "))
        return {BuilderLine::Kind::kError, 0, 0, std::string(line.substr(7))};
    if (line.starts_with("The game: "))
        return {BuilderLine::Kind::kResult, 0, 0, std::string(line.substr(10))};
    return {};
}

std::vector<std::vector<std::string>> python_candidates() {
#ifdef _WIN32
    return {{"py", "-3"}, {"python"}, {"python3"}};
#else
    return {{"python3"}, {"python"}};
#endif
}

// Candidates that cannot be started, or whose answer has no version, are passed over silently.
// Only the first too-old one is reported, for example "python3 3.8.10 was found; 3.10 or later is
// needed".
Result<PythonCandidate> find_python(const std::vector<std::vector<std::string>>& candidates) {
    std::optional<std::string> too_old;
    for (const auto& words : candidates) {
        std::vector<std::string> asking = words;
        asking.push_back("--version");
        ProgramOutput output = run_program(asking, 10000);
        if (!output.started) continue;
        std::string said;
        for (const std::string& line : output.lines) said += line + "\n";
        auto version = read_python_version(said);
        if (!version) continue;
        std::string shown = std::to_string((*version)[0]) + "." + std::to_string((*version)[1]) +
                            "." + std::to_string((*version)[2]);
        // Any major version above 3 is accepted, as well as 3.10 and later.
        if ((*version)[0] > 3 || ((*version)[0] == 3 && (*version)[1] >= 10))
            return PythonCandidate{words, shown};
        if (!too_old)
            too_old = joined_words(words) + " " + shown + " was found; " + kLowestPython +
                      " or later is needed";
    }
    if (too_old) return error(*too_old);
    return error(std::string("Python") + " was not found");
}

std::filesystem::path BuilderPlaces::build_script() const {
    return builder / "tools" / "gamebuilder" / "build_game.py";
}
std::filesystem::path BuilderPlaces::translator_script() const {
    return builder / "tools" / "translator" / "translate_game.py";
}
std::filesystem::path BuilderPlaces::runtime_glue() const {
    return builder / "src" / "runtime" / "game_library_glue.cpp";
}
std::filesystem::path BuilderPlaces::build_log() const {
    return library.parent_path() / "build.log";
}

// Without a user data folder the library path stays empty, and nothing here fills it in later.
BuilderPlaces builder_places(const std::filesystem::path& program,
                             const std::filesystem::path& user_data) {
    BuilderPlaces places;
    places.program = program;
    places.builder = program.parent_path() / "builder";
    if (!user_data.empty())
        places.library = user_data / "game" / platform::game_library_file_name();
    return places;
}

bool builder_files_present(const BuilderPlaces& places) {
    // Filesystem errors are not thrown; any error counts as a missing file.
    std::error_code ignored;
    for (const auto& file :
         {places.build_script(), places.translator_script(), places.runtime_glue()})
        if (!std::filesystem::is_regular_file(file, ignored)) return false;
    return true;
}

BuildRunner::BuildRunner(BuilderPlaces places, std::optional<Fetch::Description> python_download,
                         std::vector<std::vector<std::string>> candidates, Timing timing)
    : places_(std::move(places)),
      download_(std::move(python_download)),
      candidates_(std::move(candidates)),
      timing_(timing) {}

BuildRunner::~BuildRunner() {
    close();
}

// The result stays in python_ until the next check; start relies on it rather than looking again.
void BuildRunner::check() {
    builder_present_ = builder_files_present(places_);
    log_info("builder", std::string("builder files: ") +
                            (builder_present_ ? "found" : "not found") + " (" +
                            path_to_utf8(places_.builder) + ")");
    python_ = find_python(candidates_);
    if (python_)
        log_info("builder", std::string("Python") + " (" + python_->version + ")");
    else
        log_info("builder", python_.error());
}

std::string BuildRunner::python_missing_text() const {
    return (python_ ? std::string() : python_.error()) + ": install Python 3.10 or later";
}

// Holds at most kKeptLines lines, dropping the oldest first.
void BuildRunner::keep(std::string line) {
    if (lines_.size() == kKeptLines) lines_.pop_front();
    lines_.push_back(std::move(line));
    new_output_ = true;
}

bool BuildRunner::take_new_output() {
    bool had = new_output_;
    new_output_ = false;
    return had;
}

// Zero before any start; frozen at the end time once ended, so a finished build shows its own
// duration.
std::chrono::steady_clock::duration BuildRunner::elapsed() const {
    if (phase_ == Phase::kIdle) return {};
    auto until = phase_ == Phase::kEnded ? ended_at_ : std::chrono::steady_clock::now();
    return until - started_;
}

// Ignored while a build or fetch runs. Otherwise all state from a previous build is cleared first,
// so nothing from it leaks into this one.
void BuildRunner::start(const std::string& rom, const Options& options) {
    if (running()) return;
    rom_ = rom;
    options_ = options;
    phase_ = Phase::kIdle;
    outcome_ = Outcome::kNone;
    step_ = step_count_ = 0;
    step_name_.clear();
    progress_.reset();
    last_error_.clear();
    game_line_.clear();
    result_.clear();
    lines_.clear();
    stop_asked_ = false;
    reader_ = OutputLines();
    started_ = std::chrono::steady_clock::now();

    if (python_) return start_build(python_->words);
    if (!download_) {
        phase_ = Phase::kRunning;
        return end(Outcome::kFailed, python_missing_text());
    }
    phase_ = Phase::kFetching;
    fetch_.start(*download_);
    // The fetch can fail at once, before any poll sees it.
    if (fetch_.state() == Fetch::State::kFailed)
        end(Outcome::kFailed,
            download_->display_name + " could not be fetched: " + fetch_.message());
}

void BuildRunner::start_build(const std::vector<std::string>& python_words) {
    std::vector<std::string> words = python_words;
    words.push_back(path_to_utf8(places_.build_script()));
    words.push_back(rom_);
    words.push_back("--program");
    words.push_back(path_to_utf8(places_.program));
    words.push_back("--out");
    words.push_back(path_to_utf8(places_.library));
    // Lets stop and close ask for an end by closing the builder's input.
    words.push_back("--stop-on-stdin-eof");
    if (options_.jobs > 0) {
        words.push_back("--jobs");
        words.push_back(std::to_string(options_.jobs));
    }
    if (!options_.compiler.empty()) {
        words.push_back("--compiler");
        words.push_back(options_.compiler);
    }
    log_info("builder", "starting: " + joined_words(words));
    phase_ = Phase::kRunning;
    auto child = start_process(words, true);
    if (!child) return end(Outcome::kFailed, "The builder could not be started: " + child.error());
    builder_ = std::move(*child);
}

// While fetching, a ready fetch starts the build with the fetched program as the Python command,
// so poll returns true only for a fetch that failed or was stopped.
bool BuildRunner::poll() {
    if (phase_ == Phase::kFetching) {
        fetch_.poll();
        if (fetch_.state() == Fetch::State::kReady) {
            start_build({path_to_utf8(fetch_.program())});
        } else if (fetch_.state() == Fetch::State::kFailed) {
            end(Outcome::kFailed,
                download_->display_name + " could not be fetched: " + fetch_.message());
        } else if (fetch_.state() == Fetch::State::kStopped) {
            end(Outcome::kStopped, "The build was stopped.");
        }
        return phase_ == Phase::kEnded;
    }
    if (phase_ != Phase::kRunning) return false;

    std::vector<std::string> fresh;
    reader_.read(builder_, fresh);
    auto status = builder_.exit_status();
    if (status) {
        // Once the exit is known, reading again and finishing picks up the last lines, even one
        // without an ending newline, that were written just before the exit.
        reader_.read(builder_, fresh);
        reader_.finish(fresh);
    }
    for (std::string& line : fresh) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        BuilderLine read = read_builder_line(line);
        switch (read.kind) {
            case BuilderLine::Kind::kStep:
                step_ = read.done;
                step_count_ = read.total;
                step_name_ = read.text;
                // Progress belongs to one step; a new step starts without it.
                progress_.reset();
                break;
            case BuilderLine::Kind::kProgress:
                progress_ = std::make_pair(read.done, read.total);
                break;
            case BuilderLine::Kind::kError:
                last_error_ = read.text;
                break;
            case BuilderLine::Kind::kResult:
                game_line_ = read.text;
                break;
            case BuilderLine::Kind::kOther:
                break;
        }
        // Only step, error and result lines are logged; every line is kept for display.
        if (line.starts_with("== ") || line.starts_with("error: ") ||
            line.starts_with("The game: "))
            log_info("builder", line);
        keep(std::move(line));
    }

    if (status) {
        ended(*status);
        return true;
    }
    // After the grace time the builder is killed. If it still has not ended, poll returns false
    // and the next poll kills it again.
    if (stop_asked_ && std::chrono::steady_clock::now() - stop_time_ >= timing_.stop_grace) {
        log_warning("builder", "the builder did not stop when asked: it is ended");
        builder_.kill();
        if (auto killed = wait_for_end(builder_, 200)) {
            ended(*killed);
            return true;
        }
    }
    return false;
}

void BuildRunner::ended(int status) {
    // Whatever the builder started and left behind is of no use without it.
    builder_.kill();
    builder_ = platform::ChildProcess();
    // A stop that was asked for wins over any exit status.
    if (stop_asked_) return end(Outcome::kStopped, "The build was stopped.");
    auto [minutes, seconds] = minutes_and_seconds(std::chrono::steady_clock::now() - started_);
    std::string took = format(" (%llu min %llu s)", minutes, seconds);
    if (status == 0) {
        end(Outcome::kBuilt, "The game was built" + took + ".");
        log_info("builder", result_);
        return;
    }
    // Example: exit status 2 with no error line gives "The build failed (3 min 7 s): exit status
    // 2.".
    std::string reason =
        last_error_.empty() ? "exit status " + std::to_string(status) : last_error_;
    end(Outcome::kFailed, "The build failed" + took + ": " + reason + ".");
    log_warning("builder", result_);
}

void BuildRunner::end(Outcome outcome, std::string result) {
    phase_ = Phase::kEnded;
    outcome_ = outcome;
    result_ = std::move(result);
    ended_at_ = std::chrono::steady_clock::now();
    // Failures from ended() begin "The build failed" and are logged there after end returns, so
    // here they are skipped to avoid logging them twice.
    if (outcome == Outcome::kFailed && !result_.starts_with("The build failed"))
        log_warning("builder", result_);
    // Called on every end, whatever the outcome.
    fetch_.remove();
}

// A second stop does nothing, so the grace time counts from the first. A fetch is stopped and poll
// later sees it as stopped; the builder is asked through its closed input.
void BuildRunner::stop() {
    if (!running() || stop_asked_) return;
    stop_asked_ = true;
    stop_time_ = std::chrono::steady_clock::now();
    if (phase_ == Phase::kFetching) {
        fetch_.stop();
        return;
    }
    builder_.close_input();
    log_info("builder", "stopping the build, as asked");
}

// Called by the destructor too, so a build cannot outlive the runner. A fetch ends at once, and a
// running builder gets close_wait_tries to end before it is killed.
void BuildRunner::close() {
    if (phase_ == Phase::kFetching) {
        fetch_.stop();
        end(Outcome::kStopped, "The build was stopped.");
        return;
    }
    if (phase_ != Phase::kRunning) return;
    log_info("builder", "stopping the build: the program is closing");
    stop_asked_ = true;
    builder_.close_input();
    if (!wait_for_end(builder_, timing_.close_wait_tries)) {
        builder_.kill();
        wait_for_end(builder_, 200);
    }
    // Whatever it started goes with it, also when the builder itself ended in time.
    builder_.kill();
    end(Outcome::kStopped, "The build was stopped.");
    builder_ = platform::ChildProcess();
}

}  // namespace orvane::app
