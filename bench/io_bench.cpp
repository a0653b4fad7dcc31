/*
 * Times the ARM9 I/O space: reads and writes dispatched to register handlers, a division through
 * the math unit, one frame of timeline events with interrupts, a timer and an HBlank DMA, and a
 * plain DMA transfer. Each benchmark builds its own Units, which attaches every unit to one Arm9Io
 * and gives the DMA unit a MemoryBus, so all accesses go through io.read and io.write and include
 * their dispatch. The timeline benchmark also wires the DMA and video hooks together before
 * programming the registers.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "nds/arm9_io.h"
#include "nds/cartridge.h"
#include "nds/dma.h"
#include "nds/interrupts.h"
#include "nds/keypad.h"
#include "nds/math_unit.h"
#include "nds/timeline.h"
#include "nds/timers.h"
#include "nds/video_timing.h"
#include "runtime/bus.h"

namespace {

using namespace orvane::nds;

// Main memory alone, for transfers that measure DMA rather than the memory map.
class MemoryBus final : public orvane::runtime::Bus {
public:
    // 64 KiB, with every address masked to its low 16 bits, so 0x02008000 lands at offset 0x8000
    // and no access can go out of range.
    MemoryBus() : bytes_(0x10000) {}
    std::uint32_t read8(std::uint32_t a) override { return bytes_[a & 0xFFFF]; }
    // Little-endian from two byte reads, with bit 0 cleared first: read16(0x03) returns bytes 2
    // and 3.
    std::uint32_t read16(std::uint32_t a) override {
        return read8(a & ~1u) | read8((a & ~1u) + 1) << 8;
    }
    // Aligned down to 4 the same way, then built from two halfwords.
    std::uint32_t read32(std::uint32_t a) override {
        return read16(a & ~3u) | read16((a & ~3u) + 2) << 16;
    }
    void write8(std::uint32_t a, std::uint32_t v) override {
        bytes_[a & 0xFFFF] = static_cast<std::uint8_t>(v);
    }
    void write16(std::uint32_t a, std::uint32_t v) override {
        write8(a & ~1u, v);
        write8((a & ~1u) + 1, v >> 8);
    }
    void write32(std::uint32_t a, std::uint32_t v) override {
        write16(a & ~3u, v);
        write16((a & ~3u) + 2, v >> 16);
    }
    // Every address counts as memory.
    bool is_memory(std::uint32_t) override { return true; }

private:
    std::vector<std::uint8_t> bytes_;
};

// The units of the I/O space attached in the console's order.
struct Units {
    Units() {
        interrupts.attach(io);
        dma.attach(io);
        video.attach(io);
        timers.attach(io);
        cartridge.attach(io);
        math.attach(io);
        keypad.attach(io);
    }
    // Members are built in declaration order before the constructor body runs; video, timers, dma
    // and cartridge take references to interrupts, timeline and bus, which must stay declared
    // above them.
    Arm9Io io;
    MemoryBus bus;
    Interrupts interrupts;
    Timeline timeline;
    VideoTiming video{timeline, interrupts};
    Timers timers{timeline, interrupts};
    Dma dma{bus, interrupts};
    Cartridge cartridge{interrupts};
    MathUnit math;
    Keypad keypad;
};

void BM_IoRegisterRead(benchmark::State& state) {
    Units units;
    const auto address = static_cast<std::uint32_t>(state.range(0));
    // Units is built once per run, so the loop times only the read and its handlers.
    for (auto _ : state) benchmark::DoNotOptimize(units.io.read(address, 4));
}
// IE (a handler), DISPSTAT and VCOUNT (two handlers in one read), KEYCNT's word (plain bytes).
BENCHMARK(BM_IoRegisterRead)->Arg(0x04000210)->Arg(0x04000004)->Arg(0x04000134);

void BM_IoRegisterWrite(benchmark::State& state) {
    Units units;
    std::uint32_t value = 0;
    // A new value goes to IE on every iteration.
    for (auto _ : state) units.io.write(Interrupts::ie_address, 4, ++value);
}
BENCHMARK(BM_IoRegisterWrite);

void BM_Division(benchmark::State& state) {
    Units units;
    // DIVCNT is written once before the loop; each iteration then writes a fresh denominator and
    // reads the quotient, timing both handlers. The denominator starts at 2 and never reaches 0.
    units.io.write(MathUnit::divcnt_address, 4, 1);
    std::uint32_t value = 1;
    for (auto _ : state) {
        units.io.write(MathUnit::denominator_address, 4, ++value);
        benchmark::DoNotOptimize(units.io.read(MathUnit::quotient_address, 4));
    }
}
BENCHMARK(BM_Division);

// One console frame of events: VBlank, VCount and HBlank interrupts, a timer interrupting
// every 1,024 cycles and an HBlank DMA, with the console's wiring of the DMA hooks.
void BM_TimelineFrame(benchmark::State& state) {
    Units units;
    // A start request in HBlank mode arms the video unit's HBlank DMA, and the video hook disarms
    // it once run_start_mode returns false.
    units.dma.on_start_request = [&](unsigned mode) {
        if (mode == Dma::hblank) units.video.set_hblank_dma_armed(true);
    };
    units.video.on_hblank_dma = [&] {
        if (!units.dma.run_start_mode(Dma::hblank)) units.video.set_hblank_dma_armed(false);
    };
    units.io.write(VideoTiming::dispstat_address, 2, 0x2038);
    units.io.write(Timers::base_address, 4, 0x00C00000 | (0x10000 - 1024));
    units.io.write(Dma::base_address, 4, 0x02000000);
    units.io.write(Dma::base_address + 4, 4, 0x02001000);
    // Source and destination are written first and this third word last.
    units.io.write(Dma::base_address + 8, 4, 0x82000000u | 2u << 27 | 4u << 21 | 1);
    std::uint64_t time = 0;
    for (auto _ : state) {
        // Each iteration moves the target time by exactly one frame, line_length times
        // lines_per_frame, so advance_to always receives a later time than before.
        time += VideoTiming::line_length * VideoTiming::lines_per_frame;
        units.timeline.advance_to(time);
        // All ones are written to IF at the end of every frame.
        units.io.write(Interrupts::if_address, 4, 0xFFFFFFFF);
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TimelineFrame);

void BM_DmaWords(benchmark::State& state) {
    Units units;
    const auto words = static_cast<std::uint32_t>(state.range(0));
    // MemoryBus masks these to offsets 0x0000 and 0x8000; 1,024 words are 4 KiB, well inside the
    // 32 KiB between them, so source and destination never overlap.
    units.io.write(Dma::base_address, 4, 0x02000000);
    units.io.write(Dma::base_address + 4, 4, 0x02008000);
    // The word count goes in the low bits of the word written on every iteration.
    for (auto _ : state) units.io.write(Dma::base_address + 8, 4, 0x84000000u | words);
    // Bytes counted are words times 4: 4,096 an iteration for the argument 1,024.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * words * 4);
}
BENCHMARK(BM_DmaWords)->Arg(1024);

}  // namespace
