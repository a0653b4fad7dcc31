/*
 * Draws a geometry frame into the 256 x 192 picture and returns a span over it. draw() maps
 * texture memory, either from video memory or from a kept scene, and can keep a copy of the scene.
 * render() then prepares the polygons and puts the opaque group first. A scene drawer may take the
 * whole scene; otherwise the polygons are binned into bands of lines and two passes run over the
 * render pool: draw_line fills the front and behind layers, and finish_line writes the picture.
 * frame_, drawing_ and memory_ point at the draw's inputs only for the length of render(). The
 * line passes read them, so they are set before the passes run and are cleared on both exits.
 */
#include "nds/gpu3d/polygon_renderer.h"

#include <algorithm>
#include <cstring>

#include "base/profile.h"
#include "nds/arm9_io.h"
#include "nds/gpu3d/render_pool.h"
#include "nds/video/video_memory.h"

namespace orvane::nds {

// Each of the 32 texture pages is looked up as bank i / 8, page i % 8, and each of the 6 palette
// slots is looked up as well. A page with a single direct pointer is used in place. Pages with
// more than one bank and no direct pointer are queued, then built in `merged` as the OR of their
// banks.
TextureMemory map_texture_memory(const VideoMemory& video, std::vector<std::uint8_t>& merged) {
    TextureMemory memory;
    std::vector<std::pair<const std::uint8_t**, const VideoPage*>> overlapping;
    auto take = [&](const VideoPage& page, const std::uint8_t*& slot) {
        // A page with no bank gives a null pointer, which texture_byte and palette_byte report as
        // -1.
        slot = page.count == 0 ? nullptr : page.direct;
        if (page.count > 1 && !page.direct) overlapping.emplace_back(&slot, &page);
    };
    for (unsigned i = 0; i < memory.textures.size(); ++i)
        take(video.texture_page(i / 8, i % 8), memory.textures[i]);
    for (unsigned i = 0; i < memory.palettes.size(); ++i)
        take(video.texture_palette_slot(i), memory.palettes[i]);
    // `merged` is sized once, before any pointer into it is handed out, so the pointers stay valid
    // until the next call resizes it.
    merged.resize(overlapping.size() * TextureMemory::page_size);
    for (std::size_t n = 0; n < overlapping.size(); ++n) {
        std::uint8_t* out = merged.data() + n * TextureMemory::page_size;
        // resize keeps the bytes from the previous call, so each block is zeroed before the banks
        // are ORed in; otherwise stale bytes would survive the OR.
        std::memset(out, 0, TextureMemory::page_size);
        const VideoPage& page = *overlapping[n].second;
        for (unsigned b = 0; b < page.count; ++b) {
            const std::uint8_t* from = video.storage() + page.offsets[b];
            for (std::uint32_t i = 0; i < TextureMemory::page_size; ++i) out[i] |= from[i];
        }
        *overlapping[n].first = out;
    }
    return memory;
}

// Copies a kept scene's 16-bit entries back into bytes: textures first, then palettes at
// texture_size, all zero-filled. A page gets a pointer only when its first entry is a real byte.
TextureMemory map_texture_memory(const Scene3d& scene, std::vector<std::uint8_t>& bytes) {
    TextureMemory memory;
    bytes.assign(TextureMemory::texture_size + TextureMemory::palette_size, 0);
    auto convert = [&](const std::vector<std::uint16_t>& entries, std::uint8_t* out,
                       std::span<const std::uint8_t*> pages) {
        for (std::size_t p = 0; p < pages.size(); ++p) {
            const std::size_t first = p * TextureMemory::page_size;
            // copy_scene writes 0xFFFF for every byte of an unmapped page, so testing the page's
            // first entry is enough to leave the whole page null.
            if (first >= entries.size() || entries[first] > 0xFF) continue;
            for (std::size_t i = 0; i < TextureMemory::page_size && first + i < entries.size(); ++i)
                out[first + i] = static_cast<std::uint8_t>(entries[first + i]);
            pages[p] = out + first;
        }
    };
    convert(scene.textures, bytes.data(), memory.textures);
    convert(scene.palettes, bytes.data() + TextureMemory::texture_size, memory.palettes);
    return memory;
}

// Both layers and the picture hold width * height = 49152 entries, one per pixel.
PolygonRenderer::PolygonRenderer()
    : workers_wanted_(RenderPool::default_workers()),
      front_(std::size_t{width} * height),
      behind_(std::size_t{width} * height),
      picture_(std::size_t{width} * height) {}

PolygonRenderer::~PolygonRenderer() = default;

// Bits inside mask & 0x4FFF are stored as written. A 1 written to bit 12 or 13 clears that bit,
// and a 0 leaves it. For example, with stored 0x2000 (overflow) and a write of 0x2000 under mask
// 0xFFFF, the merge leaves bit 13 alone, then the second step clears it. Bit 15 is never stored.
void PolygonRenderer::write_disp3dcnt(std::uint32_t value, std::uint32_t mask) {
    constexpr std::uint32_t kept = 0x4FFF;
    std::uint32_t stored = registers_.disp3dcnt;
    stored = merge_masked(stored, value, mask & kept);
    stored &= ~(value & mask & 0x3000);
    registers_.disp3dcnt = static_cast<std::uint16_t>(stored);
}

// Registers each 3D display register with the I/O map. Only DISP3DCNT gets a read handler. Every
// write handler merges the written value under the register's writable bits. The handlers hold
// references to registers_, so this renderer must outlive their use in `io`.
void PolygonRenderer::attach(Arm9Io& io) {
    Registers3d& r = registers_;
    io.add_register(
        disp3dcnt_address, 2, [this] { return std::uint32_t{registers_.disp3dcnt}; },
        [this](std::uint32_t value, std::uint32_t mask) { write_disp3dcnt(value, mask); });
    // Makes a write handler bound to one 16-bit field, keeping only the bits in `bits`.
    auto store16 = [](std::uint16_t& field, std::uint32_t bits) {
        return [&field, bits](std::uint32_t value, std::uint32_t mask) {
            field = static_cast<std::uint16_t>(merge_masked(field, value, mask & bits));
        };
    };
    for (unsigned i = 0; i < 8; ++i)
        io.add_register(edge_color_address + 2 * i, 2, nullptr, store16(r.edge_color[i], 0x7FFF));
    io.add_register(
        alpha_test_ref_address, 2, nullptr, [&r](std::uint32_t value, std::uint32_t mask) {
            r.alpha_test_ref =
                static_cast<std::uint8_t>(merge_masked(r.alpha_test_ref, value, mask & 0x1F));
        });
    io.add_register(clear_color_address, 4, nullptr, [&r](std::uint32_t value, std::uint32_t mask) {
        r.clear_color = merge_masked(r.clear_color, value, mask & 0x3F1FFFFF);
    });
    io.add_register(clear_depth_address, 2, nullptr, store16(r.clear_depth, 0x7FFF));
    io.add_register(clearimage_offset_address, 2, nullptr, store16(r.clearimage_offset, 0xFFFF));
    io.add_register(fog_color_address, 4, nullptr, [&r](std::uint32_t value, std::uint32_t mask) {
        r.fog_color = merge_masked(r.fog_color, value, mask & 0x1F7FFF);
    });
    io.add_register(fog_offset_address, 2, nullptr, store16(r.fog_offset, 0x7FFF));
    // Fog table entries are single bytes that keep 7 bits. Toon table entries are halfwords that
    // keep 15 bits.
    for (unsigned i = 0; i < 32; ++i) {
        io.add_register(fog_table_address + i, 1, nullptr,
                        [&r, i](std::uint32_t value, std::uint32_t mask) {
                            // A fog table entry changes only when its byte lane is in the mask.
                            if (mask & 0xFF)
                                r.fog_table[i] = static_cast<std::uint8_t>(value & 0x7F);
                        });
        io.add_register(toon_table_address + 2 * i, 2, nullptr, store16(r.toon_table[i], 0x7FFF));
    }
}

// Draws with the live registers. The profile flags use the same conditions that finish_line uses.
std::span<const std::uint32_t> PolygonRenderer::draw(const GeometryEngine::Frame& frame,
                                                     const VideoMemory& video) {
    // The frame log's counters: what this draw was given.
    profile_state.counters.polygons += frame.polygons.size();
    profile_state.counters.vertices += frame.vertices.size();
    const std::uint32_t control = registers_.disp3dcnt;
    profile_state.anti_aliasing = (control >> 4 & 1) != 0;
    // Edge marking counts only when both DISP3DCNT bit 5 and the edge marking setting are on, just
    // as finish_line requires.
    profile_state.edge_marking = (control >> 5 & 1) != 0 && settings_.edge_marking != 0;
    profile_state.fog = (control >> 7 & 1) != 0;
    // The mapped pages may point into overlapping_pages_, which keeps them alive until the next
    // draw.
    const TextureMemory memory = map_texture_memory(video, overlapping_pages_);
    if (settings_.keep_scene) copy_scene(frame, memory);
    return render(frame, registers_, memory);
}

// Replays a kept scene with its own registers and memory; registers_ and the profile state are
// left alone.
std::span<const std::uint32_t> PolygonRenderer::draw(const Scene3d& scene) {
    const TextureMemory memory = map_texture_memory(scene, overlapping_pages_);
    return render(scene.frame, scene.registers, memory);
}

// The Scene3d is allocated once and reused. Each byte is stored as it is, or as 0xFFFF where
// texture_byte or palette_byte returns -1.
void PolygonRenderer::copy_scene(const GeometryEngine::Frame& frame, const TextureMemory& memory) {
    if (!scene_) scene_ = std::make_unique<Scene3d>();
    scene_->frame = frame;
    scene_->registers = registers_;
    scene_->textures.resize(TextureMemory::texture_size);
    scene_->palettes.resize(TextureMemory::palette_size);
    for (std::uint32_t i = 0; i < TextureMemory::texture_size; ++i) {
        const int byte = memory.texture_byte(i);
        scene_->textures[i] = byte < 0 ? 0xFFFF : static_cast<std::uint16_t>(byte);
    }
    for (std::uint32_t i = 0; i < TextureMemory::palette_size; ++i) {
        const int byte = memory.palette_byte(i);
        scene_->palettes[i] = byte < 0 ? 0xFFFF : static_cast<std::uint16_t>(byte);
    }
}

std::span<const std::uint32_t> PolygonRenderer::render(const GeometryEngine::Frame& frame,
                                                       const Registers3d& registers,
                                                       const TextureMemory& memory) {
    frame_ = &frame;
    drawing_ = &registers;
    memory_ = &memory;
    // Bit 14 (the rear plane drawn as a picture) is not drawn; it is only counted in not_done_
    // under its name.
    if (registers.disp3dcnt & (1u << 14)) ++not_done_[rear_plane_not_done];

    prepare_polygons(frame, registers.disp3dcnt, settings_.smoothed_textures, prepared_);
    // order_ holds the opaque group in frame order, then the rest in frame order. Both passes and
    // the scene drawer follow this order.
    order_.clear();
    for (std::uint32_t i = 0; i < prepared_.size(); ++i)
        if (prepared_[i].opaque_group()) order_.push_back(i);
    for (std::uint32_t i = 0; i < prepared_.size(); ++i)
        if (!prepared_[i].opaque_group()) order_.push_back(i);
    // When the scene drawer returns true, picture_ is taken as its output and no line pass runs.
    if (scene_drawer_ &&
        scene_drawer_({frame, registers, memory, prepared_, order_, settings_.edge_marking},
                      picture_)) {
        frame_ = nullptr;
        drawing_ = nullptr;
        memory_ = nullptr;
        return picture_;
    }
    // rows_[n] belongs to order_[n]. Each polygon is listed in every band from max(top, 0) / 4 to
    // min(bottom - 1, 191) / 4. For example, top 10 and bottom 21 give bands 2 to 5. A polygon
    // with top 192 or more gets a first band above its last band, so it lands in none.
    rows_.clear();
    for (std::uint32_t i : order_) rows_.emplace_back(prepared_[i].top, prepared_[i].bottom);
    // With 192 lines and 4 lines a band, there are 48 bands.
    bands_.resize(height / band_lines);
    for (auto& band : bands_) band.clear();
    for (std::uint32_t n = 0; n < rows_.size(); ++n) {
        const int first = std::max(rows_[n].first, 0) / static_cast<int>(band_lines);
        const int last = std::min(rows_[n].second - 1, static_cast<int>(height) - 1) /
                         static_cast<int>(band_lines);
        for (int band = first; band <= last; ++band)
            bands_[static_cast<std::size_t>(band)].push_back(n);
    }

    // The pool is created on the first draw that reaches the line passes, so set_workers only
    // takes effect before that draw.
    if (!pool_) pool_ = std::make_unique<RenderPool>(workers_wanted_);
    run_lines(&PolygonRenderer::draw_line);
    run_lines(&PolygonRenderer::finish_line);

    frame_ = nullptr;
    drawing_ = nullptr;
    memory_ = nullptr;
    return picture_;
}

void PolygonRenderer::run_lines(void (PolygonRenderer::*pass)(unsigned line)) {
    // Lines in bands keep the handing out cheap and the rows close together.
    constexpr unsigned band = band_lines;
    const std::function<void(unsigned)> job = [this, pass](unsigned index) {
        for (unsigned line = index * band; line < (index + 1) * band; ++line) (this->*pass)(line);
    };
    pool_->run(height / band, job);
}

}  // namespace orvane::nds
