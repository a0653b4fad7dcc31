#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "nds/gpu3d/geometry_engine.h"

namespace orvane::nds {

// A polygon of a frame made ready for drawing: its vertices in drawing order, the rows it
// covers, its w normalisation and the fields of its attribute words the renderers use.
struct PreparedPolygon {
    static constexpr unsigned max_vertices = 10;

    std::uint32_t index = 0;  // in the frame's polygon list
    std::uint8_t vertex_count = 0;
    // Indices into the frame's vertex list, the quad strip's third and fourth exchanged.
    std::array<std::uint16_t, max_vertices> vertices{};
    std::uint8_t top_vertex = 0;  // the first vertex with the least y
    std::int32_t top = 0;         // first row covered
    std::int32_t bottom = 0;      // one past the last row covered (top + 1 for a flat polygon)
    // w normalisation: the vertices' w shifted right by this (left when negative) fits 16 bits.
    std::int32_t w_shift = 0;
    std::array<std::int32_t, max_vertices> w{};  // normalised, in vertex order

    std::uint8_t alpha = 0;  // 6-bit: 0 wireframe, 63 opaque
    std::uint8_t mode = 0;   // 0 modulation, 1 decal, 2 toon/highlight, 3 shadow
    std::uint8_t id = 0;     // polygon ID, 6 bits
    bool fog = false;
    bool depth_equal = false;
    bool translucent_depth_update = false;
    bool back_facing = false;

    std::uint8_t format = 0;  // 0 untextured, 1-7 the texture formats
    std::uint32_t texture_address = 0;
    std::uint32_t palette_address = 0;
    std::uint16_t texture_width = 8;
    std::uint16_t texture_height = 8;
    bool repeat_s = false;
    bool repeat_t = false;
    bool flip_s = false;
    bool flip_t = false;
    bool color0_transparent = false;
    bool smoothed = false;

    bool wireframe() const { return alpha == 0; }
    // Drawn in the first group of pass 1: opaque, and no texture format with its own alpha.
    bool opaque_group() const { return alpha == 63 && format != 1 && format != 6; }
    bool shadow_mask() const { return mode == 3 && id == 0; }
};

// The shift that brings the largest w into 16 bits (positive: right) or up to 0x1000
// (negative: left), in steps of 4. A largest w of 0 takes 0.
std::int32_t w_normalisation_shift(std::uint32_t largest_w);

// Prepares the frame's polygons in frame order, skipping those with fewer than 3 or more than
// 10 vertices or with vertices missing from the list. DISP3DCNT bit 0 clear turns textures off.
void prepare_polygons(const GeometryEngine::Frame& frame, std::uint32_t disp3dcnt,
                      bool smoothed_textures, std::vector<PreparedPolygon>& out);

}  // namespace orvane::nds
