// The game-specific controls' costs on the console's main memory, as play reaches it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "app/console_memory.h"
#include "app/game_controls.h"
#include "nds/arm9_bus.h"
#include "nds/arm9_io.h"
#include "runtime/write_notice.h"

namespace {

using orvane::app::ConsoleMemory;
using orvane::app::SkipOpening;

struct NoNotice final : orvane::runtime::WriteNotice {
    void note_write(std::uint32_t) override {}
    void note_code_loaded(std::uint32_t, std::uint32_t) override {}
};

// A Start press searches all 4 MB of main memory for the opening object: the cost of the frame
// it is pressed on. Memory holds one opening object among words of every kind.
void SkipOpeningSearch(benchmark::State& state) {
    orvane::nds::Arm9Io io;
    orvane::nds::Arm9Bus bus(io);
    NoNotice notice;
    ConsoleMemory memory(bus, notice);
    std::uint32_t seed = 0x1234567;
    for (std::uint32_t address = 0x02000000; address < 0x02400000; address += 4) {
        seed = seed * 1664525 + 1013904223;
        bus.write_main(address, 4, seed);
    }
    bus.write_main(0x02300000, 4, 0x02301000);
    bus.write_main(0x02301004, 4, 0x02000000);
    bus.write_main(0x023002A0, 4, 503);
    std::vector<SkipOpening::Candidate> found;
    for (auto _ : state) {
        SkipOpening::search(memory, found);
        benchmark::DoNotOptimize(found.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 0x400000);
}
BENCHMARK(SkipOpeningSearch)->Unit(benchmark::kMillisecond);

}  // namespace
