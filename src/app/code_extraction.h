#pragma once

#include <string>

namespace orvane::app {

// `--extract-code ROM DIR`: checks the ROM and writes its code for the game builder.
// Returns the exit status.
int run_code_extraction(const std::string& rom_path, const std::string& directory);

}  // namespace orvane::app
