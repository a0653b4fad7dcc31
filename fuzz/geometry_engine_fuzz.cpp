// Sends random words to the geometry engine's ports, packed FIFO and GXSTAT, with vertical
// blanks in between, normal and wide. No command list may crash the engine or make it grow its
// lists or queue past their limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "nds/arm9_io.h"
#include "nds/gpu3d/geometry_engine.h"
#include "nds/interrupts.h"

using namespace orvane::nds;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Arm9Io io;
    Interrupts interrupts;
    GeometryEngine engine{interrupts};
    interrupts.attach(io);
    engine.attach(io);
    engine.set_widescreen((data[0] & 1) != 0, (data[0] & 2) != 0);
    // Room comes at the VBlank, as the console's wait brings it.
    engine.on_fifo_full = [&engine] { engine.vblank(); };

    // Each step: an offset into 0x04000400-0x040006A3 (0xFFFF: a VBlank) and a word.
    for (std::size_t at = 1; at + 6 <= size; at += 6) {
        const std::uint32_t offset = (data[at] | data[at + 1] << 8) % 0x2A8;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= std::uint32_t{data[at + 2 + i]} << (8 * i);
        if ((data[at] | data[at + 1] << 8) == 0xFFFF) {
            engine.vblank();
            continue;
        }
        const unsigned width = 1u << (offset & 3) % 3;
        io.write(0x04000400 + (offset & ~(width - 1)), width, value);
        io.read(0x04000400 + (offset & ~3u), 4);
    }
    engine.vblank();
    const auto& frame = engine.finished();
    if (frame.vertices.size() > GeometryEngine::max_vertices ||
        frame.polygons.size() > GeometryEngine::max_polygons ||
        engine.wide_finished().vertices.size() > GeometryEngine::max_wide_vertices ||
        engine.queue_count() > 256) {
        std::abort();
    }
    for (const auto& polygon : frame.polygons) {
        if (polygon.vertex_count < 3 || polygon.vertex_count > 10 ||
            polygon.first_vertex + polygon.vertex_count > frame.vertices.size()) {
            std::abort();
        }
    }
    return 0;
}
