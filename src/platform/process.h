#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace orvane::platform {

// A child process started from a list of words (no shell in between). Its standard output and
// standard error share one pipe that is read without waiting; its standard input is a pipe kept
// by this object or nothing at all. It runs in a group of its own, so that killing it also ends
// whatever it started. The object going away kills the group when the child still runs.
class ChildProcess {
public:
    ChildProcess();
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The first word is looked for on the PATH unless it holds a folder. Error: "nothing to
    // run", or the system's reason.
    static Result<ChildProcess> start(const std::vector<std::string>& words, bool keep_input_open);

    // Appends at most `limit` bytes of what the child wrote and is there now; 0 when nothing
    // is there yet or the output has ended.
    std::size_t read(std::string& into, std::size_t limit);
    // Whether the child's output has ended (it and everything it started closed the pipe).
    bool output_ended() const;

    // Closes the child's standard input, which it reads as its end.
    void close_input();

    // The exit status once the child has ended, without waiting; a child ended by a signal
    // gives 128 + the signal's number.
    std::optional<int> exit_status();

    // Ends the child and everything in its group at once.
    void kill();

    bool is_started() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace orvane::platform
