// Any bytes given as a ROM end in a checked ROM or an error: never a crash or a read outside
// the image. What a ROM that passes offers (code, overlays, files) is read too.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rom/code_extraction.h"
#include "rom/game.h"
#include "rom/rom.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::rom;
    auto rom = Rom::parse(std::vector<std::uint8_t>(data, data + size));
    if (!rom) return 0;
    (void)rom->arm9_code();
    (void)rom->arm7_code();
    for (const OverlayEntry& overlay : rom->arm9_overlays()) (void)rom->overlay_code(overlay);
    for (const OverlayEntry& overlay : rom->arm7_overlays()) (void)rom->overlay_code(overlay);
    for (const auto& [path, id] : rom->files()) {
        if (rom->find(path) != id || !rom->file(id)) __builtin_trap();
    }
    (void)identify_game(*rom);
    (void)manifest_text(*rom);
    return 0;
}
