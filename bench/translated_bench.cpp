// The test cartridge's CPU scene (its workload once as ARM and once as Thumb code) on the
// console interpreted, on the console through the game library the builder made of the
// cartridge, and as the same C compiled for the host: host time for each.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "cpu_work.h"
#include "nds/console.h"
#include "nds/headless_runner.h"
#include "platform/platform.h"
#include "rom/rom.h"
#include "runtime/game_library.h"
#include "runtime/runtime.h"

namespace {

using namespace orvane;

// The words at +8 and +12 hold the workload's round count and expected checksum, which open reads
// after boot.
constexpr u32 kParameters = 0x02000008;  // the cartridge's parameter block
// Each guest call starts with sp reset here.
constexpr u32 kStack = 0x02300000;       // free main memory
constexpr u32 kReturn = 0xFFFF0000;

const std::string kCartridge = std::string(ORVANE_BINARY_DIR) + "/cartridge/";
const std::string kLibrary =
    std::string(ORVANE_BINARY_DIR) + "/tests/builder/cartridge-game/orvane-game.so";

// An address from the cartridge's link map.
std::optional<u32> symbol(const std::string& name) {
    // Only lines of exactly two words are taken, where the second word is the name and the first
    // starts with 0x and is parsed as hex. For example, "0x02001234 cpu_work_arm" gives
    // 0x02001234, while a line with a third word is passed over. A missing map reads as empty and
    // gives nullopt.
    std::ifstream map(kCartridge + "testcart.map");
    for (std::string line; std::getline(map, line);) {
        std::istringstream words(line);
        std::string address, found, rest;
        if (words >> address >> found && !(words >> rest) && found == name &&
            address.rfind("0x", 0) == 0) {
            return static_cast<u32>(std::stoul(address, nullptr, 16));
        }
    }
    return std::nullopt;
}

// The cartridge booted on a console, ready for guest calls.
struct Cartridge {
    std::unique_ptr<rom::Rom> rom;
    std::unique_ptr<nds::Program> program;
    std::unique_ptr<nds::HeadlessRunner> runner;
    u32 arm = 0, thumb = 0, rounds = 0, expected = 0;

    // Returns an empty string on success, otherwise the text of the first failing step. The rom,
    // program and runner are kept as members so the runner lives as long as what it was built
    // from.
    std::string open(const game::TranslatedEntry* table) {
        auto loaded = rom::Rom::load(kCartridge + "testcart.nds");
        if (!loaded) return "the test cartridge was not built";
        rom = std::make_unique<rom::Rom>(std::move(*loaded));
        auto made = nds::program_from_rom(*rom);
        if (!made) return made.error();
        program = std::make_unique<nds::Program>(std::move(*made));
        // table is the translated-entry table, or null as BM_CpuSceneInterpreted and
        // BM_CpuSceneNative pass it.
        runner = std::make_unique<nds::HeadlessRunner>(*program, table, rom->image());
        if (auto booted = runner->boot(); !booted) return booted.error();
        auto arm_address = symbol("cpu_work_arm");
        auto thumb_address = symbol("cpu_work_thumb");
        if (!arm_address || !thumb_address) return "the cartridge's link map has no CPU workload";
        arm = *arm_address;
        // Setting the low address bit selects Thumb state on an ARM interworking branch:
        // 0x02001234 becomes 0x02001235.
        thumb = *thumb_address | 1;
        rounds = runner->console().bus().read_main(kParameters + 8, 4);
        expected = runner->console().bus().read_main(kParameters + 12, 4);
        return {};
    }

    // One guest call of the workload; false when it did not give the expected checksum.
    bool run(u32 entry) {
        runtime::Runtime& runtime = runner->console().runtime();
        game::ProcessorModel& model = runtime.model();
        // r0 carries the round count in and the checksum out.
        model.r[0] = rounds;
        model.r[13] = kStack;
        runtime.call(entry, kReturn);
        // A stopped runtime fails the run even if r0 happens to match.
        return model.r[0] == expected && !runtime.stopped();
    }
};

// Boots one cartridge per run and times both passes in each iteration. guest_instructions sums the
// interpreted and translated deltas taken around each iteration, so the boot's instructions are
// left out.
void run_scene(benchmark::State& state, const game::TranslatedEntry* table) {
    Cartridge cartridge;
    if (std::string error = cartridge.open(table); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    runtime::Runtime& runtime = cartridge.runner->console().runtime();
    std::uint64_t instructions = 0;
    for (auto _ : state) {
        auto before = runtime.counters();
        // A failed pass ends the benchmark with an error, and the counters are never set.
        if (!cartridge.run(cartridge.arm) || !cartridge.run(cartridge.thumb)) {
            state.SkipWithError("the workload did not give its checksum");
            return;
        }
        auto after = runtime.counters();
        instructions += (after.instructions_interpreted - before.instructions_interpreted) +
                        (after.translated_instructions - before.translated_instructions);
    }
    auto counters = runtime.counters();
    // kIsRate divides by elapsed time, reporting guest instructions per second.
    state.counters["guest_instructions"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
    // Unlike guest_instructions, this share uses the runtime's totals, which include the boot.
    state.counters["translated_share"] =
        static_cast<double>(counters.translated_instructions) /
        static_cast<double>(counters.translated_instructions + counters.instructions_interpreted);
}

void BM_CpuSceneInterpreted(benchmark::State& state) {
    run_scene(state, nullptr);
}

void BM_CpuSceneTranslated(benchmark::State& state) {
    auto library = platform::DynamicLibrary::open(kLibrary);
    if (!library) {
        state.SkipWithError(
            "the cartridge's game library was not built (the builder's tests build it)");
        return;
    }
    auto exported = library->symbol(ORVANE_GAME_LIBRARY_EXPORT);
    // The descriptor is null when the export is missing or describe_library gives none.
    const game::LibraryDescriptor* descriptor =
        exported ? runtime::describe_library(reinterpret_cast<game::GameLibraryExport>(*exported))
                 : nullptr;
    if (!descriptor) {
        state.SkipWithError("the cartridge's game library answered no descriptor");
        return;
    }
    run_scene(state, descriptor->entries);
}

void BM_CpuSceneNative(benchmark::State& state) {
    Cartridge cartridge;
    if (std::string error = cartridge.open(nullptr); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The cartridge is booted only to read rounds and expected; the work itself runs as host code.
    for (auto _ : state) {
        // The scene's two passes: the host compiles the one source once.
        u32 first = cpu_work(cartridge.rounds);
        // Two calls match the ARM and Thumb passes timed in run_scene, so the scene times compare
        // directly.
        u32 second = cpu_work(cartridge.rounds);
        if (first != cartridge.expected || second != cartridge.expected) {
            state.SkipWithError("the native workload did not give the cartridge's checksum");
            return;
        }
        benchmark::DoNotOptimize(second);
    }
}

// Each scene runs for at least two seconds.
BENCHMARK(BM_CpuSceneInterpreted)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CpuSceneTranslated)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CpuSceneNative)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
