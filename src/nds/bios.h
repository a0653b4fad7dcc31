#pragma once

#include <cstdint>

#include "base/result.h"

namespace orvane::runtime {
class Bus;
}

namespace orvane::nds {

// The three calls that wait for interrupts run as guest code in the console's own BIOS;
// everything else is served here.
inline bool runs_in_console_bios(std::uint32_t number) {
    return number >= 4 && number <= 6;
}

// The name of a BIOS call by its SWI number, or nullptr for a number without one.
const char* bios_call_name(std::uint32_t number);

// Serves one BIOS call at a high level: reads and writes r0-r3 in `registers` and guest memory
// through the bus. The error is the message the game stops with.
Result<> run_high_level_call(runtime::Bus& bus, std::uint32_t* registers, std::uint32_t number);

}  // namespace orvane::nds
