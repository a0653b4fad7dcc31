// The renderer's Vulkan device on lavapipe: buffers, a compute pass, read-back and the way a
// failed submission is reported.
#include "app/gpu/vulkan_context.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/gpu_fixture.h"

namespace orvane::shaders {
// The compute test takes an empty span as no shader of that name and stops there.
std::span<const std::uint32_t> find_test_shader(std::string_view name);
}

namespace orvane::app::gpu {
namespace {

using VulkanContextTest = testing::GpuTest;

TEST_F(VulkanContextTest, RunsAComputePassOverDeviceBuffers) {
    constexpr std::uint32_t kCount = 1000;  // not a whole number of work groups
    std::vector<std::uint32_t> words(kCount);
    for (std::uint32_t i = 0; i < kCount; ++i) words[i] = i * 3;
    const VkBufferUsageFlags usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                                     VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                                     VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    auto in = context_->make_buffer(kCount * 4, usage, MemoryUse::device);
    // One word longer than the input: this extra word is filled with 0xAAAAAAAA before the
    // dispatch and must still hold it afterwards, which shows the shader stops at the pushed
    // count.
    auto out = context_->make_buffer(kCount * 4 + 4, usage, MemoryUse::device);
    ASSERT_TRUE(in.ok() && out.ok());
    ASSERT_TRUE(context_->upload(*in, std::as_bytes(std::span(words))).ok());

    auto spirv = shaders::find_test_shader("double_words.comp");
    ASSERT_FALSE(spirv.empty());
    // The 2 and the 8 agree with the two storage-buffer bindings written below and the 8 bytes of
    // push constants given at dispatch.
    auto pipeline = context_->make_compute_pipeline(spirv, 2, 8);
    ASSERT_TRUE(pipeline.ok()) << pipeline.error();

    const VulkanFunctions& vk = context_->vk();
    // Sized for exactly one set of two storage buffers; destroying the pool at the end frees the
    // set with it.
    VkDescriptorPoolSize sizes{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2};
    VkDescriptorPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pool_info.maxSets = 1;
    pool_info.poolSizeCount = 1;
    pool_info.pPoolSizes = &sizes;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(vk.vkCreateDescriptorPool(context_->device(), &pool_info, nullptr, &pool),
              VK_SUCCESS);
    VkDescriptorSetAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocate.descriptorPool = pool;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &pipeline->set_layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    ASSERT_EQ(vk.vkAllocateDescriptorSets(context_->device(), &allocate, &set), VK_SUCCESS);
    // Binding 0 is the input and binding 1 the output, each over its whole buffer.
    VkDescriptorBufferInfo infos[2] = {{in->handle(), 0, VK_WHOLE_SIZE},
                                       {out->handle(), 0, VK_WHOLE_SIZE}};
    VkWriteDescriptorSet writes[2]{};
    for (int i = 0; i < 2; ++i) {
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[i].dstSet = set;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        writes[i].pBufferInfo = &infos[i];
    }
    vk.vkUpdateDescriptorSets(context_->device(), 2, writes, 0, nullptr);

    ASSERT_TRUE(
        context_
            ->submit_and_wait([&](VkCommandBuffer commands) {
                // The fill must come before the dispatch. The barrier makes the fill's transfer
                // writes finish before the shader writes, so the fill cannot land over the
                // shader's results.
                vk.vkCmdFillBuffer(commands, out->handle(), 0, VK_WHOLE_SIZE, 0xAAAAAAAAu);
                VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr,
                                        VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_WRITE_BIT};
                vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                        VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &barrier, 0,
                                        nullptr, 0, nullptr);
                vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline->pipeline);
                vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE,
                                           pipeline->layout, 0, 1, &set, 0, nullptr);
                // The count bounds the work and 7 is added to each doubled word: word i holds 3i,
                // so the result is 6i + 7, e.g. i = 2 gives 6 -> 19.
                const std::uint32_t push[2] = {kCount, 7};
                vk.vkCmdPushConstants(commands, pipeline->layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 8,
                                      push);
                // Rounds 1000 up to 16 groups by 64, which is 1024 invocations; the 24 past the
                // count must write nothing.
                vk.vkCmdDispatch(commands, (kCount + 63) / 64, 1, 1);
            })
            .ok());
    // kCount + 1 words, the output buffer's whole size, so the word past the count can be read
    // back too.
    std::vector<std::uint32_t> result(kCount + 1);
    ASSERT_TRUE(context_->read_back(*out, std::as_writable_bytes(std::span(result))).ok());
    for (std::uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(result[i], i * 6 + 7) << i;
    EXPECT_EQ(result[kCount], 0xAAAAAAAAu);  // past the count nothing is written

    vk.vkDestroyDescriptorPool(context_->device(), pool, nullptr);
    // Destroyed after the pool whose set used its layout.
    context_->destroy(*pipeline);
}

// The buffer is 16 bytes. 32 bytes to upload or read are too many, and 8 bytes at offset 12 would
// end at 20; each is refused.
TEST_F(VulkanContextTest, RefusesCopiesPastTheBufferAndStaysLostAfterAFailedSubmission) {
    auto buffer = context_->make_buffer(
        16, VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT, MemoryUse::device);
    ASSERT_TRUE(buffer.ok());
    std::byte bytes[32]{};
    EXPECT_FALSE(context_->upload(*buffer, bytes).ok());
    EXPECT_FALSE(context_->upload(*buffer, std::span(bytes, 8), 12).ok());
    EXPECT_FALSE(context_->read_back(*buffer, bytes).ok());

    // The next submission is made to fail as a lost device, with that named in the error.
    // Afterwards even an 8-byte upload at offset 0, inside the buffer, is refused.
    context_->fail_next_submission();
    auto failed = context_->submit_and_wait([](VkCommandBuffer) {});
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().find("VK_ERROR_DEVICE_LOST"), std::string::npos) << failed.error();
    EXPECT_FALSE(context_->upload(*buffer, std::span(bytes, 8)).ok());
}

TEST(VulkanContextWithoutVulkan, GivesTheReasonUnderSdlsOffscreenDriver) {
    const char* before = SDL_getenv("SDL_VIDEODRIVER");
    const std::string driver = before ? before : "";
    // SDL reads the driver when it initialises, so it is set first; the earlier value is put back
    // on both the skipping and the running path.
    SDL_setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        SDL_setenv("SDL_VIDEODRIVER", driver.c_str(), 1);
        GTEST_SKIP() << "SDL has no offscreen driver here: " << SDL_GetError();
    }
    // With only the offscreen driver, creating the context must fail, and SDL is shut down before
    // the result is checked.
    auto made = VulkanContext::create();
    SDL_Quit();
    SDL_setenv("SDL_VIDEODRIVER", driver.c_str(), 1);
    ASSERT_FALSE(made.ok());
    // rfind from position 0 tests that the message begins with this text.
    EXPECT_EQ(made.error().rfind("Vulkan cannot be used: ", 0), 0u) << made.error();
}

}  // namespace
}  // namespace orvane::app::gpu
