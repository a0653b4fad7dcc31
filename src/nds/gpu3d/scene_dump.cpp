/*
 * Turns a `SceneDump` into one flat little-endian byte stream and parses it back. `Writer` appends
 * to a growing vector, while `Reader` walks a span with a cursor and returns false instead of
 * reading past the end. `write_scene_dump` and `read_scene_dump` must visit fields in the same
 * order: magic, ten 32-bit settings words, register tables, frame flags, vertex and polygon
 * records of fixed size, texture and palette slot lists, then both screens. The reader refuses,
 * with a reason, any section that is short or has the wrong count, and also refuses bytes left
 * over at the end.
 */
#include "nds/gpu3d/scene_dump.h"

#include <cstring>
#include <string>

#include "base/bytes.h"

namespace orvane::nds {

namespace {

class Writer {
public:
    void bytes(const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        out_.insert(out_.end(), p, p + size);
    }
    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v) {
        std::uint8_t b[2];
        write_le16(b, v);
        bytes(b, 2);
    }
    void u32(std::uint32_t v) {
        std::uint8_t b[4];
        write_le32(b, v);
        bytes(b, 4);
    }
    void u64(std::uint64_t v) {
        // Writes the low half first and then the high half, so the eight bytes keep the file's
        // little-endian order.
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    std::vector<std::uint8_t> take() { return std::move(out_); }

private:
    std::vector<std::uint8_t> out_;
};

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::size_t left() const { return bytes_.size() - at_; }
    // Comparing with `left()` instead of computing `at_ + n` cannot overflow; on failure neither
    // `p` nor `at_` changes.
    bool take(std::size_t n, const std::uint8_t*& p) {
        if (left() < n) return false;
        p = bytes_.data() + at_;
        at_ += n;
        return true;
    }
    bool u8(std::uint8_t& v) {
        const std::uint8_t* p;
        if (!take(1, p)) return false;
        v = *p;
        return true;
    }
    bool u16(std::uint16_t& v) {
        const std::uint8_t* p;
        if (!take(2, p)) return false;
        v = read_le16(p);
        return true;
    }
    bool u32(std::uint32_t& v) {
        const std::uint8_t* p;
        if (!take(4, p)) return false;
        v = read_le32(p);
        return true;
    }
    bool u64(std::uint64_t& v) {
        const std::uint8_t* p;
        if (!take(8, p)) return false;
        v = read_le64(p);
        return true;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// Each vertex is exactly 32 bytes: four 32-bit positions, then 16-bit `s` and `t`, colour, `x16`
// and `y16`. `s` and `t` keep only their low 16 bits and come back sign-extended through
// `int16_t`.
void write_vertex(Writer& w, const GeometryEngine::Vertex& v) {
    w.i32(v.x);
    w.i32(v.y);
    w.i32(v.z);
    w.i32(v.w);
    w.u16(static_cast<std::uint16_t>(v.s));
    w.u16(static_cast<std::uint16_t>(v.t));
    w.u32(v.color);
    w.i32(v.x16);
    w.i32(v.y16);
}

// Each polygon is exactly 24 bytes: the vertex index at 0, three flags at 2 to 4 and zero padding
// to 8. The three words follow at 8, 12 and 16, then three flags at 20 to 22 and one padding byte.
void write_polygon(Writer& w, const GeometryEngine::Polygon& p) {
    w.u16(p.first_vertex);
    w.u8(p.vertex_count);
    w.u8(p.back_facing);
    w.u8(p.quad_strip);
    w.u8(0);
    w.u8(0);
    w.u8(0);
    w.u32(p.polygon_attr);
    w.u32(p.teximage_param);
    w.u32(p.pltt_base);
    w.u8(p.orthographic);
    w.u8(p.hud_wide_copy);
    w.u8(p.hud_normal_copy);
    w.u8(0);
}

GeometryEngine::Vertex read_vertex(const std::uint8_t* p) {
    GeometryEngine::Vertex v;
    v.x = static_cast<std::int32_t>(read_le32(p));
    v.y = static_cast<std::int32_t>(read_le32(p + 4));
    v.z = static_cast<std::int32_t>(read_le32(p + 8));
    v.w = static_cast<std::int32_t>(read_le32(p + 12));
    v.s = static_cast<std::int16_t>(read_le16(p + 16));
    v.t = static_cast<std::int16_t>(read_le16(p + 18));
    v.color = read_le32(p + 20);
    v.x16 = static_cast<std::int32_t>(read_le32(p + 24));
    v.y16 = static_cast<std::int32_t>(read_le32(p + 28));
    return v;
}

// Offsets mirror `write_polygon`; padding bytes 5 to 7 and 23 are skipped.
GeometryEngine::Polygon read_polygon(const std::uint8_t* p) {
    GeometryEngine::Polygon polygon;
    polygon.first_vertex = read_le16(p);
    polygon.vertex_count = p[2];
    polygon.back_facing = p[3];
    polygon.quad_strip = p[4];
    polygon.polygon_attr = read_le32(p + 8);
    polygon.teximage_param = read_le32(p + 12);
    polygon.pltt_base = read_le32(p + 16);
    polygon.orthographic = p[20];
    polygon.hud_wide_copy = p[21];
    polygon.hud_normal_copy = p[22];
    return polygon;
}

Error refused(const std::string& why) {
    return error("not a 3D scene file: " + why);
}

}  // namespace

std::vector<std::uint8_t> write_scene_dump(const SceneDump& dump) {
    Writer w;
    const Scene3d& scene = dump.scene;
    const Registers3d& r = scene.registers;
    // `magic` holds exactly eight chars with no terminator, so `sizeof` writes 8 bytes.
    w.bytes(SceneDump::magic, sizeof SceneDump::magic);
    w.u32(dump.edge_marking);
    w.u32(dump.fine_coordinates);
    w.u32(dump.scale);
    w.u32(r.disp3dcnt);
    w.u32(r.alpha_test_ref);
    w.u32(r.clear_color);
    w.u32(r.clear_depth);
    w.u32(r.clearimage_offset);
    w.u32(r.fog_color);
    w.u32(r.fog_offset);
    for (std::uint16_t c : r.edge_color) w.u16(c);
    for (std::uint8_t f : r.fog_table) w.u8(f);
    for (std::uint16_t c : r.toon_table) w.u16(c);
    w.u32(scene.frame.w_buffering);
    w.u32(scene.frame.swap_parameter);
    w.u64(scene.frame.vertices.size());
    for (const auto& v : scene.frame.vertices) write_vertex(w, v);
    w.u64(scene.frame.polygons.size());
    for (const auto& p : scene.frame.polygons) write_polygon(w, p);
    // Always writes exactly `count` entries. A shorter list is padded with 0xFFFF and a longer one
    // is cut, so a 3-entry list with `count` 4 writes its three values and then 0xFFFF.
    auto entries = [&](const std::vector<std::uint16_t>& list, std::size_t count) {
        w.u64(count);
        for (std::size_t i = 0; i < count; ++i) w.u16(i < list.size() ? list[i] : 0xFFFF);
    };
    entries(scene.textures, TextureMemory::texture_size);
    entries(scene.palettes, TextureMemory::palette_size);
    // Both screens follow in array order, each as kind, master bright, pixel count and pixels.
    for (const SceneDump::Screen& screen : dump.screens) {
        w.u8(screen.kind);
        w.u16(screen.master_bright);
        w.u64(screen.pixels.size());
        for (std::uint32_t pixel : screen.pixels) w.u32(pixel);
    }
    return w.take();
}

Result<SceneDump> read_scene_dump(std::span<const std::uint8_t> bytes) {
    Reader in(bytes);
    SceneDump dump;
    Scene3d& scene = dump.scene;
    Registers3d& r = scene.registers;
    const std::uint8_t* magic;
    if (!in.take(8, magic) || std::memcmp(magic, SceneDump::magic, 8) != 0)
        return refused("it does not start with \"OVSCENE1\"");

    std::uint32_t words[10];
    for (std::uint32_t& word : words)
        if (!in.u32(word)) return refused("it ends inside its settings");
    dump.edge_marking = words[0];
    dump.fine_coordinates = words[1];
    dump.scale = words[2];
    r.disp3dcnt = static_cast<std::uint16_t>(words[3]);
    r.alpha_test_ref = static_cast<std::uint8_t>(words[4]);
    r.clear_color = words[5];
    r.clear_depth = static_cast<std::uint16_t>(words[6]);
    r.clearimage_offset = static_cast<std::uint16_t>(words[7]);
    r.fog_color = words[8];
    r.fog_offset = static_cast<std::uint16_t>(words[9]);
    for (std::uint16_t& c : r.edge_color)
        if (!in.u16(c)) return refused("it ends inside its tables");
    for (std::uint8_t& f : r.fog_table)
        if (!in.u8(f)) return refused("it ends inside its tables");
    for (std::uint16_t& c : r.toon_table)
        if (!in.u16(c)) return refused("it ends inside its tables");
    std::uint32_t w_buffering = 0;
    if (!in.u32(w_buffering) || !in.u32(scene.frame.swap_parameter))
        return refused("it ends inside its tables");
    // `w_buffering` is read through a 32-bit temporary because the field is narrower; only its low
    // byte is kept.
    scene.frame.w_buffering = static_cast<std::uint8_t>(w_buffering);

    std::uint64_t count = 0;
    const std::uint8_t* p = nullptr;
    // The count is checked against `left() / 32` before multiplying, so `count * 32` cannot
    // overflow and `reserve` is never asked for more than the file could hold. With 100 bytes
    // left, at most 3 vertices pass; a count of 4 is refused.
    if (!in.u64(count) || count > in.left() / 32 || !in.take(count * 32, p))
        return refused("its vertex count is more than the file holds");
    scene.frame.vertices.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i)
        scene.frame.vertices.push_back(read_vertex(p + 32 * i));
    if (!in.u64(count) || count > in.left() / 24 || !in.take(count * 24, p))
        return refused("its polygon count is more than the file holds");
    scene.frame.polygons.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i)
        scene.frame.polygons.push_back(read_polygon(p + 24 * i));

    // Unlike vertices, these lists must hold exactly the slot count that the writer pads to.
    // Because `count` then equals `expected`, `count * 2` stays small before `take` checks it.
    auto entries = [&](std::vector<std::uint16_t>& list, std::size_t expected,
                       const char* what) -> Result<> {
        if (!in.u64(count) || count != expected)
            return refused(std::string("its ") + what + " are not " + std::to_string(expected) +
                           " entries");
        if (!in.take(count * 2, p)) return refused(std::string("it ends inside its ") + what);
        list.resize(count);
        for (std::uint64_t i = 0; i < count; ++i) list[i] = read_le16(p + 2 * i);
        return {};
    };
    if (auto read = entries(scene.textures, TextureMemory::texture_size, "textures"); !read)
        return std::move(read).take_error();
    if (auto read = entries(scene.palettes, TextureMemory::palette_size, "texture palettes"); !read)
        return std::move(read).take_error();

    // There are always two screens; each pixel count is bounded by `left() / 4` before the buffer
    // is sized.
    for (SceneDump::Screen& screen : dump.screens) {
        if (!in.u8(screen.kind) || !in.u16(screen.master_bright) || !in.u64(count))
            return refused("it ends inside its screens");
        if (count > in.left() / 4 || !in.take(count * 4, p))
            return refused("a screen's pixel count is more than the file holds");
        screen.pixels.resize(count);
        for (std::uint64_t i = 0; i < count; ++i) screen.pixels[i] = read_le32(p + 4 * i);
    }
    // Trailing bytes are refused, so the whole span must be used up exactly.
    if (in.left() != 0) return refused("it goes on past its last screen");
    return dump;
}

}  // namespace orvane::nds
