#include "app/gpu/compose_pass.h"

#include <cstring>
#include <string>
#include <utility>

#include "shaders/shaders.h"

namespace orvane::app::gpu {

namespace {
constexpr std::uint32_t kBindings = 4;
}

Result<ComposePass> ComposePass::create(VulkanContext& context, const Buffer& scene) {
    ComposePass pass(context);
    if (auto made = pass.make(scene); !made) return std::move(made).take_error();
    return pass;
}

ComposePass::ComposePass(ComposePass&& other) noexcept
    : context_(other.context_),
      pipeline_(std::exchange(other.pipeline_, {})),
      pool_(std::exchange(other.pool_, VK_NULL_HANDLE)),
      set_(std::exchange(other.set_, VK_NULL_HANDLE)),
      options_(std::move(other.options_)),
      screen_(std::move(other.screen_)),
      presented_(std::move(other.presented_)) {}

ComposePass::~ComposePass() {
    context_->vk().vkDeviceWaitIdle(context_->device());
    if (pool_) context_->vk().vkDestroyDescriptorPool(context_->device(), pool_, nullptr);
    context_->destroy(pipeline_);
}

Result<> ComposePass::make(const Buffer& scene) {
    const auto code = shaders::find("compose.comp");
    if (code.empty()) return error("the shaders are not built in");
    auto pipeline = context_->make_compute_pipeline(code, kBindings, 0);
    if (!pipeline) return std::move(pipeline).take_error();
    pipeline_ = *pipeline;
    const VkBufferUsageFlags storage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    auto options = context_->make_buffer(16, storage, MemoryUse::upload);
    auto screen = context_->make_buffer(pixels * 4, storage, MemoryUse::upload);
    auto presented = context_->make_buffer(pixels * 4, storage, MemoryUse::readback);
    if (!options) return std::move(options).take_error();
    if (!screen) return std::move(screen).take_error();
    if (!presented) return std::move(presented).take_error();
    options_ = std::move(*options);
    screen_ = std::move(*screen);
    presented_ = std::move(*presented);

    const VulkanFunctions& vk = context_->vk();
    VkDescriptorPoolSize sizes{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, kBindings};
    VkDescriptorPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pool_info.maxSets = 1;
    pool_info.poolSizeCount = 1;
    pool_info.pPoolSizes = &sizes;
    if (VkResult r = vk.vkCreateDescriptorPool(context_->device(), &pool_info, nullptr, &pool_);
        r != VK_SUCCESS) {
        pool_ = VK_NULL_HANDLE;
        return error(std::string("vkCreateDescriptorPool failed (") + vulkan_result_name(r) + ")");
    }
    VkDescriptorSetAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocate.descriptorPool = pool_;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &pipeline_.set_layout;
    if (VkResult r = vk.vkAllocateDescriptorSets(context_->device(), &allocate, &set_);
        r != VK_SUCCESS) {
        return error(std::string("vkAllocateDescriptorSets failed (") + vulkan_result_name(r) +
                     ")");
    }
    const VkBuffer buffers[kBindings] = {options_.handle(), screen_.handle(), scene.handle(),
                                         presented_.handle()};
    VkDescriptorBufferInfo infos[kBindings];
    VkWriteDescriptorSet writes[kBindings]{};
    for (std::uint32_t i = 0; i < kBindings; ++i) {
        infos[i] = {buffers[i], 0, VK_WHOLE_SIZE};
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[i].dstSet = set_;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        writes[i].pBufferInfo = &infos[i];
    }
    vk.vkUpdateDescriptorSets(context_->device(), kBindings, writes, 0, nullptr);
    return {};
}

Result<> ComposePass::compose(std::span<const std::uint32_t> picture, std::uint8_t kind,
                              std::uint16_t master_bright, bool with_scene,
                              std::span<std::uint32_t> out) {
    if (picture.size() < pixels || out.size() < pixels)
        return error("a screen's picture is smaller than the screen");
    const std::uint32_t options[4] = {kind, master_bright, with_scene ? 1u : 0u, 0};
    std::memcpy(options_.data(), options, sizeof options);
    std::memcpy(screen_.data(), picture.data(), pixels * 4);
    options_.flush();
    screen_.flush();
    const VulkanFunctions& vk = context_->vk();
    auto composed = context_->submit_and_wait([&](VkCommandBuffer commands) {
        VkMemoryBarrier in{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr,
                           VK_ACCESS_HOST_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                           VK_ACCESS_SHADER_READ_BIT};
        vk.vkCmdPipelineBarrier(
            commands, VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
            VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &in, 0, nullptr, 0, nullptr);
        vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_.pipeline);
        vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_.layout, 0, 1,
                                   &set_, 0, nullptr);
        vk.vkCmdDispatch(commands, static_cast<std::uint32_t>(pixels / 64), 1, 1);
        VkMemoryBarrier to_host{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr,
                                VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT};
        vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &to_host, 0, nullptr, 0, nullptr);
    });
    if (!composed) return composed;
    presented_.invalidate();
    std::memcpy(out.data(), presented_.data(), pixels * 4);
    return {};
}

}  // namespace orvane::app::gpu
