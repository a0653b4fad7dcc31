#pragma once

// Edge marking at high resolution: the Edges, Nearby and Outline passes' sizes and uniform
// values, and the rule they compute, for tests and for the processor's side of a comparison.

#include <cstdint>
#include <span>
#include <vector>

#include "app/gpu/gpu_scene.h"
#include "nds/gpu3d/polygon_renderer.h"

namespace orvane::app::gpu {

// The outline's width in target pixels: one DS pixel (s) for "original" (1), one target pixel
// for "pixel" (2), none when off (0).
unsigned outline_width(unsigned edge_marking, int scale);

// The edge bits (16 target pixels to a texel across) and the 16 x 16 tiles near edges.
struct OutlineSizes {
    TargetSize edges;
    TargetSize nearby;
};
OutlineSizes outline_sizes(TargetSize target);

// A pixel's polygon number as the scene writes it: the opaque polygon's ID in bits 0-5, bit 6
// for a polygon (clear for the clear plane), the 24-bit depth in bits 8-31.
constexpr std::uint32_t number_drawn = 1u << 6;
constexpr std::uint32_t polygon_number(std::uint32_t id, std::uint32_t depth24) {
    return (id & 63) | number_drawn | (depth24 & 0xFFFFFF) << 8;
}
// The clear plane's number: CLEAR_COLOR's polygon ID and the clear depth.
std::uint32_t clear_number(const nds::Registers3d& registers);

// The Outline block, std140, shared by the three passes.
struct OutlineUniforms {
    std::uint32_t outline[4] = {};  // target width, height, outline width, clear number
    std::uint32_t bounds[4] = {};   // edge-bit columns, tile rows
    float colours[8][4] = {};       // EDGE_COLOR as 6-bit channels / 63
};
static_assert(sizeof(OutlineUniforms) == 32 + 8 * 16);

OutlineUniforms outline_uniforms(const nds::Registers3d& registers, unsigned edge_marking,
                                 int scale, TargetSize target);

// The outline the passes draw, on the processor: for each pixel of a polygon, whether a pixel
// of another ID lying further away is within `width` pixels left, right, above or below
// (outside the picture counts as the clear plane); its EDGE_COLOR group's index + 1, else 0.
std::vector<std::uint8_t> mark_outline(std::span<const std::uint32_t> numbers, TargetSize size,
                                       unsigned width, std::uint32_t clear);

}  // namespace orvane::app::gpu
