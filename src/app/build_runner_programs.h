#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/process.h"

namespace orvane::app {

// What a program run to its end wrote and how it ended.
struct ProgramOutput {
    bool started = false;
    std::string start_error;  // why it did not start
    bool ended_in_time = false;
    int exit_status = -1;  // only when it ended in time
    // Standard output and standard error together, cut into lines.
    std::vector<std::string> lines;
};

// Cuts a child's output into lines at line feeds, dropping a carriage return before one. A
// last line without a line feed comes out at the end.
class OutputLines {
public:
    // Appends what the child wrote now to `lines`; true when anything came.
    bool read(platform::ChildProcess& child, std::vector<std::string>& lines);
    // The unfinished last line, if any.
    void finish(std::vector<std::string>& lines);

private:
    std::string pending_;
};

// Runs a program with no standard input until it ends, or kills it once `time_limit_ms` has
// passed.
ProgramOutput run_program(const std::vector<std::string>& words, int time_limit_ms);

// Starts a program in the background; with keep_input_open its standard input is a pipe held
// by the returned process. Error: "nothing to run", or the system's reason.
Result<platform::ChildProcess> start_process(const std::vector<std::string>& words,
                                             bool keep_input_open);

// The command of a tool the system comes with: on Windows the one in System32, elsewhere the
// first of that name on the PATH (or the bare name, which then fails to start).
std::string system_tool(std::string_view name);

// Waits up to `tries` × 10 ms for a child to end; its exit status, if it did.
std::optional<int> wait_for_end(platform::ChildProcess& child, int tries);

// The words joined by single blanks, for the log.
std::string joined_words(const std::vector<std::string>& words);

}  // namespace orvane::app
