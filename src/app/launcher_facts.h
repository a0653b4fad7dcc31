#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace orvane::app {

// The saved game the first page shows: the slot with the highest save counter.
struct SaveSummary {
    std::uint32_t counter = 0;
    std::uint32_t play_time = 0;  // 1/60 s
    std::string name;             // ASCII, "?" for anything else
    std::uint16_t level = 0;
    std::uint32_t coins = 0;

    // "12:05": hours, then minutes.
    std::string time_text() const;
};

// Reads the save file's 16 KiB slots; nothing when none holds a saved game.
std::optional<SaveSummary> read_save_summary(std::span<const std::uint8_t> bytes);

// A ROM as the launcher checked it.
struct RomFacts {
    std::string region;
    std::string game_code;
    std::string code_digest;  // of the game's code, to check the game library against
};
// Reads and identifies the ROM; the error is the reader's.
Result<RomFacts> check_rom(const std::filesystem::path& path);

// The game library in the user data folder.
struct BuiltGame {
    enum class State { kMissing, kReady, kNotUsable };
    State state = State::kMissing;
    std::string text;  // what it was built for, or why it cannot be used
};
// Checks the library against this program's version and, when the ROM is known, its code.
BuiltGame check_built_game(const std::filesystem::path& library,
                           const std::optional<std::string>& code_digest);

// A typed path without blanks around it or the quotes that "copy as path" adds.
std::string typed_rom_path(const char* typed);

// ASCII letters, digits and "-_.~" as they are; every other byte as %XX.
std::string percent_encoded(std::string_view text);

// The new-issue form's address with the fields that have a value.
std::string problem_report_address(std::string_view form,
                                   const std::vector<std::pair<std::string, std::string>>& fields);

// A folder as an address the system's file browser opens: "file:///" + the path with "/"
// between names ("file:////" for a network path).
std::string folder_address(const std::filesystem::path& folder);

}  // namespace orvane::app
