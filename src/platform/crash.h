#pragma once

#include <cstdint>

namespace orvane::platform {

// Installs the handlers that write a one-line report when the program crashes (a fault, an
// illegal instruction, a division by zero, a stack overflow, an abort) and records the
// descriptor the report goes to (-1: none). Only the first call installs; each records.
void install_crash_handlers(int report_descriptor);

// Forgets the descriptor when it is the one being closed, so that a report never lands in a
// file that later reuses the number.
void forget_crash_report_descriptor(int closing_descriptor);

// The guest address the game's code was last entered at, named in the report; null: none.
void set_crash_last_entered(const std::uint32_t* address);

// Gives the calling thread the alternate stack that a stack overflow is reported on. The
// installing thread gets one; threads started later call this to be covered too.
void prepare_thread_for_crash_reports();

}  // namespace orvane::platform
