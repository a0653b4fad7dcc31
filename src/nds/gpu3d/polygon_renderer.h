#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "nds/gpu3d/geometry_engine.h"
#include "nds/gpu3d/polygon_setup.h"

namespace orvane::nds {

class Arm9Io;
class RenderPool;
class VideoMemory;

// The DS 3D display registers, as stored under their masks.
struct Registers3d {
    std::uint16_t disp3dcnt = 0;
    std::uint8_t alpha_test_ref = 0;
    std::uint32_t clear_color = 0;
    std::uint16_t clear_depth = 0;
    std::uint16_t clearimage_offset = 0;
    std::uint32_t fog_color = 0;
    std::uint16_t fog_offset = 0;
    std::array<std::uint16_t, 8> edge_color{};
    std::array<std::uint8_t, 32> fog_table{};
    std::array<std::uint16_t, 32> toon_table{};
};

// Texture and texture-palette memory as the renderer reads it: one pointer per 16 KB page,
// null where no bank is mapped.
struct TextureMemory {
    static constexpr std::uint32_t page_size = 0x4000;
    static constexpr std::uint32_t texture_size = 0x80000;
    static constexpr std::uint32_t palette_size = 0x18000;

    std::array<const std::uint8_t*, texture_size / page_size> textures{};
    std::array<const std::uint8_t*, palette_size / page_size> palettes{};

    // A byte, or -1 where nothing is mapped or the offset lies past the slots.
    int texture_byte(std::uint32_t offset) const {
        if (offset >= texture_size) return -1;
        const std::uint8_t* page = textures[offset / page_size];
        return page ? page[offset % page_size] : -1;
    }
    int palette_byte(std::uint32_t offset) const {
        if (offset >= palette_size) return -1;
        const std::uint8_t* page = palettes[offset / page_size];
        return page ? page[offset % page_size] : -1;
    }
    // A 15-bit colour at an even offset, or -1.
    int palette_color(std::uint32_t offset) const {
        const int lo = palette_byte(offset);
        const int hi = palette_byte(offset + 1);
        if (lo < 0 || hi < 0) return -1;
        return (lo | hi << 8) & 0x7FFF;
    }
};

// The texel at (s, t) of the polygon's texture, the coordinates wrapped or clamped by its repeat
// and flip bits: 18-bit colour with a 6-bit alpha in bits 18-23, 0 where transparent.
std::uint32_t read_texel(const TextureMemory& memory, const PreparedPolygon& polygon,
                         std::int32_t s, std::int32_t t);

// What one draw starts from, kept when a scene copy is wanted: the frame, the registers and
// texture memory as 16-bit entries (the byte, or 0xFFFF where no bank is mapped).
struct Scene3d {
    GeometryEngine::Frame frame;
    Registers3d registers;
    std::vector<std::uint16_t> textures;  // TextureMemory::texture_size entries
    std::vector<std::uint16_t> palettes;  // TextureMemory::palette_size entries
};

// The texture memory mapped in `video`; pages where banks overlap read as the OR of them, made
// into `merged`, which must outlive the result.
TextureMemory map_texture_memory(const VideoMemory& video, std::vector<std::uint8_t>& merged);
// The texture memory of a kept scene, its bytes copied into `bytes`.
TextureMemory map_texture_memory(const Scene3d& scene, std::vector<std::uint8_t>& bytes);

// The processor's 3D renderer: holds the 3D display registers and draws a geometry frame into
// a 256 x 192 picture by the DS rendering engine's rules.
class PolygonRenderer {
public:
    static constexpr unsigned width = 256;
    static constexpr unsigned height = 192;
    static constexpr std::uint32_t disp3dcnt_address = 0x04000060;
    static constexpr std::uint32_t edge_color_address = 0x04000330;
    static constexpr std::uint32_t alpha_test_ref_address = 0x04000340;
    static constexpr std::uint32_t clear_color_address = 0x04000350;
    static constexpr std::uint32_t clear_depth_address = 0x04000354;
    static constexpr std::uint32_t clearimage_offset_address = 0x04000356;
    static constexpr std::uint32_t fog_color_address = 0x04000358;
    static constexpr std::uint32_t fog_offset_address = 0x0400035C;
    static constexpr std::uint32_t fog_table_address = 0x04000360;
    static constexpr std::uint32_t toon_table_address = 0x04000380;
    static constexpr std::uint16_t overflow_bit = 1u << 13;
    static constexpr unsigned band_lines = 4;  // lines a thread takes at a time
    static constexpr const char* rear_plane_not_done = "the rear plane as a picture";

    // One entry of the two pixel layers.
    struct Pixel {
        std::uint32_t color = 0;  // 18-bit colour, 6-bit alpha in bits 18-23
        std::uint32_t depth = 0;  // 24 bits
        std::uint8_t opaque_id = 0;
        std::uint8_t translucent_id = 0;
        std::uint8_t translucent = 0;
        std::uint8_t fog = 0;
        std::uint8_t edge = 0;
        std::uint8_t coverage = 63;
        std::uint8_t unused[2] = {};
    };

    struct Settings {
        bool smoothed_textures = false;
        unsigned edge_marking = 1;  // 0 off, 1 original, 2 pixel
        bool fine_coordinates = false;
        bool keep_scene = false;
    };

    // A scene as another renderer takes it in the processor's place: the prepared polygons in
    // drawing order (the opaque group first) with what they are drawn from.
    struct SceneToDraw {
        const GeometryEngine::Frame& frame;
        const Registers3d& registers;
        const TextureMemory& memory;
        std::span<const PreparedPolygon> prepared;
        std::span<const std::uint32_t> order;  // indices into `prepared`
        unsigned edge_marking;
    };
    // Draws a scene into the 256 x 192 picture; false leaves it to the processor.
    using SceneDrawer = std::function<bool(const SceneToDraw&, std::span<std::uint32_t> picture)>;

    PolygonRenderer();
    ~PolygonRenderer();
    PolygonRenderer(const PolygonRenderer&) = delete;
    PolygonRenderer& operator=(const PolygonRenderer&) = delete;

    void attach(Arm9Io& io);
    // The geometry engine's lists overflowed.
    void set_overflow() { registers_.disp3dcnt |= overflow_bit; }
    void write_disp3dcnt(std::uint32_t value, std::uint32_t mask);

    Registers3d& registers() { return registers_; }
    const Registers3d& registers() const { return registers_; }
    void set_settings(const Settings& settings) { settings_ = settings; }
    const Settings& settings() const { return settings_; }
    // The worker threads for the parallel passes, before the first draw; the default is the
    // machine's hardware threads - 1, at most 7.
    void set_workers(unsigned workers) { workers_wanted_ = workers; }
    // The graphics hardware draws the scenes while this is set and succeeds.
    void set_scene_drawer(SceneDrawer drawer) { scene_drawer_ = std::move(drawer); }

    // Draws the frame with the current registers and the texture memory mapped in `video`.
    std::span<const std::uint32_t> draw(const GeometryEngine::Frame& frame,
                                        const VideoMemory& video);
    // Draws a kept scene again, with its own registers and texture memory.
    std::span<const std::uint32_t> draw(const Scene3d& scene);

    std::span<const std::uint32_t> picture() const { return picture_; }
    // The scene of the last draw, when copies are kept.
    const Scene3d* scene() const { return scene_.get(); }
    const std::map<std::string, std::uint64_t>& not_done() const { return not_done_; }
    // The prepared polygons of the last draw.
    const std::vector<PreparedPolygon>& prepared() const { return prepared_; }
    std::span<const Pixel> front() const { return front_; }

private:
    struct Span;
    struct EdgeAt;
    struct LineState;

    std::span<const std::uint32_t> render(const GeometryEngine::Frame& frame,
                                          const Registers3d& registers,
                                          const TextureMemory& memory);
    void copy_scene(const GeometryEngine::Frame& frame, const TextureMemory& memory);
    void run_lines(void (PolygonRenderer::*pass)(unsigned line));

    // Pass 1 (rasterizer.cpp).
    void draw_line(unsigned line);
    void draw_polygon_line(const PreparedPolygon& polygon, int y, LineState& state);
    bool edge_at(const PreparedPolygon& polygon, int y, bool forward, EdgeAt& edge) const;
    void draw_pixel(const PreparedPolygon& polygon, int x, int y, const Span& span,
                    unsigned coverage, bool edge, LineState& state);
    bool depth_passes(const PreparedPolygon& polygon, std::uint32_t depth,
                      std::uint32_t stored) const;
    void write_translucent(Pixel& pixel, std::uint32_t color, std::uint32_t depth,
                           const PreparedPolygon& polygon) const;

    // Textures (textures.cpp): the texel as 18-bit colour with 6-bit alpha (0: transparent).
    std::uint32_t texel(const PreparedPolygon& polygon, std::int32_t s, std::int32_t t) const;
    std::uint32_t smoothed_texel(const PreparedPolygon& polygon, std::int32_t s16,
                                 std::int32_t t16) const;

    // Pass 2 (post.cpp).
    void finish_line(unsigned line);
    void edge_mark(unsigned line);
    void fog(Pixel& pixel) const;

    Registers3d registers_;
    Settings settings_;
    unsigned workers_wanted_;
    std::unique_ptr<RenderPool> pool_;
    SceneDrawer scene_drawer_;

    // The draw in progress.
    const GeometryEngine::Frame* frame_ = nullptr;
    const Registers3d* drawing_ = nullptr;
    const TextureMemory* memory_ = nullptr;
    std::vector<PreparedPolygon> prepared_;
    std::vector<std::uint32_t> order_;                         // prepared polygons in drawing order
    std::vector<std::pair<std::int32_t, std::int32_t>> rows_;  // their top and bottom rows
    // For each band of lines, the positions in order_ of the polygons that reach into it.
    std::vector<std::vector<std::uint32_t>> bands_;
    std::vector<std::uint8_t> overlapping_pages_;

    std::vector<Pixel> front_;
    std::vector<Pixel> behind_;
    std::vector<std::uint32_t> picture_;
    std::unique_ptr<Scene3d> scene_;
    std::map<std::string, std::uint64_t> not_done_;
};

static_assert(sizeof(PolygonRenderer::Pixel) == 16);

// The 6-bit value of a 5-bit one: 2c + 1, 0 staying 0.
constexpr std::uint32_t expand5(std::uint32_t c) {
    return c == 0 ? 0 : 2 * c + 1;
}
// A 15-bit colour as 18 bits.
constexpr std::uint32_t expand_color(std::uint32_t c15) {
    return expand5(c15 & 31) | expand5((c15 >> 5) & 31) << 6 | expand5((c15 >> 10) & 31) << 12;
}

}  // namespace orvane::nds
