#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "nds/arm9_io.h"
#include "nds/gpu3d/polygon_renderer.h"
#include "nds/video/video_memory.h"

namespace orvane::nds::testing {

// A polygon renderer with its registers in an I/O space, video memory for textures, and a frame
// built by hand in screen coordinates.
struct RendererFixture : ::testing::Test {
    struct Corner {
        int x, y;
        std::int32_t z = 0x400000;
        std::int32_t w = 0x1000;
        std::int16_t s = 0, t = 0;
        std::uint32_t color = 0x3FFFF;
    };

    RendererFixture() {
        renderer.attach(io);
        vram.attach(io);
        renderer.set_workers(0);
        io.write(PolygonRenderer::clear_depth_address, 2, 0x7FFF);
    }

    static constexpr std::uint32_t attr(unsigned alpha, unsigned id = 0, unsigned mode = 0) {
        return 0xC0u | mode << 4 | alpha << 16 | id << 24;
    }

    // A polygon from its corners, listed anticlockwise on the screen (front-facing).
    GeometryEngine::Polygon& polygon(std::initializer_list<Corner> corners,
                                     std::uint32_t polygon_attr, std::uint32_t teximage = 0,
                                     std::uint32_t pltt = 0) {
        GeometryEngine::Polygon p;
        p.first_vertex = static_cast<std::uint16_t>(frame.vertices.size());
        p.vertex_count = static_cast<std::uint8_t>(corners.size());
        p.polygon_attr = polygon_attr;
        p.teximage_param = teximage;
        p.pltt_base = pltt;
        for (const Corner& c : corners) {
            GeometryEngine::Vertex v;
            v.x = c.x;
            v.y = c.y;
            v.z = c.z;
            v.w = c.w;
            v.s = c.s;
            v.t = c.t;
            v.color = c.color;
            frame.vertices.push_back(v);
        }
        frame.polygons.push_back(p);
        return frame.polygons.back();
    }
    // An axis-aligned rectangle covering columns x0 to x1 - 1 and rows y0 to y1 - 1.
    GeometryEngine::Polygon& rect(int x0, int y0, int x1, int y1, std::uint32_t polygon_attr,
                                  std::uint32_t color = 0x3FFFF, std::int32_t z = 0x400000) {
        return polygon({{x0, y0, z, 0x1000, 0, 0, color},
                        {x0, y1, z, 0x1000, 0, 0, color},
                        {x1, y1, z, 0x1000, 0, 0, color},
                        {x1, y0, z, 0x1000, 0, 0, color}},
                       polygon_attr);
    }
    // A rectangle whose texture coordinates run one texel per pixel from (s0, t0).
    GeometryEngine::Polygon& textured_rect(int x0, int y0, int x1, int y1, std::uint32_t teximage,
                                           std::uint32_t pltt = 0, int s0 = 0, int t0 = 0,
                                           std::uint32_t polygon_attr = attr(31)) {
        auto st = [](int v) { return static_cast<std::int16_t>(v * 16); };
        return polygon({{x0, y0, 0x400000, 0x1000, st(s0), st(t0)},
                        {x0, y1, 0x400000, 0x1000, st(s0), st(t0 + y1 - y0)},
                        {x1, y1, 0x400000, 0x1000, st(s0 + x1 - x0), st(t0 + y1 - y0)},
                        {x1, y0, 0x400000, 0x1000, st(s0 + x1 - x0), st(t0)}},
                       polygon_attr, teximage, pltt);
    }

    void reg(std::uint32_t address, unsigned width, std::uint32_t value) {
        io.write(address, width, value);
    }
    // Bytes into a bank through the LCD controller's window, then the bank mapped as asked.
    void bank_bytes(unsigned bank, std::uint32_t offset, std::initializer_list<std::uint8_t> bytes,
                    std::uint8_t mapping) {
        vram.set_vramcnt(bank, 0x80);
        std::uint32_t at = 0x06800000 + VideoMemory::banks[bank].offset + offset;
        for (std::uint8_t b : bytes) vram.write(at++, 1, b);
        vram.set_vramcnt(bank, mapping);
    }

    std::span<const std::uint32_t> draw() { return renderer.draw(frame, vram); }
    std::uint32_t at(int x, int y) const {
        return renderer.picture()[static_cast<std::size_t>(y) * PolygonRenderer::width +
                                  static_cast<std::size_t>(x)];
    }
    // The picture's pixels with alpha, as a count.
    unsigned drawn_count() const {
        unsigned n = 0;
        for (std::uint32_t p : renderer.picture()) n += (p >> 18) != 0;
        return n;
    }

    Arm9Io io;
    VideoMemory vram;
    PolygonRenderer renderer;
    GeometryEngine::Frame frame;
};

inline constexpr std::uint32_t opaque(std::uint32_t color18) {
    return color18 | 63u << 18;
}

}  // namespace orvane::nds::testing
