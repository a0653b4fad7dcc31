#pragma once

// The Vulkan device the graphics-hardware renderer draws with: its own instance and device,
// reached through SDL's Vulkan loader, with no surface (the window stays SDL's renderer's, and
// every composed screen is read back into one of its textures).

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace orvane::app::gpu {

// Every Vulkan entry point the renderer calls, loaded at run time.
#define ORVANE_VK_INSTANCE_FUNCTIONS(X)         \
    X(vkDestroyInstance)                        \
    X(vkEnumeratePhysicalDevices)               \
    X(vkGetPhysicalDeviceProperties)            \
    X(vkGetPhysicalDeviceFeatures)              \
    X(vkGetPhysicalDeviceQueueFamilyProperties) \
    X(vkGetPhysicalDeviceMemoryProperties)      \
    X(vkGetPhysicalDeviceFormatProperties)      \
    X(vkCreateDevice)                           \
    X(vkGetDeviceProcAddr)

#define ORVANE_VK_DEVICE_FUNCTIONS(X) \
    X(vkDestroyDevice)                \
    X(vkDeviceWaitIdle)               \
    X(vkGetDeviceQueue)               \
    X(vkQueueSubmit)                  \
    X(vkQueueWaitIdle)                \
    X(vkCreateCommandPool)            \
    X(vkDestroyCommandPool)           \
    X(vkResetCommandPool)             \
    X(vkAllocateCommandBuffers)       \
    X(vkFreeCommandBuffers)           \
    X(vkBeginCommandBuffer)           \
    X(vkEndCommandBuffer)             \
    X(vkCreateFence)                  \
    X(vkDestroyFence)                 \
    X(vkWaitForFences)                \
    X(vkResetFences)                  \
    X(vkCreateBuffer)                 \
    X(vkDestroyBuffer)                \
    X(vkGetBufferMemoryRequirements)  \
    X(vkBindBufferMemory)             \
    X(vkCreateImage)                  \
    X(vkDestroyImage)                 \
    X(vkGetImageMemoryRequirements)   \
    X(vkBindImageMemory)              \
    X(vkCreateImageView)              \
    X(vkDestroyImageView)             \
    X(vkCreateSampler)                \
    X(vkDestroySampler)               \
    X(vkAllocateMemory)               \
    X(vkFreeMemory)                   \
    X(vkMapMemory)                    \
    X(vkUnmapMemory)                  \
    X(vkFlushMappedMemoryRanges)      \
    X(vkInvalidateMappedMemoryRanges) \
    X(vkCreateShaderModule)           \
    X(vkDestroyShaderModule)          \
    X(vkCreateDescriptorSetLayout)    \
    X(vkDestroyDescriptorSetLayout)   \
    X(vkCreatePipelineLayout)         \
    X(vkDestroyPipelineLayout)        \
    X(vkCreateComputePipelines)       \
    X(vkCreateGraphicsPipelines)      \
    X(vkDestroyPipeline)              \
    X(vkCreateDescriptorPool)         \
    X(vkDestroyDescriptorPool)        \
    X(vkResetDescriptorPool)          \
    X(vkAllocateDescriptorSets)       \
    X(vkUpdateDescriptorSets)         \
    X(vkCreateRenderPass)             \
    X(vkDestroyRenderPass)            \
    X(vkCreateFramebuffer)            \
    X(vkDestroyFramebuffer)           \
    X(vkCmdBindPipeline)              \
    X(vkCmdBindDescriptorSets)        \
    X(vkCmdBindVertexBuffers)         \
    X(vkCmdBindIndexBuffer)           \
    X(vkCmdPushConstants)             \
    X(vkCmdDispatch)                  \
    X(vkCmdDraw)                      \
    X(vkCmdDrawIndexed)               \
    X(vkCmdSetViewport)               \
    X(vkCmdSetScissor)                \
    X(vkCmdSetStencilReference)       \
    X(vkCmdBeginRenderPass)           \
    X(vkCmdEndRenderPass)             \
    X(vkCmdPipelineBarrier)           \
    X(vkCmdCopyBuffer)                \
    X(vkCmdCopyBufferToImage)         \
    X(vkCmdCopyImageToBuffer)         \
    X(vkCmdCopyImage)                 \
    X(vkCmdFillBuffer)                \
    X(vkCmdUpdateBuffer)              \
    X(vkCmdClearColorImage)           \
    X(vkCmdClearDepthStencilImage)

struct VulkanFunctions {
#define ORVANE_VK_MEMBER(name) PFN_##name name = nullptr;
    ORVANE_VK_INSTANCE_FUNCTIONS(ORVANE_VK_MEMBER)
    ORVANE_VK_DEVICE_FUNCTIONS(ORVANE_VK_MEMBER)
#undef ORVANE_VK_MEMBER
};

class VulkanContext;

// Where a buffer's memory lives: on the device only, written by the processor, or read back by
// it. The last two stay mapped for the buffer's life.
enum class MemoryUse { device, upload, readback };

// A buffer with its own memory. Moves only; released with the object.
class Buffer {
public:
    Buffer() = default;
    ~Buffer() { release(); }
    Buffer(Buffer&& other) noexcept { *this = std::move(other); }
    Buffer& operator=(Buffer&& other) noexcept;

    VkBuffer handle() const { return buffer_; }
    VkDeviceSize size() const { return size_; }
    // The mapped bytes of an upload or readback buffer; null for device memory.
    std::byte* data() const { return mapped_; }
    // Makes the processor's writes visible to the device (needed where memory is not coherent).
    void flush(VkDeviceSize offset = 0, VkDeviceSize size = VK_WHOLE_SIZE) const;
    // Makes the device's writes visible to the processor.
    void invalidate() const;
    explicit operator bool() const { return buffer_ != VK_NULL_HANDLE; }
    void release();

private:
    friend class VulkanContext;
    const VulkanContext* context_ = nullptr;
    VkBuffer buffer_ = VK_NULL_HANDLE;
    VkDeviceMemory memory_ = VK_NULL_HANDLE;
    VkDeviceSize size_ = 0;
    std::byte* mapped_ = nullptr;
    bool coherent_ = true;
};

// A 2D image in device memory with one view of its whole.
class Image {
public:
    Image() = default;
    ~Image() { release(); }
    Image(Image&& other) noexcept { *this = std::move(other); }
    Image& operator=(Image&& other) noexcept;

    VkImage handle() const { return image_; }
    VkImageView view() const { return view_; }
    VkFormat format() const { return format_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    explicit operator bool() const { return image_ != VK_NULL_HANDLE; }
    void release();

private:
    friend class VulkanContext;
    const VulkanContext* context_ = nullptr;
    VkImage image_ = VK_NULL_HANDLE;
    VkImageView view_ = VK_NULL_HANDLE;
    VkDeviceMemory memory_ = VK_NULL_HANDLE;
    VkFormat format_ = VK_FORMAT_UNDEFINED;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

// A compute pipeline over storage buffers (bindings 0..n-1 of set 0) and a push-constant block.
struct ComputePipeline {
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
};

// A descriptor pool that holds one set, and the set; destroying the pool frees the set.
struct DescriptorSet {
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
};

// The device facts the renderer logs and decides by.
struct DeviceFacts {
    std::string name;         // "llvmpipe (LLVM 15.0.6, 256 bits)"
    std::string driver_name;  // "vulkan" (the back end, as SDL's GPU API names it)
    std::uint32_t api_version = 0;
    std::uint32_t vendor_id = 0;
    bool int64 = false;  // 64-bit integers in shaders (the 1x rasterizer needs them)
};

class VulkanContext {
public:
    // Loads Vulkan through SDL and makes the instance, device, queue and command pool. SDL's
    // video must be initialised. Error: the reason, "Vulkan cannot be used: " + what failed.
    static Result<std::unique_ptr<VulkanContext>> create();
    ~VulkanContext();
    VulkanContext(const VulkanContext&) = delete;
    VulkanContext& operator=(const VulkanContext&) = delete;

    const VulkanFunctions& vk() const { return vk_; }
    VkDevice device() const { return device_; }
    VkPhysicalDevice physical_device() const { return physical_; }
    VkQueue queue() const { return queue_; }
    std::uint32_t queue_family() const { return queue_family_; }
    const DeviceFacts& facts() const { return facts_; }
    // Whether the format can be an attachment or storage image as `features` says.
    bool supports_format(VkFormat format, VkFormatFeatureFlags features) const;

    Result<Buffer> make_buffer(VkDeviceSize size, VkBufferUsageFlags usage, MemoryUse use) const;
    Result<Image> make_image(std::uint32_t width, std::uint32_t height, VkFormat format,
                             VkImageUsageFlags usage,
                             VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT) const;
    Result<VkShaderModule> make_shader(std::span<const std::uint32_t> spirv) const;
    // A compute pipeline whose set 0 holds `buffers` storage buffers.
    Result<ComputePipeline> make_compute_pipeline(std::span<const std::uint32_t> spirv,
                                                  std::uint32_t buffers,
                                                  std::uint32_t push_bytes) const;
    void destroy(ComputePipeline& pipeline) const;
    // A pool with room for one set of `buffers` storage buffers, and that set, laid out as
    // `pipeline`'s set 0. Error: "vkCreateDescriptorPool failed (...)" or
    // "vkAllocateDescriptorSets failed (...)".
    Result<DescriptorSet> make_descriptor_set(const ComputePipeline& pipeline,
                                              std::uint32_t buffers) const;

    // Records commands into a fresh command buffer, submits them and waits for the end.
    Result<> submit_and_wait(const std::function<void(VkCommandBuffer)>& record);
    // Copies `bytes` into a device buffer through a staging buffer, then waits.
    Result<> upload(const Buffer& to, std::span<const std::byte> bytes, VkDeviceSize offset = 0);
    // Copies a device buffer's first `out.size()` bytes back to the processor, then waits.
    Result<> read_back(const Buffer& from, std::span<std::byte> out);

    // For tests: the next submission fails as a lost device would.
    void fail_next_submission() { fail_next_ = true; }

private:
    VulkanContext() = default;
    Result<> set_up();
    Result<std::uint32_t> memory_type(std::uint32_t allowed, MemoryUse use, bool* coherent) const;
    Result<Buffer> staging(VkDeviceSize size, MemoryUse use);

    VulkanFunctions vk_;
    PFN_vkGetInstanceProcAddr get_instance_proc_ = nullptr;
    bool library_loaded_ = false;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkPhysicalDevice physical_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    std::uint32_t queue_family_ = 0;
    VkCommandPool pool_ = VK_NULL_HANDLE;
    VkCommandBuffer commands_ = VK_NULL_HANDLE;
    VkFence fence_ = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties memory_{};
    DeviceFacts facts_;
    Buffer upload_staging_;
    Buffer readback_staging_;
    bool lost_ = false;
    bool fail_next_ = false;
};

// "VK_ERROR_DEVICE_LOST" and the like, for reasons.
const char* vulkan_result_name(VkResult result);

}  // namespace orvane::app::gpu
