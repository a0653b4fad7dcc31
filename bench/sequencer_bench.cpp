#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "nds/sound/sequencer.h"
#include "nds/sound/sound_driver.h"
#include "nds/sound/sound_hardware.h"
#include "nds/timeline.h"

namespace {

using namespace orvane::nds;
using orvane::u32;
using orvane::u8;

void poke(std::vector<u8>& memory, u32 address, u32 value, unsigned size) {
    for (unsigned i = 0; i < size; ++i)
        memory[(address + i) & 0x3FFFFF] = static_cast<u8>(value >> (8 * i));
}

// A second of sound frames (192) with 16 players each holding a channel: every player loops a
// bar of notes at a fast tempo with modulation, a sweep and an envelope that never settles, so
// every channel is rewritten every frame. Only the sequencer's frames run: the driver would
// bring the sound hardware (mixing, measured in sound_bench) up to each frame first.
void BM_SequencerSecond(benchmark::State& state) {
    std::vector<u8> memory(SoundDriver::main_memory_size);
    constexpr u32 bank = 0x02040000, archive = 0x02050000, sequences = 0x02030000;
    constexpr u32 block = 0x02010000, list = 0x02020000;
    // One sampled program with a slow attack and decay to a low sustain; one looping wave.
    poke(memory, bank + 0x18, archive, 4);
    poke(memory, bank + 0x38, 1, 4);
    poke(memory, bank + 0x3C, 1u | 0x100u << 8, 4);
    const u8 definition[10] = {0, 0, 0, 0, 60, 90, 100, 40, 100, 64};
    for (u32 i = 0; i < 10; ++i) memory[(bank + 0x100 + i) & 0x3FFFFF] = definition[i];
    poke(memory, archive + 0x38, 1, 4);
    poke(memory, archive + 0x3C, 0x100, 4);
    poke(memory, archive + 0x100, 0x0100, 2);  // PCM8, looping
    poke(memory, archive + 0x104, 0x400, 2);
    poke(memory, archive + 0x108, 64, 4);
    for (u32 p = 0; p < 16; ++p) {
        // tempo 480; modulation depth, speed, range; sweep; loop forever over 4 notes.
        const u8 events[] = {0xE1,
                             0xE0,
                             0x01,
                             0xCA,
                             40,
                             0xCB,
                             30,
                             0xCD,
                             2,
                             0xE3,
                             0x40,
                             0x00,
                             0xC0,
                             static_cast<u8>(16 + 6 * p),
                             0xD4,
                             0,
                             static_cast<u8>(48 + p),
                             100,
                             6,
                             static_cast<u8>(55 + p),
                             90,
                             6,
                             static_cast<u8>(52 + p),
                             110,
                             6,
                             static_cast<u8>(60 + p),
                             80,
                             6,
                             0xFC};
        for (u32 i = 0; i < sizeof events; ++i)
            memory[(sequences + 0x100 * p + i) & 0x3FFFFF] = events[i];
    }
    // The list: the shared block, then each player started with its own sequence.
    u32 at = list;
    auto entry = [&](u32 type, u32 a0, u32 a1, u32 a2, u32 a3, bool last) {
        poke(memory, at, last ? 0 : at + 24, 4);
        const u32 words[5] = {type, a0, a1, a2, a3};
        for (u32 i = 0; i < 5; ++i) poke(memory, at + 4 + 4 * i, words[i], 4);
        at += 24;
    };
    entry(29, block, 0, 0, 0, false);
    for (u32 p = 0; p < 16; ++p) entry(0, p, sequences + 0x100 * p, 0, bank, p == 15);

    Timeline timeline;
    SoundHardware hardware{SoundHardware::MainMemory(memory.data(), memory.size())};
    SoundDriver driver{timeline, SoundDriver::MainMemory(memory.data(), memory.size()), hardware};
    driver.reset();
    driver.receive(list);
    driver.receive(0);
    std::uint64_t time = SoundDriver::first_frame;
    driver.advance(time);  // the notes start
    Sequencer& sequencer = driver.sequencer();
    for (auto _ : state) {
        for (int frame = 0; frame < 192; ++frame) sequencer.frame();
    }
    unsigned busy = 0;
    for (unsigned n = 0; n < 16; ++n) busy += driver.sequencer().channel(n).active ? 1 : 0;
    state.counters["busy_channels"] = busy;
}
BENCHMARK(BM_SequencerSecond)->Unit(benchmark::kMillisecond);

}  // namespace
