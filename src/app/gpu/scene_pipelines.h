#pragma once

// The 3D scene at 2 to 8 times the DS's resolution, or widened: the prepared polygons drawn as
// triangles by 16 graphics pipelines (opaque, translucent, shadow mask and shadow, each with
// its depth test and depth writes) into colour, fog-mark and polygon-number targets over a
// depth(-stencil) target, texturing from the atlas; then Edges, Nearby and Outline draw the
// edge-marking outline.
//
// The stencil keeps what blending alone cannot: bit 0 marks where a shadow mask failed the depth
// test (cleared over a group of masks' rows before it), bits 1-7 the translucent polygon ID of
// the pixel (bit 1 set, the ID above it), 0 after an opaque pixel, or 0xFC where nothing has
// been drawn over a clear plane of alpha 0. Over such a pixel a translucent pixel replaces the
// clear colour instead of blending with it, as it does everywhere with blending off.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "app/gpu/atlas.h"
#include "app/gpu/gpu_scene.h"
#include "app/gpu/outline.h"
#include "app/gpu/texture_cache.h"
#include "app/gpu/vulkan_context.h"
#include "base/result.h"
#include "nds/gpu3d/polygon_renderer.h"

namespace orvane::app::gpu {

// The first depth format the device draws with, in the order 24-bit depth with 8-bit stencil,
// 32-bit float depth with 8-bit stencil, 32-bit float depth, 24-bit depth, 16-bit depth.
struct DepthFormat {
    VkFormat format = VK_FORMAT_UNDEFINED;
    bool stencil = false;  // polygon numbers and shadows
};
// Error: "the graphics device has no depth buffer format".
Result<DepthFormat> choose_depth_format(const VulkanContext& context);

class ScenePipelines {
public:
    // What the last scene took, for the frame log's counters.
    struct Counters {
        std::uint64_t vertices = 0;
        std::uint64_t draws = 0;
        std::uint64_t textures = 0;           // texture entries of the scene
        std::uint64_t textures_uploaded = 0;  // images copied into the atlas
        std::uint64_t texture_bytes = 0;
        std::uint64_t vertex_bytes = 0;
    };

    // The shaders, pipelines and fixed textures. Error: "cannot make the 3D shaders: ...",
    // "... 3D pipelines: ..." or "... 3D textures: ...", or the depth format's.
    static Result<std::unique_ptr<ScenePipelines>> create(VulkanContext& context);
    ~ScenePipelines();
    ScenePipelines(const ScenePipelines&) = delete;
    ScenePipelines& operator=(const ScenePipelines&) = delete;

    // The targets for a scale (clamped to 1-8) and widescreen, made again only when either
    // changes; logs "3D scenes drawn at %d times the DS's resolution (%d by %d%s)". Error:
    // "cannot make the 3D targets at " + s + " times: " + the reason.
    Result<> set_scale(int scale, bool wide);

    // Draws a scene (the wide frame when wide) into the targets and waits for it. Error:
    // "cannot make the buffers for a 3D scene: ..." or "cannot hand a 3D scene to the graphics
    // hardware: ...".
    Result<> draw(const nds::GeometryEngine::Frame& frame,
                  std::span<const nds::PreparedPolygon> prepared, const nds::Registers3d& registers,
                  const nds::TextureMemory& memory, bool fine_coordinates, unsigned edge_marking);

    // The colour target's pixels (18-bit colour, 6-bit alpha in bits 18-23) and the outline's
    // (the same, alpha 63 where marked, 0 elsewhere), row by row.
    Result<> read_back(std::vector<std::uint32_t>& colour, std::vector<std::uint32_t>* outline);

    const Image& colour() const { return colour_; }
    // The 24-bit depth a byte a channel from red up, alpha 1 where the pixel is fogged.
    const Image& fog_marks() const { return fog_; }
    // The last scene's fog registers, for Compose.
    const SceneFog& fog() const { return fog_registers_; }
    const Image& numbers() const { return numbers_; }
    const Image& outline() const { return outline_; }
    const DepthFormat& depth_format() const { return depth_; }
    TargetSize size() const { return plan_.size(); }
    const ScalePlan& plan() const { return plan_; }
    const GpuScene& scene() const { return scene_; }
    const TextureCache& cache() const { return cache_; }
    const TextureAtlas& atlas() const { return atlas_; }
    const Counters& counters() const { return counters_; }

private:
    struct Pass {
        VkRenderPass render_pass = VK_NULL_HANDLE;
        VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        VkDescriptorSet set = VK_NULL_HANDLE;
        VkFramebuffer framebuffer = VK_NULL_HANDLE;
    };

    // How a blended kind's pixels meet the colour below: blended (where it has alpha), replacing
    // it only where nothing was drawn over a clear plane of alpha 0, or replacing it everywhere
    // (blending off).
    enum Blending : unsigned { kBlended = 0, kOverClear = 1, kReplacing = 2, kBlendings = 3 };

    explicit ScenePipelines(VulkanContext& context) : context_(context) {}
    Result<> make_fixed();
    Result<> make_pipelines();
    Result<> make_targets(TargetSize size);
    void release_targets();
    void write_target_descriptors();
    Result<> upload_textures(std::vector<TextureAtlas::Upload>& uploads);
    void record(VkCommandBuffer commands, const nds::Registers3d& registers, bool outline);
    void record_scene(VkCommandBuffer commands, const nds::Registers3d& registers);

    VulkanContext& context_;
    DepthFormat depth_;
    ScalePlan plan_;
    TextureCache cache_;
    TextureAtlas atlas_;
    GpuScene scene_;
    Counters counters_;
    std::vector<TextureAtlas::Upload> uploads_;
    std::uint64_t staged_bytes_ = 0;
    unsigned outline_width_ = 0;
    std::uint32_t clear_number_ = 0;
    SceneFog fog_registers_;

    std::vector<VkShaderModule> modules_;
    VkSampler sampler_ = VK_NULL_HANDLE;
    VkDescriptorPool pool_ = VK_NULL_HANDLE;
    Pass scene_pass_;
    VkRenderPass scene_resume_pass_ = VK_NULL_HANDLE;  // the scene again, its targets kept
    Pass edges_pass_;
    Pass nearby_pass_;
    Pass outline_pass_;
    std::array<std::array<VkPipeline, scene_pipeline_count>, kBlendings> scene_pipelines_{};
    VkPipeline reset_marks_pipeline_ = VK_NULL_HANDLE;  // clears stencil bit 0
    VkPipeline edges_pipeline_ = VK_NULL_HANDLE;
    VkPipeline nearby_pipeline_ = VK_NULL_HANDLE;
    VkPipeline outline_pipeline_ = VK_NULL_HANDLE;

    Image atlas_image_;
    Buffer vertices_;
    Buffer indices_;
    Buffer scene_uniforms_;
    Buffer outline_uniforms_;
    Buffer texture_entries_;
    Buffer staging_;
    Buffer readback_;

    Image colour_;
    Image fog_;
    Image numbers_;
    Image opaque_numbers_;  // the numbers before a shadow, which falls on other IDs only
    Image depth_image_;
    Image edges_;
    Image nearby_;
    Image outline_;
};

}  // namespace orvane::app::gpu
