#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "game/contract.h"
#include "orvane_version.h"
#include "platform/platform.h"

namespace orvane::app {

// A game library that passed its checks. It stays loaded while this object lives, which must
// be longer than any console that runs its code.
class GameLibrary {
public:
    const game::TranslatedEntry* table() const { return table_; }
    // The program version the library says it was built for.
    const std::string& built_for() const { return built_for_; }

private:
    friend Result<GameLibrary> load_game_library(const std::filesystem::path&, std::string_view,
                                                 std::string_view);
    GameLibrary(platform::DynamicLibrary library, const game::TranslatedEntry* table,
                std::string built_for)
        : library_(std::move(library)), table_(table), built_for_(std::move(built_for)) {}

    platform::DynamicLibrary library_;
    const game::TranslatedEntry* table_;
    std::string built_for_;
};

// Loads a game library and checks it against this program and against the game's code (its
// digest, `nds::code_digest`); the error is the reason it cannot be used, to follow
// "is not used: ".
Result<GameLibrary> load_game_library(const std::filesystem::path& path,
                                      std::string_view code_digest,
                                      std::string_view program_version = ORVANE_VERSION);

// The game library's place in the user data folder.
std::filesystem::path game_library_path(const std::filesystem::path& user_data_folder);

// The translated code of one play: the library (kept loaded for all its runs) and its table,
// or an empty table when every instruction is interpreted.
struct TranslatedCode {
    std::optional<GameLibrary> library;
    const game::TranslatedEntry* table = nullptr;
    std::size_t count = 0;
};

// Chooses the translated code for a play: none with interpret-only, with the built game not
// to be played or without a user data folder or a library in it; otherwise the library when it
// passes its checks, among them that it was made from the game's code, whose digest is asked
// for only then. Logs what was chosen and why, and prints how many functions are in use.
TranslatedCode choose_translated_code(bool interpret_only, bool play_built,
                                      const std::optional<std::filesystem::path>& user_data_folder,
                                      const std::function<std::string()>& code_digest);

}  // namespace orvane::app
