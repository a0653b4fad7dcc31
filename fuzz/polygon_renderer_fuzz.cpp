// Reads the input as a 3D scene file and, when it is one, draws it; otherwise draws a frame of
// up to 24 polygons made of the input's words (any position, depth, w, colour and texture
// fields), with random 3D registers and texture memory. Nothing may be read or written outside
// the renderer's buffers and the texture memory, whatever the vertices say.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_reader.h"
#include "nds/gpu3d/polygon_renderer.h"
#include "nds/gpu3d/scene_dump.h"

using namespace orvane::nds;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PolygonRenderer renderer;
    renderer.set_workers(0);
    auto read = read_scene_dump(std::span<const std::uint8_t>(data, size));
    if (read) {
        // Large scenes are the benchmark's business, not the fuzzer's.
        if (read->scene.frame.polygons.size() <= 64) renderer.draw(read->scene);
        return 0;
    }

    FuzzReader in{data, size};
    Scene3d scene;
    Registers3d& r = scene.registers;
    r.disp3dcnt = static_cast<std::uint16_t>(in.word());
    r.alpha_test_ref = in.byte() & 31;
    r.clear_color = in.word() & 0x3F1FFFFF;
    r.clear_depth = static_cast<std::uint16_t>(in.word() & 0x7FFF);
    r.fog_color = in.word() & 0x1F7FFF;
    r.fog_offset = static_cast<std::uint16_t>(in.word() & 0x7FFF);
    for (auto& f : r.fog_table) f = in.byte() & 0x7F;
    for (auto& t : r.toon_table) t = static_cast<std::uint16_t>(in.word() & 0x7FFF);
    scene.frame.w_buffering = in.byte() & 1;
    // A few pages of texture and palette memory mapped, the rest not.
    scene.textures.assign(TextureMemory::texture_size, 0xFFFF);
    scene.palettes.assign(TextureMemory::palette_size, 0xFFFF);
    for (std::uint32_t i = 0; i < TextureMemory::page_size; ++i) {
        scene.textures[i] = static_cast<std::uint16_t>((i * 37 + 11) & 0xFF);
        scene.palettes[i] = static_cast<std::uint16_t>((i * 91 + 5) & 0xFF);
    }
    const unsigned vertex_count = in.byte() % 40;
    for (unsigned i = 0; i < vertex_count; ++i) {
        GeometryEngine::Vertex v;
        v.x = static_cast<std::int32_t>(in.word() & 0x1FF);
        v.y = static_cast<std::int32_t>(in.word() & 0xFF);
        v.z = static_cast<std::int32_t>(in.word());
        v.w = static_cast<std::int32_t>(in.word());
        v.s = static_cast<std::int16_t>(in.word());
        v.t = static_cast<std::int16_t>(in.word());
        v.color = in.word() & 0x3FFFF;
        scene.frame.vertices.push_back(v);
    }
    const unsigned polygon_count = in.byte() % 25;
    for (unsigned i = 0; i < polygon_count; ++i) {
        GeometryEngine::Polygon p;
        p.first_vertex = static_cast<std::uint16_t>(in.byte() % 48);
        p.vertex_count = in.byte() % 12;
        p.back_facing = in.byte() & 1;
        p.quad_strip = in.byte() & 1;
        p.polygon_attr = in.word();
        p.teximage_param = in.word();
        p.pltt_base = in.word() & 0x1FFF;
        p.orthographic = in.byte() & 1;
        scene.frame.polygons.push_back(p);
    }
    PolygonRenderer::Settings settings;
    settings.smoothed_textures = in.byte() & 1;
    settings.edge_marking = in.byte() % 3;
    renderer.set_settings(settings);
    renderer.draw(scene);
    return 0;
}
