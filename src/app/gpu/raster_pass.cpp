/*
 * Draws a DS 3D scene at the renderer's own width and height with two compute shaders and copies
 * the result into the caller's picture. draw packs the prepared polygons, their vertices, a list
 * of the polygons covering each line, texture and palette memory and the registers into upload
 * buffers. Raster then runs one workgroup per line, and Finish runs over the pixels into the
 * readback buffer. draw waits for the device before copying. create makes the pipelines and
 * fixed-size buffers, and fit grows the per-frame buffers and points the descriptor set at any
 * buffer it replaces.
 */
#include "app/gpu/raster_pass.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "shaders/shaders.h"

namespace orvane::app::gpu {

namespace {

using nds::PolygonRenderer;
using nds::PreparedPolygon;
using nds::TextureMemory;

constexpr std::size_t kPixels = std::size_t{PolygonRenderer::width} * PolygonRenderer::height;
// Both layers of 16-byte pixels.
constexpr VkDeviceSize kLayerBytes = 2 * kPixels * 16;
// The video buffer holds texture memory with palette memory after it, in the page layout draw
// copies into.
constexpr VkDeviceSize kVideoBytes = TextureMemory::texture_size + TextureMemory::palette_size;
// One binding for each buffer write_descriptors lists, in that order.
constexpr std::uint32_t kBindings = 7;
constexpr std::size_t kPolygonWords = 32;
constexpr std::size_t kCornerWords = 8;
// Where each line's list of polygons begins, and where the last one ends.
constexpr std::size_t kLineStarts = PolygonRenderer::height + 1;
// The Finish shader's workgroup, in pixels (Raster's is one a line).
constexpr std::uint32_t kFinishGroup = 64;

// The Raster block of scene_1x.glsl.
struct RasterParameters {
    // Filled by draw: DISP3DCNT, the alpha-test reference, 1 for W-buffering, and the packed
    // polygon count. The field order and sizes must match the shader's block, 84 words in all.
    std::uint32_t control[4];
    // CLEAR_COLOR, the clear depth, the edge-marking setting and the vertex count.
    std::uint32_t clear[4];
    // FOG_COLOR, FOG_OFFSET, then bit masks of the texture and palette pages copied into the video
    // buffer.
    std::uint32_t fog[4];
    std::uint32_t toon[32];
    std::uint32_t edge_colours[8];
    std::uint32_t fog_table[32];
};

// Zeroes the whole record first because the word buffer is reused across frames, so words the
// fields below leave unwritten read as zero rather than an earlier frame's values.
void pack_polygon(const PreparedPolygon& p, std::uint32_t* out) {
    std::fill(out, out + kPolygonWords, 0u);
    // Word 0 holds the vertex count in bits 0-7, the top vertex in 8-15, alpha in 16-23 and the
    // mode from 24.
    out[0] = p.vertex_count | std::uint32_t{p.top_vertex} << 8 | std::uint32_t{p.alpha} << 16 |
             std::uint32_t{p.mode} << 24;
    // Word 1 holds the ID in bits 0-7, one flag each in 8-11, the texture format in 12-15 and
    // flags from 16 up to smoothed at 21.
    out[1] = std::uint32_t{p.id} | std::uint32_t{p.fog} << 8 | std::uint32_t{p.depth_equal} << 9 |
             std::uint32_t{p.translucent_depth_update} << 10 | std::uint32_t{p.back_facing} << 11 |
             std::uint32_t{p.format} << 12 | std::uint32_t{p.repeat_s} << 16 |
             std::uint32_t{p.repeat_t} << 17 | std::uint32_t{p.flip_s} << 18 |
             std::uint32_t{p.flip_t} << 19 | std::uint32_t{p.color0_transparent} << 20 |
             std::uint32_t{p.smoothed} << 21;
    out[2] = p.texture_address;
    out[3] = p.palette_address;
    // Top, bottom and the w shift are signed; the casts keep their bit patterns for the shader.
    out[4] = static_cast<std::uint32_t>(p.top);
    out[5] = static_cast<std::uint32_t>(p.bottom);
    out[6] = static_cast<std::uint32_t>(p.w_shift);
    out[7] = p.texture_width | std::uint32_t{p.texture_height} << 16;
    // Vertex indices fill words from 8 and w values words from 18, which leaves room for ten of
    // each within the 32 words.
    for (unsigned i = 0; i < PreparedPolygon::max_vertices; ++i) {
        out[8 + i] = p.vertices[i];
        out[18 + i] = static_cast<std::uint32_t>(p.w[i]);
    }
}

// The lines a polygon covers from its top and bottom rows, within the screen.
std::pair<int, int> rows_of(const PreparedPolygon& p) {
    const int height = PolygonRenderer::height;
    return {std::clamp<int>(p.top, 0, height), std::clamp<int>(p.bottom, 0, height)};
}

}  // namespace

// Any failure while building the pipelines or buffers returns its error, and the half-made pass is
// destroyed with it.
Result<RasterPass> RasterPass::create(VulkanContext& context) {
    RasterPass pass(context);
    if (auto made = pass.make_fixed(); !made) return std::move(made).take_error();
    return pass;
}

// Handles are exchanged for empty values, so the moved-from pass is left with a null pool and
// empty pipelines. The context pointer is copied, not cleared.
RasterPass::RasterPass(RasterPass&& other) noexcept
    : context_(other.context_),
      raster_(std::exchange(other.raster_, {})),
      finish_(std::exchange(other.finish_, {})),
      pool_(std::exchange(other.pool_, VK_NULL_HANDLE)),
      set_(std::exchange(other.set_, VK_NULL_HANDLE)),
      parameters_(std::move(other.parameters_)),
      corners_(std::move(other.corners_)),
      polygons_(std::move(other.polygons_)),
      layers_(std::move(other.layers_)),
      video_(std::move(other.video_)),
      finished_(std::move(other.finished_)),
      lines_(std::move(other.lines_)),
      polygon_words_(std::move(other.polygon_words_)),
      corner_words_(std::move(other.corner_words_)),
      video_bytes_(std::move(other.video_bytes_)),
      line_words_(std::move(other.line_words_)),
      uploaded_(other.uploaded_) {}

RasterPass::~RasterPass() {
    if (!context_) return;
    // A submission that timed out may still be running on the device.
    context_->vk().vkDeviceWaitIdle(context_->device());
    // The pool is freed only if it was made; freeing it frees the set made from it.
    if (pool_) context_->vk().vkDestroyDescriptorPool(context_->device(), pool_, nullptr);
    context_->destroy(raster_);
    context_->destroy(finish_);
}

// Makes what keeps its size for the pass's life: both pipelines, the parameter, layer, video and
// readback buffers, and the descriptor set. The layer buffer lives in device memory and is never
// written from the processor here.
Result<> RasterPass::make_fixed() {
    const auto raster_code = shaders::find("raster.comp");
    const auto finish_code = shaders::find("finish.comp");
    // Empty code means the shader is missing from the built-in set.
    if (raster_code.empty() || finish_code.empty()) return error("the shaders are not built in");
    auto raster = context_->make_compute_pipeline(raster_code, kBindings, 0);
    if (!raster) return std::move(raster).take_error();
    raster_ = *raster;
    auto finish = context_->make_compute_pipeline(finish_code, kBindings, 0);
    if (!finish) return std::move(finish).take_error();
    finish_ = *finish;

    const VkBufferUsageFlags storage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    auto parameters = context_->make_buffer(sizeof(RasterParameters), storage, MemoryUse::upload);
    if (!parameters) return std::move(parameters).take_error();
    parameters_ = std::move(*parameters);
    auto layers = context_->make_buffer(kLayerBytes, storage, MemoryUse::device);
    if (!layers) return std::move(layers).take_error();
    layers_ = std::move(*layers);
    auto video = context_->make_buffer(kVideoBytes, storage, MemoryUse::upload);
    if (!video) return std::move(video).take_error();
    video_ = std::move(*video);
    auto finished = context_->make_buffer(kPixels * 4, storage, MemoryUse::readback);
    if (!finished) return std::move(finished).take_error();
    finished_ = std::move(*finished);

    // The set is made for Raster's layout and stays bound for Finish, which is made with the same
    // seven bindings.
    auto descriptors = context_->make_descriptor_set(raster_, kBindings);
    if (!descriptors) return std::move(descriptors).take_error();
    pool_ = descriptors->pool;
    set_ = descriptors->set;
    // Makes the growing buffers at a starting size, for 64 vertices, 64 polygons and 64 list
    // entries. This writes the descriptors, so it must follow the set's creation.
    return fit(64, 64, kLineStarts + 64);
}

// A buffer is replaced only when it is too small, and then made twice the size needed. For
// example, 100 vertices need 100 x 8 x 4 = 3200 bytes and get a 6400-byte buffer, which lasts
// until more than 200 arrive. Zero counts still make a one-item buffer, since a Vulkan buffer
// cannot be empty.
Result<> RasterPass::fit(std::size_t corners, std::size_t polygons, std::size_t line_words) {
    bool changed = false;
    const VkBufferUsageFlags storage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    const VkDeviceSize corner_bytes = std::max<std::size_t>(corners, 1) * kCornerWords * 4;
    if (!corners_ || corners_.size() < corner_bytes) {
        auto made = context_->make_buffer(corner_bytes * 2, storage, MemoryUse::upload);
        if (!made) return std::move(made).take_error();
        corners_ = std::move(*made);
        changed = true;
    }
    const VkDeviceSize polygon_bytes = std::max<std::size_t>(polygons, 1) * kPolygonWords * 4;
    if (!polygons_ || polygons_.size() < polygon_bytes) {
        auto made = context_->make_buffer(polygon_bytes * 2, storage, MemoryUse::upload);
        if (!made) return std::move(made).take_error();
        polygons_ = std::move(*made);
        changed = true;
    }
    // No floor is needed for the line buffer: draw always passes at least kLineStarts words.
    const VkDeviceSize line_bytes = line_words * 4;
    if (!lines_ || lines_.size() < line_bytes) {
        auto made = context_->make_buffer(line_bytes * 2, storage, MemoryUse::upload);
        if (!made) return std::move(made).take_error();
        lines_ = std::move(*made);
        changed = true;
    }
    // A replaced buffer has a new handle, so the set must point at it again before the next
    // dispatch.
    if (changed) write_descriptors();
    return {};
}

void RasterPass::write_descriptors() {
    const Buffer* buffers[kBindings] = {&parameters_, &corners_,  &polygons_, &layers_,
                                        &video_,      &finished_, &lines_};
    VkDescriptorBufferInfo infos[kBindings];
    VkWriteDescriptorSet writes[kBindings]{};
    for (std::uint32_t i = 0; i < kBindings; ++i) {
        infos[i] = {buffers[i]->handle(), 0, VK_WHOLE_SIZE};
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[i].dstSet = set_;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        writes[i].pBufferInfo = &infos[i];
    }
    context_->vk().vkUpdateDescriptorSets(context_->device(), kBindings, writes, 0, nullptr);
}

Result<> RasterPass::draw(const PolygonRenderer::SceneToDraw& scene,
                          std::span<std::uint32_t> picture) {
    // The readback copies a full screen, so a smaller picture is refused before anything is
    // uploaded.
    if (picture.size() < kPixels) return error("the picture is smaller than the screen");
    const auto& vertices = scene.frame.vertices;

    // The polygons in drawing order, and each line's list of the polygons that cover it: where
    // the lists begin first (counted, then summed), then the lists.
    polygon_words_.resize(std::max<std::size_t>(scene.order.size(), 1) * kPolygonWords);
    // Counting pass: slot y + 1 counts the polygons covering line y. After the prefix sum, slot y
    // is where line y's list begins and the last slot holds the total.
    line_words_.assign(kLineStarts, 0);
    std::uint32_t count = 0;
    for (std::uint32_t n : scene.order) {
        // Out-of-range entries are skipped here and in the second pass alike, so count and packed
        // number the same polygons.
        if (n >= scene.prepared.size()) continue;
        const PreparedPolygon& polygon = scene.prepared[n];
        pack_polygon(polygon, &polygon_words_[count * kPolygonWords]);
        ++count;
        const auto [top, bottom] = rows_of(polygon);
        for (int y = top; y < bottom; ++y) ++line_words_[y + 1];
    }
    for (std::size_t y = 1; y < kLineStarts; ++y) line_words_[y] += line_words_[y - 1];
    std::array<std::uint32_t, PolygonRenderer::height> ends;
    // ends begins as each line's start offset and serves as its write cursor.
    std::copy_n(line_words_.begin(), ends.size(), ends.begin());
    // The lists follow the kLineStarts offsets in the same buffer.
    line_words_.resize(kLineStarts + line_words_[kLineStarts - 1]);
    std::uint32_t packed = 0;
    for (std::uint32_t n : scene.order) {
        if (n >= scene.prepared.size()) continue;
        const auto [top, bottom] = rows_of(scene.prepared[n]);
        // Entries are packed places, not prepared indices. Within a line they come in drawing
        // order because the loop follows scene.order.
        for (int y = top; y < bottom; ++y) line_words_[kLineStarts + ends[y]++] = packed;
        ++packed;
    }
    // Sized by the order's length, which is never below count.
    if (auto fitted = fit(vertices.size(), scene.order.size(), line_words_.size()); !fitted)
        return fitted;
    corner_words_.resize(std::max<std::size_t>(vertices.size(), 1) * kCornerWords);
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const auto& v = vertices[i];
        std::int32_t* out = &corner_words_[i * kCornerWords];
        out[0] = v.x;
        out[1] = v.y;
        out[2] = v.z;
        out[3] = v.w;
        out[4] = v.s;
        out[5] = v.t;
        out[6] = static_cast<std::int32_t>(v.color);
        out[7] = 0;
    }
    // Only the count packed records are copied, so a skipped entry leaves no gap.
    std::memcpy(polygons_.data(), polygon_words_.data(), std::size_t{count} * kPolygonWords * 4);
    std::memcpy(lines_.data(), line_words_.data(), line_words_.size() * 4);
    lines_.flush();
    std::memcpy(corners_.data(), corner_words_.data(), vertices.size() * kCornerWords * 4);
    polygons_.flush();
    corners_.flush();

    // Texture and palette memory with the map of pages that hold a bank.
    const TextureMemory& memory = scene.memory;
    std::uint32_t texture_pages = 0, palette_pages = 0;
    std::byte* video = video_.data();
    // Only the banks present are copied, each to its page's place. A page without a bank keeps
    // whatever the buffer held, and the masks record which pages were copied.
    for (std::size_t p = 0; p < memory.textures.size(); ++p) {
        if (!memory.textures[p]) continue;
        texture_pages |= 1u << p;
        std::memcpy(video + p * TextureMemory::page_size, memory.textures[p],
                    TextureMemory::page_size);
    }
    for (std::size_t p = 0; p < memory.palettes.size(); ++p) {
        if (!memory.palettes[p]) continue;
        palette_pages |= 1u << p;
        // Palette pages follow the texture area: page p starts at texture_size + p x page_size.
        std::memcpy(video + TextureMemory::texture_size + p * TextureMemory::page_size,
                    memory.palettes[p], TextureMemory::page_size);
    }
    video_.flush();

    const nds::Registers3d& r = scene.registers;
    RasterParameters parameters{};
    parameters.control[0] = r.disp3dcnt;
    parameters.control[1] = r.alpha_test_ref;
    parameters.control[2] = scene.frame.w_buffering ? 1 : 0;
    parameters.control[3] = count;
    parameters.clear[0] = r.clear_color;
    parameters.clear[1] = r.clear_depth;
    parameters.clear[2] = scene.edge_marking;
    parameters.clear[3] = static_cast<std::uint32_t>(vertices.size());
    parameters.fog[0] = r.fog_color;
    parameters.fog[1] = r.fog_offset;
    parameters.fog[2] = texture_pages;
    parameters.fog[3] = palette_pages;
    std::copy(r.toon_table.begin(), r.toon_table.end(), parameters.toon);
    std::copy(r.edge_color.begin(), r.edge_color.end(), parameters.edge_colours);
    std::copy(r.fog_table.begin(), r.fog_table.end(), parameters.fog_table);
    std::memcpy(parameters_.data(), &parameters, sizeof parameters);
    parameters_.flush();
    // Bytes uploaded this frame: the parameters, packed polygons, corners and line lists. The
    // video buffer is always sent whole.
    uploaded_.raster_bytes = sizeof parameters + std::uint64_t{count} * kPolygonWords * 4 +
                             vertices.size() * kCornerWords * 4 + line_words_.size() * 4;
    uploaded_.video_bytes = kVideoBytes;

    const VulkanFunctions& vk = context_->vk();
    // Blocks until the passes finish. The first barrier makes the uploads visible to the shaders,
    // the middle one lets Finish read what Raster wrote, and the last makes Finish's output
    // readable from the processor.
    auto drawn = context_->submit_and_wait([&](VkCommandBuffer commands) {
        VkMemoryBarrier host{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_HOST_WRITE_BIT,
                             VK_ACCESS_SHADER_READ_BIT};
        vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_HOST_BIT,
                                VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &host, 0, nullptr, 0,
                                nullptr);
        vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, raster_.layout, 0, 1,
                                   &set_, 0, nullptr);
        vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, raster_.pipeline);
        // One workgroup per screen line, matching the per-line lists.
        vk.vkCmdDispatch(commands, PolygonRenderer::height, 1, 1);
        VkMemoryBarrier between{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr,
                                VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT};
        vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &between, 0, nullptr, 0,
                                nullptr);
        vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, finish_.pipeline);
        // Rounded up, so a last partial group still covers the remaining pixels.
        vk.vkCmdDispatch(commands, (kPixels + kFinishGroup - 1) / kFinishGroup, 1, 1);
        VkMemoryBarrier to_host{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr,
                                VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT};
        vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &to_host, 0, nullptr, 0, nullptr);
    });
    // On failure the picture is left as it was.
    if (!drawn) return drawn;
    // Done after the wait and before the copy, so the read takes the device's results.
    finished_.invalidate();
    std::memcpy(picture.data(), finished_.data(), kPixels * 4);
    return {};
}

}  // namespace orvane::app::gpu
