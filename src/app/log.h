#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/text.h"

namespace orvane::app {

// The run log: one process-wide object that any thread may write to; each write holds its
// one lock, so lines never interleave.
enum class LogLevel : int { kError = 0, kWarning = 1, kInfo = 2, kDebug = 3 };

// "error", "warning", "info" or "debug", as in the settings and on the command line.
std::optional<LogLevel> log_level_named(std::string_view name);

// Writes one line when the level is at most the current one and there is a file or the
// mirror to standard error is on.
void log(LogLevel level, std::string_view category, std::string_view message);
inline void log_error(std::string_view category, std::string_view message) {
    log(LogLevel::kError, category, message);
}
inline void log_warning(std::string_view category, std::string_view message) {
    log(LogLevel::kWarning, category, message);
}
inline void log_info(std::string_view category, std::string_view message) {
    log(LogLevel::kInfo, category, message);
}
inline void log_debug(std::string_view category, std::string_view message) {
    log(LogLevel::kDebug, category, message);
}

// The printf-style form: the message is formatted only when the line will be written.
void log_printf(LogLevel level, std::string_view category, const char* format, ...)
    ORVANE_PRINTF_FORMAT(3, 4);

// Whether a line of this level would be written now.
bool log_wants(LogLevel level);

void set_log_level(LogLevel level);
void set_log_mirror(bool mirror);

// Chooses a new run log's name in the folder from the local time: prefix + stamp + ".log",
// or with "-2", "-3", ... when that exists. The file is created empty, so that two runs
// starting together cannot pick the same name.
std::filesystem::path open_run_log(const std::filesystem::path& folder, std::string_view prefix);
// The same for a given local time (for tests).
std::filesystem::path open_run_log(const std::filesystem::path& folder, std::string_view prefix,
                                   const std::tm& local_time);

// Makes the file (replaced) the log's file; a previous file is closed.
Result<void> use_log_file(const std::filesystem::path& path);

// Removes the oldest of the folder's logs with the prefix beyond `kept`, never the current
// log. Returns how many were removed.
std::size_t prune_logs(const std::filesystem::path& folder, std::string_view prefix,
                       std::int64_t kept);

// The C runtime descriptor of the open log file, or -1.
int log_file_descriptor();
std::filesystem::path log_path();
void close_log();

// The report of places not run natively sits next to the log: "not-native-" in place of the
// log's "orvane-". Empty without a log file or with another name.
std::filesystem::path not_native_report_path();

// The per-user folder for the settings, logs, saves and the built game; looking it up creates
// nothing.
Result<std::filesystem::path> user_data_folder();
Result<std::filesystem::path> program_path();

}  // namespace orvane::app
