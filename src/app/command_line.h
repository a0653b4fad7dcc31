#pragma once

#include <string>
#include <vector>

#include "app/run_options.h"

namespace orvane::app {

// What the scan of the arguments decided, before anything is started.
struct ParsedCommandLine {
    enum class Action {
        kRun,           // start the application with the options
        kVersion,       // print the version
        kHelp,          // print the usage text
        kVideoDrivers,  // list the video drivers
        kExtractCode,   // --extract-code with extract_rom and extract_dir
        kExtractMissing,
        kError,  // error holds the whole message, usage text included
    };
    Action action = Action::kRun;
    RunOptions options;
    std::string extract_rom;
    std::string extract_dir;
    std::string error;
};

// Scans the arguments (argv[0] is the program) without touching anything outside.
ParsedCommandLine scan_arguments(int argc, const char* const* argv);

// The entry point's work: scans, acts on the run modes or reports the error, and otherwise
// starts the application. Returns the exit status.
int parse_command_line(int argc, char** argv);

}  // namespace orvane::app
