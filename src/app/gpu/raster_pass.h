#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "app/gpu/vulkan_context.h"
#include "base/result.h"
#include "nds/gpu3d/polygon_renderer.h"

namespace orvane::app::gpu {

// The 3D scene at the DS's own resolution on the graphics hardware: the Raster compute pass
// scan-converts the prepared polygons into two pixel layers with the processor renderer's
// rules, Finish applies edge marking, fog and anti-aliasing, and the finished picture is read
// back. Pixel for pixel the processor's picture.
class RasterPass {
public:
    // Sizes of the buffers, for the frame log's counters.
    struct Uploaded {
        std::uint64_t raster_bytes = 0;  // parameters, corners and polygons
        std::uint64_t video_bytes = 0;   // texture and palette memory
    };

    // The pipelines and fixed buffers. Error: what could not be made.
    static Result<RasterPass> create(VulkanContext& context);
    RasterPass(RasterPass&& other) noexcept;
    RasterPass& operator=(RasterPass&&) = delete;
    ~RasterPass();

    // Draws the scene into `picture` (256 x 192, 6-bit alpha in bits 18-23).
    Result<> draw(const nds::PolygonRenderer::SceneToDraw& scene, std::span<std::uint32_t> picture);
    const Uploaded& uploaded() const { return uploaded_; }
    // The finished picture of the last draw, on the device, for Compose.
    const Buffer& finished() const { return finished_; }

private:
    explicit RasterPass(VulkanContext& context) : context_(&context) {}
    Result<> make_fixed();
    // Grows the corner, polygon and line-list buffers to hold the scene.
    Result<> fit(std::size_t corners, std::size_t polygons, std::size_t line_words);
    void write_descriptors();

    VulkanContext* context_;
    ComputePipeline raster_;
    ComputePipeline finish_;
    VkDescriptorPool pool_ = VK_NULL_HANDLE;
    VkDescriptorSet set_ = VK_NULL_HANDLE;
    Buffer parameters_;
    Buffer corners_;
    Buffer polygons_;
    Buffer layers_;
    Buffer video_;
    Buffer finished_;
    Buffer lines_;
    std::vector<std::uint32_t> polygon_words_;
    std::vector<std::int32_t> corner_words_;
    std::vector<std::uint8_t> video_bytes_;
    std::vector<std::uint32_t> line_words_;
    Uploaded uploaded_;
};

}  // namespace orvane::app::gpu
