/*
 * Times the geometry engine taking in one full 3D frame written word by word to its command FIFO
 * port and closing it at VBlank. full_frame builds the packed command stream once, with pack16 and
 * normal10 fitting signed values into parameter-word fields. One engine, attached to a fresh I/O
 * map and interrupt controller, is reused across iterations.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "nds/arm9_io.h"
#include "nds/gpu3d/geometry_engine.h"
#include "nds/interrupts.h"

namespace {

using namespace orvane::nds;

// Low half from low and high half from high; for example, pack16(-1, 2) is 0x0002FFFF, since low
// is cut to 16 bits.
std::uint32_t pack16(std::int32_t low, std::int32_t high) {
    return (static_cast<std::uint32_t>(low) & 0xFFFF) | (static_cast<std::uint32_t>(high) << 16);
}

// Three 10-bit two's-complement fields with x lowest; for example, -100 becomes 924 (0x39C).
std::uint32_t normal10(std::int32_t x, std::int32_t y, std::int32_t z) {
    return (static_cast<std::uint32_t>(x) & 0x3FF) | (static_cast<std::uint32_t>(y) & 0x3FF) << 10 |
           (static_cast<std::uint32_t>(z) & 0x3FF) << 20;
}

// The packed command words of a full frame: a perspective view, two coloured lights, and
// 2,048 textured, lit triangles (6,144 vertices) spread over the view, then SWAP_BUFFERS.
std::vector<std::uint32_t> full_frame() {
    std::vector<std::uint32_t> words;
    // Puts up to four 8-bit command IDs into one word, the first in the lowest byte; their
    // parameter words follow that word in order.
    auto packed = [&words](std::initializer_list<std::uint32_t> commands) {
        std::uint32_t word = 0;
        unsigned shift = 0;
        for (std::uint32_t c : commands) {
            word |= c << shift;
            shift += 8;
        }
        words.push_back(word);
    };
    // Projection: a frustum with near 0.5 and a 90° view.
    packed({0x10, 0x16});
    words.push_back(0);
    const std::int32_t projection[16] = {4096, 0, 0,     0,     0, 4096, 0,     0,
                                         0,    0, -4096, -4096, 0, 0,    -4096, 0};
    for (std::int32_t v : projection) words.push_back(static_cast<std::uint32_t>(v));
    packed({0x10, 0x15, 0x1C});
    words.push_back(2);
    words.push_back(0);
    words.push_back(0);
    words.push_back(static_cast<std::uint32_t>(-3 * 4096));
    packed({0x32, 0x32, 0x33, 0x33});
    words.push_back(normal10(-100, -100, -400));
    words.push_back((1u << 30) | normal10(200, -300, -200));
    words.push_back(0x7FFF);
    words.push_back((1u << 30) | 0x03E0);
    packed({0x30, 0x31, 0x2A, 0x29});
    words.push_back(0x8000 | 0x4210 | (0x1084u << 16));
    words.push_back(0x2108 | (0x0421u << 16));
    words.push_back((3u << 20) | (3u << 23) | (1u << 16) | (1u << 17) | (5u << 26) |
                    (1u << 30));  // 64×64, repeated, texcoords transformed from TEXCOORD
    words.push_back(0xC3 | (31u << 16));
    packed({0x40});
    words.push_back(0);
    for (unsigned polygon = 0; polygon < 2048; ++polygon) {
        const std::int32_t column = static_cast<std::int32_t>(polygon % 64);
        const std::int32_t row = static_cast<std::int32_t>(polygon / 64);
        // Triangles lie on a 64 × 32 grid, 192 units apart and centred on zero; for example,
        // polygon 65 is column 1, row 1, at x -5952, y -2880.
        const std::int32_t x = (column - 32) * 192;
        const std::int32_t y = (row - 16) * 192;
        const std::int32_t corners[3][2] = {{x, y}, {x + 160, y}, {x, y + 160}};
        for (const auto& c : corners) {
            packed({0x22, 0x21, 0x23});
            // After each packed word come the three commands' four parameter words: the corner
            // divided by 16, a normal that varies by column and row, the full corner, and a
            // per-row value kept to its low 16 bits.
            words.push_back(pack16(c[0] >> 4, c[1] >> 4));
            words.push_back(normal10(column * 4 - 128, row * 8 - 128, -400));
            words.push_back(pack16(c[0], c[1]));
            words.push_back(pack16(-(row * 16), 0) & 0xFFFF);
        }
    }
    packed({0x50});
    words.push_back(0);
    return words;
}

void GeometryFullFrameThroughGxfifo(benchmark::State& state) {
    Arm9Io io;
    Interrupts interrupts;
    GeometryEngine engine{interrupts};
    interrupts.attach(io);
    engine.attach(io);
    const std::vector<std::uint32_t> words = full_frame();
    for (auto _ : state) {
        // Every word goes through the FIFO's port address one at a time, as a program would write
        // it.
        for (std::uint32_t word : words) io.write(GeometryEngine::gxfifo_address, 4, word);
        engine.vblank();
        benchmark::DoNotOptimize(engine.finished().polygons.size());
    }
    // These counts are those of the last frame finished.
    state.counters["polygons"] = static_cast<double>(engine.finished().polygons.size());
    state.counters["vertices"] = static_cast<double>(engine.finished().vertices.size());
    state.counters["words"] = static_cast<double>(words.size());
}
BENCHMARK(GeometryFullFrameThroughGxfifo)->Unit(benchmark::kMicrosecond);

}  // namespace
