#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "nds/program.h"
#include "rom/rom.h"

namespace orvane::testing {

// The test cartridge's image and the program it holds; `error` says why they are missing.
struct CartridgeProgram {
    std::unique_ptr<rom::Rom> rom;
    std::unique_ptr<nds::Program> program;
    std::string error;
};

inline CartridgeProgram load_cartridge_program(const std::filesystem::path& image) {
    CartridgeProgram out;
    auto loaded = rom::Rom::load(image);
    if (!loaded.ok()) {
        out.error = loaded.error();
        return out;
    }
    out.rom = std::make_unique<rom::Rom>(std::move(*loaded));
    auto program = nds::program_from_rom(*out.rom);
    if (!program.ok()) {
        out.error = program.error();
        out.rom.reset();
        return out;
    }
    out.program = std::make_unique<nds::Program>(std::move(*program));
    return out;
}

}  // namespace orvane::testing
