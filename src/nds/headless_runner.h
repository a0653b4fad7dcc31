#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/result.h"
#include "game/contract.h"
#include "nds/console.h"
#include "nds/firmware.h"
#include "nds/program.h"

namespace orvane::nds {

// Runs a program on a console without a window, for tests and benchmarks: boots it, runs a
// number of frames or instructions (following the game's resets onto new consoles as the play
// routine does), and keeps the console for its memory and counters.
class HeadlessRunner {
public:
    HeadlessRunner(const Program& program, const game::TranslatedEntry* table = nullptr,
                   std::span<const std::uint8_t> rom_image = {}, UserSettings settings = {});

    // Builds and boots the console.
    Result<> boot();

    // Runs until `frames` frames were shown in all (0: no limit) or `instructions` were
    // interpreted (0: no limit), or the run stopped otherwise. A reset asked for by the game
    // builds a new console that carries the reset word over, and the run goes on.
    StopReason run(std::uint64_t frames, std::uint64_t instructions = 0);

    Console& console() { return *console_; }
    // Frames shown over every console of this runner.
    std::uint64_t frames_shown() const;
    unsigned resets() const { return resets_; }

private:
    const Program& program_;
    const game::TranslatedEntry* table_;
    std::span<const std::uint8_t> rom_image_;
    UserSettings settings_;
    std::unique_ptr<Console> console_;
    std::uint64_t frames_before_ = 0;
    unsigned resets_ = 0;
};

}  // namespace orvane::nds
