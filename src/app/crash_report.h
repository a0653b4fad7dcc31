#pragma once

#include <cstdint>

namespace orvane::app {

// Installs the crash handlers once the log file is open: a crash then ends the log with a
// one-line report, and an exception nothing caught is logged before the abort. Each call
// records the log file of the moment; only the first installs.
void install_crash_handlers();

// While the game runs, the console's record of the game's last entered code address, named
// in a crash report; null after.
void set_last_entered(const std::uint32_t* address);

}  // namespace orvane::app
