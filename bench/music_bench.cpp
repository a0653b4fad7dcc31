#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "audio/music_voice.h"
#include "audio/sequence_index.h"
#include "audio/vorbis_file.h"

namespace {

using namespace orvane::audio;
using orvane::u32;
using orvane::u8;

// One second of a 44,100 Hz stereo file mixed at 48,000 Hz in frames of 800: decoded, resampled,
// volume and fade applied. The file loops, so every second decodes as much as the first.
void BM_MusicVoiceSecond(benchmark::State& state) {
    auto file = VorbisFile::open(std::filesystem::path(ORVANE_BINARY_DIR) / "tests" / "data" /
                                 "music" / "tones_44100_stereo.ogg");
    if (!file) {
        state.SkipWithError(file.error().c_str());
        return;
    }
    MusicVoice voice(std::move(*file), true, 0, 0);
    voice.set_target_volume(0.8f);
    std::vector<float> out(2 * 800);
    for (auto _ : state) {
        for (int frame = 0; frame < 60; ++frame) {
            std::fill(out.begin(), out.end(), 0.0f);
            voice.mix(out.data(), 800);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel("per second of music");
}
BENCHMARK(BM_MusicVoiceSecond)->Unit(benchmark::kMillisecond);

// Recognising one sequence among 1,000 indexed ones, at an address in 4 MiB of main memory.
void BM_RecogniseSequence(benchmark::State& state) {
    std::vector<u8> memory(4 << 20);
    u32 seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (u8& byte : memory) byte = static_cast<u8>(next() >> 24);
    SequenceIndex index;
    std::vector<std::size_t> offsets;
    for (int i = 0; i < 1000; ++i) {
        const std::size_t length = 8 + next() % 400;
        const std::size_t offset = next() % (memory.size() - length);
        offsets.push_back(offset);
        index.add("SEQ_" + std::to_string(i),
                  std::vector<u8>(memory.begin() + offset, memory.begin() + offset + length));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        auto found = index.find(memory, offsets[i++ % offsets.size()]);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_RecogniseSequence);

}  // namespace
