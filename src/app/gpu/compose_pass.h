#pragma once

#include <cstdint>
#include <span>

#include "app/gpu/gpu_scene.h"
#include "app/gpu/vulkan_context.h"
#include "base/result.h"
#include "nds/video/display.h"

namespace orvane::app::gpu {

// Compose: a screen's picture with, for screen record kind 1, the 3D scene drawn on the device
// blended in by engine A's composition flags, then master brightness, read back as the window's
// texture takes it (0x00BBGGRR). At the DS's own resolution, or at a scale s of 2 to 8, where
// each DS pixel of the picture is a block of s x s and the scene is the colour target drawn at s.
class ComposePass {
public:
    static constexpr std::size_t pixels = 256 * 192;

    // `scene`: the device buffer holding the finished 3D picture (256 x 192 words).
    static Result<ComposePass> create(VulkanContext& context, const Buffer& scene);
    // At a scale of 2 to 8, or widened at 1 to 8: the scene is copied from the colour target
    // handed to `compose_scaled`, whose size `target_size(scale, wide)` gives.
    static Result<ComposePass> create_scaled(VulkanContext& context, int scale, bool wide = false);
    ComposePass(ComposePass&& other) noexcept;
    ComposePass& operator=(ComposePass&&) = delete;
    ~ComposePass();

    // `picture`: the screen's 256 x 192 picture (kind 1: engine A's before master brightness,
    // with its flags; kind 0: as drawn). `with_scene`: the scene buffer holds this frame's 3D.
    Result<> compose(std::span<const std::uint32_t> picture, std::uint8_t kind,
                     std::uint16_t master_bright, bool with_scene, std::span<std::uint32_t> out);
    // Above 1x or wide: `scene` is the colour target (8 bits a channel and alpha, in the general
    // layout), or null without a scene; `outline`, when given, the edge-marking outline of the
    // same size, whose marked pixels (alpha not 0) take its colour, opaque. Wide, `sides` holds
    // engine A's 88 side pixels of each line (44 left, then 44 right) as the picture holds its
    // own. `fog_marks`, when given, the scene's fog marks of the same size (depth in the colour
    // bytes, alpha set where fog applies), fogged by `fog`'s registers. `out` takes
    // `presented_pixels()`: `width()` x (192 s).
    Result<> compose_scaled(std::span<const std::uint32_t> picture, std::uint8_t kind,
                            std::uint16_t master_bright, const Image* scene, const Image* outline,
                            std::span<std::uint32_t> out, std::span<const std::uint32_t> sides = {},
                            const Image* fog_marks = nullptr, const SceneFog& fog = {});
    // Above 1x, unwide: a screen of kind 2, whose marked pixels (bit 23 of `picture`, engine's
    // picture before master brightness) show capture `slot` kept here, mapped by `lines`.
    Result<> compose_capture(std::span<const std::uint32_t> picture, std::uint16_t master_bright,
                             unsigned slot, std::span<const nds::CaptureLine, 192> lines,
                             std::span<std::uint32_t> out);
    // Above 1x, unwide: makes display capture `dispcapcnt` at this scale into `slot` of the
    // four kept here: source A the 3D scene (as `compose_scaled` takes it) or `composed`,
    // engine A's flagged picture with the scene blended in; source B capture `source_slot`.
    Result<> make_capture(std::span<const std::uint32_t> composed, std::uint32_t dispcapcnt,
                          unsigned slot, unsigned source_slot, const Image* scene,
                          const Image* outline, const Image* fog_marks, const SceneFog& fog);
    static constexpr unsigned capture_slots = 4;
    int scale() const { return scale_; }
    bool wide() const { return wide_; }
    // The composed screen's width: 256 s, or the wide targets' width.
    unsigned width() const;
    std::size_t presented_pixels() const {
        return std::size_t{width()} * 192u * static_cast<std::size_t>(scale_);
    }
    static constexpr std::size_t side_pixels = 88 * 192;

private:
    explicit ComposePass(VulkanContext& context) : context_(&context) {}
    Result<> make(const Buffer* scene);
    struct ScaledScene {
        const Image* colour = nullptr;
        const Image* outline = nullptr;
        const Image* fog_marks = nullptr;
        SceneFog fog;
    };
    // Kinds 2 and 3: the capture slots, as the Compose buffer's `u_capture` takes them.
    struct CaptureUse {
        std::uint32_t slot = 0;
        std::uint32_t dispcapcnt = 0;
        std::uint32_t source_slot = 0;
    };
    Result<> run(std::span<const std::uint32_t> picture, std::uint8_t kind,
                 std::uint16_t master_bright, bool with_scene, const ScaledScene& scene,
                 std::span<std::uint32_t> out, std::span<const std::uint32_t> sides,
                 const CaptureUse& capture);

    VulkanContext* context_;
    ComputePipeline pipeline_;
    VkDescriptorPool pool_ = VK_NULL_HANDLE;
    VkDescriptorSet set_ = VK_NULL_HANDLE;
    Buffer options_;
    Buffer screen_;
    Buffer presented_;
    Buffer own_scene_;    // above 1x: the colour target's copy
    Buffer own_outline_;  // and the outline's
    Buffer own_fog_;      // and the fog marks'
    Buffer captures_;     // the four captures kept at the scale
    Buffer capture_lines_;
    int scale_ = 1;
    bool wide_ = false;
};

}  // namespace orvane::app::gpu
