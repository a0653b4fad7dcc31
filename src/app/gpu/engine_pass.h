#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "app/gpu/vulkan_context.h"
#include "base/result.h"
#include "nds/video/display.h"

namespace orvane::app::gpu {

// Layout/Engine: one 2D engine's picture (256 x 192 pixels of 18 bits with the composition
// flags in bits 24-31, as the processor's engine leaves them) drawn on the device from the
// display's package for the engine: the lines' register records, the palette and OAM copies
// and the video memory mirror with the pieces that changed while the lines were drawn.
class EnginePass {
public:
    static constexpr std::size_t pixels = 256 * 192;

    static Result<EnginePass> create(VulkanContext& context);
    EnginePass(EnginePass&& other) noexcept;
    EnginePass& operator=(EnginePass&&) = delete;
    ~EnginePass();

    // The frame's video memory, for both engines: the 16 KB blocks of the start copy that
    // differ from the last handed over, and the frame's change list.
    void set_video(const nds::VramMirror& mirror);
    // Draws engine 0 (A) or 1 (B) from its package into `out` (256 x 192 words): before master
    // brightness with `pre_brightness` (a screen of kind 1), else as the engine's picture.
    Result<> draw(unsigned engine, const nds::Graphics2dPackage& package,
                  const nds::VramMirror::Pages& pages, bool pre_brightness,
                  std::span<std::uint32_t> out);

    // Bytes copied for the device by the last `set_video` (the banks' blocks that changed since
    // the last frame handed over, and the frame's change list) and `draw`.
    std::uint64_t bank_bytes() const { return bank_bytes_; }
    std::uint64_t video_bytes() const { return video_bytes_; }
    std::uint64_t package_bytes() const { return package_bytes_; }

    // The buffers' layout, shared with engine_2d.comp.
    static constexpr std::uint32_t layout_words = 117;
    static constexpr std::uint32_t pieces = nds::VideoMemory::storage_size / 256;
    static constexpr std::uint32_t max_copies = 192;

private:
    explicit EnginePass(VulkanContext& context) : context_(&context) {}
    Result<> make();

    VulkanContext* context_;
    ComputePipeline pipeline_;
    VkDescriptorPool pool_ = VK_NULL_HANDLE;
    VkDescriptorSet set_ = VK_NULL_HANDLE;
    Buffer layout_;
    Buffer changes_;
    Buffer video_;
    Buffer palettes_;
    Buffer sprites_;
    Buffer lines_;
    Buffer picture_;
    // What the video buffer holds, block by block; empty until the first frame.
    std::vector<std::uint8_t> video_held_;
    std::uint32_t changes_held_ = 0;  // entries of the change list handed over
    std::uint64_t bank_bytes_ = 0;
    std::uint64_t video_bytes_ = 0;
    std::uint64_t package_bytes_ = 0;
};

}  // namespace orvane::app::gpu
