/*
 * Times the CRC-16 of patterned buffers of 0x160 bytes and 64 KiB; the byte count per iteration
 * turns the timing into bytes per second.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "base/crc16.h"

namespace {

void BM_Crc16(benchmark::State& state) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    for (auto _ : state) benchmark::DoNotOptimize(orvane::crc16(data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc16)->Arg(0x160)->Arg(64 * 1024);

}  // namespace
