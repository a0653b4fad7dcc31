/*
 * Times the processor's polygon renderer on one fixed frame, once on the calling thread alone and
 * once with a worker pool. SceneFixture writes a texture and palette into video memory, sets the
 * 3D registers through Arm9Io, then feeds geometry commands to the engine and ends with vblank,
 * after which the frame can be read through finished(). Every iteration then draws that same
 * finished frame against the same video memory.
 */
#include <benchmark/benchmark.h>

#include <cstdint>

#include "nds/arm9_io.h"
#include "nds/gpu3d/geometry_engine.h"
#include "nds/gpu3d/polygon_renderer.h"
#include "nds/gpu3d/render_pool.h"
#include "nds/interrupts.h"
#include "nds/video/video_memory.h"

namespace {

using namespace orvane::nds;

// The low value is cut to 16 bits in two's complement and the high one shifted above it unmasked,
// so it must fit 16 bits: pack16(-1, 2) is 0x0002FFFF.
std::uint32_t pack16(std::int32_t low, std::int32_t high) {
    return (static_cast<std::uint32_t>(low) & 0xFFFF) | (static_cast<std::uint32_t>(high) << 16);
}

// A frame of the geometry engine: 2,048 textured triangles in perspective that cover the screen
// twice (a grid of 32 x 16 cells, two triangles a cell, drawn at two depths), one in eight
// translucent.
struct SceneFixture {
    // Declaration order matters: the engine takes interrupts by reference.
    Arm9Io io;
    Interrupts interrupts;
    GeometryEngine engine{interrupts};
    VideoMemory vram;
    PolygonRenderer renderer;

    // workers goes straight to set_workers, so 0 leaves the calling thread to draw alone.
    explicit SceneFixture(unsigned workers) {
        renderer.attach(io);
        renderer.set_workers(workers);
        // A 64 x 64 256-colour texture in bank A and a palette in bank E.
        vram.set_vramcnt(0, 0x80);
        for (std::uint32_t i = 0; i < 64 * 64; ++i)
            vram.write(0x06800000 + i, 1, (i * 7 + i / 64 * 3) & 0xFF);
        vram.set_vramcnt(0, 0x83);
        vram.set_vramcnt(4, 0x80);
        for (std::uint32_t i = 0; i < 256; ++i)
            vram.write(0x06880000 + 2 * i, 2, (i * 0x0421 + 0x1234) & 0x7FFF);
        vram.set_vramcnt(4, 0x83);

        // Textures, blending, anti-aliasing, edge marking and fog at shift 6.
        io.write(PolygonRenderer::disp3dcnt_address, 2,
                 1 | 1u << 3 | 1u << 4 | 1u << 5 | 1u << 7 | 6u << 8);
        io.write(PolygonRenderer::clear_color_address, 4, 0x1F0000 | 0x1084);
        io.write(PolygonRenderer::clear_depth_address, 2, 0x7FFF);
        io.write(PolygonRenderer::fog_color_address, 4, 0x7FFF | 31u << 16);
        io.write(PolygonRenderer::fog_offset_address, 2, 0x6000);
        for (unsigned i = 0; i < 32; ++i)
            io.write(PolygonRenderer::fog_table_address + i, 1, 4 * i);
        for (unsigned i = 0; i < 8; ++i)
            io.write(PolygonRenderer::edge_color_address + 2 * i, 2, 0x7C00 >> i);

        // Every parameter is sent with the same command code; a command with none still gets one
        // write of 0, so it is issued.
        auto command = [this](std::uint32_t c, std::initializer_list<std::uint32_t> parameters) {
            for (std::uint32_t p : parameters) engine.write_command(c, p);
            if (parameters.size() == 0) engine.write_command(c, 0);
        };
        // w = -z, z' = -z - 1: a frustum with its near plane at 0.5.
        command(0x10, {0});
        command(0x16,
                {4096, 0, 0, 0, 0, 4096, 0, 0, 0, 0, static_cast<std::uint32_t>(-4096),
                 static_cast<std::uint32_t>(-4096), 0, 0, static_cast<std::uint32_t>(-4096), 0});
        command(0x10, {2});
        command(0x15, {});
        command(0x2A, {4u << 26 | 3u << 20 | 3u << 23 | 3u << 16});
        command(0x2B, {0});
        // Two layers times 512 cells times two halves make 2,048 triangles, with index running
        // from 0 to 2,047.
        for (unsigned layer = 0; layer < 2; ++layer) {
            for (unsigned cell = 0; cell < 512; ++cell) {
                const auto column = static_cast<std::int32_t>(cell % 32);
                const auto row = static_cast<std::int32_t>(cell / 32);
                for (unsigned half = 0; half < 2; ++half) {
                    const unsigned index = (layer * 512 + cell) * 2 + half;
                    // Only indexes divisible by 8 get alpha 20: 256 of the 2,048 triangles.
                    const std::uint32_t alpha = index % 8 == 0 ? 20 : 31;
                    // index % 64 goes in from bit 24, so the triangles cycle through 64 values
                    // there.
                    command(0x29, {0xC0 | 1u << 15 | alpha << 16 | (index % 64) << 24});
                    command(0x40, {0});
                    command(0x20, {static_cast<std::uint32_t>(index * 37) & 0x7FFF});
                    // Rows recede: each row of the grid lies deeper than the one below it.
                    auto corner = [&](std::int32_t c, std::int32_t r) {
                        // Depth grows down the rows and by layer: row 0 of layer 0 is 4,096, row
                        // 16 is 4,696, and layer 1 adds 1,200.
                        const std::int32_t depth =
                            4096 + 600 * r / 16 + 1200 * static_cast<std::int32_t>(layer);
                        // x runs from -depth at column 0 to +depth at column 32, and y from 0.75 ×
                        // depth at row 0 to -0.75 × depth at row 16, so after division by w =
                        // depth each layer spans the same screen area.
                        const std::int32_t x = (c * 2 - 32) * depth / 32;
                        const std::int32_t y = (16 - r * 2) * depth * 3 / 4 / 16;
                        command(0x22, {pack16(c * 64, r * 64)});
                        // z is -depth cut to 16 bits, the sign that w = -z turns back into depth.
                        command(0x23, {pack16(x, y), static_cast<std::uint32_t>(-depth) & 0xFFFF});
                    };
                    // The two halves share the diagonal from (column + 1, row) to (column, row +
                    // 1), so together they fill the cell.
                    if (half == 0) {
                        corner(column, row);
                        corner(column, row + 1);
                        corner(column + 1, row);
                    } else {
                        corner(column + 1, row);
                        corner(column, row + 1);
                        corner(column + 1, row + 1);
                    }
                }
            }
        }
        // The command list ends here, and vblank completes the frame that finished() returns
        // below.
        command(0x50, {0});
        engine.vblank();
    }
};

void PolygonRendererFullFrame(benchmark::State& state) {
    const auto workers = static_cast<unsigned>(state.range(0));
    // 99 is not a worker count: it is replaced by RenderPool::default_workers().
    SceneFixture scene(workers == 99 ? RenderPool::default_workers() : workers);
    for (auto _ : state) {
        // The same frame and video memory every iteration; DoNotOptimize keeps the picture's data
        // in use.
        auto picture = scene.renderer.draw(scene.engine.finished(), scene.vram);
        benchmark::DoNotOptimize(picture.data());
    }
    // Read once, after the loop, from the frame the engine finished.
    state.counters["polygons"] = static_cast<double>(scene.engine.finished().polygons.size());
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// 0: the calling thread alone; 99: the pool this machine gets (hardware threads - 1, at most 7).
BENCHMARK(PolygonRendererFullFrame)->Arg(0)->Arg(99)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
