/*
 * Opens a built game library with the platform's loader, looks up its export symbol, and has the
 * runtime describe the library and check the descriptor against this build's version. It then
 * hands back the descriptor's entry table. The first step that fails stops the sequence and leaves
 * its message in `error`, with `table` still null.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "game/contract.h"
#include "orvane_version.h"
#include "platform/platform.h"
#include "runtime/game_library.h"
#include "runtime/runtime.h"

namespace orvane::testing {

// A game library the builder made, opened and checked as the program does it; `error` says
// why `table` is missing.
struct OpenedGameLibrary {
    std::unique_ptr<platform::DynamicLibrary> library;
    const game::TranslatedEntry* table = nullptr;
    std::string error;
};

inline OpenedGameLibrary open_game_library(const std::filesystem::path& path) {
    OpenedGameLibrary out;
    auto library = platform::DynamicLibrary::open(path);
    if (!library.ok()) {
        out.error = library.error();
        return out;
    }
    // The library is held in the result so it stays open while `table` is in use; it is kept even
    // when a later step fails.
    out.library = std::make_unique<platform::DynamicLibrary>(std::move(*library));
    auto symbol = out.library->symbol(ORVANE_GAME_LIBRARY_EXPORT);
    if (!symbol.ok()) {
        out.error = symbol.error();
        return out;
    }
    auto exported = reinterpret_cast<game::GameLibraryExport>(*symbol);
    const game::LibraryDescriptor* descriptor = runtime::describe_library(exported);
    auto checked = runtime::check_descriptor(descriptor, ORVANE_VERSION);
    if (!checked.ok()) {
        out.error = checked.error();
        return out;
    }
    // The table is set only after `check_descriptor` has passed.
    out.table = descriptor->entries;
    return out;
}

}  // namespace orvane::testing
