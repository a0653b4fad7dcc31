// The test cartridge's CPU workload run natively (the baseline for interpreted and translated
// runs of the same source), and the whole cartridge run on the console for 600 frames with that
// workload raised to ten times its default rounds (console_bench.cpp runs the default image),
// and the waiting loops of scene SPIN.
#include <benchmark/benchmark.h>

#ifdef ORVANE_TEST_CARTRIDGE

#include <ctime>
#include <memory>
#include <span>
#include <string>

#include "base/bytes.h"
#include "cpu_work.h"
#include "nds/arm9_bus.h"
#include "nds/console.h"
#include "nds/headless_runner.h"
#include "platform/platform.h"
#include "rom/rom.h"
#include "runtime/game_library.h"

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
        // Stepped ones: the passes of waiting loops that were jumped over are not.
        auto counters = runner.console().runtime().counters();
        instructions += counters.instructions_interpreted - counters.spin_instructions;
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

// The index of the scene with the given name in the results block, which a run that asks for no
// scene still fills with every name; -1 when there is none.
// The program's scene mask is left cleared.
int scene_index(orvane::nds::Program& program, std::span<const std::uint8_t> image,
                const char* name) {
    orvane::write_le32(program.arm9.data() + kParameters + 20, 0);
    orvane::write_le32(program.arm9.data() + kParameters + 24, 0);
    orvane::nds::HeadlessRunner runner(program, nullptr, image);
    if (!runner.boot()) return -1;
    runner.run(4);
    const orvane::nds::Arm9Bus& bus = runner.console().bus();
    u32 count = bus.read_main(kResults + 12, 4);
    for (u32 i = 0; i < count && i < 64; ++i) {
        if (bus.read_main(kResults + 16 + 16 * i, 4) ==
            orvane::read_le32(reinterpret_cast<const std::uint8_t*>(name)))
            return static_cast<int>(i);
    }
    return -1;
}

// The frames of scene SPIN alone, interpreted, with waiting loops skipped (argument 1) or every
// pass run (0): from the VBlank at which the program has started and the scene not yet ended to
// the VBlank that finds it passed, in processor time (start-up and boot are left out). The
// counter says how many times faster than the console those frames were played.
void spin_waits(benchmark::State& state, const orvane::game::TranslatedEntry* table) {
    constexpr std::uint64_t kFrames = 8;
    constexpr u32 kMagic = 0x4354564F;  // "OVTC": the results block is there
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
    int spin = scene_index(*program, rom->image(), "SPIN");
    if (spin < 0) {
        state.SkipWithError("the cartridge has no scene SPIN");
        return;
    }
    std::uint64_t mask = 1ull << spin;
    orvane::write_le32(program->arm9.data() + kParameters + 20, static_cast<u32>(mask));
    orvane::write_le32(program->arm9.data() + kParameters + 24, static_cast<u32>(mask >> 32));
    const u32 status_address = kResults + 16 + 16 * static_cast<u32>(spin) + 4;

    std::uint64_t skips = 0, frames = 0;
    double seconds = 0;
    for (auto _ : state) {
        orvane::nds::HeadlessRunner runner(*program, table, rom->image());
        if (!runner.boot()) {
            state.SkipWithError("the console did not boot");
            return;
        }
        orvane::nds::Console& console = runner.console();
        console.runtime().set_spin_skipping(state.range(0) != 0);
        std::clock_t began = 0, ended = 0;
        std::uint64_t first = 0, last = 0;
        console.frame_hook = [&] {
            const orvane::nds::Arm9Bus& bus = console.bus();
            bool started = bus.read_main(kResults, 4) == kMagic;
            u32 status = started ? bus.read_main(status_address, 4) : 0;
            if (started && status == 0 && began == 0) {
                began = std::clock();
                first = console.frames();
            } else if (status != 0 && began != 0 && ended == 0) {
                ended = std::clock();
                last = console.frames();
            }
            return true;
        };
        runner.run(kFrames);
        if (console.bus().read_main(status_address, 4) != 1 || ended == 0) {
            state.SkipWithError("scene SPIN did not pass");
            return;
        }
        skips += console.runtime().counters().spins_skipped;
        double spent = static_cast<double>(ended - began) / CLOCKS_PER_SEC;
        state.SetIterationTime(spent);
        seconds += spent;
        frames += last - first;
    }
    // The console shows 33,513,982 / 560,190 frames a second.
    constexpr double kFrameSeconds = 560190.0 / 33513982.0;
    state.counters["times_real_time"] = static_cast<double>(frames) * kFrameSeconds / seconds;
    state.counters["frames_timed"] =
        static_cast<double>(frames) / static_cast<double>(state.iterations());
    state.counters["skips_per_run"] =
        static_cast<double>(skips) / static_cast<double>(state.iterations());
}
void BM_SpinWaitsInterpreted(benchmark::State& state) {
    spin_waits(state, nullptr);
}
BENCHMARK(BM_SpinWaitsInterpreted)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same frames through the game library the builder made of the cartridge.
void BM_SpinWaitsTranslated(benchmark::State& state) {
    auto library = orvane::platform::DynamicLibrary::open(
        std::string(ORVANE_BINARY_DIR) + "/tests/builder/cartridge-game/orvane-game.so");
    if (!library) {
        state.SkipWithError(
            "the cartridge's game library was not built (the builder's tests build it)");
        return;
    }
    auto exported = library->symbol(ORVANE_GAME_LIBRARY_EXPORT);
    const orvane::game::LibraryDescriptor* descriptor =
        exported ? orvane::runtime::describe_library(
                       reinterpret_cast<orvane::game::GameLibraryExport>(*exported))
                 : nullptr;
    if (!descriptor) {
        state.SkipWithError("the cartridge's game library answered no descriptor");
        return;
    }
    spin_waits(state, descriptor->entries);
}
BENCHMARK(BM_SpinWaitsTranslated)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

#endif
