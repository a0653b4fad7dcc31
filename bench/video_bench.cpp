#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "nds/arm9_io.h"
#include "nds/video/display_engine.h"
#include "nds/video/video_memory.h"

namespace {

using orvane::nds::Arm9Io;
using orvane::nds::DisplayEngine;
using orvane::nds::VideoMemory;

// Both engines as busy as a game screen gets: four text backgrounds (4-bit and 8-bit tiles,
// scrolled), 128 sprites of mixed sizes, both windows and alpha blending.
struct BusyScreen {
    BusyScreen() {
        vram.attach(io);
        engines[0].attach(io);
        engines[1].attach(io);

        // Every bank in the LCD window first, filled with varied bytes, then mapped.
        std::uint32_t seed = 0x12345678;
        auto next = [&seed] {
            seed = seed * 1664525 + 1013904223;
            return seed;
        };
        for (unsigned bank = 0; bank < VideoMemory::bank_count; ++bank)
            vram.set_vramcnt(bank, 0x80);
        for (std::uint32_t at = 0; at < VideoMemory::storage_size; at += 4) {
            vram.write(0x06800000 + at, 4, next());
        }
        vram.set_vramcnt(0, 0x81);  // A: engine A backgrounds
        vram.set_vramcnt(1, 0x82);  // B: engine A sprites
        vram.set_vramcnt(2, 0x84);  // C: engine B backgrounds
        vram.set_vramcnt(3, 0x84);  // D: engine B sprites
        for (std::uint8_t& b : palette) b = static_cast<std::uint8_t>(next() >> 24);

        for (unsigned n = 0; n < 2; ++n) {
            const std::uint32_t base = n == 0 ? 0x04000000 : 0x04001000;
            // Maps at 0x800-0x3FFF (screen bases 1, 3, 5, 7), tiles from 16 KB on; the map
            // entries' tile numbers stay inside the tiles the bank holds.
            for (std::uint32_t at = 0x800; at < 0x4000; at += 2) {
                const std::uint32_t entry = (next() >> 16) & 0xFFFF;
                vram.write((n == 0 ? 0x06000000 : 0x06200000) + at, 2, entry);
            }
            io.write(base + 0x00, 4, 0x00017F10);  // mode 0, BG0-3, sprites 1D, windows 0, 1
            io.write(base + 0x08, 2, 0x0104 | 0);
            io.write(base + 0x0A, 2, 0x0304 | 1);
            io.write(base + 0x0C, 2, 0x0504 | 2 | 0x80);
            io.write(base + 0x0E, 2, 0x0704 | 3 | 0x80);
            for (unsigned bg = 0; bg < 4; ++bg) {
                io.write(base + 0x10 + 4 * bg, 2, 13 * bg + 5);
                io.write(base + 0x12 + 4 * bg, 2, 7 * bg + 3);
            }
            io.write(base + 0x40, 2, 16 << 8 | 200);
            io.write(base + 0x44, 2, 20 << 8 | 170);
            io.write(base + 0x42, 2, 100 << 8 | 40);
            io.write(base + 0x46, 2, 60 << 8 | 120);
            io.write(base + 0x48, 2, 0x3B3F);
            io.write(base + 0x4A, 2, 0x1F3D);
            io.write(base + 0x50, 2, 0x3E41);  // alpha: BG0 over everything else
            io.write(base + 0x52, 2, 0x0A06);

            // 128 sprites across the screen: 16 x 16 and 32 x 32, 4-bit and 8-bit.
            for (unsigned i = 0; i < 128; ++i) {
                const std::uint32_t at = n * 1024 + i * 8;
                const unsigned y = (i * 37) % 192, x = (i * 53) % 256;
                const unsigned deep = i % 3 == 0 ? 1u << 13 : 0;
                const unsigned attr0 = y | deep | (i % 7 == 0 ? 1u << 10 : 0);
                const unsigned attr1 = x | (i % 2 == 0 ? 1u : 2u) << 14;
                const unsigned attr2 = (i * 16) % 1024 | (i % 4) << 10 | (i % 16) << 12;
                for (unsigned k = 0; k < 3; ++k) {
                    const unsigned value = k == 0 ? attr0 : k == 1 ? attr1 : attr2;
                    oam[at + 2 * k] = static_cast<std::uint8_t>(value);
                    oam[at + 2 * k + 1] = static_cast<std::uint8_t>(value >> 8);
                }
            }
        }
    }

    void frame() {
        for (DisplayEngine& engine : engines) {
            engine.begin_frame();
            for (unsigned line = 0; line < DisplayEngine::height; ++line) {
                engine.update_windows(line);
                engine.draw_line(line);
            }
        }
    }

    Arm9Io io;
    VideoMemory vram;
    std::array<std::uint8_t, 2048> palette{};
    std::array<std::uint8_t, 2048> oam{};
    std::array<DisplayEngine, 2> engines{DisplayEngine{0, vram, palette, oam},
                                         DisplayEngine{1, vram, palette, oam}};
};

// One frame: both engines, 192 lines each.
void BM_BusyFrame(benchmark::State& state) {
    BusyScreen screen;
    std::uint64_t frames = 0;
    for (auto _ : state) {
        screen.frame();
        benchmark::DoNotOptimize(screen.engines[0].picture().data());
        ++frames;
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BusyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
