// The test cartridge's CPU workload run natively (the baseline for interpreted and translated
// runs of the same source), and the whole cartridge run on the console for 600 frames with that
// workload raised to ten times its default rounds (console_bench.cpp runs the default image).
#include <benchmark/benchmark.h>

#ifdef ORVANE_TEST_CARTRIDGE

#include <memory>

#include "base/bytes.h"
#include "cpu_work.h"
#include "nds/arm9_bus.h"
#include "nds/console.h"
#include "nds/headless_runner.h"
#include "rom/rom.h"

namespace {

using orvane::u32;

constexpr u32 kParameters = 8;        // in the ARM9 program: "OVTP", version, rounds, checksum
constexpr u32 kResults = 0x023F0000;  // the results block
constexpr u32 kCpuScene = 11;

void BM_CartridgeCpuWorkNative(benchmark::State& state) {
    u32 rounds = static_cast<u32>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(cpu_work(rounds));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * rounds);
    state.SetLabel("items: rounds");
}
BENCHMARK(BM_CartridgeCpuWorkNative)->Arg(24)->Arg(240)->Unit(benchmark::kMillisecond);

void BM_CartridgeRunInterpreted(benchmark::State& state) {
    auto rom = orvane::rom::Rom::load(ORVANE_TEST_CARTRIDGE);
    if (!rom) {
        state.SkipWithError("the test cartridge was not built");
        return;
    }
    auto program = orvane::nds::program_from_rom(*rom);
    if (!program) {
        state.SkipWithError(program.error().c_str());
        return;
    }
    u32 rounds = static_cast<u32>(state.range(0));
    orvane::write_le32(program->arm9.data() + kParameters + 8, rounds);
    orvane::write_le32(program->arm9.data() + kParameters + 12, cpu_work(rounds));

    std::uint64_t instructions = 0;
    for (auto _ : state) {
        orvane::nds::HeadlessRunner runner(*program, nullptr, rom->image());
        if (!runner.boot()) {
            state.SkipWithError("the console did not boot");
            return;
        }
        runner.run(600);
        instructions += runner.console().runtime().counters().instructions_interpreted;
        u32 cpu_status = runner.console().bus().read_main(kResults + 16 + 16 * kCpuScene + 4, 4);
        if (cpu_status != 1) {
            state.SkipWithError("the CPU scene did not pass");
            return;
        }
    }
    state.counters["guest_instructions_per_second"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
    state.counters["guest_instructions_per_run"] =
        static_cast<double>(instructions) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CartridgeRunInterpreted)->Arg(240)->Unit(benchmark::kMillisecond);

}  // namespace

#endif
