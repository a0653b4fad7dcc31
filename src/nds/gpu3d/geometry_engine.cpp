/*
 * Turns 3D command words into engine state, results and vertex lists. Words reach queue_entry
 * either packed through write_gxfifo or one command at a time through write_command. An empty
 * queue runs a short command at once; anything else goes into the ring queue_, where run_queue
 * waits until a command has all its parameters and then dispatches it through the commands_ table.
 * settle runs after each change to recompute the interrupt line and the below-half callback.
 * SWAP_BUFFERS only sets swap_pending_, which holds every later command in the queue until vblank
 * swaps the lists and calls run_queue again.
 */
#include "nds/gpu3d/geometry_engine.h"

#include <algorithm>

#include "base/profile.h"
#include "nds/arm9_io.h"
#include "nds/gpu3d/geometry_math.h"
#include "nds/interrupts.h"

namespace orvane::nds {

using gx::sign_extend;

// Every matrix and stack slot starts as identity. Reserving the working and finished lists up
// front keeps their capacity fixed at the vertex and polygon limits.
GeometryEngine::GeometryEngine(Interrupts& interrupts) : interrupts_(interrupts) {
    const Matrix id = gx::identity();
    projection_ = position_ = vector_ = texture_ = clip_ = id;
    projection_stack_ = texture_stack_ = id;
    position_stack_.fill(id);
    vector_stack_.fill(id);
    working_.vertices.reserve(max_vertices);
    working_.polygons.reserve(max_polygons);
    finished_.vertices.reserve(max_vertices);
    finished_.polygons.reserve(max_polygons);
}

// Bytes not set here keep zero parameters and a null handler, so execute ignores them. The
// parameter count tells run_queue how many queue entries make one command; 0x34 takes 32 words
// because each holds four shininess bytes.
constinit const std::array<GeometryEngine::Command, 256> GeometryEngine::commands_ = [] {
    std::array<Command, 256> t{};
    auto set = [&t](unsigned number, unsigned parameters, Handler handler) {
        t[number] = {static_cast<std::uint8_t>(parameters), handler};
    };
    set(0x00, 0, &GeometryEngine::cmd_nothing);
    set(0x10, 1, &GeometryEngine::cmd_mtx_mode);
    set(0x11, 0, &GeometryEngine::cmd_mtx_push);
    set(0x12, 1, &GeometryEngine::cmd_mtx_pop);
    set(0x13, 1, &GeometryEngine::cmd_mtx_store);
    set(0x14, 1, &GeometryEngine::cmd_mtx_restore);
    set(0x15, 0, &GeometryEngine::cmd_mtx_identity);
    set(0x16, 16, &GeometryEngine::cmd_mtx_load_4x4);
    set(0x17, 12, &GeometryEngine::cmd_mtx_load_4x3);
    set(0x18, 16, &GeometryEngine::cmd_mtx_mult_4x4);
    set(0x19, 12, &GeometryEngine::cmd_mtx_mult_4x3);
    set(0x1A, 9, &GeometryEngine::cmd_mtx_mult_3x3);
    set(0x1B, 3, &GeometryEngine::cmd_mtx_scale);
    set(0x1C, 3, &GeometryEngine::cmd_mtx_trans);
    set(0x20, 1, &GeometryEngine::cmd_color);
    set(0x21, 1, &GeometryEngine::cmd_normal);
    set(0x22, 1, &GeometryEngine::cmd_texcoord);
    set(0x23, 2, &GeometryEngine::cmd_vtx_16);
    set(0x24, 1, &GeometryEngine::cmd_vtx_10);
    set(0x25, 1, &GeometryEngine::cmd_vtx_xy);
    set(0x26, 1, &GeometryEngine::cmd_vtx_xz);
    set(0x27, 1, &GeometryEngine::cmd_vtx_yz);
    set(0x28, 1, &GeometryEngine::cmd_vtx_diff);
    set(0x29, 1, &GeometryEngine::cmd_polygon_attr);
    set(0x2A, 1, &GeometryEngine::cmd_teximage_param);
    set(0x2B, 1, &GeometryEngine::cmd_pltt_base);
    set(0x30, 1, &GeometryEngine::cmd_dif_amb);
    set(0x31, 1, &GeometryEngine::cmd_spe_emi);
    set(0x32, 1, &GeometryEngine::cmd_light_vector);
    set(0x33, 1, &GeometryEngine::cmd_light_color);
    set(0x34, 32, &GeometryEngine::cmd_shininess);
    set(0x40, 1, &GeometryEngine::cmd_begin_vtxs);
    set(0x41, 0, &GeometryEngine::cmd_nothing);
    set(0x50, 1, &GeometryEngine::cmd_swap_buffers);
    set(0x60, 1, &GeometryEngine::cmd_viewport);
    set(0x70, 3, &GeometryEngine::cmd_box_test);
    set(0x71, 2, &GeometryEngine::cmd_pos_test);
    set(0x72, 1, &GeometryEngine::cmd_vec_test);
    return t;
}();

// The 16 packed-FIFO words all feed write_gxfifo. Each command with a handler also gets its own
// port at gxfifo_address + 4 * command, so MTX_MODE (0x10) sits at 0x04000440. Registers given a
// null reader are write-only, and those given a null writer are read-only.
void GeometryEngine::attach(Arm9Io& io) {
    for (std::uint32_t offset = 0; offset < 0x40; offset += 4) {
        io.add_register(gxfifo_address + offset, 4, nullptr,
                        [this](std::uint32_t value, std::uint32_t) { write_gxfifo(value); });
    }
    const auto& table = commands_;
    for (std::uint32_t command = 0x10; command < 0x80; ++command) {
        if (table[command].handler == nullptr) continue;
        io.add_register(
            gxfifo_address + 4 * command, 4, nullptr,
            [this, command](std::uint32_t value, std::uint32_t) { write_command(command, value); });
    }
    io.add_register(
        gxstat_address, 4, [this] { return gxstat(); },
        [this](std::uint32_t value, std::uint32_t mask) { write_gxstat(value, mask); });
    io.add_register(
        ram_count_address, 4, [this] { return ram_count(); }, nullptr);
    for (unsigned i = 0; i < 4; ++i) {
        io.add_register(
            pos_result_address + 4 * i, 4,
            [this, i] { return static_cast<std::uint32_t>(position_result_[i]); }, nullptr);
    }
    for (unsigned i = 0; i < 3; ++i) {
        // The vector results are 2 bytes apart. The int16 value sign-extends when cast, so it is
        // masked back to 16 bits.
        io.add_register(
            vec_result_address + 2 * i, 2,
            [this, i] { return static_cast<std::uint32_t>(vector_result_[i]) & 0xFFFF; }, nullptr);
    }
    for (unsigned i = 0; i < 16; ++i) {
        io.add_register(
            clipmtx_result_address + 4 * i, 4,
            [this, i] { return static_cast<std::uint32_t>(clip_matrix_element(i)); }, nullptr);
    }
    for (unsigned i = 0; i < 9; ++i) {
        // The 3x3 vector matrix is read row by row: i = 4 gives vector_[1][1].
        io.add_register(
            vecmtx_result_address + 4 * i, 4,
            [this, i] { return static_cast<std::uint32_t>(vector_[i / 3][i % 3]); }, nullptr);
    }
}

// --- Command input -------------------------------------------------------------------------

void GeometryEngine::write_gxfifo(std::uint32_t word) {
    // A zero word is never latched as a command word, so the next word starts a new packed word.
    if (packed_ == 0) {
        packed_ = word;
    } else {
        // The lowest byte is the command still collecting parameters. Once it has them all, the
        // shift brings the next byte down. Example: 0x1510 waits for one parameter for 0x10; a
        // second word 2 queues (0x10, 2), then the loop below queues 0x15.
        const std::uint32_t command = packed_ & 0xFF;
        queue_entry(command, word);
        if (++packed_parameters_ >= parameter_count(command)) {
            packed_ >>= 8;
            packed_parameters_ = 0;
        }
    }
    // Commands without parameters go in at once; a byte 0x80 or above takes none either.
    while (packed_ != 0) {
        const std::uint32_t command = packed_ & 0xFF;
        if (command < 0x80 && parameter_count(command) != 0) break;
        // Zero bytes in the middle are queued as NOPs. Trailing zero bytes are never queued,
        // because packed_ reaches 0 first.
        packed_ >>= 8;
        queue_entry(command, 0);
    }
}

void GeometryEngine::write_command(std::uint32_t command, std::uint32_t parameter) {
    queue_entry(command, parameter);
}

void GeometryEngine::queue_entry(std::uint32_t command, std::uint32_t parameter) {
    ZoneScope zone(kZoneGeometry);
    // on_fifo_full is expected to run console time until run_queue drains entries. The count is
    // checked again afterwards because that wait can return with the queue still full.
    if (entries_ != 0 && entries_ >= queue_limit) {
        if (on_fifo_full) on_fifo_full();
        // The wait gave up (the console stopped): the entry is lost rather than the queue grown.
        if (entries_ >= queue_limit) return;
    }
    // The fast path skips the queue only when nothing is waiting ahead and the command needs no
    // more words. A command with two or more parameters must queue its first word until the rest
    // arrive.
    if (entries_ == 0 && !swap_pending_ && (command >= 0x80 || parameter_count(command) < 2)) {
        execute(command, &parameter);
        settle();
        return;
    }
    entry_at(entries_) = {static_cast<std::uint8_t>(command), parameter};
    ++entries_;
    // These counters count queued entries, not commands, and gxstat reports them as its busy bits.
    // run_queue decrements them entry by entry.
    if (command >= 0x70 && command <= 0x72) ++queued_tests_;
    if (command == 0x11 || command == 0x12) ++queued_push_pops_;
    run_queue();
    settle();
}

void GeometryEngine::run_queue() {
    // Commands executed here cannot queue entries themselves: the hooks that might run the
    // GXFIFO DMA are called from settle, once this loop is done.
    if (running_) return;
    running_ = true;
    // The array is sized for the largest parameter count, 32 for the shininess table.
    std::uint32_t parameters[32];
    while (!swap_pending_ && entries_ != 0) {
        const std::uint32_t command = entry_at(0).command;
        // A zero-parameter command still uses one queue entry, carrying a parameter of 0.
        const std::uint32_t needed = std::max<std::uint32_t>(1, parameter_count(command));
        // An incomplete command stays at the head, and nothing behind it runs until its last
        // parameter is queued.
        if (entries_ < needed) break;
        for (std::uint32_t i = 0; i < needed; ++i) {
            const Entry& entry = entry_at(0);
            parameters[i] = entry.parameter;
            if (entry.command >= 0x70 && entry.command <= 0x72) --queued_tests_;
            if (entry.command == 0x11 || entry.command == 0x12) --queued_push_pops_;
            // Each parameter entry repeats the command byte; only the head entry's byte picks the
            // handler. queue_ holds 512 entries against a limit of 260, so the ring never
            // overtakes itself.
            head_ = (head_ + 1) % queue_.size();
            --entries_;
        }
        execute(command, parameters);
    }
    running_ = false;
}

void GeometryEngine::execute(std::uint32_t command, const std::uint32_t* parameters) {
    // The & 0xFF keeps any command value inside the 256-entry table. Commands from 0x80 up find a
    // null handler and do nothing.
    const Command& entry = commands_[command & 0xFF];
    if (entry.handler != nullptr) (this->*entry.handler)(parameters);
}

void GeometryEngine::settle() {
    update_interrupt_line();
    const bool below = queue_count() < 128;
    // The callback fires only on the edge from 128 or more words down to fewer. Example: at 132
    // entries queue_count is 128; at 131 it is 127 and the callback fires once. The flag is set
    // before the call, so a nested settle does not fire it again.
    if (below && !below_half_) {
        below_half_ = true;
        if (on_fifo_below_half) on_fifo_below_half();
    } else {
        below_half_ = below;
    }
}

void GeometryEngine::update_interrupt_line() {
    bool held = false;
    // Mode 1 holds the line while the queue is under half full. Mode 2 holds it while the queue is
    // empty, which means four or fewer entries. Modes 0 and 3 never hold it.
    if (interrupt_mode_ == 1) held = queue_count() < 128;
    if (interrupt_mode_ == 2) held = entries_ <= 4;
    // set_held is called only when the level changes.
    if (held != line_held_) {
        line_held_ = held;
        interrupts_.set_held(irq::geometry_fifo, held);
    }
}

void GeometryEngine::vblank() {
    ZoneScope zone(kZoneGeometry);
    if (swap_pending_) {
        ++swaps_;
        swap_pending_ = false;
        // Commands held behind the swap start again here, after the lists are swapped.
        swap();
        run_queue();
    }
    settle();
}

std::uint32_t GeometryEngine::gxstat() const {
    std::uint32_t value = 0;
    if (queued_tests_ != 0) value |= 1u << 0;
    if (box_result_) value |= 1u << 1;
    // Bits 8-12 carry the position stack level and bit 13 the projection level.
    value |= (position_level_ & 31) << 8;
    value |= (projection_level_ & 1) << 13;
    if (queued_push_pops_ != 0) value |= 1u << 14;
    if (stack_error_) value |= 1u << 15;
    const std::size_t count = queue_count();
    // The count is capped at 256 so it stays within bits 16-24.
    value |= static_cast<std::uint32_t>(std::min<std::size_t>(count, 256)) << 16;
    if (count < 128) value |= 1u << 25;
    if (entries_ <= 4) value |= 1u << 26;
    // A pending swap counts as busy even with an empty queue.
    if (entries_ != 0 || swap_pending_) value |= 1u << 27;
    value |= interrupt_mode_ << 30;
    return value;
}

void GeometryEngine::write_gxstat(std::uint32_t value, std::uint32_t mask) {
    // Writing 1 to bit 15 clears the error flag and also resets the projection stack level.
    if (value & mask & (1u << 15)) {
        stack_error_ = false;
        projection_level_ = 0;
    }
    // The mode in bits 30-31 changes only when the write covers those bits. The settle below then
    // applies any new interrupt condition.
    if (mask & 0xC0000000u)
        interrupt_mode_ = merge_masked(interrupt_mode_ << 30, value, mask) >> 30;
    settle();
}

std::uint32_t GeometryEngine::ram_count() const {
    // The polygon count fills the low half and the vertex count the high half.
    return static_cast<std::uint32_t>(working_.polygons.size() & 0xFFFF) |
           static_cast<std::uint32_t>(working_.vertices.size() << 16);
}

// --- Matrices ------------------------------------------------------------------------------

GeometryEngine::Matrix& GeometryEngine::current_matrix() {
    // Modes 1 and 2 both edit the position matrix. Mode 2 also updates the vector matrix in
    // load_current and multiply_current.
    switch (matrix_mode_) {
        case 0:
            return projection_;
        case 3:
            return texture_;
        default:
            return position_;
    }
}

void GeometryEngine::matrix_changed() {
    // The texture matrix takes no part in the clip matrix, so changing it in mode 3 leaves the
    // cache valid.
    if (matrix_mode_ <= 2) clip_dirty_ = true;
}

const GeometryEngine::Matrix& GeometryEngine::clip_matrix() {
    // The product is recomputed only on the first read after a position or projection change.
    if (clip_dirty_) {
        clip_ = gx::multiply(position_, projection_);
        clip_dirty_ = false;
    }
    return clip_;
}

std::int32_t GeometryEngine::clip_matrix_element(unsigned index) {
    // Index 0-15 runs row by row, so index 6 is row 1, column 2.
    return clip_matrix()[(index / 4) & 3][index % 4];
}

void GeometryEngine::load_current(const Matrix& m) {
    current_matrix() = m;
    if (matrix_mode_ == 2) vector_ = m;
    matrix_changed();
}

void GeometryEngine::multiply_current(const Matrix& m, bool vector_too) {
    Matrix& current = current_matrix();
    // The new matrix multiplies from the left of the current one.
    current = gx::multiply(m, current);
    // Scale passes false here, so in mode 2 it never scales the vector matrix.
    if (matrix_mode_ == 2 && vector_too) vector_ = gx::multiply(m, vector_);
    matrix_changed();
}

namespace {

GeometryEngine::Matrix from_parameters(const std::uint32_t* p, unsigned rows, unsigned columns) {
    // Parameters fill the leading rows and columns row by row, and the rest stays identity. In a
    // 4x3 load, p[3] goes to m[1][0] and column 3 keeps 0, 0, 0, 1.
    GeometryEngine::Matrix m = gx::identity();
    for (unsigned i = 0; i < rows; ++i) {
        for (unsigned j = 0; j < columns; ++j) {
            m[i][j] = static_cast<std::int32_t>(p[i * columns + j]);
        }
    }
    return m;
}

}  // namespace

void GeometryEngine::cmd_mtx_mode(const std::uint32_t* p) {
    // Only the low two bits select the mode.
    matrix_mode_ = p[0] & 3;
}

void GeometryEngine::cmd_mtx_push(const std::uint32_t*) {
    switch (matrix_mode_) {
        case 0:
            // The projection stack has one slot. Pushing a second time only raises the error and
            // leaves the saved matrix alone.
            if (projection_level_ == 1) {
                stack_error_ = true;
            } else {
                projection_stack_ = projection_;
                projection_level_ = 1;
            }
            break;
        case 3:
            texture_stack_ = texture_;
            break;
        default:
            // Pushing at level 30 raises the error but still stores into slot 30 and moves to
            // level 31. At level 31 the push only raises the error.
            if (position_level_ > 29) stack_error_ = true;
            if (position_level_ <= 30) {
                position_stack_[position_level_] = position_;
                vector_stack_[position_level_] = vector_;
                ++position_level_;
            }
            break;
    }
}

void GeometryEngine::cmd_mtx_pop(const std::uint32_t* p) {
    switch (matrix_mode_) {
        case 0:
            if (projection_level_ == 1) {
                projection_ = projection_stack_;
                projection_level_ = 0;
                clip_dirty_ = true;
            } else {
                stack_error_ = true;
            }
            break;
        case 3:
            texture_ = texture_stack_;
            break;
        default: {
            const std::int32_t level =
                static_cast<std::int32_t>(position_level_) - sign_extend(p[0], 6);
            // A result of 30 raises the error but is still applied. Anything below 0 or above 30
            // leaves the stack unchanged.
            if (level < 0 || level > 29) stack_error_ = true;
            if (level >= 0 && level <= 30) {
                position_level_ = static_cast<unsigned>(level);
                position_ = position_stack_[position_level_];
                vector_ = vector_stack_[position_level_];
                clip_dirty_ = true;
            }
            break;
        }
    }
}

void GeometryEngine::cmd_mtx_store(const std::uint32_t* p) {
    exchange_with_stack(p[0], false);
}

void GeometryEngine::cmd_mtx_restore(const std::uint32_t* p) {
    exchange_with_stack(p[0], true);
}

void GeometryEngine::exchange_with_stack(std::uint32_t parameter, bool restore) {
    auto exchange = [restore](Matrix& matrix, Matrix& slot) {
        if (restore) {
            matrix = slot;
        } else {
            slot = matrix;
        }
    };
    switch (matrix_mode_) {
        case 0:
            exchange(projection_, projection_stack_);
            break;
        case 3:
            exchange(texture_, texture_stack_);
            break;
        default: {
            // The 5-bit index reaches all 32 slots. Index 31 raises the error but the exchange
            // still happens, since the array has a slot 31.
            const unsigned index = parameter & 31;
            if (index == 31) stack_error_ = true;
            exchange(position_, position_stack_[index]);
            exchange(vector_, vector_stack_[index]);
            break;
        }
    }
    // A store leaves the current matrices unchanged, so only a restore invalidates the clip
    // matrix.
    if (restore) clip_dirty_ = true;
}

void GeometryEngine::cmd_mtx_identity(const std::uint32_t*) {
    load_current(gx::identity());
}

void GeometryEngine::cmd_mtx_load_4x4(const std::uint32_t* p) {
    load_current(from_parameters(p, 4, 4));
}

void GeometryEngine::cmd_mtx_load_4x3(const std::uint32_t* p) {
    load_current(from_parameters(p, 4, 3));
}

void GeometryEngine::cmd_mtx_mult_4x4(const std::uint32_t* p) {
    multiply_current(from_parameters(p, 4, 4), true);
}

void GeometryEngine::cmd_mtx_mult_4x3(const std::uint32_t* p) {
    multiply_current(from_parameters(p, 4, 3), true);
}

void GeometryEngine::cmd_mtx_mult_3x3(const std::uint32_t* p) {
    multiply_current(from_parameters(p, 3, 3), true);
}

void GeometryEngine::cmd_mtx_scale(const std::uint32_t* p) {
    Matrix m = gx::identity();
    for (unsigned i = 0; i < 3; ++i) m[i][i] = static_cast<std::int32_t>(p[i]);
    multiply_current(m, false);
}

void GeometryEngine::cmd_mtx_trans(const std::uint32_t* p) {
    Matrix m = gx::identity();
    // Row 3 holds the translation, and multiply_current applies it to the vector matrix too in
    // mode 2.
    for (unsigned j = 0; j < 3; ++j) m[3][j] = static_cast<std::int32_t>(p[j]);
    multiply_current(m, true);
}

// --- State ---------------------------------------------------------------------------------

void GeometryEngine::cmd_color(const std::uint32_t* p) {
    // The colour is kept in the form gx::color18 produces and becomes the colour of the following
    // vertices.
    vertex_color_ = gx::color18(p[0]);
}

void GeometryEngine::cmd_texcoord(const std::uint32_t* p) {
    raw_texcoord_ = {static_cast<std::int16_t>(p[0] & 0xFFFF),
                     static_cast<std::int16_t>(p[0] >> 16)};
    // Bits 30-31 of the texture parameter select the coordinate source. Mode 1 runs s and t
    // through the texture matrix here, and mode 2 is applied in cmd_normal using raw_texcoord_.
    if ((teximage_param_ >> 30) == 1) {
        const std::int64_t s = raw_texcoord_[0];
        const std::int64_t t = raw_texcoord_[1];
        for (unsigned j = 0; j < 2; ++j) {
            // Rows 2 and 3 are added unscaled; the shift by 12 then truncates the sum to 16 bits.
            const std::int64_t sum = s * texture_[0][j] + t * texture_[1][j] +
                                     std::int64_t{texture_[2][j]} + texture_[3][j];
            texcoord_[j] = static_cast<std::int16_t>(sum >> 12);
        }
    } else {
        texcoord_ = raw_texcoord_;
    }
}

void GeometryEngine::cmd_polygon_attr(const std::uint32_t* p) {
    polygon_attr_ = p[0];
}

void GeometryEngine::cmd_teximage_param(const std::uint32_t* p) {
    teximage_param_ = p[0];
}

void GeometryEngine::cmd_pltt_base(const std::uint32_t* p) {
    pltt_base_ = p[0] & 0x1FFF;
}

void GeometryEngine::cmd_dif_amb(const std::uint32_t* p) {
    diffuse_ = gx::color18(p[0] & 0x7FFF);
    ambient_ = gx::color18((p[0] >> 16) & 0x7FFF);
    // With bit 15 set the diffuse colour also becomes the vertex colour at once, without a normal.
    if (p[0] & 0x8000) vertex_color_ = diffuse_;
}

void GeometryEngine::cmd_spe_emi(const std::uint32_t* p) {
    specular_ = gx::color18(p[0] & 0x7FFF);
    emission_ = gx::color18((p[0] >> 16) & 0x7FFF);
    shininess_table_on_ = (p[0] & 0x8000) != 0;
}

void GeometryEngine::cmd_light_vector(const std::uint32_t* p) {
    // The top two bits pick one of the four lights. Each 10-bit signed component is scaled by 8
    // before the vector matrix is applied.
    Light& light = lights_[p[0] >> 30];
    const std::int64_t v[3] = {sign_extend(p[0], 10) * 8, sign_extend(p[0] >> 10, 10) * 8,
                               sign_extend(p[0] >> 20, 10) * 8};
    std::int32_t out[3];
    gx::transform3(vector_, v, out);
    for (unsigned i = 0; i < 3; ++i) {
        light.direction[i] = out[i];
        light.half[i] =
            static_cast<std::int32_t>((std::int64_t{out[i]} - (i == 2 ? gx::one : 0)) / 2);
    }
}

void GeometryEngine::cmd_light_color(const std::uint32_t* p) {
    lights_[p[0] >> 30].color = gx::color18(p[0] & 0x7FFF);
}

void GeometryEngine::cmd_shininess(const std::uint32_t* p) {
    for (unsigned i = 0; i < 128; ++i) {
        // Each word holds four entries, lowest byte first, so entry 5 is byte 1 of word 1.
        shininess_[i] = static_cast<std::uint8_t>(p[i / 4] >> (8 * (i % 4)));
    }
}

void GeometryEngine::cmd_normal(const std::uint32_t* p) {
    const std::int64_t n[3] = {sign_extend(p[0], 10) * 8, sign_extend(p[0] >> 10, 10) * 8,
                               sign_extend(p[0] >> 20, 10) * 8};
    if ((teximage_param_ >> 30) == 2) {
        for (unsigned j = 0; j < 2; ++j) {
            const std::int64_t sum =
                n[0] * texture_[0][j] + n[1] * texture_[1][j] + n[2] * texture_[2][j];
            // In texture mode 2 the normal through the texture matrix's top three rows, shifted
            // down 24, is added to the raw coordinates.
            texcoord_[j] = static_cast<std::int16_t>((sum >> 24) + raw_texcoord_[j]);
        }
    }
    std::int32_t normal[3];
    gx::transform3(vector_, n, normal);

    // The sums of products wrap as the hardware's do; only values near 1.0 matter.
    auto level = [&normal](const std::array<std::int32_t, 3>& v) {
        std::uint64_t dot = 0;
        for (unsigned k = 0; k < 3; ++k) {
            dot += static_cast<std::uint64_t>(std::int64_t{v[k]} * normal[k]);
        }
        // The level is negated so that a light direction facing against the normal counts as lit.
        // Example: direction (0, 0, -1024) with normal (0, 0, 1024) gives a dot of -1048576, which
        // becomes 256 after the shift.
        const auto negated = static_cast<std::int64_t>(std::uint64_t{0} - dot);
        return std::clamp<std::int64_t>(negated >> 12, 0, gx::one);
    };
    std::int64_t color[3], specular[3], diffuse[3], ambient[3];
    // The colour starts from emission, and each enabled light adds its share on top.
    for (unsigned c = 0; c < 3; ++c) {
        color[c] = gx::channel(emission_, c);
        specular[c] = gx::channel(specular_, c);
        diffuse[c] = gx::channel(diffuse_, c);
        ambient[c] = gx::channel(ambient_, c);
    }
    for (unsigned i = 0; i < 4; ++i) {
        // Bits 0-3 of latched_attr_ enable lights 0-3. The written polygon_attr_ is not read here.
        if (!(latched_attr_ & (1u << i))) continue;
        const Light& light = lights_[i];
        const std::int64_t diffuse_level = level(light.direction);
        std::int64_t shine = level(light.half);
        shine = (shine * shine) >> 12;
        if (shininess_table_on_) {
            // The table is indexed by the shine shifted down 5, capped at 127, and its byte is
            // scaled by 16.
            shine = std::int64_t{shininess_[std::min<std::int64_t>(127, shine >> 5)]} * 16;
        }
        for (unsigned c = 0; c < 3; ++c) {
            const std::int64_t l = gx::channel(light.color, c);
            const std::int64_t add = ((shine * specular[c] * l) >> 18) +
                                     ((diffuse_level * diffuse[c] * l) >> 18) +
                                     ((l * ambient[c]) >> 6);
            // Each channel is clamped to 6 bits after every light, not once at the end.
            color[c] = std::clamp<std::int64_t>(color[c] + add, 0, 63);
        }
    }
    // Channel 0 fills bits 0-5, channel 1 bits 6-11 and channel 2 bits 12-17.
    vertex_color_ = static_cast<std::uint32_t>(color[0]) |
                    static_cast<std::uint32_t>(color[1]) << 6 |
                    static_cast<std::uint32_t>(color[2]) << 12;
}

void GeometryEngine::cmd_viewport(const std::uint32_t* p) {
    const std::int32_t x1 = static_cast<std::int32_t>(p[0] & 0xFF);
    const std::int32_t y1 = static_cast<std::int32_t>((p[0] >> 8) & 0xFF);
    const std::int32_t x2 = static_cast<std::int32_t>((p[0] >> 16) & 0xFF);
    const std::int32_t y2 = static_cast<std::int32_t>(p[0] >> 24);
    // The y origin is flipped, so y1 is stored as 191 - y2. Width and height are masked to 9 and 8
    // bits. Bytes 0, 0, 255, 191 give {0, 0, 256, 192}.
    viewport_written_ = {x1, 191 - y2, (x2 - x1 + 1) & 0x1FF, (y2 - y1 + 1) & 0xFF};
}

void GeometryEngine::cmd_swap_buffers(const std::uint32_t* p) {
    swap_parameter_ = p[0];
    // The pending swap stops run_queue and the fast path in queue_entry until vblank.
    swap_pending_ = true;
}

// --- Tests ---------------------------------------------------------------------------------

void GeometryEngine::cmd_pos_test(const std::uint32_t* p) {
    // The test also replaces the current vertex coordinates.
    vertex_ = {static_cast<std::int16_t>(p[0] & 0xFFFF), static_cast<std::int16_t>(p[0] >> 16),
               static_cast<std::int16_t>(p[1] & 0xFFFF)};
    // The coordinates are transformed by the clip matrix with w set to gx::one, and the result is
    // read back through the position result registers.
    const std::int64_t v[4] = {vertex_[0], vertex_[1], vertex_[2], gx::one};
    std::int32_t out[4];
    gx::transform(clip_matrix(), v, out);
    for (unsigned i = 0; i < 4; ++i) position_result_[i] = out[i];
}

void GeometryEngine::cmd_vec_test(const std::uint32_t* p) {
    const std::int64_t v[3] = {sign_extend(p[0], 10) * 8, sign_extend(p[0] >> 10, 10) * 8,
                               sign_extend(p[0] >> 20, 10) * 8};
    std::int32_t out[3];
    gx::transform3(vector_, v, out);
    for (unsigned i = 0; i < 3; ++i) {
        // Only the low 13 bits of each transformed component are kept, as a signed value: a result
        // of 4096 (0x1000) reads back as -4096.
        vector_result_[i] =
            static_cast<std::int16_t>(sign_extend(static_cast<std::uint32_t>(out[i]), 13));
    }
}

}  // namespace orvane::nds
