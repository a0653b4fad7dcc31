/*
 * Carries out the code extraction run: it loads the ROM, identifies the game, prints its region
 * and game code, then writes the ROM's code and the BIOS into the folder. The first step that
 * fails prints its error to standard error and returns exit status 1; otherwise the two file
 * counts are added together in the report.
 */
#include "app/code_extraction.h"

#include <cstdio>

#include "base/text.h"
#include "rom/code_extraction.h"
#include "rom/game.h"
#include "rom/rom.h"

namespace orvane::app {

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "error: %s\n", message.c_str());
    return 1;
}

}  // namespace

int run_code_extraction(const std::string& rom_path, const std::string& directory) {
    auto rom = rom::Rom::load(path_from_utf8(rom_path));
    if (!rom) return fail(rom.error());
    auto game = rom::identify_game(*rom);
    if (!game) return fail(game.error());
    // %.*s prints at most 4 characters of the game code.
    std::printf("Vellmoor (%s, %.*s)\n", rom::region_name(game->region).c_str(), 4,
                rom->game_code().c_str());
    std::fflush(stdout);

    const auto folder = path_from_utf8(directory);
    auto code = rom::write_code(*rom, folder);
    if (!code) return fail(code.error());
    auto bios = rom::write_bios(folder);
    if (!bios) return fail(bios.error());
    std::printf("Wrote %zu file(s) to %s\n", *code + *bios, directory.c_str());
    return 0;
}

}  // namespace orvane::app
