#include <benchmark/benchmark.h>

#include <cstdint>

#include "nds/arm9_bus.h"
#include "nds/arm9_io.h"
#include "nds/cp15.h"

namespace {

using orvane::nds::Arm9Bus;
using orvane::nds::Arm9Io;
using orvane::nds::Cp15;

// The map as a game built with the DS SDK leaves it: the boot values, then the data TCM moved
// to 0x027C0000, and a few dozen I/O registers with handlers.
struct Machine {
    Machine() {
        for (std::uint32_t i = 0; i < 64; ++i) {
            std::uint32_t address = 0x04000000 + 4 * i;
            io.add_register(
                address, 4, [this, i] { return registers[i]; },
                [this, i](std::uint32_t value, std::uint32_t mask) {
                    registers[i] = orvane::nds::merge_masked(registers[i], value, mask);
                });
        }
        cp15.boot();
        cp15.write(9, 1, 0, 0x027C000A);
    }

    std::uint32_t registers[64] = {};
    Arm9Io io;
    Arm9Bus bus{io};
    Cp15 cp15{bus};
};

// 32-bit accesses through the Bus interface, as interpreted code makes them, walking `words`
// words from `base`.
void read32(benchmark::State& state, std::uint32_t base, std::uint32_t words) {
    Machine machine;
    orvane::runtime::Bus& bus = machine.bus;
    std::uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bus.read32(base + 4 * (i++ & (words - 1))));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void write32(benchmark::State& state, std::uint32_t base, std::uint32_t words) {
    Machine machine;
    orvane::runtime::Bus& bus = machine.bus;
    std::uint32_t i = 0;
    for (auto _ : state) {
        bus.write32(base + 4 * (i & (words - 1)), i);
        ++i;
    }
    benchmark::ClobberMemory();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK_CAPTURE(read32, main_memory, 0x02100000, 4096);
BENCHMARK_CAPTURE(write32, main_memory, 0x02100000, 4096);
BENCHMARK_CAPTURE(read32, itcm, 0x01FF8000, 4096);
BENCHMARK_CAPTURE(write32, itcm, 0x01FF8000, 4096);
BENCHMARK_CAPTURE(read32, dtcm, 0x027C0000, 4096);
BENCHMARK_CAPTURE(write32, dtcm, 0x027C0000, 4096);
BENCHMARK_CAPTURE(read32, io, 0x04000000, 64);
BENCHMARK_CAPTURE(write32, io, 0x04000000, 64);

}  // namespace
