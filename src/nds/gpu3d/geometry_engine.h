#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace orvane::nds {

class Arm9Io;
class Interrupts;

// The DS geometry engine: takes 3D commands through the packed command FIFO and the command
// ports, keeps the matrix stacks, transforms, lights, culls and clips, and at the VBlank after
// SWAP_BUFFERS hands over the finished vertex and polygon lists. Commands take no console time.
class GeometryEngine {
public:
    struct Vertex {
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::int32_t z = 0;
        std::int32_t w = 0;
        std::int16_t s = 0;
        std::int16_t t = 0;
        std::uint32_t color = 0;  // 18-bit, 6 bits a channel
        std::int32_t x16 = 0;     // screen position in 1/16 pixel
        std::int32_t y16 = 0;
    };

    struct Polygon {
        std::uint16_t first_vertex = 0;
        std::uint8_t vertex_count = 0;
        std::uint8_t back_facing = 0;
        // Came from a quad strip unclipped: its third and fourth vertices are read exchanged.
        std::uint8_t quad_strip = 0;
        std::uint8_t unused_a[3] = {};
        std::uint32_t polygon_attr = 0;
        std::uint32_t teximage_param = 0;
        std::uint32_t pltt_base = 0;
        std::uint8_t orthographic = 0;
        // Wide frame only: an overlay added twice, as its wide copy and as its normal copy.
        std::uint8_t hud_wide_copy = 0;
        std::uint8_t hud_normal_copy = 0;
        std::uint8_t unused_b = 0;
    };

    struct Frame {
        std::vector<Vertex> vertices;
        std::vector<Polygon> polygons;
        std::uint32_t swap_parameter = 0;
        std::uint8_t w_buffering = 0;
    };

    using Matrix = std::array<std::array<std::int32_t, 4>, 4>;

    static constexpr std::uint32_t gxfifo_address = 0x04000400;
    static constexpr std::uint32_t gxstat_address = 0x04000600;
    static constexpr std::uint32_t ram_count_address = 0x04000604;
    static constexpr std::uint32_t pos_result_address = 0x04000620;
    static constexpr std::uint32_t vec_result_address = 0x04000630;
    static constexpr std::uint32_t clipmtx_result_address = 0x04000640;
    static constexpr std::uint32_t vecmtx_result_address = 0x04000680;
    static constexpr std::size_t max_vertices = 6144;
    static constexpr std::size_t max_polygons = 2048;
    static constexpr std::size_t max_wide_vertices = 12288;
    static constexpr std::size_t max_wide_polygons = 4096;
    // Entries beyond which a new entry has to wait for room.
    static constexpr std::size_t queue_limit = 260;

    // The queue is full: the console runs time until there is room (or gives up).
    std::function<void()> on_fifo_full;
    // The queue passed from 128 or more words to fewer: the GXFIFO DMA may run.
    std::function<void()> on_fifo_below_half;
    // A vertex or polygon did not fit in the lists.
    std::function<void()> on_overflow;

    explicit GeometryEngine(Interrupts& interrupts);

    void attach(Arm9Io& io);

    // The register interface, also used directly by tests and benchmarks.
    void write_gxfifo(std::uint32_t word);
    void write_command(std::uint32_t command, std::uint32_t parameter);
    std::uint32_t gxstat() const;
    void write_gxstat(std::uint32_t value, std::uint32_t mask);
    std::uint32_t ram_count() const;
    std::int32_t clip_matrix_element(unsigned index);

    // Queued entries less the four the DS keeps outside its FIFO, at least 0.
    std::size_t queue_count() const { return entries_ > 4 ? entries_ - 4 : 0; }
    // The step at the start of vertical blank: a pending swap hands the lists over.
    void vblank();

    const Frame& finished() const { return finished_; }
    const Frame& wide_finished() const { return wide_finished_; }
    const Frame& working() const { return working_; }
    std::uint64_t swaps() const { return swaps_; }
    bool swap_pending() const { return swap_pending_; }

    // Set by the game screen: whether to build the wide frame, and whether overlays are also
    // added widened for the 3D HUD analysis.
    void set_widescreen(bool build_wide, bool hud_wide) {
        build_wide_ = build_wide;
        hud_wide_ = hud_wide;
    }

    struct Light {
        std::array<std::int32_t, 3> direction{};
        std::array<std::int32_t, 3> half{};
        std::uint32_t color = 0;
    };

    // A vertex while it is clipped: x, y, z, w, s, t and the three 6-bit channels, all
    // interpolated along an edge.
    using ClipVertex = std::array<std::int32_t, 9>;

    // A polygon while it is clipped: each of the six planes adds at most one vertex to a quad.
    class ClipPolygon {
    public:
        ClipPolygon() = default;
        explicit ClipPolygon(std::size_t size) : size_(size) {}
        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        ClipVertex& operator[](std::size_t i) { return vertices_[i]; }
        const ClipVertex& operator[](std::size_t i) const { return vertices_[i]; }
        void push_back(const ClipVertex& v) {
            if (size_ < vertices_.size()) vertices_[size_++] = v;
        }
        void clear() { size_ = 0; }
        ClipVertex* begin() { return vertices_.data(); }
        ClipVertex* end() { return vertices_.data() + size_; }
        const ClipVertex* begin() const { return vertices_.data(); }
        const ClipVertex* end() const { return vertices_.data() + size_; }

    private:
        std::array<ClipVertex, 12> vertices_{};
        std::size_t size_ = 0;
    };

private:
    using Handler = void (GeometryEngine::*)(const std::uint32_t* parameters);
    struct Command {
        std::uint8_t parameters = 0;
        Handler handler = nullptr;
    };
    struct Entry {
        std::uint8_t command = 0;
        std::uint32_t parameter = 0;
    };
    struct Viewport {
        std::int32_t x1 = 0;
        std::int32_t y1 = 0;
        std::int32_t width = 256;
        std::int32_t height = 192;
    };

    static const std::array<Command, 256> commands_;
    static std::uint32_t parameter_count(std::uint32_t command) {
        return commands_[command & 0xFF].parameters;
    }

    // Queue.
    void queue_entry(std::uint32_t command, std::uint32_t parameter);
    void run_queue();
    void settle();
    void execute(std::uint32_t command, const std::uint32_t* parameters);
    Entry& entry_at(std::size_t index) { return queue_[(head_ + index) % queue_.size()]; }
    void update_interrupt_line();

    // Matrices.
    Matrix& current_matrix();
    void matrix_changed();
    const Matrix& clip_matrix();
    void load_current(const Matrix& m);
    void multiply_current(const Matrix& m, bool vector_too);
    void exchange_with_stack(std::uint32_t parameter, bool restore);

    // Commands.
    void cmd_nothing(const std::uint32_t*) {}
    void cmd_mtx_mode(const std::uint32_t* p);
    void cmd_mtx_push(const std::uint32_t* p);
    void cmd_mtx_pop(const std::uint32_t* p);
    void cmd_mtx_store(const std::uint32_t* p);
    void cmd_mtx_restore(const std::uint32_t* p);
    void cmd_mtx_identity(const std::uint32_t* p);
    void cmd_mtx_load_4x4(const std::uint32_t* p);
    void cmd_mtx_load_4x3(const std::uint32_t* p);
    void cmd_mtx_mult_4x4(const std::uint32_t* p);
    void cmd_mtx_mult_4x3(const std::uint32_t* p);
    void cmd_mtx_mult_3x3(const std::uint32_t* p);
    void cmd_mtx_scale(const std::uint32_t* p);
    void cmd_mtx_trans(const std::uint32_t* p);
    void cmd_color(const std::uint32_t* p);
    void cmd_normal(const std::uint32_t* p);
    void cmd_texcoord(const std::uint32_t* p);
    void cmd_vtx_16(const std::uint32_t* p);
    void cmd_vtx_10(const std::uint32_t* p);
    void cmd_vtx_xy(const std::uint32_t* p);
    void cmd_vtx_xz(const std::uint32_t* p);
    void cmd_vtx_yz(const std::uint32_t* p);
    void cmd_vtx_diff(const std::uint32_t* p);
    void cmd_polygon_attr(const std::uint32_t* p);
    void cmd_teximage_param(const std::uint32_t* p);
    void cmd_pltt_base(const std::uint32_t* p);
    void cmd_dif_amb(const std::uint32_t* p);
    void cmd_spe_emi(const std::uint32_t* p);
    void cmd_light_vector(const std::uint32_t* p);
    void cmd_light_color(const std::uint32_t* p);
    void cmd_shininess(const std::uint32_t* p);
    void cmd_begin_vtxs(const std::uint32_t* p);
    void cmd_swap_buffers(const std::uint32_t* p);
    void cmd_viewport(const std::uint32_t* p);
    void cmd_box_test(const std::uint32_t* p);
    void cmd_pos_test(const std::uint32_t* p);
    void cmd_vec_test(const std::uint32_t* p);

    // Vertices and polygons.
    void set_two_coordinates(unsigned first, unsigned second, std::uint32_t word);
    void submit_vertex();
    void build_polygon(unsigned count);
    void drop_polygon();
    void finish_primitive();
    void add_wide(const ClipPolygon& polygon, const Polygon& record, bool orthographic);
    void store_wide(const ClipPolygon& polygon, Polygon record);
    void apply_viewport(Frame& frame, std::size_t& converted, bool wide);
    void convert_pending();
    void swap();

    Interrupts& interrupts_;

    // Matrices and stacks.
    Matrix projection_{};
    Matrix position_{};
    Matrix vector_{};
    Matrix texture_{};
    Matrix clip_{};
    bool clip_dirty_ = true;
    Matrix projection_stack_{};
    Matrix texture_stack_{};
    std::array<Matrix, 32> position_stack_{};
    std::array<Matrix, 32> vector_stack_{};
    unsigned projection_level_ = 0;
    unsigned position_level_ = 0;
    unsigned matrix_mode_ = 0;

    // Vertex state.
    std::array<std::int16_t, 3> vertex_{};
    std::array<std::int16_t, 2> raw_texcoord_{};
    std::array<std::int16_t, 2> texcoord_{};
    std::uint32_t vertex_color_ = 0;
    std::uint32_t polygon_attr_ = 0;
    std::uint32_t latched_attr_ = 0;
    std::uint32_t teximage_param_ = 0;
    std::uint32_t pltt_base_ = 0;
    std::uint32_t diffuse_ = 0;
    std::uint32_t ambient_ = 0;
    std::uint32_t specular_ = 0;
    std::uint32_t emission_ = 0;
    bool shininess_table_on_ = false;
    std::array<Light, 4> lights_{};
    std::array<std::uint8_t, 128> shininess_{};
    Viewport viewport_written_{};
    Viewport viewport_{};

    // Primitive assembly.
    unsigned primitive_ = 0;
    unsigned vertices_since_begin_ = 0;
    bool strip_flipped_ = false;
    std::uint32_t orthographic_flags_ = 0;
    // Vertices at the end of the working list that no stored polygon uses yet.
    std::size_t unreferenced_tail_ = 0;

    // Lists.
    Frame working_;
    Frame finished_;
    Frame wide_working_;
    Frame wide_finished_;
    std::size_t converted_ = 0;
    std::size_t wide_converted_ = 0;
    bool build_wide_ = false;
    bool hud_wide_ = false;
    std::uint64_t swaps_ = 0;

    // Command input.
    std::array<Entry, 512> queue_{};
    std::size_t head_ = 0;
    std::size_t entries_ = 0;
    std::uint32_t packed_ = 0;
    std::uint32_t packed_parameters_ = 0;
    std::uint32_t queued_tests_ = 0;
    std::uint32_t queued_push_pops_ = 0;
    bool swap_pending_ = false;
    std::uint32_t swap_parameter_ = 0;
    bool running_ = false;
    bool below_half_ = true;
    bool line_held_ = false;

    // GXSTAT's stored bits and the test results.
    bool box_result_ = false;
    bool stack_error_ = false;
    std::uint32_t interrupt_mode_ = 0;
    std::array<std::int32_t, 4> position_result_{};
    std::array<std::int16_t, 3> vector_result_{};
};

static_assert(sizeof(GeometryEngine::Vertex) == 32);
static_assert(offsetof(GeometryEngine::Vertex, s) == 16);
static_assert(offsetof(GeometryEngine::Vertex, t) == 18);
static_assert(offsetof(GeometryEngine::Vertex, color) == 20);
static_assert(offsetof(GeometryEngine::Vertex, x16) == 24);
static_assert(offsetof(GeometryEngine::Vertex, y16) == 28);
static_assert(sizeof(GeometryEngine::Polygon) == 24);
static_assert(offsetof(GeometryEngine::Polygon, vertex_count) == 2);
static_assert(offsetof(GeometryEngine::Polygon, back_facing) == 3);
static_assert(offsetof(GeometryEngine::Polygon, quad_strip) == 4);
static_assert(offsetof(GeometryEngine::Polygon, polygon_attr) == 8);
static_assert(offsetof(GeometryEngine::Polygon, teximage_param) == 12);
static_assert(offsetof(GeometryEngine::Polygon, pltt_base) == 16);
static_assert(offsetof(GeometryEngine::Polygon, orthographic) == 20);
static_assert(offsetof(GeometryEngine::Polygon, hud_wide_copy) == 21);
static_assert(offsetof(GeometryEngine::Polygon, hud_normal_copy) == 22);

}  // namespace orvane::nds
