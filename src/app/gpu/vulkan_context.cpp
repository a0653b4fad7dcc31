/*
 * Owns one Vulkan instance, device, queue, command pool, command buffer and fence, loaded through
 * SDL, and makes buffers, images, shader modules, compute pipelines and descriptor sets on them.
 * Buffer and Image keep their context pointer and free their handles in release, which move
 * assignment calls before taking the other object's handles. GPU work goes through
 * submit_and_wait, which records into the single command buffer, submits it and blocks on the
 * fence, so its submissions never overlap. upload and read_back copy directly when a buffer is
 * mapped and otherwise go through a kept staging buffer for each direction, which only grows. A
 * failed submission, failed wait or timeout can set lost_, after which every later submission
 * fails.
 */
#include "app/gpu/vulkan_context.h"

#include <SDL.h>
#include <SDL_vulkan.h>

#include <algorithm>
#include <cstring>

namespace orvane::app::gpu {

namespace {

// A fence wait that gives up after this long counts as a lost device, never a hang.
constexpr std::uint64_t kSubmitTimeoutNs = 20'000'000'000ull;

// Builds messages such as "vkCreateDevice failed (VK_ERROR_INITIALIZATION_FAILED)".
std::string failed(const char* what, VkResult result) {
    return std::string(what) + " failed (" + vulkan_result_name(result) + ")";
}

}  // namespace

// Only the listed codes get their own names; any other code reads as "VkResult error".
const char* vulkan_result_name(VkResult result) {
    switch (result) {
        case VK_SUCCESS:
            return "VK_SUCCESS";
        case VK_NOT_READY:
            return "VK_NOT_READY";
        case VK_TIMEOUT:
            return "VK_TIMEOUT";
        case VK_ERROR_OUT_OF_HOST_MEMORY:
            return "VK_ERROR_OUT_OF_HOST_MEMORY";
        case VK_ERROR_OUT_OF_DEVICE_MEMORY:
            return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
        case VK_ERROR_INITIALIZATION_FAILED:
            return "VK_ERROR_INITIALIZATION_FAILED";
        case VK_ERROR_DEVICE_LOST:
            return "VK_ERROR_DEVICE_LOST";
        case VK_ERROR_MEMORY_MAP_FAILED:
            return "VK_ERROR_MEMORY_MAP_FAILED";
        case VK_ERROR_LAYER_NOT_PRESENT:
            return "VK_ERROR_LAYER_NOT_PRESENT";
        case VK_ERROR_EXTENSION_NOT_PRESENT:
            return "VK_ERROR_EXTENSION_NOT_PRESENT";
        case VK_ERROR_FEATURE_NOT_PRESENT:
            return "VK_ERROR_FEATURE_NOT_PRESENT";
        case VK_ERROR_INCOMPATIBLE_DRIVER:
            return "VK_ERROR_INCOMPATIBLE_DRIVER";
        case VK_ERROR_TOO_MANY_OBJECTS:
            return "VK_ERROR_TOO_MANY_OBJECTS";
        case VK_ERROR_FORMAT_NOT_SUPPORTED:
            return "VK_ERROR_FORMAT_NOT_SUPPORTED";
        case VK_ERROR_OUT_OF_POOL_MEMORY:
            return "VK_ERROR_OUT_OF_POOL_MEMORY";
        case VK_ERROR_INVALID_SHADER_NV:
            return "VK_ERROR_INVALID_SHADER_NV";
        default:
            return "VkResult error";
    }
}

// --- Buffer and Image ---

Buffer& Buffer::operator=(Buffer&& other) noexcept {
    // A self-move would release the very handles it then copies, so it returns early.
    if (this == &other) return *this;
    // The held handles are freed before the other buffer's are taken, so none are left behind.
    release();
    context_ = std::exchange(other.context_, nullptr);
    buffer_ = std::exchange(other.buffer_, VK_NULL_HANDLE);
    memory_ = std::exchange(other.memory_, VK_NULL_HANDLE);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, nullptr);
    // coherent_ is copied rather than reset; it only matters while mapped_ is set, and the
    // moved-from buffer's mapped_ is now null.
    coherent_ = other.coherent_;
    return *this;
}

void Buffer::release() {
    // A default or moved-from buffer has no context, so releasing it does nothing.
    if (!context_) return;
    const VulkanFunctions& vk = context_->vk();
    // The memory is unmapped before it is freed, since the mapping lives in that memory.
    if (mapped_) vk.vkUnmapMemory(context_->device(), memory_);
    if (buffer_) vk.vkDestroyBuffer(context_->device(), buffer_, nullptr);
    if (memory_) vk.vkFreeMemory(context_->device(), memory_, nullptr);
    context_ = nullptr;
    buffer_ = VK_NULL_HANDLE;
    memory_ = VK_NULL_HANDLE;
    mapped_ = nullptr;
    size_ = 0;
}

void Buffer::flush(VkDeviceSize offset, VkDeviceSize size) const {
    // Coherent or unmapped memory needs no flush; non-coherent memory must be flushed before the
    // device can see host writes.
    if (coherent_ || !mapped_) return;
    // The range runs from 0 with VK_WHOLE_SIZE, so the whole allocation is flushed.
    VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, memory_, 0,
                              VK_WHOLE_SIZE};
    (void)offset;
    (void)size;
    context_->vk().vkFlushMappedMemoryRanges(context_->device(), 1, &range);
}

void Buffer::invalidate() const {
    // This mirrors flush for reading: non-coherent memory is invalidated before the host reads
    // what the device wrote.
    if (coherent_ || !mapped_) return;
    VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, memory_, 0,
                              VK_WHOLE_SIZE};
    context_->vk().vkInvalidateMappedMemoryRanges(context_->device(), 1, &range);
}

Image& Image::operator=(Image&& other) noexcept {
    if (this == &other) return *this;
    release();
    context_ = std::exchange(other.context_, nullptr);
    image_ = std::exchange(other.image_, VK_NULL_HANDLE);
    view_ = std::exchange(other.view_, VK_NULL_HANDLE);
    memory_ = std::exchange(other.memory_, VK_NULL_HANDLE);
    // Format and size are copied, not cleared; the moved-from image has no context, so its release
    // ignores them.
    format_ = other.format_;
    width_ = other.width_;
    height_ = other.height_;
    return *this;
}

void Image::release() {
    if (!context_) return;
    const VulkanFunctions& vk = context_->vk();
    // The view goes first because it refers to the image, and the image goes before the memory
    // bound to it.
    if (view_) vk.vkDestroyImageView(context_->device(), view_, nullptr);
    if (image_) vk.vkDestroyImage(context_->device(), image_, nullptr);
    if (memory_) vk.vkFreeMemory(context_->device(), memory_, nullptr);
    context_ = nullptr;
    image_ = VK_NULL_HANDLE;
    view_ = VK_NULL_HANDLE;
    memory_ = VK_NULL_HANDLE;
}

// --- The context ---

Result<std::unique_ptr<VulkanContext>> VulkanContext::create() {
    // The context is returned only when set_up succeeds; on failure the unique_ptr destroys it,
    // and the destructor frees only the handles that set_up made.
    std::unique_ptr<VulkanContext> context(new VulkanContext());
    if (auto made = context->set_up(); !made) {
        return error("Vulkan cannot be used: " + made.error());
    }
    return context;
}

Result<> VulkanContext::set_up() {
    // A null path loads the system's default Vulkan library.
    if (SDL_Vulkan_LoadLibrary(nullptr) != 0) return error(SDL_GetError());
    // Set at once, so the destructor unloads the library even if a later step fails.
    library_loaded_ = true;
    get_instance_proc_ =
        reinterpret_cast<PFN_vkGetInstanceProcAddr>(SDL_Vulkan_GetVkGetInstanceProcAddr());
    if (!get_instance_proc_) return error("SDL found no vkGetInstanceProcAddr");
    auto create_instance = reinterpret_cast<PFN_vkCreateInstance>(
        get_instance_proc_(VK_NULL_HANDLE, "vkCreateInstance"));
    auto instance_version = reinterpret_cast<PFN_vkEnumerateInstanceVersion>(
        get_instance_proc_(VK_NULL_HANDLE, "vkEnumerateInstanceVersion"));
    if (!create_instance) return error("the Vulkan loader has no vkCreateInstance");
    std::uint32_t version = VK_API_VERSION_1_0;
    // vkEnumerateInstanceVersion exists only from 1.1 on, so when it is missing the version stays
    // at 1.0 and the check below fails.
    if (instance_version) instance_version(&version);
    if (version < VK_API_VERSION_1_1) return error("the Vulkan loader is older than 1.1");

    VkApplicationInfo application{};
    application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    application.pApplicationName = "Orvane";
    application.pEngineName = "Orvane";
    application.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo instance_info{};
    instance_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instance_info.pApplicationInfo = &application;
    if (VkResult r = create_instance(&instance_info, nullptr, &instance_); r != VK_SUCCESS) {
        // The handle is nulled on failure so that the destructor does not destroy it.
        instance_ = VK_NULL_HANDLE;
        return error(failed("vkCreateInstance", r));
    }
#define ORVANE_VK_LOAD(name)                                                       \
    vk_.name = reinterpret_cast<PFN_##name>(get_instance_proc_(instance_, #name)); \
    if (!vk_.name) return error("the Vulkan instance has no " #name);
    // Every instance function the macro lists is loaded, and the first one missing fails set-up
    // with its name.
    ORVANE_VK_INSTANCE_FUNCTIONS(ORVANE_VK_LOAD)
#undef ORVANE_VK_LOAD

    std::uint32_t count = 0;
    if (VkResult r = vk_.vkEnumeratePhysicalDevices(instance_, &count, nullptr); r != VK_SUCCESS) {
        return error(failed("vkEnumeratePhysicalDevices", r));
    }
    std::vector<VkPhysicalDevice> devices(count);
    // The first call counts the devices and the second fills them in; resize keeps only as many as
    // the second call reported.
    if (count) vk_.vkEnumeratePhysicalDevices(instance_, &count, devices.data());
    devices.resize(count);
    if (devices.empty()) return error("there is no Vulkan device");

    // The first device of 1.1 or later with one queue for graphics and compute; a discrete or
    // integrated one before any other kind.
    int best_rank = -1;
    for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties properties{};
        vk_.vkGetPhysicalDeviceProperties(device, &properties);
        if (properties.apiVersion < VK_API_VERSION_1_1) continue;
        std::uint32_t families = 0;
        vk_.vkGetPhysicalDeviceQueueFamilyProperties(device, &families, nullptr);
        std::vector<VkQueueFamilyProperties> family_list(families);
        vk_.vkGetPhysicalDeviceQueueFamilyProperties(device, &families, family_list.data());
        constexpr VkQueueFlags wanted = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
        // Only the first family of each device that has both graphics and compute is looked at,
        // and its device's rank decides. The rank must be strictly greater to win, so of two
        // discrete devices the first is kept, and an integrated one after a discrete one is passed
        // over.
        for (std::uint32_t i = 0; i < families; ++i) {
            if ((family_list[i].queueFlags & wanted) != wanted) continue;
            const int rank = properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU     ? 3
                             : properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU ? 2
                                                                                               : 1;
            if (rank > best_rank) {
                best_rank = rank;
                physical_ = device;
                queue_family_ = i;
                facts_.name = properties.deviceName;
                facts_.api_version = properties.apiVersion;
                facts_.vendor_id = properties.vendorID;
            }
            // Each device offers at most one family, whether or not it beats the best rank so far.
            break;
        }
    }
    if (!physical_) return error("no Vulkan 1.1 device has a queue for graphics and compute");
    facts_.driver_name = "vulkan";
    // The memory properties are kept for memory_type.
    vk_.vkGetPhysicalDeviceMemoryProperties(physical_, &memory_);

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue_info{};
    queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue_info.queueFamilyIndex = queue_family_;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;
    VkPhysicalDeviceFeatures available{};
    vk_.vkGetPhysicalDeviceFeatures(physical_, &available);
    VkPhysicalDeviceFeatures features{};
    // shaderInt64 is the only feature enabled, and only when the device has it; facts_.int64
    // reports whether it is on.
    features.shaderInt64 = available.shaderInt64;
    facts_.int64 = available.shaderInt64 == VK_TRUE;
    VkDeviceCreateInfo device_info{};
    device_info.pEnabledFeatures = &features;
    device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    device_info.queueCreateInfoCount = 1;
    device_info.pQueueCreateInfos = &queue_info;
    if (VkResult r = vk_.vkCreateDevice(physical_, &device_info, nullptr, &device_);
        r != VK_SUCCESS) {
        device_ = VK_NULL_HANDLE;
        return error(failed("vkCreateDevice", r));
    }
#define ORVANE_VK_LOAD(name)                                                          \
    vk_.name = reinterpret_cast<PFN_##name>(vk_.vkGetDeviceProcAddr(device_, #name)); \
    if (!vk_.name) return error("the Vulkan device has no " #name);
    // Each device function is looked up on the new device, and the first one missing fails set-up
    // with its name.
    ORVANE_VK_DEVICE_FUNCTIONS(ORVANE_VK_LOAD)
#undef ORVANE_VK_LOAD
    vk_.vkGetDeviceQueue(device_, queue_family_, 0, &queue_);

    VkCommandPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // submit_and_wait resets the whole pool before each recording, which returns commands_ to its
    // initial state.
    pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool_info.queueFamilyIndex = queue_family_;
    if (VkResult r = vk_.vkCreateCommandPool(device_, &pool_info, nullptr, &pool_);
        r != VK_SUCCESS) {
        pool_ = VK_NULL_HANDLE;
        return error(failed("vkCreateCommandPool", r));
    }
    VkCommandBufferAllocateInfo buffer_info{};
    buffer_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    buffer_info.commandPool = pool_;
    buffer_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    buffer_info.commandBufferCount = 1;
    if (VkResult r = vk_.vkAllocateCommandBuffers(device_, &buffer_info, &commands_);
        r != VK_SUCCESS) {
        return error(failed("vkAllocateCommandBuffers", r));
    }
    VkFenceCreateInfo fence_info{};
    fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    // The fence starts unsignalled; the first wait on it comes only after a submission that
    // signals it.
    if (VkResult r = vk_.vkCreateFence(device_, &fence_info, nullptr, &fence_); r != VK_SUCCESS) {
        fence_ = VK_NULL_HANDLE;
        return error(failed("vkCreateFence", r));
    }
    return {};
}

VulkanContext::~VulkanContext() {
    // The destructor waits for the device before destroying anything the device may still be
    // using, and releases the staging buffers before the device they were made on.
    if (device_) vk_.vkDeviceWaitIdle(device_);
    upload_staging_.release();
    readback_staging_.release();
    if (fence_) vk_.vkDestroyFence(device_, fence_, nullptr);
    if (pool_) vk_.vkDestroyCommandPool(device_, pool_, nullptr);
    if (device_) vk_.vkDestroyDevice(device_, nullptr);
    // vkDestroyInstance is checked because set_up can fail after making the instance but before
    // that function is loaded.
    if (instance_ && vk_.vkDestroyInstance) vk_.vkDestroyInstance(instance_, nullptr);
    if (library_loaded_) SDL_Vulkan_UnloadLibrary();
}

// Only optimal tiling is checked, the tiling make_image uses, and every requested feature bit must
// be present.
bool VulkanContext::supports_format(VkFormat format, VkFormatFeatureFlags features) const {
    VkFormatProperties properties{};
    vk_.vkGetPhysicalDeviceFormatProperties(physical_, format, &properties);
    return (properties.optimalTilingFeatures & features) == features;
}

Result<std::uint32_t> VulkanContext::memory_type(std::uint32_t allowed, MemoryUse use,
                                                 bool* coherent) const {
    // Preferred flags first, then the least that works.
    VkMemoryPropertyFlags tries[3] = {};
    int count = 0;
    switch (use) {
        case MemoryUse::device:
            tries[count++] = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
            // A try of 0 matches every memory type, so device use finds a type whenever allowed
            // names any existing type.
            tries[count++] = 0;
            break;
        case MemoryUse::upload:
            tries[count++] =
                VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
            tries[count++] = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
            break;
        case MemoryUse::readback:
            tries[count++] =
                VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
            tries[count++] = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
            break;
    }
    // Each try scans the types from index 0, so the lowest-index type with all of that try's flags
    // wins before a looser try is looked at.
    for (int t = 0; t < count; ++t) {
        for (std::uint32_t i = 0; i < memory_.memoryTypeCount; ++i) {
            const VkMemoryPropertyFlags flags = memory_.memoryTypes[i].propertyFlags;
            // allowed is a bit mask by type index: 0b0110 admits types 1 and 2 only.
            if ((allowed & (1u << i)) && (flags & tries[t]) == tries[t]) {
                // The coherent flag tells a Buffer whether flush and invalidate can skip their
                // work.
                if (coherent) *coherent = (flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
                return i;
            }
        }
    }
    return error("no Vulkan memory type fits");
}

Result<Buffer> VulkanContext::make_buffer(VkDeviceSize size, VkBufferUsageFlags usage,
                                          MemoryUse use) const {
    Buffer buffer;
    buffer.context_ = this;
    // size_ keeps the requested size, which bounds upload and read_back, while the buffer itself
    // is made at least 4 bytes because Vulkan rejects a size of 0.
    buffer.size_ = size;
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = std::max<VkDeviceSize>(size, 4);
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (VkResult r = vk_.vkCreateBuffer(device_, &info, nullptr, &buffer.buffer_);
        r != VK_SUCCESS) {
        buffer.buffer_ = VK_NULL_HANDLE;
        return error(failed("vkCreateBuffer", r));
    }
    VkMemoryRequirements needs{};
    vk_.vkGetBufferMemoryRequirements(device_, buffer.buffer_, &needs);
    auto type = memory_type(needs.memoryTypeBits, use, &buffer.coherent_);
    if (!type) return std::move(type).take_error();
    VkMemoryAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocate.allocationSize = needs.size;
    allocate.memoryTypeIndex = *type;
    if (VkResult r = vk_.vkAllocateMemory(device_, &allocate, nullptr, &buffer.memory_);
        r != VK_SUCCESS) {
        buffer.memory_ = VK_NULL_HANDLE;
        return error(failed("vkAllocateMemory", r));
    }
    if (VkResult r = vk_.vkBindBufferMemory(device_, buffer.buffer_, buffer.memory_, 0);
        r != VK_SUCCESS) {
        return error(failed("vkBindBufferMemory", r));
    }
    // Upload and readback buffers are mapped over their whole allocation for as long as they live;
    // device buffers stay unmapped.
    if (use != MemoryUse::device) {
        void* mapped = nullptr;
        if (VkResult r = vk_.vkMapMemory(device_, buffer.memory_, 0, VK_WHOLE_SIZE, 0, &mapped);
            r != VK_SUCCESS) {
            return error(failed("vkMapMemory", r));
        }
        buffer.mapped_ = static_cast<std::byte*>(mapped);
    }
    return buffer;
}

Result<Image> VulkanContext::make_image(std::uint32_t width, std::uint32_t height, VkFormat format,
                                        VkImageUsageFlags usage, VkImageAspectFlags aspect) const {
    Image image;
    image.context_ = this;
    image.format_ = format;
    image.width_ = width;
    image.height_ = height;
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    // Optimal tiling with an undefined starting layout: the contents are undefined until written,
    // and the layout must be changed before the image is used.
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (VkResult r = vk_.vkCreateImage(device_, &info, nullptr, &image.image_); r != VK_SUCCESS) {
        image.image_ = VK_NULL_HANDLE;
        return error(failed("vkCreateImage", r));
    }
    VkMemoryRequirements needs{};
    vk_.vkGetImageMemoryRequirements(device_, image.image_, &needs);
    // Images always go in the device's memory, so coherence is not asked for.
    auto type = memory_type(needs.memoryTypeBits, MemoryUse::device, nullptr);
    if (!type) return std::move(type).take_error();
    VkMemoryAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocate.allocationSize = needs.size;
    allocate.memoryTypeIndex = *type;
    if (VkResult r = vk_.vkAllocateMemory(device_, &allocate, nullptr, &image.memory_);
        r != VK_SUCCESS) {
        image.memory_ = VK_NULL_HANDLE;
        return error(failed("vkAllocateMemory", r));
    }
    if (VkResult r = vk_.vkBindImageMemory(device_, image.image_, image.memory_, 0);
        r != VK_SUCCESS) {
        return error(failed("vkBindImageMemory", r));
    }
    VkImageViewCreateInfo view{};
    view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view.image = image.image_;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = format;
    // The view covers the single mip level and layer, with the aspect the caller passes.
    view.subresourceRange = {aspect, 0, 1, 0, 1};
    if (VkResult r = vk_.vkCreateImageView(device_, &view, nullptr, &image.view_);
        r != VK_SUCCESS) {
        image.view_ = VK_NULL_HANDLE;
        return error(failed("vkCreateImageView", r));
    }
    return image;
}

Result<VkShaderModule> VulkanContext::make_shader(std::span<const std::uint32_t> spirv) const {
    VkShaderModuleCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    // codeSize is counted in bytes, so the span of 32-bit words is measured with size_bytes.
    info.codeSize = spirv.size_bytes();
    info.pCode = spirv.data();
    VkShaderModule module = VK_NULL_HANDLE;
    if (VkResult r = vk_.vkCreateShaderModule(device_, &info, nullptr, &module); r != VK_SUCCESS) {
        return error(failed("vkCreateShaderModule", r));
    }
    return module;
}

Result<ComputePipeline> VulkanContext::make_compute_pipeline(std::span<const std::uint32_t> spirv,
                                                             std::uint32_t buffers,
                                                             std::uint32_t push_bytes) const {
    ComputePipeline made;
    // made is a local that is never handed out on failure, so each error path destroys whatever
    // has been made so far.
    auto fail = [&](const char* what, VkResult r) -> Result<ComputePipeline> {
        destroy(made);
        return error(failed(what, r));
    };
    // Binding i is storage buffer i, seen by the compute stage only.
    std::vector<VkDescriptorSetLayoutBinding> bindings(buffers);
    for (std::uint32_t i = 0; i < buffers; ++i) {
        bindings[i].binding = i;
        bindings[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        bindings[i].descriptorCount = 1;
        bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    }
    VkDescriptorSetLayoutCreateInfo set_info{};
    set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    set_info.bindingCount = buffers;
    set_info.pBindings = bindings.data();
    if (VkResult r = vk_.vkCreateDescriptorSetLayout(device_, &set_info, nullptr, &made.set_layout);
        r != VK_SUCCESS) {
        made.set_layout = VK_NULL_HANDLE;
        return fail("vkCreateDescriptorSetLayout", r);
    }
    VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0, push_bytes};
    VkPipelineLayoutCreateInfo layout_info{};
    layout_info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layout_info.setLayoutCount = 1;
    layout_info.pSetLayouts = &made.set_layout;
    // A push range is declared only when push_bytes is non-zero, since Vulkan does not allow a
    // range of size 0.
    layout_info.pushConstantRangeCount = push_bytes ? 1 : 0;
    layout_info.pPushConstantRanges = &push;
    if (VkResult r = vk_.vkCreatePipelineLayout(device_, &layout_info, nullptr, &made.layout);
        r != VK_SUCCESS) {
        made.layout = VK_NULL_HANDLE;
        return fail("vkCreatePipelineLayout", r);
    }
    auto module = make_shader(spirv);
    if (!module) {
        destroy(made);
        return std::move(module).take_error();
    }
    VkComputePipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = *module;
    info.stage.pName = "main";
    info.layout = made.layout;
    VkResult r =
        vk_.vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &made.pipeline);
    // The module is no longer needed once pipeline creation has been tried, so it is destroyed
    // whether or not creation worked.
    vk_.vkDestroyShaderModule(device_, *module, nullptr);
    if (r != VK_SUCCESS) {
        made.pipeline = VK_NULL_HANDLE;
        return fail("vkCreateComputePipelines", r);
    }
    return made;
}

void VulkanContext::destroy(ComputePipeline& pipeline) const {
    if (pipeline.pipeline) vk_.vkDestroyPipeline(device_, pipeline.pipeline, nullptr);
    if (pipeline.layout) vk_.vkDestroyPipelineLayout(device_, pipeline.layout, nullptr);
    if (pipeline.set_layout)
        vk_.vkDestroyDescriptorSetLayout(device_, pipeline.set_layout, nullptr);
    // Resetting the handles to empty makes a second destroy do nothing.
    pipeline = {};
}

Result<DescriptorSet> VulkanContext::make_descriptor_set(const ComputePipeline& pipeline,
                                                         std::uint32_t buffers) const {
    // Each set gets its own pool, sized for exactly one set of this many storage buffers; the
    // caller gets both the pool and the set.
    VkDescriptorPoolSize sizes{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, buffers};
    VkDescriptorPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pool_info.maxSets = 1;
    pool_info.poolSizeCount = 1;
    pool_info.pPoolSizes = &sizes;
    DescriptorSet made;
    if (VkResult r = vk_.vkCreateDescriptorPool(device_, &pool_info, nullptr, &made.pool);
        r != VK_SUCCESS) {
        return error(failed("vkCreateDescriptorPool", r));
    }
    VkDescriptorSetAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocate.descriptorPool = made.pool;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &pipeline.set_layout;
    if (VkResult r = vk_.vkAllocateDescriptorSets(device_, &allocate, &made.set); r != VK_SUCCESS) {
        // No set came out of the pool, so the pool is destroyed here.
        vk_.vkDestroyDescriptorPool(device_, made.pool, nullptr);
        return error(failed("vkAllocateDescriptorSets", r));
    }
    return made;
}

Result<> VulkanContext::submit_and_wait(const std::function<void(VkCommandBuffer)>& record) {
    // Once the device is marked lost, nothing is recorded or submitted again.
    if (lost_) return error("the Vulkan device was lost");
    // fail_next_ makes the next submission fail as a lost device without touching the GPU, and
    // marks the context as lost.
    if (fail_next_) {
        fail_next_ = false;
        lost_ = true;
        return error(failed("vkQueueSubmit", VK_ERROR_DEVICE_LOST));
    }
    // Every earlier submission was waited on before its call returned, so the command buffer is no
    // longer in use when the pool is reset.
    vk_.vkResetCommandPool(device_, pool_, 0);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (VkResult r = vk_.vkBeginCommandBuffer(commands_, &begin); r != VK_SUCCESS) {
        return error(failed("vkBeginCommandBuffer", r));
    }
    // record only adds commands; this method ends, submits and waits for the buffer after record
    // returns.
    record(commands_);
    if (VkResult r = vk_.vkEndCommandBuffer(commands_); r != VK_SUCCESS) {
        return error(failed("vkEndCommandBuffer", r));
    }
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands_;
    if (VkResult r = vk_.vkQueueSubmit(queue_, 1, &submit, fence_); r != VK_SUCCESS) {
        // Only VK_ERROR_DEVICE_LOST marks the device as lost; other submit errors still allow
        // later submissions.
        lost_ = r == VK_ERROR_DEVICE_LOST;
        return error(failed("vkQueueSubmit", r));
    }
    // The wait blocks for at most 20 seconds.
    VkResult waited = vk_.vkWaitForFences(device_, 1, &fence_, VK_TRUE, kSubmitTimeoutNs);
    if (waited != VK_SUCCESS) {
        // A timed-out or lost submission leaves the fence unusable: nothing more is submitted.
        lost_ = true;
        return error(failed("vkWaitForFences", waited));
    }
    // The fence is reset only after a successful wait, ready for the next submission.
    vk_.vkResetFences(device_, 1, &fence_);
    return {};
}

Result<Buffer> VulkanContext::staging(VkDeviceSize size, MemoryUse use) {
    // The Buffer{} this returns holds no buffer and is only checked for an error; the real buffer
    // is the one kept for this direction.
    Buffer& kept = use == MemoryUse::upload ? upload_staging_ : readback_staging_;
    // A kept buffer at least as large as the request is reused as it is.
    if (kept && kept.size() >= size) return Buffer{};
    // The minimum is 64 KiB: a first request of 1 KiB makes 64 KiB, and a later 100 KiB request
    // replaces it with exactly 100 KiB. The kept buffers never shrink.
    VkDeviceSize grown = std::max<VkDeviceSize>(size, 64 * 1024);
    auto made = make_buffer(grown,
                            use == MemoryUse::upload ? VK_BUFFER_USAGE_TRANSFER_SRC_BIT
                                                     : VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                            use);
    if (!made) return std::move(made).take_error();
    // Move assignment releases the old buffer first; no submission is still using it, since each
    // one is waited on.
    kept = std::move(*made);
    return Buffer{};
}

Result<> VulkanContext::upload(const Buffer& to, std::span<const std::byte> bytes,
                               VkDeviceSize offset) {
    // Empty data returns at once, before the bounds check.
    if (bytes.empty()) return {};
    // With a 64-byte buffer, 8 bytes at offset 60 would end at 68, so they are refused.
    if (offset + bytes.size() > to.size()) return error("an upload runs past its buffer");
    // A mapped destination is written directly and flushed, with no submission.
    if (to.data()) {
        std::memcpy(to.data() + offset, bytes.data(), bytes.size());
        to.flush();
        return {};
    }
    if (auto made = staging(bytes.size(), MemoryUse::upload); !made) {
        return std::move(made).take_error();
    }
    std::memcpy(upload_staging_.data(), bytes.data(), bytes.size());
    upload_staging_.flush();
    // The copy is submitted and waited on, so bytes and the staging buffer stay valid until it has
    // finished.
    return submit_and_wait([&](VkCommandBuffer commands) {
        VkBufferCopy copy{0, offset, bytes.size()};
        vk_.vkCmdCopyBuffer(commands, upload_staging_.handle(), to.handle(), 1, &copy);
    });
}

Result<> VulkanContext::read_back(const Buffer& from, std::span<std::byte> out) {
    if (out.empty()) return {};
    // Reads always start at offset 0 of from, and a request longer than the buffer is refused.
    if (out.size() > from.size()) return error("a read-back runs past its buffer");
    if (from.data()) {
        // The memory is invalidated before the host copies out what the device wrote.
        from.invalidate();
        std::memcpy(out.data(), from.data(), out.size());
        return {};
    }
    if (auto made = staging(out.size(), MemoryUse::readback); !made) {
        return std::move(made).take_error();
    }
    auto copied = submit_and_wait([&](VkCommandBuffer commands) {
        VkBufferCopy copy{0, 0, out.size()};
        vk_.vkCmdCopyBuffer(commands, from.handle(), readback_staging_.handle(), 1, &copy);
    });
    if (!copied) return copied;
    // Invalidated after the wait, so the host sees what the copy wrote.
    readback_staging_.invalidate();
    std::memcpy(out.data(), readback_staging_.data(), out.size());
    return {};
}

}  // namespace orvane::app::gpu
