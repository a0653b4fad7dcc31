/*
 * Keeps one process-wide log sink, guarded by a mutex, that writes each message as a line tagged
 * with wall-clock time, time since start, level and category, to an open log file, to stderr, or
 * to both. A message is dropped before any formatting when its level is above the threshold or
 * when no sink is enabled. open_run_log picks an unused file name from a prefix and the local
 * time, use_log_file makes that file the sink, and prune_logs deletes the oldest matching files
 * while sparing the current one. Other paths, such as the not-native report, are derived from the
 * current log path.
 */
#include "app/log.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <tuple>
#include <vector>

#include "base/text.h"
#include "platform/crash.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace orvane::app {
namespace {

struct LevelName {
    const char* name;
    const char* label;
};
// Indexed by the LogLevel value cast to int, so the order must match the enum: error is 0 and
// debug is 3. The labels are padded to five characters so that messages line up.
constexpr LevelName kLevels[] = {
    {"error", "ERROR"}, {"warning", "WARN "}, {"info", "INFO "}, {"debug", "DEBUG"}};

struct LogState {
    std::mutex lock;
    LogLevel level = LogLevel::kInfo;
    std::FILE* file = nullptr;
    std::filesystem::path path;
    bool mirror = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// Never destroyed: threads and static destructors may still log while the program exits.
LogState& state() {
    static LogState* log_state = new LogState;
    return *log_state;
}

bool wanted(const LogState& log_state, LogLevel level) {
    // A lower value is more severe. With a kInfo threshold, warning (1) passes and debug (3) does
    // not. At least one sink must also be enabled.
    return level <= log_state.level && (log_state.file || log_state.mirror);
}

std::string line_prefix(const LogState& log_state, LogLevel level, std::string_view category) {
    using namespace std::chrono;
    auto now = system_clock::now();
    auto since_epoch = duration_cast<milliseconds>(now.time_since_epoch()).count();
    // The millisecond count is split into whole seconds for the local time and a millisecond
    // remainder. For example, 5123 ms gives 5 s and 123 ms.
    std::tm local = platform::local_time(static_cast<std::time_t>(since_epoch / 1000));
    std::string date = format("%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                              local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                              local.tm_sec, static_cast<int>(since_epoch % 1000));
    // Measured on the steady clock from when LogState was built, so wall-clock changes don't
    // affect it. 65432 ms prints as "  65.432".
    auto elapsed = static_cast<unsigned long long>(
        duration_cast<milliseconds>(steady_clock::now() - log_state.start).count());
    // The category is left-justified in eight columns. Because the precision is the full size,
    // longer categories are printed whole, not cut.
    return format("%.*s %4llu.%03llu %s %-8.*s ", static_cast<int>(date.size()), date.data(),
                  elapsed / 1000, elapsed % 1000, kLevels[static_cast<int>(level)].label,
                  static_cast<int>(category.size()), category.data());
}

// The prefix, then the message without its trailing line ends and carriage returns, each
// further line indented under the first.
std::string whole_line(const std::string& prefix, std::string_view message) {
    // "a\r\nb\r\n" is trimmed to "a\r\nb". The loop then drops the '\r' and pads after the '\n',
    // giving prefix+"a\n"+spaces+"b\n".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.remove_suffix(1);
    std::string line = prefix;
    line.reserve(prefix.size() + message.size() + 1);
    for (char c : message) {
        if (c == '\r') continue;
        line += c;
        if (c == '\n') line.append(prefix.size(), ' ');
    }
    line += '\n';
    return line;
}

void close_file(LogState& log_state) {
    if (!log_state.file) return;
    // The descriptor is taken while the stream is still open, because after fclose it is no longer
    // valid.
    platform::forget_crash_report_descriptor(platform::file_descriptor(log_state.file));
    std::fclose(log_state.file);
    log_state.file = nullptr;
    // An empty path is what log_path returns, and prune_logs and not_native_report_path read it as
    // "no current log".
    log_state.path.clear();
}

// prefix + 8 digits + "-" + 6 digits, optionally "-" and 1 to 5 digits, then ".log".
struct LogName {
    std::string stamp;
    // Names without a suffix count as 1. This matches open_run_log, which gives the first file no
    // suffix and later files -2, -3, and so on.
    unsigned sequence = 1;
};

std::optional<LogName> parse_log_name(std::string_view name, std::string_view prefix) {
    auto digits = [](std::string_view text) {
        return !text.empty() &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    name.remove_prefix(prefix.size());
    // 19 is 8 digits, '-', 6 digits and ".log". For example, "12345678-123456-7.log" after the
    // prefix gives the stamp "12345678-123456" and the sequence 7.
    if (name.size() < 19 || !digits(name.substr(0, 8)) || name[8] != '-' ||
        !digits(name.substr(9, 6)))
        return std::nullopt;
    LogName parsed{std::string(name.substr(0, 15))};
    std::string_view rest = name.substr(15);
    if (rest.size() < 4 || rest.substr(rest.size() - 4) != ".log") return std::nullopt;
    rest.remove_suffix(4);
    if (!rest.empty()) {
        std::string_view number = rest.substr(1);
        if (rest[0] != '-' || number.size() > 5 || !digits(number)) return std::nullopt;
        // The digit check allows at most five decimal digits, so the value is at most 99999.
        parsed.sequence = static_cast<unsigned>(*parse_decimal(number));
    }
    return parsed;
}

}  // namespace

std::optional<LogLevel> log_level_named(std::string_view name) {
    // An exact, case-sensitive match against the four lower-case names.
    for (int level = 0; level < 4; ++level) {
        if (name == kLevels[level].name) return static_cast<LogLevel>(level);
    }
    return std::nullopt;
}

void log(LogLevel level, std::string_view category, std::string_view message) {
    LogState& log_state = state();
    // The lock is held through formatting and both writes. This keeps lines from different threads
    // from interleaving and stops the file being closed mid-write.
    std::lock_guard guard(log_state.lock);
    if (!wanted(log_state, level)) return;
    std::string line = whole_line(line_prefix(log_state, level, category), message);
    if (log_state.file) {
        std::fwrite(line.data(), 1, line.size(), log_state.file);
        // Flushing after every line puts it in the file even if the process dies soon after.
        std::fflush(log_state.file);
    }
    if (log_state.mirror) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
}

void log_printf(LogLevel level, std::string_view category, const char* format_text, ...) {
    // Skips the cost of formatting. log checks again, because the level can change in between.
    if (!log_wants(level)) return;
    std::va_list arguments;
    va_start(arguments, format_text);
    std::va_list measuring;
    va_copy(measuring, arguments);
    // The first pass, on a copy, only measures the length. A va_list can't be reused once
    // vsnprintf has consumed it. A negative result leaves an empty message, which is still logged.
    int length = std::vsnprintf(nullptr, 0, format_text, measuring);
    va_end(measuring);
    std::string message(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    // The +1 covers the terminating null that vsnprintf writes at data()[size()]. std::string
    // always has room for it.
    if (length > 0) std::vsnprintf(message.data(), message.size() + 1, format_text, arguments);
    va_end(arguments);
    log(level, category, message);
}

bool log_wants(LogLevel level) {
    LogState& log_state = state();
    std::lock_guard guard(log_state.lock);
    return wanted(log_state, level);
}

void set_log_level(LogLevel level) {
    LogState& log_state = state();
    std::lock_guard guard(log_state.lock);
    log_state.level = level;
}

void set_log_mirror(bool mirror) {
    LogState& log_state = state();
    std::lock_guard guard(log_state.lock);
    log_state.mirror = mirror;
}

std::filesystem::path open_run_log(const std::filesystem::path& folder, std::string_view prefix) {
    auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    return open_run_log(folder, prefix, platform::local_time(now));
}

std::filesystem::path open_run_log(const std::filesystem::path& folder, std::string_view prefix,
                                   const std::tm& local_time) {
    // The stem is the prefix followed by YYYYMMDD-HHMMSS in local time.
    std::string stem =
        std::string(prefix) + format("%04d%02d%02d-%02d%02d%02d", local_time.tm_year + 1900,
                                     local_time.tm_mon + 1, local_time.tm_mday, local_time.tm_hour,
                                     local_time.tm_min, local_time.tm_sec);
    constexpr int kLastSequence = 99999;
    for (int sequence = 1;; ++sequence) {
        // Sequence 1 has no suffix. If stem.log and stem-2.log already exist, stem-3.log is
        // returned.
        std::string name = sequence == 1 ? stem + ".log" : stem + format("-%d.log", sequence);
        std::filesystem::path path = folder / path_from_utf8(name);
        // The last name is used whether it exists or not; a folder that cannot be written to
        // is reported when the file is opened.
        if (sequence == kLastSequence ||
            platform::create_new_file(path) != platform::NewFile::kExists)
            return path;
    }
}

Result<void> use_log_file(const std::filesystem::path& path) {
    std::FILE* file = platform::open_shared_for_reading(path);
    // The file is opened before the lock is taken, so a failure leaves the current sink untouched.
    if (!file) return error("cannot write the log file " + path_to_utf8(path));
    LogState& log_state = state();
    std::lock_guard guard(log_state.lock);
    // Closing the old file and installing the new one happen under one lock, so no line is written
    // in between.
    close_file(log_state);
    log_state.file = file;
    log_state.path = path;
    return {};
}

std::size_t prune_logs(const std::filesystem::path& folder, std::string_view prefix,
                       std::int64_t kept) {
    struct Found {
        LogName name;
        std::filesystem::path path;
    };
    std::vector<Found> logs;
    std::error_code failure;
    // Iteration stops at the first error without reporting it, so an unreadable folder removes
    // nothing.
    for (std::filesystem::directory_iterator entry(folder, failure), end; !failure && entry != end;
         entry.increment(failure)) {
        std::error_code ignored;
        if (!entry->is_regular_file(ignored)) continue;
        if (auto name = parse_log_name(path_to_utf8(entry->path().filename()), prefix))
            logs.push_back({std::move(*name), entry->path()});
    }
    // A negative count is treated as 0, so every matching file except the current log may be
    // removed.
    std::size_t keep = static_cast<std::size_t>(std::max<std::int64_t>(kept, 0));
    if (logs.size() <= keep) return 0;
    // The stamps are fixed-width digits, so string order is time order. Sequences compare as
    // numbers, so -10 sorts after -9. The path breaks ties.
    std::sort(logs.begin(), logs.end(), [](const Found& a, const Found& b) {
        return std::tie(a.name.stamp, a.name.sequence, a.path) <
               std::tie(b.name.stamp, b.name.sequence, b.path);
    });

    // log_path takes the lock itself, so it is called here without holding it.
    std::filesystem::path current = log_path();
    std::size_t removed = 0;
    // Only the oldest size-minus-keep entries are considered. With 5 files and keep 2, the first 3
    // are considered. A skipped current log still uses up one of those places.
    for (std::size_t i = 0; i < logs.size() - keep; ++i) {
        std::error_code ignored;
        // equivalent compares file identity, so a different spelling of the same file still
        // matches. An error counts as "not the same file".
        if (!current.empty() && std::filesystem::equivalent(logs[i].path, current, ignored))
            continue;
        if (std::filesystem::remove(logs[i].path, ignored)) ++removed;
    }
    return removed;
}

int log_file_descriptor() {
    LogState& log_state = state();
    std::lock_guard guard(log_state.lock);
    // Returns -1 when no log file is open.
    return log_state.file ? platform::file_descriptor(log_state.file) : -1;
}

std::filesystem::path log_path() {
    LogState& log_state = state();
    std::lock_guard guard(log_state.lock);
    return log_state.path;
}

void close_log() {
    LogState& log_state = state();
    std::lock_guard guard(log_state.lock);
    close_file(log_state);
}

std::filesystem::path not_native_report_path() {
    std::filesystem::path path = log_path();
    if (path.empty()) return {};
    std::string name = path_to_utf8(path.filename());
    constexpr std::string_view kLogPrefix = "orvane-";
    // Only names starting with the fixed prefix qualify. "orvane-X.log" becomes "not-native-X.log"
    // in the same folder, and any other name gives an empty path.
    if (name.rfind(kLogPrefix, 0) != 0) return {};
    return path.parent_path() / path_from_utf8("not-native-" + name.substr(kLogPrefix.size()));
}

Result<std::filesystem::path> user_data_folder() {
    return platform::user_data_folder();
}

Result<std::filesystem::path> program_path() {
    return platform::program_path();
}

}  // namespace orvane::app
