#pragma once

#include <cstdint>
#include <span>

#include "app/gpu/vulkan_context.h"
#include "base/result.h"

namespace orvane::app::gpu {

// Compose at the DS's own resolution: a screen's picture with, for screen record kind 1, the
// 3D scene drawn on the device blended in by engine A's composition flags, then master
// brightness, read back as the window's texture takes it (0x00BBGGRR).
class ComposePass {
public:
    static constexpr std::size_t pixels = 256 * 192;

    // `scene`: the device buffer holding the finished 3D picture (256 x 192 words).
    static Result<ComposePass> create(VulkanContext& context, const Buffer& scene);
    ComposePass(ComposePass&& other) noexcept;
    ComposePass& operator=(ComposePass&&) = delete;
    ~ComposePass();

    // `picture`: the screen's 256 x 192 picture (kind 1: engine A's before master brightness,
    // with its flags; kind 0: as drawn). `with_scene`: the scene buffer holds this frame's 3D.
    Result<> compose(std::span<const std::uint32_t> picture, std::uint8_t kind,
                     std::uint16_t master_bright, bool with_scene, std::span<std::uint32_t> out);

private:
    explicit ComposePass(VulkanContext& context) : context_(&context) {}
    Result<> make(const Buffer& scene);

    VulkanContext* context_;
    ComputePipeline pipeline_;
    VkDescriptorPool pool_ = VK_NULL_HANDLE;
    VkDescriptorSet set_ = VK_NULL_HANDLE;
    Buffer options_;
    Buffer screen_;
    Buffer presented_;
};

}  // namespace orvane::app::gpu
