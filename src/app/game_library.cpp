/*
 * Loads a prebuilt game library, checks its exported descriptor against this program and its code
 * digest against the game's, and wraps it so it stays loaded. choose_translated_code picks that
 * library's table or an empty one, so a missing or rejected library still leaves everything
 * interpreted. It then logs the choice and reports how many functions are in use.
 */
#include "app/game_library.h"

#include <cstdio>
#include <system_error>

#include "app/log.h"
#include "base/text.h"
#include "runtime/game_library.h"
#include "runtime/runtime.h"

namespace orvane::app {

Result<GameLibrary> load_game_library(const std::filesystem::path& path,
                                      std::string_view code_digest,
                                      std::string_view program_version) {
    auto opened = platform::DynamicLibrary::open(path);
    // The system's own reason stands where Windows would give its error number.
    if (!opened.ok()) return error("it could not be loaded (" + opened.error() + ")");
    platform::DynamicLibrary library = std::move(opened.value());

    auto exported = library.symbol(ORVANE_GAME_LIBRARY_EXPORT);
    if (!exported.ok()) return error("it is not a game library: it has no orvane_game_library");

    // The export is called as the describing function, and the runtime checks what it returns
    // before anything in it is used.
    auto describe = reinterpret_cast<game::GameLibraryExport>(exported.value());
    const game::LibraryDescriptor* descriptor = runtime::describe_library(describe);
    Result<void> checked = runtime::check_descriptor(descriptor, program_version);
    if (!checked.ok()) return std::move(checked).take_error();

    // A library from an older builder names no code: it may have been made from any.
    auto digest = library.symbol(ORVANE_CODE_DIGEST_EXPORT);
    // The digest function is called only when it is exported; otherwise null is passed and
    // check_code_digest decides.
    const char* named =
        digest.ok() ? reinterpret_cast<game::CodeDigestExport>(digest.value())() : nullptr;
    if (auto same = runtime::check_code_digest(named, code_digest); !same.ok())
        return std::move(same).take_error();
    // The library handle moves into the result, so the entries it supplies stay usable while that
    // object lives.
    return GameLibrary(std::move(library), descriptor->entries,
                       std::string(runtime::built_for(*descriptor)));
}

std::filesystem::path game_library_path(const std::filesystem::path& user_data_folder) {
    return user_data_folder / "game" / platform::game_library_file_name();
}

TranslatedCode choose_translated_code(bool interpret_only, bool play_built,
                                      const std::optional<std::filesystem::path>& user_data_folder,
                                      const std::function<std::string()>& code_digest) {
    TranslatedCode code;
    // Starting from the empty table means every failure below falls back to interpreting.
    code.table = runtime::empty_table();
    if (!interpret_only && play_built && user_data_folder) {
        std::filesystem::path path = game_library_path(*user_data_folder);
        // The error_code form keeps exists() from throwing; an error counts as no file.
        std::error_code ignored;
        if (std::filesystem::exists(path, ignored)) {
            std::string shown = path_to_utf8(path);
            // The digest is computed only here, when a library file is actually present.
            Result<GameLibrary> loaded = load_game_library(path, code_digest());
            if (loaded.ok()) {
                log_info("game",
                         "the game library " + shown + ", built for " + loaded->built_for());
                // The table is taken before the library moves into code.library, which then keeps
                // it loaded for as long as code lives.
                code.table = loaded->table();
                code.library.emplace(std::move(loaded.value()));
            } else {
                log_warning("game",
                            "the game library " + shown + " is not used: " + loaded.error());
                // This reason is also printed to the console, not only logged.
                if (loaded.error().starts_with(runtime::kBuiltFromOtherCode))
                    std::printf("%s\n", std::string(runtime::kBuiltFromOtherCode).c_str());
            }
        }
    }
    code.count = runtime::count_entries(code.table);
    std::printf("%zu translated functions in use\n", code.count);
    // Flushed so the count appears at once even when stdout is buffered.
    std::fflush(stdout);
    log_info("game", runtime::functions_in_use(code.count));
    return code;
}

}  // namespace orvane::app
