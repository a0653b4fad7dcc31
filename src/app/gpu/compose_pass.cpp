/*
 * Composes a screen's picture on the GPU with a compute shader and reads the result back to the
 * host. A pass has one of two forms. `create` builds a four-binding set on a scene buffer the
 * caller owns. `create_scaled` builds an eight-binding set on buffers the pass owns: a scene copy,
 * an outline copy, fog marks, kept captures and capture lines. Whether `own_scene_` was made tells
 * the public methods which form they hold. Each public method checks its form and image sizes,
 * then calls `run`, which uploads the options and the picture, copies any colour targets into the
 * owned buffers, dispatches, waits and reads the presented pixels back. Kind 2 shows a kept
 * capture, and kind 3 writes one without presenting anything.
 */
#include "app/gpu/compose_pass.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "app/gpu/gpu_scene.h"
#include "shaders/shaders.h"

namespace orvane::app::gpu {

namespace {
// Options, picture, scene and the presented pixels; above 1x the outline and fog marks, the
// kept captures and a shown capture's lines as well.
constexpr std::uint32_t kMostBindings = 8;
// Each capture line is packed into these six words by `compose_capture`; the sixth word is always
// zero.
constexpr std::size_t kCaptureLineWords = 6;

// The Compose buffer: the options, then for the scaled Compose the target's width and the
// scene's fog registers.
struct ComposeOptions {
    std::uint32_t options[4] = {};
    std::uint32_t wide[4] = {};
    SceneFog fog;
    std::uint32_t capture[4] = {};
};
}  // namespace

Result<ComposePass> ComposePass::create(VulkanContext& context, const Buffer& scene) {
    ComposePass pass(context);
    // Passing a scene buffer selects the unscaled shader and the four-binding set.
    if (auto made = pass.make(&scene); !made) return std::move(made).take_error();
    return pass;
}

Result<ComposePass> ComposePass::create_scaled(VulkanContext& context, int scale, bool wide) {
    ComposePass pass(context);
    // Clamps the scale to 2..8 when unwide and to 1..8 when wide. For example, an unwide scale of
    // 1 becomes 2 and a scale of 12 becomes 8.
    pass.scale_ = std::clamp(scale, wide ? 1 : 2, 8);
    pass.wide_ = wide;
    if (auto made = pass.make(nullptr); !made) return std::move(made).take_error();
    return pass;
}

// The pool, set and pipeline are nulled in `other`, so its destructor skips the pool. `context_`
// is shared between both objects.
ComposePass::ComposePass(ComposePass&& other) noexcept
    : context_(other.context_),
      pipeline_(std::exchange(other.pipeline_, {})),
      pool_(std::exchange(other.pool_, VK_NULL_HANDLE)),
      set_(std::exchange(other.set_, VK_NULL_HANDLE)),
      options_(std::move(other.options_)),
      screen_(std::move(other.screen_)),
      presented_(std::move(other.presented_)),
      own_scene_(std::move(other.own_scene_)),
      own_outline_(std::move(other.own_outline_)),
      own_fog_(std::move(other.own_fog_)),
      captures_(std::move(other.captures_)),
      capture_lines_(std::move(other.capture_lines_)),
      scale_(other.scale_),
      wide_(other.wide_) {}

unsigned ComposePass::width() const {
    // An unwide pass is 256 s wide, for example 1024 at scale 4. A wide pass takes the width
    // `target_size` gives for the wide form.
    return wide_ ? target_size(scale_, true).width : 256u * static_cast<unsigned>(scale_);
}

ComposePass::~ComposePass() {
    // Waiting for the device first ensures that no submitted dispatch still uses the pool or
    // pipeline when they are destroyed.
    context_->vk().vkDeviceWaitIdle(context_->device());
    if (pool_) context_->vk().vkDestroyDescriptorPool(context_->device(), pool_, nullptr);
    context_->destroy(pipeline_);
}

Result<> ComposePass::make(const Buffer* scene) {
    // A null scene means the scaled form, which copies the scene from a colour target into a
    // buffer of its own.
    const bool scaled = scene == nullptr;
    const auto code = shaders::find(scaled ? "compose_scaled.comp" : "compose.comp");
    if (code.empty()) return error("the shaders are not built in");
    // The descriptor loop below writes only the first `bindings` buffers. The unscaled set
    // therefore binds options, screen, scene and presented.
    const std::uint32_t bindings = scaled ? kMostBindings : 4;
    auto pipeline = context_->make_compute_pipeline(code, bindings, 0);
    if (!pipeline) return std::move(pipeline).take_error();
    pipeline_ = *pipeline;
    const VkBufferUsageFlags storage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    auto options = context_->make_buffer(sizeof(ComposeOptions), storage, MemoryUse::upload);
    auto screen =
        context_->make_buffer((pixels + (wide_ ? side_pixels : 0)) * 4, storage, MemoryUse::upload);
    auto presented = context_->make_buffer(presented_pixels() * 4, storage, MemoryUse::readback);
    // All three buffers are requested before any result is checked, and the first failure is
    // returned.
    if (!options) return std::move(options).take_error();
    if (!screen) return std::move(screen).take_error();
    if (!presented) return std::move(presented).take_error();
    options_ = std::move(*options);
    screen_ = std::move(*screen);
    presented_ = std::move(*presented);
    if (!scene) {
        auto own = context_->make_buffer(
            presented_pixels() * 4, storage | VK_BUFFER_USAGE_TRANSFER_DST_BIT, MemoryUse::device);
        if (!own) return std::move(own).take_error();
        own_scene_ = std::move(*own);
        // Pointing `scene` at the owned copy makes binding 2 the buffer that `run` copies the
        // colour target into.
        scene = &own_scene_;
        auto outline = context_->make_buffer(
            presented_pixels() * 4, storage | VK_BUFFER_USAGE_TRANSFER_DST_BIT, MemoryUse::device);
        if (!outline) return std::move(outline).take_error();
        own_outline_ = std::move(*outline);
        auto fog = context_->make_buffer(
            presented_pixels() * 4, storage | VK_BUFFER_USAGE_TRANSFER_DST_BIT, MemoryUse::device);
        if (!fog) return std::move(fog).take_error();
        own_fog_ = std::move(*fog);
        // Each of the four slots is a square of (256 s)^2 words. At s = 2 a slot is 512 x 512 x 4
        // bytes, 1 MiB, so the four slots take 4 MiB.
        const std::size_t side = 256u * static_cast<std::size_t>(scale_);
        auto captures =
            context_->make_buffer(capture_slots * side * side * 4, storage, MemoryUse::device);
        if (!captures) return std::move(captures).take_error();
        captures_ = std::move(*captures);
        // 192 lines x 6 words x 4 bytes gives 4608 bytes, the size of the array that
        // `compose_capture` copies.
        auto lines = context_->make_buffer(192 * kCaptureLineWords * 4, storage, MemoryUse::upload);
        if (!lines) return std::move(lines).take_error();
        capture_lines_ = std::move(*lines);
    }

    auto descriptors = context_->make_descriptor_set(pipeline_, bindings);
    if (!descriptors) return std::move(descriptors).take_error();
    pool_ = descriptors->pool;
    set_ = descriptors->set;
    // The order of this array is the binding order. In the unscaled form the last four buffers are
    // empty and are never written to the set.
    const VkBuffer buffers[kMostBindings] = {
        options_.handle(),     screen_.handle(),  scene->handle(),    presented_.handle(),
        own_outline_.handle(), own_fog_.handle(), captures_.handle(), capture_lines_.handle()};
    VkDescriptorBufferInfo infos[kMostBindings];
    VkWriteDescriptorSet writes[kMostBindings]{};
    for (std::uint32_t i = 0; i < bindings; ++i) {
        infos[i] = {buffers[i], 0, VK_WHOLE_SIZE};
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[i].dstSet = set_;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        writes[i].pBufferInfo = &infos[i];
    }
    context_->vk().vkUpdateDescriptorSets(context_->device(), bindings, writes, 0, nullptr);
    return {};
}

Result<> ComposePass::compose(std::span<const std::uint32_t> picture, std::uint8_t kind,
                              std::uint16_t master_bright, bool with_scene,
                              std::span<std::uint32_t> out) {
    // Only the unscaled form lacks an owned scene buffer. Its scene comes from the buffer bound at
    // creation.
    if (own_scene_) return error("the scaled Compose takes the scene's colour target");
    // An empty `ScaledScene` makes `run` record no image copies.
    return run(picture, kind, master_bright, with_scene, ScaledScene{}, out, {}, CaptureUse{});
}

Result<> ComposePass::compose_scaled(std::span<const std::uint32_t> picture, std::uint8_t kind,
                                     std::uint16_t master_bright, const Image* scene,
                                     const Image* outline, std::span<std::uint32_t> out,
                                     std::span<const std::uint32_t> sides, const Image* fog_marks,
                                     const SceneFog& fog) {
    if (!own_scene_) return error("the Compose at the DS's resolution takes no colour target");
    // A missing image passes. A given image must be exactly `width()` x 192 s, because one copy
    // region is reused for all three images.
    const auto fits = [this](const Image* image) {
        return !image || (image->width() == width() &&
                          image->height() == 192u * static_cast<unsigned>(scale_));
    };
    if (!fits(scene) || !fits(outline) || !fits(fog_marks))
        return error("the 3D scene's target is not the size of the screen at its scale");
    // A wide picture needs 88 x 192 side pixels, which `run` copies right after the picture.
    if (wide_ && sides.size() < side_pixels) return error("a wide screen's sides are missing");
    ScaledScene with;
    // The outline and fog marks are used only together with a scene. Without a scene they are
    // ignored even when passed.
    if (scene) with = {scene, outline, fog_marks, fog};
    return run(picture, kind, master_bright, scene != nullptr, with, out, sides, CaptureUse{});
}

Result<> ComposePass::compose_capture(std::span<const std::uint32_t> picture,
                                      std::uint16_t master_bright, unsigned slot,
                                      std::span<const nds::CaptureLine, 192> lines,
                                      std::span<std::uint32_t> out) {
    if (!own_scene_ || wide_) return error("only the unwide scaled Compose keeps captures");
    if (slot >= capture_slots) return error("there is no capture slot " + std::to_string(slot));
    std::uint32_t words[192 * kCaptureLineWords];
    for (std::size_t y = 0; y < lines.size(); ++y) {
        const nds::CaptureLine& line = lines[y];
        std::uint32_t* at = words + y * kCaptureLineWords;
        // Bit 0 holds `valid`, bit 8 holds `wrap`, and the capture row starts at bit 16.
        at[0] = (line.valid ? 1u : 0u) | (line.wrap ? 0x100u : 0u) |
                std::uint32_t{line.capture_row} << 16;
        at[1] = static_cast<std::uint32_t>(line.x);
        at[2] = static_cast<std::uint32_t>(line.y);
        // The four parameters are cut to 16 bits and paired, the first in the low half. For
        // example, `pa` = -256 becomes 0xFF00 in the low half.
        at[3] = static_cast<std::uint16_t>(line.pa) |
                std::uint32_t{static_cast<std::uint16_t>(line.pb)} << 16;
        at[4] = static_cast<std::uint16_t>(line.pc) |
                std::uint32_t{static_cast<std::uint16_t>(line.pd)} << 16;
        at[5] = 0;
    }
    // The whole 192-line table is uploaded on every call, whatever the slot.
    std::memcpy(capture_lines_.data(), words, sizeof words);
    capture_lines_.flush();
    // Kind 2 draws no scene and passes only the slot it shows.
    return run(picture, 2, master_bright, false, ScaledScene{}, out, {}, CaptureUse{slot, 0, 0});
}

Result<> ComposePass::make_capture(std::span<const std::uint32_t> composed,
                                   std::uint32_t dispcapcnt, unsigned slot, unsigned source_slot,
                                   const Image* scene, const Image* outline, const Image* fog_marks,
                                   const SceneFog& fog) {
    if (!own_scene_ || wide_) return error("only the unwide scaled Compose keeps captures");
    // Both slots are checked, and the error names the larger number.
    if (slot >= capture_slots || source_slot >= capture_slots)
        return error("there is no capture slot " + std::to_string(std::max(slot, source_slot)));
    const auto fits = [this](const Image* image) {
        return !image || (image->width() == width() &&
                          image->height() == 192u * static_cast<unsigned>(scale_));
    };
    if (!fits(scene) || !fits(outline) || !fits(fog_marks))
        return error("the 3D scene's target is not the size of the screen at its scale");
    ScaledScene with;
    if (scene) with = {scene, outline, fog_marks, fog};
    // Kind 3 has no output span and no master brightness. Its result stays in the kept captures.
    return run(composed, 3, 0, scene != nullptr, with, {}, {},
               CaptureUse{slot, dispcapcnt, source_slot});
}

Result<> ComposePass::run(std::span<const std::uint32_t> picture, std::uint8_t kind,
                          std::uint16_t master_bright, bool with_scene, const ScaledScene& with,
                          std::span<std::uint32_t> out, std::span<const std::uint32_t> sides,
                          const CaptureUse& capture) {
    const Image* scene = with.colour;
    const std::size_t presented = presented_pixels();
    // Making a capture presents nothing.
    const bool presents = kind != 3;
    // The picture must hold at least 256 x 192 words. `out` is checked only when the kind
    // presents.
    if (picture.size() < pixels || (presents && out.size() < presented))
        return error("a screen's picture is smaller than the screen");
    ComposeOptions options;
    options.options[0] = kind;
    options.options[1] = master_bright;
    // Bit 0 says a scene was copied this frame, bit 1 marks an outline and bit 2 marks fog marks.
    options.options[2] =
        (with_scene ? 1u : 0u) | (with.outline ? 2u : 0u) | (with.fog_marks ? 4u : 0u);
    options.options[3] = static_cast<std::uint32_t>(scale_);
    // The scaled Compose also takes the target's width and its columns left of the DS's.
    options.wide[0] = width();
    // The number of columns left of the DS picture is nonzero only for a wide pass.
    options.wide[1] = wide_ ? wide_left_columns(scale_) : 0u;
    options.fog = with.fog;
    options.capture[0] = capture.slot;
    options.capture[1] = capture.dispcapcnt;
    options.capture[2] = capture.source_slot;
    std::memcpy(options_.data(), &options, sizeof options);
    // Only the first 256 x 192 words of `picture` are copied, even when the span is longer.
    std::memcpy(screen_.data(), picture.data(), pixels * 4);
    if (wide_) std::memcpy(screen_.data() + pixels * 4, sides.data(), side_pixels * 4);
    options_.flush();
    screen_.flush();
    const VulkanFunctions& vk = context_->vk();
    auto composed = context_->submit_and_wait([&](VkCommandBuffer commands) {
        // Images are copied only when a colour target was given. The unscaled form reads its scene
        // buffer as bound.
        if (scene) {
            // Drawing into the colour target must be finished and visible before the copy reads
            // it. The images are expected in the general layout.
            VkMemoryBarrier drawn{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr,
                                  VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                  VK_ACCESS_TRANSFER_READ_BIT};
            vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                    VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &drawn, 0, nullptr, 0,
                                    nullptr);
            // Row length and image height stay 0, so each copy is packed tightly at the image's
            // width. This matches the `width()` stride the buffers were sized for.
            VkBufferImageCopy copy{};
            copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            copy.imageExtent = {scene->width(), scene->height(), 1};
            vk.vkCmdCopyImageToBuffer(commands, scene->handle(), VK_IMAGE_LAYOUT_GENERAL,
                                      own_scene_.handle(), 1, &copy);
            if (with.outline) {
                vk.vkCmdCopyImageToBuffer(commands, with.outline->handle(), VK_IMAGE_LAYOUT_GENERAL,
                                          own_outline_.handle(), 1, &copy);
            }
            if (with.fog_marks) {
                vk.vkCmdCopyImageToBuffer(commands, with.fog_marks->handle(),
                                          VK_IMAGE_LAYOUT_GENERAL, own_fog_.handle(), 1, &copy);
            }
            // The copied buffers must be visible to the compute shader before the dispatch reads
            // them.
            VkMemoryBarrier copied{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr,
                                   VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT};
            vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                    VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &copied, 0, nullptr,
                                    0, nullptr);
        }
        // Host writes to options, screen and capture lines must reach the shader. So must shader
        // writes from earlier submissions, such as the captures written by kind 3.
        VkMemoryBarrier in{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr,
                           VK_ACCESS_HOST_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                           VK_ACCESS_SHADER_READ_BIT};
        vk.vkCmdPipelineBarrier(
            commands, VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
            VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &in, 0, nullptr, 0, nullptr);
        vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_.pipeline);
        vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_.layout, 0, 1,
                                   &set_, 0, nullptr);
        // Rounds up to whole groups of 64 pixels. At unwide s = 2 that is 512 x 384 / 64 = 3072
        // groups.
        vk.vkCmdDispatch(commands, static_cast<std::uint32_t>((presented + 63) / 64), 1, 1);
        // Shader writes must be visible to the host before `presented_` is read back.
        VkMemoryBarrier to_host{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr,
                                VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT};
        vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &to_host, 0, nullptr, 0, nullptr);
    });
    if (!composed) return composed;
    // Kind 3 writes only into the kept captures, so nothing is read back.
    if (!presents) return {};
    // The readback memory is invalidated before the host reads what the shader wrote.
    presented_.invalidate();
    std::memcpy(out.data(), presented_.data(), presented * 4);
    return {};
}

}  // namespace orvane::app::gpu
