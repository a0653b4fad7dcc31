#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "game/contract.h"
#include "nds/arm9_bus.h"
#include "nds/console.h"
#include "nds/headless_runner.h"
#include "nds/program.h"
#include "rom/rom.h"
#include "runtime/runtime.h"

namespace orvane::testing {

// Where the test cartridge keeps its results block in main memory: "OVTC", version, frames,
// the count of scenes, then 16 bytes a scene.
inline constexpr std::uint32_t kCartridgeResults = 0x023F0000;

// The test cartridge's image and the program made from it.
struct CartridgeProgram {
    rom::Rom rom;
    nds::Program program;
};

inline Result<CartridgeProgram> load_cartridge(const std::string& image) {
    auto rom = rom::Rom::load(image);
    if (!rom) return error(rom.error());
    auto program = nds::program_from_rom(*rom);
    if (!program) return error(program.error());
    return CartridgeProgram{std::move(*rom), std::move(*program)};
}

// A program's images in a new object that owns them as well.
inline nds::Program copy_program(const nds::Program& program) {
    nds::Program result;
    result.arm9 = program.arm9;
    result.load = program.load;
    result.entry = program.entry;
    result.header = program.header;
    result.overlays = program.overlays;
    return result;
}

// What a run of the cartridge leaves behind.
struct CartridgeOutcome {
    nds::StopReason reason;
    std::vector<std::uint8_t> results;      // the results block as it stands in main memory
    std::vector<std::uint8_t> save;         // the whole save memory
    std::vector<std::uint8_t> main_memory;  // all 4 MiB
    runtime::RuntimeCounters counters;
};

// Runs a booted runner for `frames` frames and collects the outcome.
inline CartridgeOutcome finish_cartridge_run(nds::HeadlessRunner& runner, std::uint64_t frames) {
    CartridgeOutcome result;
    result.reason = runner.run(frames);
    nds::Console& console = runner.console();
    const nds::Arm9Bus& bus = console.bus();
    std::uint32_t count = bus.read_main(kCartridgeResults + 12, 4);
    for (std::uint32_t i = 0; i < 16 + 16 * std::min(count, 64u); ++i) {
        result.results.push_back(
            static_cast<std::uint8_t>(bus.read_main(kCartridgeResults + i, 1)));
    }
    for (std::uint32_t i = 0; i < nds::Arm9Bus::main_memory_size; i += 4) {
        std::uint32_t word = bus.read_main(0x02000000 + i, 4);
        for (int b = 0; b < 4; ++b)
            result.main_memory.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
    }
    auto contents = console.save_memory().contents();
    result.save.assign(contents.begin(), contents.end());
    result.counters = console.runtime().counters();
    return result;
}

// Boots the program on a console without a window, interpreted or with a table of translated
// functions, from the given save memory (erased when empty), and runs it for `frames` frames.
inline CartridgeOutcome run_cartridge(const nds::Program& program,
                                      std::span<const std::uint8_t> rom_image,
                                      const game::TranslatedEntry* table, std::uint64_t frames,
                                      const std::vector<std::uint8_t>& save = {}) {
    nds::HeadlessRunner runner(program, table, rom_image);
    auto booted = runner.boot();
    EXPECT_TRUE(booted.ok()) << booted.error();
    if (!booted) return {};
    if (!save.empty()) {
        auto loaded = runner.console().save_memory().load(save);
        EXPECT_TRUE(loaded.ok()) << loaded.error();
    }
    return finish_cartridge_run(runner, frames);
}

}  // namespace orvane::testing
