/*
 * Draws one 2D engine's 256 x 192 picture on the GPU with a compute shader over seven storage
 * buffers. The buffers hold the page layout, the video memory change list, a copy of video memory,
 * palette copies, OAM copies, per-line data and the read-back picture. `set_video` uploads only
 * the video memory blocks that differ from its last upload and builds a per-piece line table for
 * the changes made during the frame. `draw` fills the page layout and the copies, pushes the
 * change count kept by the last `set_video`, runs one workgroup per line and copies the picture
 * out. A frame's `set_video` therefore has to run before its `draw` calls.
 */
#include "app/gpu/engine_pass.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "shaders/shaders.h"

namespace orvane::app::gpu {

namespace {

// The binding count. The order of the `buffers` array in `make` fixes each binding's index.
constexpr std::uint32_t kBindings = 7;
constexpr std::uint32_t kCopyWords = 256;  // a 1 KB palette or OAM copy
constexpr std::uint32_t kPieceWords = nds::VramMirror::piece_size / 4;
// The change list's data area is sized for this many pieces of change data.
constexpr std::uint32_t kMaxChanges = static_cast<std::uint32_t>(nds::VramMirror::max_changes);
// The change list's line tables: a 16-bit entry per line, two a word.
constexpr std::uint32_t kTableWords = nds::DisplayEngine::height / 2;
// This value marks the lines before a piece's first change, which have no change to use.
constexpr std::uint32_t kNoChange = 0xFFFF;
// Layout: background pages, sprite pages, LCD pages, extended-palette slots.
constexpr std::uint32_t kSpritePages = 32, kLcdPages = 48, kExtendedSlots = 112;

// Five 32-bit push constants. Their size is given to the pipeline layout and pushed in `draw`.
struct EnginePush {
    std::uint32_t index;
    std::uint32_t pre_brightness;
    std::uint32_t palette_copies;
    std::uint32_t oam_copies;
    std::uint32_t changes;
};

template <std::size_t n>
void put_pages(std::int32_t* to, const std::array<std::int16_t, n>& pages) {
    // Widens each 16-bit page number to the 32-bit word the layout buffer holds.
    for (std::size_t i = 0; i < n; ++i) to[i] = pages[i];
}

}  // namespace

Result<EnginePass> EnginePass::create(VulkanContext& context) {
    EnginePass pass(context);
    if (auto made = pass.make(); !made) return std::move(made).take_error();
    return pass;
}

EnginePass::EnginePass(EnginePass&& other) noexcept
    : context_(other.context_),
      pipeline_(std::exchange(other.pipeline_, {})),
      pool_(std::exchange(other.pool_, VK_NULL_HANDLE)),
      set_(std::exchange(other.set_, VK_NULL_HANDLE)),
      layout_(std::move(other.layout_)),
      changes_(std::move(other.changes_)),
      video_(std::move(other.video_)),
      palettes_(std::move(other.palettes_)),
      sprites_(std::move(other.sprites_)),
      lines_(std::move(other.lines_)),
      picture_(std::move(other.picture_)),
      video_held_(std::move(other.video_held_)),
      changes_held_(other.changes_held_),
      bank_bytes_(other.bank_bytes_),
      video_bytes_(other.video_bytes_),
      package_bytes_(other.package_bytes_) {}

EnginePass::~EnginePass() {
    // A moved-from pass has no pipeline and no pool, so it neither waits for the device nor
    // destroys anything.
    if (!pipeline_.pipeline && !pool_) return;
    context_->vk().vkDeviceWaitIdle(context_->device());
    if (pool_) context_->vk().vkDestroyDescriptorPool(context_->device(), pool_, nullptr);
    context_->destroy(pipeline_);
}

Result<> EnginePass::make() {
    const auto code = shaders::find("engine_2d.comp");
    if (code.empty()) return error("the shaders are not built in");
    auto pipeline = context_->make_compute_pipeline(code, kBindings, sizeof(EnginePush));
    if (!pipeline) return std::move(pipeline).take_error();
    pipeline_ = *pipeline;

    const VkBufferUsageFlags storage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    // The change buffer holds one index word per piece, then one line table per piece, then the
    // data of up to `kMaxChanges` pieces. This is the layout `set_video` writes.
    const VkDeviceSize sizes[kBindings] = {
        layout_words * 4,
        (VkDeviceSize{pieces} * (1 + kTableWords) + VkDeviceSize{kMaxChanges} * kPieceWords) * 4,
        nds::VideoMemory::storage_size,
        VkDeviceSize{max_copies} * kCopyWords * 4,
        VkDeviceSize{max_copies} * kCopyWords * 4,
        VkDeviceSize{nds::DisplayEngine::height} * 24 * 4,
        pixels * 4};
    Buffer* buffers[kBindings] = {&layout_,  &changes_, &video_,  &palettes_,
                                  &sprites_, &lines_,   &picture_};
    for (std::uint32_t i = 0; i < kBindings; ++i) {
        auto made = context_->make_buffer(
            sizes[i], storage, i + 1 == kBindings ? MemoryUse::readback : MemoryUse::upload);
        if (!made) return std::move(made).take_error();
        *buffers[i] = std::move(*made);
    }
    // No piece has changed until a frame says so.
    std::memset(changes_.data(), 0, pieces * 4);
    changes_.flush(0, pieces * 4);

    const VulkanFunctions& vk = context_->vk();
    VkDescriptorPoolSize pool_size{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, kBindings};
    VkDescriptorPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pool_info.maxSets = 1;
    pool_info.poolSizeCount = 1;
    pool_info.pPoolSizes = &pool_size;
    if (VkResult r = vk.vkCreateDescriptorPool(context_->device(), &pool_info, nullptr, &pool_);
        r != VK_SUCCESS) {
        // The handle is reset so that the destructor does not destroy a pool that was never made.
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
    vk.vkUpdateDescriptorSets(context_->device(), kBindings, writes, 0, nullptr);
    return {};
}

void EnginePass::set_video(const nds::VramMirror& mirror) {
    bank_bytes_ = 0;
    constexpr std::size_t size = nds::VideoMemory::storage_size;
    constexpr std::size_t block = nds::VideoMemory::block_size;
    // Video memory is uploaded only when the mirror hands over the whole storage. Otherwise the
    // buffer keeps its contents and `bank_bytes_` stays 0.
    if (mirror.start.size() == size) {
        // The first frame hands over every block: the buffer holds nothing known before it.
        const bool first = video_held_.size() != size;
        if (first) video_held_.assign(size, 0);
        auto* to = reinterpret_cast<std::uint8_t*>(video_.data());
        // Each block is compared with the last upload and sent only if it differs. `bank_bytes_`
        // counts the bytes sent.
        for (std::size_t at = 0; at < size; at += block) {
            if (!first &&
                std::memcmp(video_held_.data() + at, mirror.start.data() + at, block) == 0)
                continue;
            std::memcpy(video_held_.data() + at, mirror.start.data() + at, block);
            std::memcpy(to + at, mirror.start.data() + at, block);
            bank_bytes_ += block;
        }
        if (bank_bytes_ > 0) video_.flush();
    }

    // Changes come sorted by piece, then line. Each changed piece gets a table naming, for every
    // line, the last of its changes made at or before the line.
    static_assert(nds::VramMirror::max_changes <= kNoChange, "a change's entry fits 16 bits");
    auto* words = reinterpret_cast<std::uint32_t*>(changes_.data());
    // All index words are cleared on every call, so pieces changed in an earlier frame lose their
    // tables.
    std::memset(words, 0, pieces * 4);
    // Change k's data sits at k pieces into the data area, so it is addressed by the change's own
    // index and not by its table.
    std::uint32_t* const data = words + pieces * (1 + kTableWords);
    const std::size_t count = std::min(mirror.changes.size(), nds::VramMirror::max_changes);
    std::uint32_t tables = 0;
    // Each pass takes one run of changes for the same piece. This relies on the changes being
    // sorted; a piece split across runs would get a second table that overwrites its index.
    for (std::size_t first = 0; first < count;) {
        const std::uint32_t piece = mirror.changes[first].piece;
        std::size_t end = first;
        while (end < count && mirror.changes[end].piece == piece) ++end;
        // A piece out of range gets no table and its data is not copied, though its changes still
        // count in `changes_held_`.
        if (piece < pieces) {
            // Table numbers start at 1, so that 0 can mean no table; table t is stored at t - 1.
            words[piece] = ++tables;
            auto* halves = reinterpret_cast<std::uint16_t*>(words + pieces) +
                           std::size_t{tables - 1} * kTableWords * 2;
            std::uint32_t seen = kNoChange;
            std::size_t next = first;
            for (std::uint32_t line = 0; line < nds::DisplayEngine::height; ++line) {
                while (next < end && mirror.changes[next].line <= line)
                    seen = static_cast<std::uint32_t>(next++);
                halves[line] = static_cast<std::uint16_t>(seen);
            }
            for (std::size_t k = first; k < end; ++k) {
                std::memcpy(data + k * kPieceWords, mirror.changes[k].data.data(),
                            nds::VramMirror::piece_size);
            }
        }
        first = end;
    }
    changes_.flush();
    changes_held_ = static_cast<std::uint32_t>(count);
    // Counts the bytes this call prepares: the index words, the tables in use and the change data.
    video_bytes_ =
        (pieces + std::size_t{tables} * kTableWords) * 4 + count * nds::VramMirror::piece_size;
}

Result<> EnginePass::draw(unsigned engine, const nds::Graphics2dPackage& package,
                          const nds::VramMirror::Pages& pages, bool pre_brightness,
                          std::span<std::uint32_t> out) {
    if (out.size() < pixels) return error("a 2D picture is smaller than the screen");
    // Only the low bit is used, so any engine number selects 0 or 1.
    engine &= 1;
    auto* layout = reinterpret_cast<std::int32_t*>(layout_.data());
    // Pages not mapped below stay marked as unmapped for the shader.
    std::fill_n(layout, layout_words, nds::VramMirror::unmapped);
    if (engine == 0) {
        put_pages(layout, pages.backgrounds_a);
        put_pages(layout + kSpritePages, pages.sprites_a);
    } else {
        put_pages(layout, pages.backgrounds_b);
        put_pages(layout + kSpritePages, pages.sprites_b);
    }
    // The LCD pages are the same for both engines. The extended-palette slots are the ones for the
    // chosen engine.
    put_pages(layout + kLcdPages, pages.lcd);
    put_pages(layout + kExtendedSlots, pages.extended[engine]);
    layout_.flush();

    // A line names a copy by its index; the shader wraps an index beyond the copies given.
    const auto copies = [](const std::vector<std::array<std::uint8_t, 1024>>& from, Buffer& to) {
        const std::size_t count = std::min<std::size_t>(from.size(), max_copies);
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(to.data() + i * 1024, from[i].data(), 1024);
        if (count == 0) std::memset(to.data(), 0, 1024);
        to.flush(0, std::max<std::size_t>(count, 1) * 1024);
        return static_cast<std::uint32_t>(std::max<std::size_t>(count, 1));
    };
    const EnginePush push{engine, pre_brightness ? 1u : 0u, copies(package.palettes, palettes_),
                          copies(package.oams, sprites_), changes_held_};
    // The whole line array is copied, so `sizeof package.lines` must not exceed the lines buffer
    // sized in `make`.
    std::memcpy(lines_.data(), package.lines.data(), sizeof package.lines);
    lines_.flush();
    // Counts the line bytes plus 1 KB for each palette and OAM copy sent.
    package_bytes_ = sizeof package.lines + (push.palette_copies + push.oam_copies) * 1024ull;

    const VulkanFunctions& vk = context_->vk();
    auto drawn = context_->submit_and_wait([&](VkCommandBuffer commands) {
        // Host writes to every input buffer must be visible before the shader reads them.
        VkMemoryBarrier in{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_HOST_WRITE_BIT,
                           VK_ACCESS_SHADER_READ_BIT};
        vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_HOST_BIT,
                                VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &in, 0, nullptr, 0,
                                nullptr);
        vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_.pipeline);
        vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_.layout, 0, 1,
                                   &set_, 0, nullptr);
        vk.vkCmdPushConstants(commands, pipeline_.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                              sizeof push, &push);
        // One workgroup runs for each line.
        vk.vkCmdDispatch(commands, nds::DisplayEngine::height, 1, 1);
        VkMemoryBarrier to_host{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr,
                                VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT};
        vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &to_host, 0, nullptr, 0, nullptr);
    });
    if (!drawn) return drawn;
    // The readback memory is invalidated before the host copies out the picture.
    picture_.invalidate();
    std::memcpy(out.data(), picture_.data(), pixels * 4);
    return {};
}

}  // namespace orvane::app::gpu
