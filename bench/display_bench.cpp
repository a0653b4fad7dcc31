#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "nds/arm9_io.h"
#include "nds/video/display.h"
#include "nds/video/video_memory.h"

namespace {

using orvane::nds::Arm9Io;
using orvane::nds::Display;
using orvane::nds::VideoMemory;

// Engine A shows a direct-colour bitmap from bank A; bank B holds capture source B, bank C takes
// the capture. Engine B draws its backdrop.
struct CaptureScreen {
    CaptureScreen() {
        vram.attach(io);
        display.attach(io);
        std::uint32_t seed = 0x2468ACE1;
        for (unsigned bank = 0; bank < 3; ++bank) vram.set_vramcnt(bank, 0x80);
        for (std::uint32_t at = 0; at < 0x60000; at += 4) {
            seed = seed * 1664525 + 1013904223;
            vram.write(0x06800000 + at, 4, seed | 0x80008000);
        }
        vram.set_vramcnt(0, 0x81);
        io.write(0x04000000, 4, 0x00010405 | 1u << 18);  // mode 5, BG2, source B in bank B
        io.write(0x0400000C, 2, 0x4084);                 // BG2: 256 x 256 direct colour
        io.write(0x04000020, 2, 0x100);
        io.write(0x04000026, 2, 0x100);
        io.write(Display::powcnt1_address, 2, 0x8003);
    }

    void frame(bool capture) {
        // Source A and B blended at 10/6, 256 x 192, into bank C.
        if (capture) io.write(Display::dispcapcnt_address, 4, 0xC0320A0A | 2u << 16 | 6u << 8);
        for (unsigned line = 0; line < 263; ++line) {
            display.line_start(line);
            if (line == 192) display.frame_end();
            if (line < 192) display.line_hblank(line);
        }
    }

    Arm9Io io;
    VideoMemory vram;
    std::array<std::uint8_t, 2048> palette{};
    std::array<std::uint8_t, 2048> oam{};
    Display display{vram, palette, oam};
};

// One whole frame of the display, with (1) or without (0) a blended 256 x 192 capture: the
// difference is the capture's own cost.
void BM_DisplayFrame(benchmark::State& state) {
    CaptureScreen screen;
    const bool capture = state.range(0) != 0;
    for (auto _ : state) {
        screen.frame(capture);
        benchmark::DoNotOptimize(screen.display.picture(0).data());
    }
    state.counters["captures"] = static_cast<double>(screen.display.counters().captures);
}
BENCHMARK(BM_DisplayFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same screen without a capture: drawn by the processor (0), with the wide sides (1), or
// recorded for the graphics hardware (2: line records, palette and OAM copies, and a 256-byte
// piece of engine A's bitmap rewritten before every line into the change list).
void BM_DisplayFrameRenderers(benchmark::State& state) {
    CaptureScreen screen;
    Display& display = screen.display;
    std::vector<std::uint32_t> scene(256 * 192);
    orvane::nds::GeometryEngine::Frame frame;
    display.connect_3d(
        {[] { return std::uint64_t{1}; }, [] {},
         [&scene] { return std::span<const std::uint32_t>(scene); },
         [&frame](bool) -> const orvane::nds::GeometryEngine::Frame& { return frame; }});
    display.connect_graphics_hardware_3d(
        {[](const orvane::nds::GeometryEngine::Frame&) { return true; }});
    const auto mode = state.range(0);
    display.set_widescreen(mode == 1);
    display.set_graphics_hardware_3d(mode == 2);
    display.set_graphics_hardware_2d(mode == 2, false);
    std::uint32_t value = 0;
    for (auto _ : state) {
        for (unsigned line = 0; line < 263; ++line) {
            display.line_start(line);
            if (line == 192) display.frame_end();
            if (line >= 192) continue;
            screen.vram.write(0x06000000 + (line % 64) * 256, 4, ++value | 0x80008000);
            display.line_hblank(line);
        }
        benchmark::DoNotOptimize(display.package_2d(0).lines.data());
    }
    state.counters["changes"] = static_cast<double>(display.vram_mirror().changes.size());
}
BENCHMARK(BM_DisplayFrameRenderers)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
