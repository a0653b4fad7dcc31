/*
 * Runs outside programs and collects what they print, as lines. run_program starts a child through
 * start_process and then polls it: each pass drains the pipe into an OutputLines reader, checks
 * for an exit status, and kills the child once the deadline has passed, sleeping 5 ms between
 * passes. OutputLines keeps an unfinished tail between reads, so finish must come after the last
 * read to flush it. system_tool and joined_words build the command words and show them for the
 * log.
 */
#include "app/build_runner_programs.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/text.h"
#include "platform/platform.h"

namespace orvane::app {
namespace {

constexpr std::size_t kReadPiece = 4096;

void sleep_ms(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace

bool OutputLines::read(platform::ChildProcess& child, std::vector<std::string>& lines) {
    bool any = false;
    // Text kept from earlier calls never holds a line feed, so the search starts where this call's
    // new bytes begin.
    std::size_t start = pending_.size();
    while (child.read(pending_, kReadPiece) > 0) any = true;
    std::size_t line_start = 0;
    for (std::size_t at = pending_.find('\n', start); at != std::string::npos;
         at = pending_.find('\n', at + 1)) {
        std::size_t end = at;
        // A CRLF ending loses its carriage return, so "ab\r\n" gives "ab"; the end > line_start
        // test keeps a bare "\n" from looking before its own line.
        if (end > line_start && pending_[end - 1] == '\r') --end;
        lines.emplace_back(pending_, line_start, end - line_start);
        line_start = at + 1;
    }
    // Keeps only what follows the last line feed: pending "x\ny" yields line "x" and keeps "y" for
    // the next call.
    pending_.erase(0, line_start);
    return any;
}

void OutputLines::finish(std::vector<std::string>& lines) {
    if (pending_.empty()) return;
    if (pending_.back() == '\r') pending_.pop_back();
    lines.push_back(std::move(pending_));
    // The moved-from string is cleared so the reader is empty and can be used again.
    pending_.clear();
}

Result<platform::ChildProcess> start_process(const std::vector<std::string>& words,
                                             bool keep_input_open) {
    return platform::ChildProcess::start(words, keep_input_open);
}

std::optional<int> wait_for_end(platform::ChildProcess& child, int tries) {
    for (int i = 0; i < tries; ++i) {
        // Checks tries + 1 times in all: the last check, after the final sleep, catches an end
        // that came during it.
        if (auto status = child.exit_status()) return status;
        sleep_ms(10);
    }
    return child.exit_status();
}

ProgramOutput run_program(const std::vector<std::string>& words, int time_limit_ms) {
    ProgramOutput output;
    auto child = start_process(words, false);
    if (!child) {
        output.start_error = child.error();
        return output;
    }
    output.started = true;
    OutputLines reader;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(time_limit_ms);
    while (true) {
        reader.read(*child, output.lines);
        if (auto status = child->exit_status()) {
            // What it wrote just before its end may still be in the pipe.
            reader.read(*child, output.lines);
            output.ended_in_time = true;
            output.exit_status = *status;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            child->kill();
            // Gives the killed child up to 100 tries, about a second, to end; its status is not
            // kept, so ended_in_time stays false and exit_status stays -1.
            wait_for_end(*child, 100);
            reader.read(*child, output.lines);
            break;
        }
        sleep_ms(5);
    }
    // Flushes a last line that had no line feed.
    reader.finish(output.lines);
    return output;
}

std::string system_tool(std::string_view name) {
#ifdef _WIN32
    auto root = platform::environment("SystemRoot");
    // An unset or empty SystemRoot falls back to C:\Windows.
    return (root && !root->empty() ? *root : std::string("C:\\Windows")) + "\\System32\\" +
           std::string(name) + ".exe";
#else
    auto path = platform::environment("PATH");
    if (path) {
        std::size_t start = 0;
        // The <= lets a PATH that ends in ':' produce a last, empty folder; empty folders are
        // skipped and never stand for the current one.
        while (start <= path->size()) {
            std::size_t end = path->find(':', start);
            if (end == std::string::npos) end = path->size();
            std::string folder = path->substr(start, end - start);
            if (!folder.empty()) {
                std::filesystem::path candidate = path_from_utf8(folder) / std::string(name);
                std::error_code ignored;
                if (std::filesystem::is_regular_file(candidate, ignored))
                    return path_to_utf8(candidate);
            }
            start = end + 1;
        }
    }
    return std::string(name);
#endif
}

std::string joined_words(const std::vector<std::string>& words) {
    std::string joined;
    for (const std::string& word : words) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    return joined;
}

}  // namespace orvane::app
