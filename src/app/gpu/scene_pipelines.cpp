/*
 * Draws 3D scenes through the graphics pipeline at a chosen scale. ScenePipelines::create picks a
 * depth format, then make_fixed builds the shaders, descriptor sets, render passes, pipelines,
 * sampler, texture atlas and fixed-size upload buffers. set_scale calls make_targets to build the
 * size-dependent images, framebuffers and descriptors. draw turns a frame into GPU vertices,
 * uploads textures and buffers, and records the commands through record and record_scene.
 * read_back copies the colour and outline images out as packed 6-bit pixels. draw and read_back
 * return an error until make_targets has made the colour target, and the stencil bit layout
 * declared below is shared by every scene pipeline and by record_scene's references.
 */
#include "app/gpu/scene_pipelines.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/log.h"
#include "shaders/shaders.h"

namespace orvane::app::gpu {

namespace {

// The most the wide frame holds, and what its polygons can take: a wireframe polygon of 10
// vertices is 8 triangles of their own corners.
constexpr std::size_t kMaxPolygons = nds::GeometryEngine::max_wide_polygons;
// Each polygon may need up to 24 corners: a 10-vertex wireframe polygon becomes 8 triangles of 3
// corners each, so the vertex and index buffers are sized at 24 per polygon.
constexpr std::size_t kMaxVertices = kMaxPolygons * 24;
constexpr std::size_t kMaxIndices = kMaxPolygons * 24;
constexpr VkFormat kColourFormat = VK_FORMAT_R8G8B8A8_UNORM;
constexpr VkFormat kFogFormat = VK_FORMAT_R8G8B8A8_UNORM;
constexpr VkFormat kNumberFormat = VK_FORMAT_R32_UINT;
constexpr VkFormat kAtlasFormat = VK_FORMAT_R8G8B8A8_UINT;
constexpr VkFormat kEdgesFormat = VK_FORMAT_R16_UINT;
constexpr VkFormat kNearbyFormat = VK_FORMAT_R8_UINT;
// The stencil byte holds two independent fields. Bit 0 is the shadow mark, written only by shadow
// masks and the reset pipeline. Bits 1-7 record what lies on top of the pixel.
constexpr std::uint32_t kStencilMask = 1;          // bit 0: a shadow mask's mark
// A translucent polygon's stencil value is its polygon ID shifted left by 2, with this bit set. ID
// 5 gives 5 << 2 | 2 = 0x16, so a translucent pixel always has bit 1 set.
constexpr std::uint32_t kStencilTranslucent = 2;   // bits 1-7: translucent, its polygon ID above
// Bit 1 is clear here, so this value can never equal a translucent mark, and opaque draws
// overwrite it with 0. The scene's depth-stencil clear writes it only when the clear alpha is 0.
constexpr std::uint32_t kStencilUntouched = 0xFC;  // bits 1-7: nothing over a clear alpha of 0
// 0xFF & ~1 = 0xFE. As a compare or write mask it limits an operation to bits 1-7, so opaque and
// translucent draws never disturb the shadow mark in bit 0.
constexpr std::uint32_t kStencilAbove = 0xFF & ~kStencilMask;

// Builds the text "<call> failed (<result name>)", which the callers append to their own context.
std::string failed(const char* call, VkResult r) {
    return std::string(call) + " failed (" + vulkan_result_name(r) + ")";
}

// A barrier over the single mip level and layer of a colour image. Both queue families are
// ignored, so it transfers no ownership between queues.
VkImageMemoryBarrier image_barrier(VkImage image, VkAccessFlags from, VkAccessFlags to,
                                   VkImageLayout old_layout, VkImageLayout new_layout) {
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = from;
    b.dstAccessMask = to;
    b.oldLayout = old_layout;
    b.newLayout = new_layout;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    return b;
}

// A 6-bit channel back from 8-bit unorm.
std::uint32_t six_bits(std::uint8_t v) {
    // Rounds to the nearest 6-bit value rather than truncating. For example, 255 gives (16065 +
    // 127) / 255 = 63, 128 gives 8191 / 255 = 32, and 4 gives 379 / 255 = 1.
    return (std::uint32_t{v} * 63 + 127) / 255;
}

}  // namespace

// Returns the first format in this list that the device can use as a depth-stencil attachment. The
// bool in each entry says whether the format has a stencil aspect, which shadows depend on.
Result<DepthFormat> choose_depth_format(const VulkanContext& context) {
    // Formats with stencil come first. When only the last three are available, depth_.stencil is
    // false: stencil tests are off, no mark-reset pipeline is made, and record_scene skips shadow
    // draws.
    const DepthFormat order[] = {{VK_FORMAT_D24_UNORM_S8_UINT, true},
                                 {VK_FORMAT_D32_SFLOAT_S8_UINT, true},
                                 {VK_FORMAT_D32_SFLOAT, false},
                                 {VK_FORMAT_X8_D24_UNORM_PACK32, false},
                                 {VK_FORMAT_D16_UNORM, false}};
    for (const DepthFormat& f : order)
        if (context.supports_format(f.format, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT))
            return f;
    return error("the graphics device has no depth buffer format");
}

// The depth format must be known before make_fixed runs, because the scene render passes, the
// pipelines' stencil settings and the reset-marks pipeline all depend on it.
Result<std::unique_ptr<ScenePipelines>> ScenePipelines::create(VulkanContext& context) {
    std::unique_ptr<ScenePipelines> made(new ScenePipelines(context));
    auto depth = choose_depth_format(context);
    if (!depth) return std::move(depth).take_error();
    // make_fixed fails partway on any error. The destructor then releases whatever was made, since
    // every handle it frees is checked or held in a list of made objects.
    made->depth_ = *depth;
    if (auto fixed = made->make_fixed(); !fixed) return std::move(fixed).take_error();
    return made;
}

// Each handle is destroyed only if it is non-null, because creation can stop at any step.
// Framebuffers go first through release_targets, then pipelines, then the layouts and render
// passes they were built against.
ScenePipelines::~ScenePipelines() {
    const VulkanFunctions& vk = context_.vk();
    VkDevice device = context_.device();
    release_targets();
    for (const auto& variant : scene_pipelines_)
        for (VkPipeline p : variant)
            if (p) vk.vkDestroyPipeline(device, p, nullptr);
    for (VkPipeline p :
         {reset_marks_pipeline_, edges_pipeline_, nearby_pipeline_, outline_pipeline_})
        if (p) vk.vkDestroyPipeline(device, p, nullptr);
    for (Pass* pass : {&scene_pass_, &edges_pass_, &nearby_pass_, &outline_pass_}) {
        if (pass->layout) vk.vkDestroyPipelineLayout(device, pass->layout, nullptr);
        if (pass->set_layout) vk.vkDestroyDescriptorSetLayout(device, pass->set_layout, nullptr);
        if (pass->render_pass) vk.vkDestroyRenderPass(device, pass->render_pass, nullptr);
    }
    if (scene_resume_pass_) vk.vkDestroyRenderPass(device, scene_resume_pass_, nullptr);
    if (pool_) vk.vkDestroyDescriptorPool(device, pool_, nullptr);
    if (sampler_) vk.vkDestroySampler(device, sampler_, nullptr);
    // modules_ holds only modules that were made, so no null check is needed here.
    for (VkShaderModule m : modules_) vk.vkDestroyShaderModule(device, m, nullptr);
}

namespace {

// One descriptor of one type. Its binding number is its position in the span passed to
// make_set_layout.
struct Binding {
    VkDescriptorType type;
    VkShaderStageFlags stages;
};

// Gives binding i the type and stages of bindings[i], one descriptor each. The order of the span
// therefore fixes the binding numbers the shaders see.
Result<VkDescriptorSetLayout> make_set_layout(const VulkanContext& context,
                                              std::span<const Binding> bindings) {
    std::vector<VkDescriptorSetLayoutBinding> list;
    for (std::uint32_t i = 0; i < bindings.size(); ++i)
        list.push_back({i, bindings[i].type, 1, bindings[i].stages, nullptr});
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = static_cast<std::uint32_t>(list.size());
    info.pBindings = list.data();
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    if (VkResult r =
            context.vk().vkCreateDescriptorSetLayout(context.device(), &info, nullptr, &layout);
        r != VK_SUCCESS)
        return error(failed("vkCreateDescriptorSetLayout", r));
    return layout;
}

// A render pass over colour attachments of `formats` (cleared, kept from an earlier pass or
// neither) and, when given, a depth attachment loaded the same way; every colour target ends
// in the general layout, to be read or copied.
Result<VkRenderPass> make_render_pass(const VulkanContext& context,
                                      std::span<const VkFormat> formats, VkFormat depth,
                                      VkAttachmentLoadOp load) {
    // A LOAD pass continues an earlier pass's contents, so its attachments start in the layouts
    // that pass left them in. CLEAR and DONT_CARE passes start from UNDEFINED, which discards what
    // the images held.
    const bool kept = load == VK_ATTACHMENT_LOAD_OP_LOAD;
    std::vector<VkAttachmentDescription> attachments;
    std::vector<VkAttachmentReference> colours;
    for (VkFormat f : formats) {
        VkAttachmentDescription a{};
        a.format = f;
        a.samples = VK_SAMPLE_COUNT_1_BIT;
        a.loadOp = load;
        a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        // Stencil load and store ops do not apply to colour attachments.
        a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        a.initialLayout = kept ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_UNDEFINED;
        a.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
        colours.push_back({static_cast<std::uint32_t>(attachments.size()),
                           VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
        attachments.push_back(a);
    }
    // The depth attachment always comes after every colour attachment. Framebuffer views must
    // follow the same order, so make_targets lists the depth view last.
    VkAttachmentReference depth_reference{static_cast<std::uint32_t>(attachments.size()),
                                          VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    if (depth != VK_FORMAT_UNDEFINED) {
        VkAttachmentDescription a{};
        a.format = depth;
        a.samples = VK_SAMPLE_COUNT_1_BIT;
        // Depth and stencil are loaded the same way. In the clearing scene pass both come from the
        // single depth-stencil clear value.
        a.loadOp = a.stencilLoadOp = load;
        a.storeOp = a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
        a.initialLayout =
            kept ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED;
        a.finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        attachments.push_back(a);
    }
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = static_cast<std::uint32_t>(colours.size());
    subpass.pColorAttachments = colours.data();
    // Passes made with VK_FORMAT_UNDEFINED have colour targets only.
    if (depth != VK_FORMAT_UNDEFINED) subpass.pDepthStencilAttachment = &depth_reference;
    VkRenderPassCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    info.attachmentCount = static_cast<std::uint32_t>(attachments.size());
    info.pAttachments = attachments.data();
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    VkRenderPass pass = VK_NULL_HANDLE;
    if (VkResult r = context.vk().vkCreateRenderPass(context.device(), &info, nullptr, &pass);
        r != VK_SUCCESS)
        return error(failed("vkCreateRenderPass", r));
    return pass;
}

}  // namespace

// The shader names are pushed in a fixed order, and make_pipelines picks them by index: 0
// scene.vert, 1 scene.frag, 2 fullscreen.vert, 3 edges.frag, 4 nearby.frag, 5 outline.frag.
// Reordering this list changes which shader each pipeline gets.
Result<> ScenePipelines::make_fixed() {
    const VulkanFunctions& vk = context_.vk();
    VkDevice device = context_.device();

    // Shaders.
    for (const char* name : {"scene.vert", "scene.frag", "fullscreen.vert", "edges.frag",
                             "nearby.frag", "outline.frag"}) {
        // An empty result means the named shader is not among the built-in ones.
        const auto code = shaders::find(name);
        if (code.empty())
            return error(std::string("cannot make the 3D shaders: ") + name + " is not built in");
        auto module = context_.make_shader(code);
        if (!module)
            return std::move(module).with_context("cannot make the 3D shaders: ").take_error();
        modules_.push_back(*module);
    }

    // Descriptor layouts, the pool and its sets.
    const VkShaderStageFlags both = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    // The scene shaders read the uniforms in both stages. Images and the storage buffer are read
    // only by the fragment stage.
    const VkShaderStageFlags fragment = VK_SHADER_STAGE_FRAGMENT_BIT;
    const Binding uniform{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, both};
    const Binding image{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, fragment};
    const Binding storage{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, fragment};
    // The scene set uses binding 0 for the scene uniforms, 1 for the atlas, 2 for the texture
    // entries and 3 for the copy of the polygon numbers. write_target_descriptors and the write
    // below rely on this order.
    const Binding scene_bindings[] = {uniform, image, storage, image};
    const Binding one_image[] = {uniform, image};
    // The outline pass reads the outline uniforms, the polygon numbers and the nearby image. The
    // edges and nearby passes each read the uniforms and one image.
    const Binding two_images[] = {uniform, image, image};
    struct Layout {
        Pass* pass;
        std::span<const Binding> bindings;
    };
    const Layout layouts[] = {{&scene_pass_, scene_bindings},
                              {&edges_pass_, one_image},
                              {&nearby_pass_, one_image},
                              {&outline_pass_, two_images}};
    for (const Layout& l : layouts) {
        auto set_layout = make_set_layout(context_, l.bindings);
        if (!set_layout)
            return std::move(set_layout)
                .with_context("cannot make the 3D pipelines: ")
                .take_error();
        l.pass->set_layout = *set_layout;
        VkPipelineLayoutCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        info.setLayoutCount = 1;
        info.pSetLayouts = &l.pass->set_layout;
        if (VkResult r = vk.vkCreatePipelineLayout(device, &info, nullptr, &l.pass->layout);
            r != VK_SUCCESS)
            return error("cannot make the 3D pipelines: " + failed("vkCreatePipelineLayout", r));
    }
    // The counts match the four layouts exactly: one uniform buffer per set (4), combined image
    // samplers 2 + 1 + 1 + 2 = 6, and one storage buffer for the scene's texture entries.
    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 4},
                                          {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 6},
                                          {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}};
    VkDescriptorPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pool_info.maxSets = 4;
    pool_info.poolSizeCount = 3;
    pool_info.pPoolSizes = sizes;
    if (VkResult r = vk.vkCreateDescriptorPool(device, &pool_info, nullptr, &pool_);
        r != VK_SUCCESS)
        return error("cannot make the 3D pipelines: " + failed("vkCreateDescriptorPool", r));
    // Each pass gets one set for its whole lifetime. Only the descriptors are rewritten, never
    // reallocated, when the targets change size.
    for (const Layout& l : layouts) {
        VkDescriptorSetAllocateInfo allocate{};
        allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        allocate.descriptorPool = pool_;
        allocate.descriptorSetCount = 1;
        allocate.pSetLayouts = &l.pass->set_layout;
        if (VkResult r = vk.vkAllocateDescriptorSets(device, &allocate, &l.pass->set);
            r != VK_SUCCESS)
            return error("cannot make the 3D pipelines: " + failed("vkAllocateDescriptorSets", r));
    }

    // Render passes and pipelines.
    const VkFormat scene_formats[] = {kColourFormat, kFogFormat, kNumberFormat};
    // Only the scene pass clears. The three screen passes load with DONT_CARE because each draws a
    // full-screen triangle over its whole target.
    const VkFormat edges_formats[] = {kEdgesFormat};
    const VkFormat nearby_formats[] = {kNearbyFormat};
    const VkFormat outline_formats[] = {kColourFormat};
    struct PassFormats {
        Pass* pass;
        std::span<const VkFormat> formats;
        VkFormat depth;
        VkAttachmentLoadOp load;
    };
    const VkAttachmentLoadOp none = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    for (const PassFormats& p :
         {PassFormats{&scene_pass_, scene_formats, depth_.format, VK_ATTACHMENT_LOAD_OP_CLEAR},
          PassFormats{&edges_pass_, edges_formats, VK_FORMAT_UNDEFINED, none},
          PassFormats{&nearby_pass_, nearby_formats, VK_FORMAT_UNDEFINED, none},
          PassFormats{&outline_pass_, outline_formats, VK_FORMAT_UNDEFINED, none}}) {
        auto pass = make_render_pass(context_, p.formats, p.depth, p.load);
        if (!pass)
            return std::move(pass).with_context("cannot make the 3D pipelines: ").take_error();
        p.pass->render_pass = *pass;
    }
    // A second scene pass with the same attachments but LOAD ops. copy_numbers resumes the scene
    // with it after pausing, and it stays compatible with the scene framebuffer and pipelines
    // because its formats match.
    auto resume =
        make_render_pass(context_, scene_formats, depth_.format, VK_ATTACHMENT_LOAD_OP_LOAD);
    if (!resume)
        return std::move(resume).with_context("cannot make the 3D pipelines: ").take_error();
    scene_resume_pass_ = *resume;
    // Runs after the render passes exist, because every pipeline is built against one of them.
    if (auto made = make_pipelines(); !made) return made;

    // Fixed textures and buffers.
    VkSamplerCreateInfo sampler{};
    sampler.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    // Nearest filtering with no mip levels, so each lookup returns one stored texel of the
    // unsigned-integer atlas unchanged.
    sampler.magFilter = sampler.minFilter = VK_FILTER_NEAREST;
    sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    sampler.addressModeU = sampler.addressModeV = sampler.addressModeW =
        VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler.maxLod = 0;
    if (VkResult r = vk.vkCreateSampler(device, &sampler, nullptr, &sampler_); r != VK_SUCCESS)
        return error("cannot make the 3D textures: " + failed("vkCreateSampler", r));
    // A square atlas of TextureAtlas::size on each side. It receives transfer writes from the
    // staging buffer and is sampled by the scene's fragment shader.
    auto atlas = context_.make_image(TextureAtlas::size, TextureAtlas::size, kAtlasFormat,
                                     VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    if (!atlas) return std::move(atlas).with_context("cannot make the 3D textures: ").take_error();
    atlas_image_ = std::move(*atlas);
    struct Fixed {
        Buffer* buffer;
        VkDeviceSize size;
        VkBufferUsageFlags usage;
        MemoryUse use;
    };
    // Host-writable buffers sized for the largest scene. draw rejects any scene that would
    // overflow them. Indices take 4 bytes each, matching the 32-bit index type that record_scene
    // binds.
    const Fixed fixed[] = {
        {&vertices_, kMaxVertices * sizeof(GpuVertex), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
         MemoryUse::upload},
        {&indices_, kMaxIndices * 4, VK_BUFFER_USAGE_INDEX_BUFFER_BIT, MemoryUse::upload},
        {&scene_uniforms_, sizeof(SceneUniforms), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
         MemoryUse::upload},
        {&outline_uniforms_, sizeof(OutlineUniforms), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
         MemoryUse::upload},
        {&texture_entries_, kMaxPolygons * sizeof(GpuTexture), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
         MemoryUse::upload},
    };
    for (const Fixed& f : fixed) {
        auto made = context_.make_buffer(f.size, f.usage, f.use);
        if (!made)
            return std::move(made).with_context("cannot make the 3D textures: ").take_error();
        *f.buffer = std::move(*made);
    }
    // Moves the atlas once, from UNDEFINED to GENERAL. Every later copy and read keeps that
    // layout, so record's barriers only order accesses and never change layouts.
    auto laid = context_.submit_and_wait([&](VkCommandBuffer commands) {
        const VkImageMemoryBarrier b =
            image_barrier(atlas_image_.handle(), 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                          VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
        vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &b);
    });
    if (!laid) return std::move(laid).with_context("cannot make the 3D textures: ");

    // The scene's set but for the numbers' copy does not change with the targets.
    const VkDescriptorBufferInfo uniforms{scene_uniforms_.handle(), 0, VK_WHOLE_SIZE};
    // The atlas descriptor names the GENERAL layout it was moved into above.
    const VkDescriptorImageInfo atlas_info{sampler_, atlas_image_.view(), VK_IMAGE_LAYOUT_GENERAL};
    const VkDescriptorBufferInfo entries{texture_entries_.handle(), 0, VK_WHOLE_SIZE};
    // Bindings 0-2 are written once here. Binding 3 points at opaque_numbers_, which is remade
    // with the targets, so write_target_descriptors writes it instead.
    VkWriteDescriptorSet writes[3]{};
    for (unsigned i = 0; i < 3; ++i) {
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[i].dstSet = scene_pass_.set;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
    }
    writes[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    writes[0].pBufferInfo = &uniforms;
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[1].pImageInfo = &atlas_info;
    writes[2].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    writes[2].pBufferInfo = &entries;
    vk.vkUpdateDescriptorSets(device, 3, writes, 0, nullptr);
    return {};
}

// Builds every scene pipeline variant, then the mark-reset pipeline, then the three full-screen
// outline pipelines. All of them share the input assembly, viewport, raster, multisample and
// dynamic states declared first.
Result<> ScenePipelines::make_pipelines() {
    const VulkanFunctions& vk = context_.vk();
    VkDevice device = context_.device();
    // Every stage uses the entry point "main".
    auto stage = [&](VkShaderStageFlagBits bit, VkShaderModule module) {
        VkPipelineShaderStageCreateInfo s{};
        s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        s.stage = bit;
        s.module = module;
        s.pName = "main";
        return s;
    };
    VkPipelineInputAssemblyStateCreateInfo assembly{};
    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo viewport{};
    viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo raster{};
    raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    // Neither face is culled here, so every triangle handed in is drawn.
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.lineWidth = 1;
    VkPipelineMultisampleStateCreateInfo multisample{};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    // Viewport and scissor are dynamic, so the same pipelines serve any target size. The stencil
    // reference is dynamic so that each draw can carry its polygon ID.
    const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                             VK_DYNAMIC_STATE_STENCIL_REFERENCE};
    VkPipelineDynamicStateCreateInfo dynamic{};
    dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dynamic.dynamicStateCount = 3;
    dynamic.pDynamicStates = dynamic_states;

    // The scene's vertices: 44 bytes each.
    const VkVertexInputBindingDescription vertex_binding{0, sizeof(GpuVertex),
                                                         VK_VERTEX_INPUT_RATE_VERTEX};
    // Locations 0-3 hold the position (four floats), the texture coordinates, the colour as four
    // unsigned bytes, and four unsigned words of per-vertex information: 16 + 8 + 4 + 16 = 44
    // bytes.
    const VkVertexInputAttributeDescription attributes[] = {
        {0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, offsetof(GpuVertex, x)},
        {1, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(GpuVertex, s)},
        {2, 0, VK_FORMAT_R8G8B8A8_UINT, offsetof(GpuVertex, colour)},
        {3, 0, VK_FORMAT_R32G32B32A32_UINT, offsetof(GpuVertex, info)}};
    VkPipelineVertexInputStateCreateInfo scene_input{};
    scene_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    scene_input.vertexBindingDescriptionCount = 1;
    scene_input.pVertexBindingDescriptions = &vertex_binding;
    scene_input.vertexAttributeDescriptionCount = 4;
    scene_input.pVertexAttributeDescriptions = attributes;
    const VkPipelineShaderStageCreateInfo scene_stages[] = {
        stage(VK_SHADER_STAGE_VERTEX_BIT, modules_[0]),
        stage(VK_SHADER_STAGE_FRAGMENT_BIT, modules_[1])};

    // Indexed by [variant][index]. Bit 2 of the index selects the lenient depth test and bit 3
    // selects depth writes. Slots skipped here for non-blended kinds are never used, because
    // record_scene draws those kinds only with kBlended.
    for (unsigned variant = 0; variant < kBlendings; ++variant) {
        for (unsigned index = 0; index < scene_pipeline_count; ++index) {
            // pipeline_kind maps the index to the polygon kind, which decides the stencil rules
            // and colour writes below.
            const PolygonKind kind = pipeline_kind(index);
            const bool blended = kind == PolygonKind::kTranslucent ||
                                 kind == PolygonKind::kShadow ||
                                 kind == PolygonKind::kTextureTranslucent;
            // Only the blended kinds differ by how they meet the colour below.
            if (variant != kBlended && !blended) continue;
            const bool over_clear = variant == kOverClear;
            const bool equal = (index & 4) != 0;
            const bool update = (index & 8) != 0;

            VkPipelineDepthStencilStateCreateInfo depth{};
            depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
            depth.depthTestEnable = VK_TRUE;
            // Drawing over the untouched clear plane comes first and leaves the depth to the
            // blended draw that follows it.
            depth.depthWriteEnable = update && !over_clear;
            // The DS's "equal" test allows a small difference either way; at or in front is the
            // nearest the fixed test comes.
            depth.depthCompareOp = equal ? VK_COMPARE_OP_LESS_OR_EQUAL : VK_COMPARE_OP_LESS;
            // Without a stencil aspect the stencil ops below have no effect, and record_scene also
            // skips both shadow kinds.
            depth.stencilTestEnable = depth_.stencil;
            VkStencilOpState s{};
            s.failOp = s.passOp = s.depthFailOp = VK_STENCIL_OP_KEEP;
            switch (kind) {
                // Writes the reference, which is 0 for opaque draws, into bits 1-7. This erases
                // any translucent or untouched mark and leaves the shadow mark in bit 0 as it was.
                case PolygonKind::kOpaque:  // clears the translucent mark
                    s.compareOp = VK_COMPARE_OP_ALWAYS;
                    s.passOp = VK_STENCIL_OP_REPLACE;
                    s.writeMask = kStencilAbove;
                    break;
                // Passes unless bits 1-7 already hold this polygon's own mark. With ID 5 the
                // reference is 0x16, so a pixel already stamped 0x16 fails the test, while any
                // other ID or an opaque pixel (0) passes and is then stamped.
                case PolygonKind::kTranslucent:  // not over its own ID's translucent pixels
                    s.compareOp = VK_COMPARE_OP_NOT_EQUAL;
                    s.compareMask = kStencilAbove;
                    s.passOp = VK_STENCIL_OP_REPLACE;
                    s.writeMask = kStencilAbove;
                    break;
                // Sets bit 0 from the reference (1) only where the mask is behind what is already
                // drawn. Passing and failing pixels are kept as they were.
                case PolygonKind::kShadowMask:  // marks where the depth test fails
                    s.compareOp = VK_COMPARE_OP_ALWAYS;
                    s.depthFailOp = VK_STENCIL_OP_REPLACE;
                    s.writeMask = kStencilMask;
                    break;
                // Draws only where bit 0 equals the reference's bit 0, which is 1. The write mask
                // stays 0, so shadows change no stencil bits.
                case PolygonKind::kShadow:  // only over the marks
                    s.compareOp = VK_COMPARE_OP_EQUAL;
                    s.compareMask = kStencilMask;
                    break;
                // No stencil condition and no stencil writes.
                case PolygonKind::kTextureTranslucent:
                    s.compareOp = VK_COMPARE_OP_ALWAYS;
                    break;
            }
            if (over_clear) {
                // Only over the untouched clear plane (and a shadow's mark), which the pixel then
                // no longer is; the blended draw after it blends the pixel with itself, which
                // keeps it, and sets the polygon's own marks.
                s.compareOp = VK_COMPARE_OP_EQUAL;
                // The reference is 0xFC, or 0xFD for a shadow. Under mask 0xFE, only untouched
                // pixels pass. Under mask 0xFF a shadow also needs its mark in bit 0.
                s.compareMask = kind == PolygonKind::kShadow ? 0xFF : kStencilAbove;
                // Zeroing bits 1-7 takes the pixel out of the untouched state before the blended
                // draw runs. The write mask keeps the shadow mark.
                s.passOp = VK_STENCIL_OP_ZERO;
                s.writeMask = kStencilAbove;
            }
            // Front and back faces follow the same rules because nothing is culled.
            depth.front = depth.back = s;

            // The attachments are: 0 colour, 1 the fog target (depth in RGB, fog flag in alpha),
            // and 2 the 32-bit polygon numbers.
            VkPipelineColorBlendAttachmentState blends[3]{};
            const VkColorComponentFlags rgb =
                VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT;
            const VkColorComponentFlags all = rgb | VK_COLOR_COMPONENT_A_BIT;
            // A shadow mask writes nothing to any colour target. It only sets stencil marks.
            if (kind != PolygonKind::kShadowMask) {
                blends[0].colorWriteMask = all;
                // The fog marks: the depth where it is written, the fog flag always.
                blends[1].colorWriteMask =
                    update ? all : VkColorComponentFlags{VK_COLOR_COMPONENT_A_BIT};
                // Texels of a texture-translucent polygon are mostly opaque or not drawn at all.
                blends[2].colorWriteMask =
                    kind == PolygonKind::kOpaque || kind == PolygonKind::kTextureTranslucent ? all
                                                                                             : 0;
            }
            // The over-clear draw writes colour only. Fog, depth and numbers are left for the
            // blended draw that follows it.
            if (over_clear) blends[1].colorWriteMask = blends[2].colorWriteMask = 0;
            // Only the kBlended variant blends colour: source alpha over the pixel below. The
            // kReplacing variant writes the polygon's colour straight over it.
            if (blended && variant == kBlended) {
                blends[0].blendEnable = VK_TRUE;
                blends[0].srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
                blends[0].dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
                blends[0].colorBlendOp = VK_BLEND_OP_ADD;
                blends[0].srcAlphaBlendFactor = blends[0].dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
                // Alpha keeps the larger of the polygon's and the pixel's alpha.
                blends[0].alphaBlendOp = VK_BLEND_OP_MAX;
            }
            // Applies to every variant of the blended kinds, including kReplacing.
            if (blended) {
                // Fog stays only where both the pixel below and the polygon have it; the depth
                // is replaced.
                blends[1].blendEnable = VK_TRUE;
                // Fog RGB, which holds the depth, is replaced by the polygon's value. The MIN on
                // alpha keeps a fog flag of 1 only when both the pixel and the polygon are 1.
                blends[1].srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
                blends[1].dstColorBlendFactor = VK_BLEND_FACTOR_ZERO;
                blends[1].colorBlendOp = VK_BLEND_OP_ADD;
                blends[1].srcAlphaBlendFactor = blends[1].dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
                blends[1].alphaBlendOp = VK_BLEND_OP_MIN;
            }
            VkPipelineColorBlendStateCreateInfo blend{};
            blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
            blend.attachmentCount = 3;
            blend.pAttachments = blends;

            VkGraphicsPipelineCreateInfo info{};
            info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
            info.stageCount = 2;
            info.pStages = scene_stages;
            info.pVertexInputState = &scene_input;
            info.pInputAssemblyState = &assembly;
            info.pViewportState = &viewport;
            info.pRasterizationState = &raster;
            info.pMultisampleState = &multisample;
            info.pDepthStencilState = &depth;
            info.pColorBlendState = &blend;
            info.pDynamicState = &dynamic;
            info.layout = scene_pass_.layout;
            info.renderPass = scene_pass_.render_pass;
            // Set back to null on failure, so the destructor never destroys a handle that was not
            // made.
            VkPipeline& made = scene_pipelines_[variant][index];
            if (VkResult r =
                    vk.vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &made);
                r != VK_SUCCESS) {
                made = VK_NULL_HANDLE;
                return error("cannot make the 3D pipelines: " +
                             failed("vkCreateGraphicsPipelines", r));
            }
        }
    }

    // Clearing the shadow marks (stencil bit 0) over the rows of a group of masks: a full-screen
    // triangle writing nothing else.
    {
        // No vertex input: the full-screen triangle's corners come from fullscreen.vert alone.
        VkPipelineVertexInputStateCreateInfo no_input{};
        no_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
        // The depth test stays off (value-initialised), so every pixel in the scissored rows
        // passes and has bit 0 cleared.
        VkPipelineDepthStencilStateCreateInfo depth{};
        depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
        depth.stencilTestEnable = VK_TRUE;
        depth.front.compareOp = VK_COMPARE_OP_ALWAYS;
        depth.front.failOp = depth.front.depthFailOp = VK_STENCIL_OP_KEEP;
        depth.front.passOp = VK_STENCIL_OP_ZERO;
        depth.front.writeMask = kStencilMask;
        depth.back = depth.front;
        // All three colour write masks are 0, and the pipeline has no fragment stage.
        const VkPipelineColorBlendAttachmentState nothing[3]{};
        VkPipelineColorBlendStateCreateInfo blend{};
        blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
        blend.attachmentCount = 3;
        blend.pAttachments = nothing;
        const VkPipelineShaderStageCreateInfo vertex_only =
            stage(VK_SHADER_STAGE_VERTEX_BIT, modules_[2]);
        VkGraphicsPipelineCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        info.stageCount = 1;
        info.pStages = &vertex_only;
        info.pVertexInputState = &no_input;
        info.pInputAssemblyState = &assembly;
        info.pViewportState = &viewport;
        info.pRasterizationState = &raster;
        info.pMultisampleState = &multisample;
        info.pDepthStencilState = &depth;
        info.pColorBlendState = &blend;
        info.pDynamicState = &dynamic;
        info.layout = scene_pass_.layout;
        info.renderPass = scene_pass_.render_pass;
        // Made only with a stencil format. Without one record_scene skips every shadow draw, so
        // this pipeline is never bound.
        if (depth_.stencil) {
            if (VkResult r = vk.vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr,
                                                          &reset_marks_pipeline_);
                r != VK_SUCCESS) {
                reset_marks_pipeline_ = VK_NULL_HANDLE;
                return error("cannot make the 3D pipelines: " +
                             failed("vkCreateGraphicsPipelines", r));
            }
        }
    }

    // The three outline passes: a full-screen triangle each.
    VkPipelineVertexInputStateCreateInfo no_input{};
    // Each screen pass has one colour attachment. Its pipeline has no depth state, writes all four
    // channels and does not blend.
    no_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    VkPipelineColorBlendAttachmentState plain{};
    plain.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                           VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo plain_blend{};
    plain_blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    plain_blend.attachmentCount = 1;
    plain_blend.pAttachments = &plain;
    struct Screen {
        VkPipeline* pipeline;
        VkShaderModule fragment;
        const Pass& pass;
    };
    // The fragment modules are indices 3-5 in make_fixed's shader order, and all three pipelines
    // share the vertex shader at index 2.
    for (const Screen& s : {Screen{&edges_pipeline_, modules_[3], edges_pass_},
                            Screen{&nearby_pipeline_, modules_[4], nearby_pass_},
                            Screen{&outline_pipeline_, modules_[5], outline_pass_}}) {
        const VkPipelineShaderStageCreateInfo stages[] = {
            stage(VK_SHADER_STAGE_VERTEX_BIT, modules_[2]),
            stage(VK_SHADER_STAGE_FRAGMENT_BIT, s.fragment)};
        VkGraphicsPipelineCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        info.stageCount = 2;
        info.pStages = stages;
        info.pVertexInputState = &no_input;
        info.pInputAssemblyState = &assembly;
        info.pViewportState = &viewport;
        info.pRasterizationState = &raster;
        info.pMultisampleState = &multisample;
        info.pColorBlendState = &plain_blend;
        info.pDynamicState = &dynamic;
        info.layout = s.pass.layout;
        info.renderPass = s.pass.render_pass;
        if (VkResult r =
                vk.vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, s.pipeline);
            r != VK_SUCCESS) {
            *s.pipeline = VK_NULL_HANDLE;
            return error("cannot make the 3D pipelines: " + failed("vkCreateGraphicsPipelines", r));
        }
    }
    return {};
}

// Frees everything that depends on the target size. The render passes, pipelines and descriptor
// sets survive, and each framebuffer handle is reset to null, so the function can run again before
// make_targets or in the destructor.
void ScenePipelines::release_targets() {
    const VulkanFunctions& vk = context_.vk();
    for (Pass* pass : {&scene_pass_, &edges_pass_, &nearby_pass_, &outline_pass_}) {
        if (pass->framebuffer)
            vk.vkDestroyFramebuffer(context_.device(), pass->framebuffer, nullptr);
        pass->framebuffer = VK_NULL_HANDLE;
    }
    for (Image* image : {&colour_, &fog_, &numbers_, &opaque_numbers_, &depth_image_, &edges_,
                         &nearby_, &outline_})
        image->release();
    readback_.release();
}

// Rebuilds every size-dependent object. The edges and nearby images use the sizes from
// outline_sizes, and the rest use the full target size.
Result<> ScenePipelines::make_targets(TargetSize size) {
    // Old targets are dropped first. If any step below fails, the remaining targets stay partly
    // made, and set_scale releases them again.
    release_targets();
    const VkImageUsageFlags target = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                                     VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    const OutlineSizes outline = outline_sizes(size);
    struct Target {
        Image* image;
        TargetSize size;
        VkFormat format;
        VkImageUsageFlags usage;
        VkImageAspectFlags aspect;
    };
    const VkImageAspectFlags colour_aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    // opaque_numbers_ is no attachment: it is only a copy destination and a sampled image. The
    // outline image also takes transfer writes, because record clears it when no outline is drawn.
    const Target targets[] = {
        {&colour_, size, kColourFormat, target, colour_aspect},
        {&fog_, size, kFogFormat, target, colour_aspect},
        {&numbers_, size, kNumberFormat, target, colour_aspect},
        {&opaque_numbers_, size, kNumberFormat,
         VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, colour_aspect},
        {&depth_image_, size, depth_.format, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
         VK_IMAGE_ASPECT_DEPTH_BIT |
             (depth_.stencil ? VkImageAspectFlags{VK_IMAGE_ASPECT_STENCIL_BIT} : 0u)},
        {&edges_, outline.edges, kEdgesFormat, target, colour_aspect},
        {&nearby_, outline.nearby, kNearbyFormat, target, colour_aspect},
        {&outline_, size, kColourFormat, target | VK_IMAGE_USAGE_TRANSFER_DST_BIT, colour_aspect},
    };
    for (const Target& t : targets) {
        auto made = context_.make_image(t.size.width, t.size.height, t.format, t.usage, t.aspect);
        if (!made) return std::move(made).take_error();
        *t.image = std::move(*made);
    }
    // Colour goes at offset 0 and the outline right after it, 4 bytes per pixel each. At 256 x 192
    // that is 196608 bytes per image and 393216 in all.
    auto readback = context_.make_buffer(std::size_t{size.width} * size.height * 4 * 2,
                                         VK_BUFFER_USAGE_TRANSFER_DST_BIT, MemoryUse::readback);
    if (!readback) return std::move(readback).take_error();
    readback_ = std::move(*readback);
    // The shadows read the numbers' copy in the general layout, whether or not a scene copies.
    auto laid = context_.submit_and_wait([&](VkCommandBuffer commands) {
        const VkImageMemoryBarrier b =
            image_barrier(opaque_numbers_.handle(), 0, VK_ACCESS_SHADER_READ_BIT,
                          VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
        context_.vk().vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                           VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0,
                                           nullptr, 1, &b);
    });
    if (!laid) return laid;

    struct Frame {
        Pass* pass;
        std::vector<VkImageView> views;
        TargetSize size;
    };
    // The view order must match make_render_pass's attachment order: three colour views, then
    // depth last.
    const Frame frames[] = {
        {&scene_pass_, {colour_.view(), fog_.view(), numbers_.view(), depth_image_.view()}, size},
        {&edges_pass_, {edges_.view()}, outline.edges},
        {&nearby_pass_, {nearby_.view()}, outline.nearby},
        {&outline_pass_, {outline_.view()}, size}};
    for (const Frame& f : frames) {
        VkFramebufferCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        info.renderPass = f.pass->render_pass;
        info.attachmentCount = static_cast<std::uint32_t>(f.views.size());
        info.pAttachments = f.views.data();
        info.width = f.size.width;
        info.height = f.size.height;
        info.layers = 1;
        if (VkResult r = context_.vk().vkCreateFramebuffer(context_.device(), &info, nullptr,
                                                           &f.pass->framebuffer);
            r != VK_SUCCESS) {
            // Reset to null on failure, so release_targets skips the handle.
            f.pass->framebuffer = VK_NULL_HANDLE;
            return error(failed("vkCreateFramebuffer", r));
        }
    }
    // Runs last, because the descriptors name views of the images made above.
    write_target_descriptors();
    return {};
}

// Links the screen passes into a chain: edges reads the polygon numbers, nearby reads edges, and
// outline reads the numbers and nearby. Every screen set's binding 0 is the outline uniforms. The
// scene set's binding 3 gets the numbers' copy.
void ScenePipelines::write_target_descriptors() {
    const VkDescriptorBufferInfo uniforms{outline_uniforms_.handle(), 0, VK_WHOLE_SIZE};
    auto image = [&](const Image& i) {
        return VkDescriptorImageInfo{sampler_, i.view(), VK_IMAGE_LAYOUT_GENERAL};
    };
    const VkDescriptorImageInfo numbers = image(numbers_), edges = image(edges_),
                                nearby = image(nearby_), opaque_numbers = image(opaque_numbers_);
    // A null image pointer marks the uniform-buffer binding.
    std::vector<VkWriteDescriptorSet> writes;
    auto add = [&](VkDescriptorSet set, std::uint32_t binding, const VkDescriptorImageInfo* i) {
        VkWriteDescriptorSet w{};
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstSet = set;
        w.dstBinding = binding;
        w.descriptorCount = 1;
        if (i) {
            w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
            w.pImageInfo = i;
        } else {
            w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
            w.pBufferInfo = &uniforms;
        }
        writes.push_back(w);
    };
    add(scene_pass_.set, 3, &opaque_numbers);
    add(edges_pass_.set, 0, nullptr);
    add(edges_pass_.set, 1, &numbers);
    add(nearby_pass_.set, 0, nullptr);
    add(nearby_pass_.set, 1, &edges);
    add(outline_pass_.set, 0, nullptr);
    add(outline_pass_.set, 1, &numbers);
    add(outline_pass_.set, 2, &nearby);
    context_.vk().vkUpdateDescriptorSets(
        context_.device(), static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
}

// When plan_.set returns false the existing targets are kept and nothing is logged. Otherwise the
// targets are rebuilt at the plan's size.
Result<> ScenePipelines::set_scale(int scale, bool wide) {
    if (!plan_.set(scale, wide)) return {};
    const TargetSize size = plan_.size();
    // Resetting plan_ also leaves colour_ empty after release_targets, so draw and read_back
    // report that there are no targets until a later set_scale succeeds.
    if (auto made = make_targets(size); !made) {
        // The next call tries again.
        plan_ = ScalePlan();
        release_targets();
        return error("cannot make the 3D targets at " + std::to_string(clamp_scale_3d(scale)) +
                     " times: " + made.error());
    }
    // The log reports plan_.scale(), while the error message reports clamp_scale_3d(scale).
    char line[128];
    std::snprintf(line, sizeof line, "3D scenes drawn at %d times the DS's resolution (%u by %u%s)",
                  plan_.scale(), size.width, size.height, wide ? ", wide" : "");
    log_info("3d", line);
    return {};
}

// Packs every upload's RGBA8 texels back to back, in list order, into one staging buffer. record
// relies on that order and on 4 bytes per texel when it computes each copy's offset.
Result<> ScenePipelines::upload_textures(std::vector<TextureAtlas::Upload>& uploads) {
    std::uint64_t bytes = 0;
    // For example, an 8 x 8 upload and a 16 x 4 upload take 256 bytes each, at offsets 0 and 256,
    // for a total of 512.
    for (const auto& u : uploads) bytes += std::uint64_t{u.width} * u.height * 4;
    staged_bytes_ = bytes;
    // staged_bytes_ is still set to 0 for the counters, and the staging buffer is left as it is.
    if (bytes == 0) return {};
    // The staging buffer only grows. A smaller upload reuses the larger buffer.
    if (!staging_ || staging_.size() < bytes) {
        staging_.release();
        auto made =
            context_.make_buffer(bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, MemoryUse::upload);
        if (!made) return std::move(made).take_error();
        staging_ = std::move(*made);
    }
    std::byte* out = staging_.data();
    for (const auto& u : uploads) {
        const DecodedTexture* texture = cache_.find(u.key);
        const std::size_t size = std::size_t{u.width} * u.height * 4;
        // An upload whose decoded texels are not in the cache, or whose size differs, gets zero
        // bytes. This keeps every later upload at the offset record computes.
        if (texture && texture->bytes() == size)
            std::memcpy(out, texture->texels.data(), size);
        else
            std::memset(out, 0, size);
        out += size;
    }
    // Flushed so the device sees the host writes before the copies read them.
    staging_.flush();
    return {};
}

// Builds the GPU scene, places its textures in the atlas, checks it against the fixed buffer
// sizes, uploads everything, sets the outline and fog state, and records the whole frame through
// record.
Result<> ScenePipelines::draw(const nds::GeometryEngine::Frame& frame,
                              std::span<const nds::PreparedPolygon> prepared,
                              const nds::Registers3d& registers, const nds::TextureMemory& memory,
                              bool fine_coordinates, unsigned edge_marking) {
    // colour_ is empty until make_targets succeeds.
    if (!colour_) return error("cannot make the buffers for a 3D scene: no targets");
    // begin_scene and end_scene bracket the decodes done through find_or_decode while the scene is
    // built. The atlas places the scene's textures and fills uploads_ with the images it still
    // needs.
    cache_.begin_scene();
    SceneOptions options;
    options.scale = plan_.scale();
    options.wide = plan_.wide();
    options.fine_coordinates = fine_coordinates;
    options.edge_marking = edge_marking;
    build_gpu_scene(
        frame, prepared, registers, options,
        [&](const nds::PreparedPolygon& p) { return cache_.find_or_decode(p, memory); }, scene_);
    atlas_.place(scene_.textures, uploads_);
    cache_.end_scene();

    // Checked before any copy, because the vertex, index and texture-entry buffers were sized for
    // this limit in make_fixed.
    if (scene_.vertices.size() > kMaxVertices || scene_.indices.size() > kMaxIndices ||
        scene_.textures.size() > kMaxPolygons)
        return error(
            "cannot make the buffers for a 3D scene: the scene is larger than the wide frame");
    if (auto staged = upload_textures(uploads_); !staged)
        return std::move(staged).with_context("cannot make the buffers for a 3D scene: ");
    // An empty scene has no vertex data to copy (and no pointer to copy it from).
    if (!scene_.vertices.empty()) {
        std::memcpy(vertices_.data(), scene_.vertices.data(),
                    scene_.vertices.size() * sizeof(GpuVertex));
        vertices_.flush();
    }
    if (!scene_.indices.empty()) {
        std::memcpy(indices_.data(), scene_.indices.data(), scene_.indices.size() * 4);
        indices_.flush();
    }
    // The uniforms are copied on every draw, even for an empty scene, because they carry the clear
    // values.
    std::memcpy(scene_uniforms_.data(), &scene_.uniforms, sizeof(SceneUniforms));
    scene_uniforms_.flush();
    if (!scene_.textures.empty()) {
        std::memcpy(texture_entries_.data(), scene_.textures.data(),
                    scene_.textures.size() * sizeof(GpuTexture));
        texture_entries_.flush();
    }
    // Slots 2 and 3 of the outline uniforms are read back as the outline width and the clear
    // polygon number. record_scene uses the clear number for the numbers and fog clears.
    const OutlineUniforms outline =
        outline_uniforms(registers, edge_marking, plan_.scale(), size());
    std::memcpy(outline_uniforms_.data(), &outline, sizeof outline);
    outline_uniforms_.flush();
    outline_width_ = outline.outline[2];
    clear_number_ = outline.outline[3];
    fog_registers_ = scene_fog(registers);
    // An outline is drawn only when DISP3DCNT bit 5 is set and the width is non-zero. Otherwise
    // record clears the outline image instead.
    const bool outlined = (registers.disp3dcnt & (1u << 5)) != 0 && outline_width_ != 0;

    // The counters start from zero on each draw and hold only this scene's sizes.
    counters_ = {};
    counters_.vertices = scene_.vertices.size();
    counters_.draws = scene_.draws.size();
    counters_.textures = scene_.textures.size();
    counters_.textures_uploaded = uploads_.size();
    counters_.texture_bytes = staged_bytes_;
    counters_.vertex_bytes = scene_.vertices.size() * sizeof(GpuVertex) + scene_.indices.size() * 4;

    // The recorded commands go through submit_and_wait. A failure there returns an error before
    // read_back can copy anything.
    auto drawn = context_.submit_and_wait(
        [&](VkCommandBuffer commands) { record(commands, registers, outlined); });
    if (!drawn)
        return std::move(drawn).with_context("cannot hand a 3D scene to the graphics hardware: ");
    return {};
}

// Uploads new atlas images, draws the scene, then either draws the three outline passes or clears
// the outline image. A barrier follows every target written.
void ScenePipelines::record(VkCommandBuffer commands, const nds::Registers3d& registers,
                            bool outlined) {
    const VulkanFunctions& vk = context_.vk();
    const TargetSize size = this->size();

    // New atlas images.
    if (!uploads_.empty()) {
        // One copy region per upload, at the offset upload_textures packed it to.
        std::vector<VkBufferImageCopy> copies;
        VkDeviceSize offset = 0;
        for (const auto& u : uploads_) {
            VkBufferImageCopy c{};
            c.bufferOffset = offset;
            c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            c.imageOffset = {static_cast<std::int32_t>(u.x), static_cast<std::int32_t>(u.y), 0};
            c.imageExtent = {u.width, u.height, 1};
            copies.push_back(c);
            offset += VkDeviceSize{u.width} * u.height * 4;
        }
        // Waits for earlier fragment-shader reads of the atlas before overwriting it. The
        // after-barrier then makes the new texels visible to this frame's shaders.
        const VkImageMemoryBarrier before = image_barrier(
            atlas_image_.handle(), VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL);
        vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                                VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                                &before);
        vk.vkCmdCopyBufferToImage(commands, staging_.handle(), atlas_image_.handle(),
                                  VK_IMAGE_LAYOUT_GENERAL,
                                  static_cast<std::uint32_t>(copies.size()), copies.data());
        const VkImageMemoryBarrier after = image_barrier(
            atlas_image_.handle(), VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
            VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL);
        vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                                &after);
    }

    // Starts a render pass over the target size `at`. The viewport and scissor are set here
    // because they are dynamic in every pipeline.
    auto begin = [&](const Pass& pass, TargetSize at, std::span<const VkClearValue> clears) {
        VkRenderPassBeginInfo info{};
        info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        info.renderPass = pass.render_pass;
        info.framebuffer = pass.framebuffer;
        info.renderArea = {{0, 0}, {at.width, at.height}};
        info.clearValueCount = static_cast<std::uint32_t>(clears.size());
        info.pClearValues = clears.data();
        vk.vkCmdBeginRenderPass(commands, &info, VK_SUBPASS_CONTENTS_INLINE);
        const VkViewport viewport{0, 0, static_cast<float>(at.width), static_cast<float>(at.height),
                                  0, 1};
        const VkRect2D scissor{{0, 0}, {at.width, at.height}};
        vk.vkCmdSetViewport(commands, 0, 1, &viewport);
        vk.vkCmdSetScissor(commands, 0, 1, &scissor);
    };
    // Targets drawn are read by the next pass, copied back or composed.
    auto drawn = [&](std::initializer_list<VkImage> images) {
        std::vector<VkImageMemoryBarrier> barriers;
        for (VkImage image : images)
            barriers.push_back(image_barrier(image, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                             VK_ACCESS_SHADER_READ_BIT |
                                                 VK_ACCESS_TRANSFER_READ_BIT |
                                                 VK_ACCESS_TRANSFER_WRITE_BIT,
                                             VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL));
        vk.vkCmdPipelineBarrier(
            commands, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr,
            0, nullptr, static_cast<std::uint32_t>(barriers.size()), barriers.data());
    };

    // After the scene, the colour, fog and numbers targets are made readable by the outline
    // shaders and by copies.
    record_scene(commands, registers);
    drawn({colour_.handle(), fog_.handle(), numbers_.handle()});

    // The outline.
    if (!outlined) {
        // The old contents are discarded, then the image is cleared to all zeros, so read_back and
        // Compose see no outline in any pixel.
        const VkImageMemoryBarrier to_clear =
            image_barrier(outline_.handle(), 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                          VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
        vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                                &to_clear);
        const VkClearColorValue none{};
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vk.vkCmdClearColorImage(commands, outline_.handle(), VK_IMAGE_LAYOUT_GENERAL, &none, 1,
                                &range);
        const VkImageMemoryBarrier cleared =
            image_barrier(outline_.handle(), VK_ACCESS_TRANSFER_WRITE_BIT,
                          VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT,
                          VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL);
        vk.vkCmdPipelineBarrier(
            commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr,
            0, nullptr, 1, &cleared);
        // Without an outline the edges and nearby passes are not recorded at all.
        return;
    }
    // The edges and nearby steps run at the reduced sizes from outline_sizes, and the last step
    // runs at full size.
    const OutlineSizes sizes = outline_sizes(size);
    struct Step {
        const Pass& pass;
        VkPipeline pipeline;
        TargetSize at;
        VkImage image;
    };
    // Order matters: each step samples the previous step's image, and the barrier after each draw
    // makes that image readable by the next.
    for (const Step& s : {Step{edges_pass_, edges_pipeline_, sizes.edges, edges_.handle()},
                          Step{nearby_pass_, nearby_pipeline_, sizes.nearby, nearby_.handle()},
                          Step{outline_pass_, outline_pipeline_, size, outline_.handle()}}) {
        // No clear values are passed, because these passes load with DONT_CARE and the full-screen
        // triangle covers every pixel.
        begin(s.pass, s.at, {});
        vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, s.pipeline);
        vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, s.pass.layout, 0, 1,
                                   &s.pass.set, 0, nullptr);
        vk.vkCmdDraw(commands, 3, 1, 0, 0);
        vk.vkCmdEndRenderPass(commands);
        drawn({s.image});
    }
}

// Records one scene render pass that may be paused and resumed. Each draw picks a pipeline by kind
// and variant and sets its stencil reference. Runs of shadow masks first clear their rows' marks,
// and shadows read a fresh copy of the polygon numbers.
void ScenePipelines::record_scene(VkCommandBuffer commands, const nds::Registers3d& registers) {
    const VulkanFunctions& vk = context_.vk();
    const TargetSize size = this->size();
    const VkRect2D whole{{0, 0}, {size.width, size.height}};
    // Where nothing is drawn over a clear plane of alpha 0, a translucent pixel replaces it.
    const bool transparent_clear = ((registers.clear_color >> 16) & 31) == 0;
    // DISP3DCNT bit 3 turns alpha blending on. When it is off, blended kinds use the kReplacing
    // pipelines.
    const bool blending = (registers.disp3dcnt & (1u << 3)) != 0;

    // Each start, whether the first or after a copy, rebinds the vertex buffer, the index buffer
    // and the scene set, and sets the viewport and scissor.
    auto begin = [&](VkRenderPass render_pass, std::span<const VkClearValue> clears) {
        VkRenderPassBeginInfo info{};
        info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        info.renderPass = render_pass;
        info.framebuffer = scene_pass_.framebuffer;
        info.renderArea = whole;
        info.clearValueCount = static_cast<std::uint32_t>(clears.size());
        info.pClearValues = clears.data();
        vk.vkCmdBeginRenderPass(commands, &info, VK_SUBPASS_CONTENTS_INLINE);
        const VkViewport viewport{
            0, 0, static_cast<float>(size.width), static_cast<float>(size.height), 0, 1};
        vk.vkCmdSetViewport(commands, 0, 1, &viewport);
        vk.vkCmdSetScissor(commands, 0, 1, &whole);
        const VkDeviceSize no_offset = 0;
        const VkBuffer vertex_buffer = vertices_.handle();
        vk.vkCmdBindVertexBuffers(commands, 0, 1, &vertex_buffer, &no_offset);
        vk.vkCmdBindIndexBuffer(commands, indices_.handle(), 0, VK_INDEX_TYPE_UINT32);
        vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, scene_pass_.layout, 0,
                                   1, &scene_pass_.set, 0, nullptr);
    };

    // The clear values follow the attachment order: colour, fog, numbers, then depth-stencil.
    VkClearValue clears[4]{};
    for (unsigned i = 0; i < 4; ++i) clears[0].color.float32[i] = scene_.uniforms.clear_colour[i];
    // Bits 8-31 of the clear number give the fog target's clear depth, split into bytes with the
    // lowest byte in red. For example, 0x12345678 gives 0x123456: red 0x56/255, green 0x34/255,
    // blue 0x12/255.
    const std::uint32_t clear_depth = clear_number_ >> 8;
    for (unsigned i = 0; i < 3; ++i)
        clears[1].color.float32[i] = static_cast<float>((clear_depth >> (8 * i)) & 0xFF) / 255;
    // The fog flag's clear value is bit 15 of the clear colour register.
    clears[1].color.float32[3] = (registers.clear_color >> 15) & 1 ? 1.0f : 0.0f;
    clears[2].color.uint32[0] = clear_number_;
    // Stencil starts as 0xFC (untouched) only when the clear alpha is 0, so the over-clear draws
    // have something to match. Otherwise it starts at 0.
    clears[3].depthStencil = {scene_.uniforms.clear[0], transparent_clear ? kStencilUntouched : 0};
    begin(scene_pass_.render_pass, clears);

    // Tracks the bound pipeline to skip rebinding it between draws. copy_numbers resets it so that
    // the first draw after resuming binds again.
    VkPipeline bound = VK_NULL_HANDLE;
    auto bind = [&](VkPipeline pipeline) {
        if (pipeline == bound) return;
        vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        bound = pipeline;
    };
    auto draw = [&](VkPipeline pipeline, std::uint32_t reference, const GpuDraw& d) {
        bind(pipeline);
        // The stencil reference is set on every draw, because consecutive draws with the same
        // pipeline can carry different polygon IDs.
        vk.vkCmdSetStencilReference(commands, VK_STENCIL_FACE_FRONT_AND_BACK, reference);
        vk.vkCmdDrawIndexed(commands, d.index_count, 1, d.first_index, 0, 0);
    };
    // A group of shadow masks first clears the marks over the rows it covers.
    auto clear_marks = [&](std::size_t first) {
        // Takes the union of the outline rows of every consecutive mask draw from `first`. For
        // example, min_y 10.4 and max_y 20.2 give rows 10 to 21, a scissor 11 rows high.
        float top = static_cast<float>(size.height), bottom = 0;
        for (std::size_t i = first;
             i < scene_.draws.size() &&
             pipeline_kind(scene_.draws[i].settings.pipeline) == PolygonKind::kShadowMask;
             ++i) {
            for (std::uint32_t place : scene_.draws[i].polygons) {
                top = std::min(top, scene_.outlines[place].min_y);
                bottom = std::max(bottom, scene_.outlines[place].max_y);
            }
        }
        // Rows are clamped to the target, so a run entirely off screen gives to <= from and clears
        // nothing.
        const auto from = static_cast<std::uint32_t>(
            std::clamp(std::floor(top), 0.0f, static_cast<float>(size.height)));
        const auto to = static_cast<std::uint32_t>(
            std::clamp(std::ceil(bottom), 0.0f, static_cast<float>(size.height)));
        if (to <= from) return;
        const VkRect2D rows{{0, static_cast<std::int32_t>(from)}, {size.width, to - from}};
        // Draws the reset triangle under a scissor limited to those rows, then restores the full
        // scissor for the scene's draws.
        bind(reset_marks_pipeline_);
        vk.vkCmdSetScissor(commands, 0, 1, &rows);
        vk.vkCmdDraw(commands, 3, 1, 0, 0);
        vk.vkCmdSetScissor(commands, 0, 1, &whole);
    };
    // Shadows read the polygon numbers as they stand: the scene pauses while they are copied.
    auto copy_numbers = [&] {
        // A copy cannot run inside a render pass. The scene ends here, and the resume pass
        // continues it afterwards without clearing.
        vk.vkCmdEndRenderPass(commands);
        // The numbers written so far must be finished before the copy reads them. Earlier shadow
        // reads of the copy must be finished before it is overwritten.
        const VkImageMemoryBarrier before[] = {
            image_barrier(numbers_.handle(), VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                          VK_ACCESS_TRANSFER_READ_BIT, VK_IMAGE_LAYOUT_GENERAL,
                          VK_IMAGE_LAYOUT_GENERAL),
            image_barrier(opaque_numbers_.handle(), VK_ACCESS_SHADER_READ_BIT,
                          VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_GENERAL,
                          VK_IMAGE_LAYOUT_GENERAL)};
        vk.vkCmdPipelineBarrier(
            commands,
            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 2, before);
        // A whole-image copy: numbers_ and opaque_numbers_ share a format and a size.
        VkImageCopy copy{};
        copy.srcSubresource = copy.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        copy.extent = {size.width, size.height, 1};
        vk.vkCmdCopyImage(commands, numbers_.handle(), VK_IMAGE_LAYOUT_GENERAL,
                          opaque_numbers_.handle(), VK_IMAGE_LAYOUT_GENERAL, 1, &copy);
        // After the copy, the numbers target can be drawn to again, and shadows can sample the new
        // copy.
        const VkImageMemoryBarrier after[] = {
            image_barrier(
                numbers_.handle(), VK_ACCESS_TRANSFER_READ_BIT,
                VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL),
            image_barrier(opaque_numbers_.handle(), VK_ACCESS_TRANSFER_WRITE_BIT,
                          VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_GENERAL,
                          VK_IMAGE_LAYOUT_GENERAL)};
        // The other targets go on where the scene stopped.
        const VkMemoryBarrier targets{
            VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr,
            VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
            VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT};
        // The memory barrier makes every colour and depth-stencil write from before the pause
        // visible to the resumed pass's tests and attachments.
        vk.vkCmdPipelineBarrier(
            commands,
            VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
            0, 1, &targets, 0, nullptr, 2, after);
        // No clear values: the resume pass loads every attachment as the pause left it.
        begin(scene_resume_pass_, {});
        bound = VK_NULL_HANDLE;
    };

    // Starts true so the first shadow always copies. Only kinds that write the numbers attachment
    // (opaque and texture-translucent) set it again, so a later shadow copies only when the
    // numbers have changed.
    bool numbers_changed = true;  // since the copy the shadows read
    // True when the last processed draw was a shadow mask, so only the first mask of each run
    // clears marks.
    bool after_mask = false;
    for (std::size_t i = 0; i < scene_.draws.size(); ++i) {
        const GpuDraw& d = scene_.draws[i];
        const unsigned index = d.settings.pipeline;
        const PolygonKind kind = pipeline_kind(index);
        const bool shadow = kind == PolygonKind::kShadow || kind == PolygonKind::kShadowMask;
        // These draws are skipped before after_mask is updated. Without stencil no mask is ever
        // processed, so no marks are cleared.
        if (shadow && !depth_.stencil) continue;  // shadows need the stencil
        if (kind == PolygonKind::kShadowMask && !after_mask) clear_marks(i);
        after_mask = kind == PolygonKind::kShadowMask;
        if (kind == PolygonKind::kShadow && numbers_changed) {
            copy_numbers();
            numbers_changed = false;
        }
        if (kind == PolygonKind::kOpaque || kind == PolygonKind::kTextureTranslucent)
            numbers_changed = true;

        // Translucent draws use their ID mark, for example ID 5 gives 0x16. Masks and shadows use
        // 1 for bit 0. All other kinds use 0, which lets opaque draws erase bits 1-7.
        std::uint32_t reference = 0;
        if (kind == PolygonKind::kTranslucent)
            reference = std::uint32_t{d.settings.polygon_id} << 2 | kStencilTranslucent;
        else if (shadow)
            reference = kStencilMask;
        const bool blended = kind == PolygonKind::kTranslucent || kind == PolygonKind::kShadow ||
                             kind == PolygonKind::kTextureTranslucent;
        // Non-blended kinds have only the kBlended pipeline. With blending off, blended kinds use
        // kReplacing and skip the over-clear step.
        if (!blended) {
            draw(scene_pipelines_[kBlended][index], reference, d);
        } else if (!blending) {
            draw(scene_pipelines_[kReplacing][index], reference, d);
        } else {
            // With blending on, a transparent clear and a stencil, the polygon first replaces any
            // untouched clear pixel and leaves its stencil at 0 in bits 1-7. The blended draw then
            // blends it with itself and stamps its own mark.
            if (transparent_clear && depth_.stencil) {
                // A shadow's reference also carries bit 0 (0xFD), because its over-clear compare
                // mask is 0xFF and also requires the shadow mark.
                const std::uint32_t untouched =
                    kStencilUntouched | (kind == PolygonKind::kShadow ? kStencilMask : 0);
                draw(scene_pipelines_[kOverClear][index], untouched, d);
            }
            draw(scene_pipelines_[kBlended][index], reference, d);
        }
    }
    // This ends the first scene pass, or the last resume pass if any shadow caused a copy.
    vk.vkCmdEndRenderPass(commands);
}

// Copies the colour target, and the outline target when `outline` is non-null, into the readback
// buffer. Each RGBA8 pixel becomes 6-bit channels packed as R in bits 0-5, G in 6-11, B in 12-17
// and A in 18-23.
Result<> ScenePipelines::read_back(std::vector<std::uint32_t>& colour,
                                   std::vector<std::uint32_t>* outline) {
    if (!colour_) return error("no 3D targets to read back");
    const TargetSize size = this->size();
    const VkDeviceSize bytes = VkDeviceSize{size.width} * size.height * 4;
    auto copied = context_.submit_and_wait([&](VkCommandBuffer commands) {
        VkBufferImageCopy c{};
        c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        c.imageExtent = {size.width, size.height, 1};
        context_.vk().vkCmdCopyImageToBuffer(commands, colour_.handle(), VK_IMAGE_LAYOUT_GENERAL,
                                             readback_.handle(), 1, &c);
        // The outline goes right after the colour in the readback buffer, which make_targets sized
        // for both.
        if (outline) {
            c.bufferOffset = bytes;
            context_.vk().vkCmdCopyImageToBuffer(
                commands, outline_.handle(), VK_IMAGE_LAYOUT_GENERAL, readback_.handle(), 1, &c);
        }
    });
    if (!copied) return copied;
    // The mapped memory is invalidated so the host reads what the device wrote.
    readback_.invalidate();
    // Resizes `out` to one word per pixel and converts each RGBA byte group with six_bits.
    auto convert = [&](const std::byte* from, std::vector<std::uint32_t>& out) {
        out.resize(std::size_t{size.width} * size.height);
        const auto* p = reinterpret_cast<const std::uint8_t*>(from);
        for (std::uint32_t& pixel : out) {
            // For example, bytes (255, 0, 128, 255) give 63 | 0 << 6 | 32 << 12 | 63 << 18 =
            // 0xFC203F.
            pixel =
                six_bits(p[0]) | six_bits(p[1]) << 6 | six_bits(p[2]) << 12 | six_bits(p[3]) << 18;
            p += 4;
        }
    };
    convert(readback_.data(), colour);
    // Converted from the second half of the buffer, which was written only when `outline` was
    // given.
    if (outline) convert(readback_.data() + bytes, *outline);
    return {};
}

}  // namespace orvane::app::gpu
