/*
 * Times the emulated sound hardware producing one second of console time with every channel and
 * the capture unit busy, for each interpolation setting with and without enhanced quality. It also
 * times the host mixer resampling a second of frames. Each benchmark builds its own hardware or
 * mixer. The hardware reads its waves from a host vector, and its output reaches the benchmark
 * only through the callback passed to set_output.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "audio/sound_mixer.h"
#include "nds/sound/sound_hardware.h"

namespace {

using namespace orvane::nds;
using orvane::u32;
using orvane::u8;

constexpr std::uint64_t kSecond = 33'513'982;

// All 16 channels running for a second of console time: PCM8, PCM16 and ADPCM waves looping on
// 0-7, squares on 8-13 and noise on 14-15, and a looping capture unit. Argument 0 is the
// interpolation, argument 1 enhanced quality.
void BM_SoundHardwareSecond(benchmark::State& state) {
    std::vector<u8> memory(SoundHardware::main_memory_size);
    // Fills 64 KiB with varied bytes so looping waves never settle into silence or a constant.
    for (std::size_t i = 0; i < 0x10000; ++i)
        memory[0x1000 + i] = static_cast<u8>(i * 37 + (i >> 5));
    SoundHardware hardware{SoundHardware::MainMemory(memory.data(), memory.size())};
    hardware.set_interpolation(static_cast<SoundHardware::Interpolation>(state.range(0)));
    hardware.set_enhanced(state.range(1) != 0);
    float sink = 0;
    // Summing a level keeps the output path working; sink is passed to DoNotOptimize after the
    // loop.
    hardware.set_output([&](const SoundHardware::Output& out) { sink += out.left_level; });
    hardware.write(SoundHardware::soundcnt_address, 2, 0x807F);
    for (u32 n = 0; n < 16; ++n) {
        u32 base = SoundHardware::channel_base + 16 * n;
        // Channel n's source begins 0x800 × n past 0x02001000, so the sources sit 2 KiB apart.
        hardware.write(base + 4, 4, 0x02001000 + 0x800 * n);
        hardware.write(base + 8, 2, 0xFC00 - 0x100 * n);
        hardware.write(base + 10, 2, 1);
        hardware.write(base + 12, 4, 0x1FF);
        // The format is 0, 1 or 2 cycling over channels 0 to 7, and 3 for channels 8 to 15,
        // matching the waves, squares and noise described above.
        u32 format = n < 8 ? n % 3 : 3;
        hardware.write(base, 4,
                       1u << 31 | format << 29 | 1u << 27 | (n % 8) << 24 | (8 * n) << 16 | 100);
    }
    hardware.write(SoundHardware::capture_destination_address, 4, 0x02100000);
    hardware.write(SoundHardware::capture_destination_address + 4, 2, 0x100);
    hardware.write(SoundHardware::capture_control_address, 1, 0x80);
    std::uint64_t time = 0;
    for (auto _ : state) {
        // advance takes an absolute time, so each iteration adds one second and runs on from where
        // the last one stopped.
        time += kSecond;
        hardware.advance(time);
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 32728);
}
BENCHMARK(BM_SoundHardwareSecond)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->ArgNames({"interpolation", "enhanced"})
    ->Unit(benchmark::kMillisecond);

// A second of the mixer's frames: 60 console frames of samples resampled to 48,000 Hz.
void BM_SoundMixerSecond(benchmark::State& state) {
    orvane::audio::SoundMixer mixer;
    std::size_t made = 0;
    for (auto _ : state) {
        for (int frame = 0; frame < 60; ++frame) {
            // Each frame adds 547 sample pairs, 32,820 per second. The left values climb 0 to
            // 0.199 in 200-sample cycles and the right values fall 0 to -0.149 in 150-sample
            // cycles.
            for (int i = 0; i < 547; ++i) mixer.add(0.001f * (i % 200), -0.001f * (i % 150));
            made += mixer.mix_frame().size();
        }
    }
    benchmark::DoNotOptimize(made);
}
BENCHMARK(BM_SoundMixerSecond)->Unit(benchmark::kMillisecond);

}  // namespace
