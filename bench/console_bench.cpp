#include <benchmark/benchmark.h>

#include "nds/headless_runner.h"
#include "nds/program.h"
#include "rom/rom.h"

namespace {

// The test cartridge run unthrottled on the headless runner, interpreted: console frames and
// guest instructions per second of host time.
void BM_CartridgeInterpreted(benchmark::State& state) {
    auto rom = orvane::rom::Rom::load(ORVANE_BINARY_DIR "/cartridge/testcart.nds");
    if (!rom) {
        state.SkipWithError(rom.error().c_str());
        return;
    }
    auto program = orvane::nds::program_from_rom(*rom);
    if (!program) {
        state.SkipWithError(program.error().c_str());
        return;
    }
    const std::uint64_t frames = static_cast<std::uint64_t>(state.range(0));
    std::uint64_t total_frames = 0, total_instructions = 0;
    for (auto _ : state) {
        orvane::nds::HeadlessRunner runner(*program, nullptr, rom->image());
        if (!runner.boot()) {
            state.SkipWithError("the cartridge did not boot");
            return;
        }
        runner.run(frames);
        total_frames += runner.frames_shown();
        // Stepped ones: the passes of waiting loops that were jumped over are not.
        auto counters = runner.console().runtime().counters();
        total_instructions += counters.instructions_interpreted - counters.spin_instructions;
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(total_frames), benchmark::Counter::kIsRate);
    state.counters["instructions/s"] =
        benchmark::Counter(static_cast<double>(total_instructions), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CartridgeInterpreted)->Arg(600)->Unit(benchmark::kMillisecond);

}  // namespace
