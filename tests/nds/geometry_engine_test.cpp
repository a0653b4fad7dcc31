/*
 * Tests the 3D geometry engine through its Arm9Io ports: each command is sent either to its own
 * port at gxfifo_address + 4 · command, one write per parameter, or as packed command bytes at
 * gxfifo_address. Queue level, matrix stack levels, errors and the box test result are read back
 * from GXSTAT. A SWAP_BUFFERS in the queue holds everything behind it until vblank() runs, which
 * drains the queue and publishes the built frame through finished(), and through wide_finished()
 * when widescreen is on. The fixture counts calls of the queue-full and list-overflow hooks, and
 * some tests replace the full hook with one that runs a VBlank.
 */
#include "nds/gpu3d/geometry_engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "nds/arm9_io.h"
#include "nds/interrupts.h"

namespace orvane::nds {
namespace {

// One in the 4.12 fixed point that matrices and vertex coordinates use here.
constexpr std::int32_t kOne = 4096;
constexpr std::uint32_t kDrawBoth = 0xC0;  // POLYGON_ATTR bits 6 and 7

// Command numbers, which are also the word offsets of their ports from gxfifo_address.
enum : std::uint32_t {
    kMtxMode = 0x10,
    kMtxPush = 0x11,
    kMtxPop = 0x12,
    kMtxLoad4x4 = 0x16,
    kColor = 0x20,
    kTexcoord = 0x22,
    kVtx16 = 0x23,
    kPolygonAttr = 0x29,
    kTeximageParam = 0x2A,
    kBeginVtxs = 0x40,
    kSwapBuffers = 0x50,
    kViewport = 0x60,
    kBoxTest = 0x70,
};

// Packs two signed values into one word, low half first: pair16(-1, 2) is 0x0002FFFF.
std::uint32_t pair16(std::int32_t low, std::int32_t high) {
    return (static_cast<std::uint32_t>(low) & 0xFFFF) | (static_cast<std::uint32_t>(high) << 16);
}

struct GeometryEngineTest : ::testing::Test {
    GeometryEngineTest() {
        interrupts.attach(io);
        engine.attach(io);
        engine.on_fifo_full = [this] { ++full_calls; };
        engine.on_overflow = [this] { ++overflows; };
    }

    // A command through its port: one write per parameter, one for a command without.
    void send(std::uint32_t command, std::initializer_list<std::uint32_t> parameters = {}) {
        // A command without parameters still takes one write to its port to be queued.
        if (parameters.size() == 0) io.write(GeometryEngine::gxfifo_address + 4 * command, 4, 0);
        for (std::uint32_t p : parameters) {
            io.write(GeometryEngine::gxfifo_address + 4 * command, 4, p);
        }
    }
    void vertex(std::int32_t x, std::int32_t y, std::int32_t z = 0) {
        // VTX_16 takes two words: x and y packed, then z in the low half of the second.
        send(kVtx16, {pair16(x, y), static_cast<std::uint32_t>(z) & 0xFFFF});
    }
    void begin(unsigned primitive, std::uint32_t attr = kDrawBoth) {
        // The attributes are sent before BEGIN_VTXS; in these tests primitive 0 draws triangles, 1
        // quads and 2 triangle strips.
        send(kPolygonAttr, {attr});
        send(kBeginVtxs, {primitive});
    }
    // Fields read here: bit 1 box test result, bits 8–12 position stack level, bit 13 projection
    // stack level, bit 15 stack error, bits 16–24 queued entries, bits 25–27 status, bits 30–31
    // interrupt mode.
    std::uint32_t gxstat() { return io.read(GeometryEngine::gxstat_address, 4); }
    const GeometryEngine::Frame& swap(std::uint32_t parameter = 0) {
        send(kSwapBuffers, {parameter});
        // The swap waits in the queue until the VBlank executes it, and only then does finished()
        // hold the lists built since the previous swap.
        engine.vblank();
        return engine.finished();
    }
    void load_projection(const std::vector<std::int32_t>& m) {
        // Mode 0 selects the projection matrix for the 16 loads, and mode 1 restores the position
        // matrix the tests draw with.
        send(kMtxMode, {0});
        for (std::int32_t v : m) send(kMtxLoad4x4, {static_cast<std::uint32_t>(v)});
        send(kMtxMode, {1});
    }

    Arm9Io io;
    Interrupts interrupts;
    GeometryEngine engine{interrupts};
    int full_calls = 0;
    int overflows = 0;
};

TEST_F(GeometryEngineTest, PackedWordsQueueCommandsAndWaitForTheirParameters) {
    // 0x00001111 is two pushes and takes no parameter words.
    send(kMtxMode, {1});
    io.write(GeometryEngine::gxfifo_address, 4, 0x00001111);
    // The queue has already run both pushes, so only the position stack level in bits 8–12 shows
    // them.
    EXPECT_EQ((gxstat() >> 8) & 31, 2u);

    // MTX_MODE waits for its parameter; the push behind it runs once the mode is set.
    io.write(GeometryEngine::gxfifo_address, 4, 0x00001110);
    EXPECT_EQ((gxstat() >> 8) & 31, 2u);
    io.write(GeometryEngine::gxfifo_address, 4, 0);  // projection
    // With mode 0 set, the queued push lands on the projection stack, setting bit 13 and leaving
    // the position level at 2.
    EXPECT_EQ(gxstat() & (1u << 13), 1u << 13);
    EXPECT_EQ((gxstat() >> 8) & 31, 2u);

    // Bytes 0x80 and above and unknown numbers are queued and ignored.
    io.write(GeometryEngine::gxfifo_address, 4, 0x11FF0E80);
    // The word's bytes run low to high as 0x80, 0x0E, 0xFF, 0x11; only the last is a push, and the
    // projection stack already holds its single level.
    EXPECT_EQ(gxstat() & (1u << 15), 1u << 15);  // the second projection push overflowed
    EXPECT_EQ(engine.queue_count(), 0u);
}

TEST_F(GeometryEngineTest, PositionStackLimitsAndSignedPops) {
    send(kMtxMode, {1});
    for (int i = 0; i < 30; ++i) send(kMtxPush);
    // The 0x9F00 mask checks the level and the error bit together: 30 pushes give 0x1E00 with no
    // error.
    EXPECT_EQ(gxstat() & 0x9F00, 30u << 8);
    send(kMtxPush);  // the 31st: error, stored at level 30
    EXPECT_EQ(gxstat() & 0x9F00, 0x8000u | (31u << 8));
    send(kMtxPush);  // the 32nd stores nothing
    EXPECT_EQ((gxstat() >> 8) & 31, 31u);

    // Writing bit 15 of GXSTAT clears the stack error.
    io.write(GeometryEngine::gxstat_address, 4, 0x8000);
    EXPECT_EQ(gxstat() & 0x8000, 0u);

    struct Case {
        std::uint32_t parameter;
        std::uint32_t level_after;
        bool error;
    };
    // From level 31: pop 1 → 30 (error), pop 30 → 0, pop −1 → 1, pop 2 → underflow.
    const Case cases[] = {{1, 30, true}, {30, 0, false}, {0x3F, 1, false}, {2, 1, true}};
    for (const Case& c : cases) {
        io.write(GeometryEngine::gxstat_address, 4, 0x8000);
        send(kMtxPop, {c.parameter});
        EXPECT_EQ((gxstat() >> 8) & 31, c.level_after) << c.parameter;
        EXPECT_EQ((gxstat() & 0x8000) != 0, c.error) << c.parameter;
    }
}

TEST_F(GeometryEngineTest, FullQueueWaitsOnTheEntryAfter260AndDropsItWhenNoRoomCame) {
    // The pending swap stops execution, so every COLOR behind it stays queued and GXSTAT counts
    // them.
    send(kSwapBuffers, {0});
    for (int i = 0; i < 260; ++i) send(kColor, {0x7FFF});
    EXPECT_EQ(full_calls, 0);
    EXPECT_EQ((gxstat() >> 16) & 0x1FF, 256u);
    EXPECT_EQ(gxstat() & (7u << 25), 1u << 27);  // busy, neither below half nor empty
    send(kColor, {0x7FFF});
    // The next entry finds no room and calls on_fifo_full; since that hook frees nothing, the
    // entry is dropped and the count stays at 256.
    EXPECT_EQ(full_calls, 1);
    EXPECT_EQ(engine.queue_count(), 256u);

    // A wait that runs to the VBlank makes room: the entry goes in and everything drains.
    engine.on_fifo_full = [this] {
        ++full_calls;
        engine.vblank();
    };
    send(kColor, {0x7FFF});
    EXPECT_EQ(full_calls, 2);
    EXPECT_EQ(engine.queue_count(), 0u);
    EXPECT_EQ(engine.swaps(), 1u);
}

TEST_F(GeometryEngineTest, InterruptModesHoldBit21) {
    io.write(Interrupts::ie_address, 4, irq::geometry_fifo);
    struct Case {
        std::uint32_t mode;
        unsigned queued;
        bool held;
    };
    // Modes live in GXSTAT bits 30–31; mode 1 holds the line with 127 COLORs queued behind the
    // swap but not with 132, mode 2 only while empty, and modes 0 and 3 never in these cases.
    const Case cases[] = {{0, 0, false},  {1, 0, true},    {2, 0, true}, {2, 5, false},
                          {1, 127, true}, {1, 132, false}, {3, 0, false}};
    for (const Case& c : cases) {
        engine.vblank();  // drains what the case before left
        io.write(GeometryEngine::gxstat_address, 4, c.mode << 30);
        // The swap keeps the COLORs from running, so they stay counted while the line is checked.
        if (c.queued != 0) send(kSwapBuffers, {0});
        for (unsigned i = 0; i < c.queued; ++i) send(kColor, {0});
        EXPECT_EQ((interrupts.requested() & irq::geometry_fifo) != 0, c.held)
            << c.mode << " " << c.queued;
        // Acknowledging does not clear a held line.
        io.write(Interrupts::if_address, 4, irq::geometry_fifo);
        EXPECT_EQ((interrupts.requested() & irq::geometry_fifo) != 0, c.held);
    }
}

TEST_F(GeometryEngineTest, BelowHalfIsCalledWhenTheQueueDrainsPast128) {
    int calls = 0;
    engine.on_fifo_below_half = [&calls] { ++calls; };
    send(kSwapBuffers, {0});
    // 141 entries, past half, so the hook must not fire while filling; the drain in vblank()
    // passes 128 once.
    for (int i = 0; i < 140; ++i) send(kColor, {0});
    EXPECT_EQ(calls, 0);
    engine.vblank();
    EXPECT_EQ(calls, 1);
}

TEST_F(GeometryEngineTest, TriangleStripOfFiveMakesThreeFrontFacingPolygonsSharingVertices) {
    begin(2);
    vertex(0, 0);
    vertex(0, -kOne / 2);
    vertex(kOne / 2, 0);
    vertex(kOne / 2, -kOne / 2);
    vertex(kOne, 0);
    // The list RAM counter holds vertices in the high half and polygons in the low half: five
    // vertices, three triangles.
    EXPECT_EQ(io.read(GeometryEngine::ram_count_address, 4), (5u << 16) | 3u);
    const auto& frame = swap();
    ASSERT_EQ(frame.polygons.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(frame.polygons[i].first_vertex, i);
        EXPECT_EQ(frame.polygons[i].vertex_count, 3u);
        EXPECT_EQ(frame.polygons[i].back_facing, frame.polygons[0].back_facing);
    }
    // The swap starts new lists, so the counter reads 0 again.
    EXPECT_EQ(io.read(GeometryEngine::ram_count_address, 4), 0u);
}

TEST_F(GeometryEngineTest, CullingFollowsBits6And7AndFarPlaneBit12) {
    struct Case {
        std::uint32_t attr;
        bool clockwise;
        std::int32_t z;
        bool drawn;
    };
    // Bit 7 draws front faces and bit 6 back faces: counter-clockwise triangles come out with
    // back_facing 0 and clockwise ones with 1, and with neither bit nothing facing either way is
    // drawn.
    const Case cases[] = {
        {0x80, false, 0, true},          {0x80, true, 0, false},  {0x40, true, 0, true},
        {0x40, false, 0, false},         {0x00, false, 0, false}, {0xC0, false, 2 * kOne, false},
        {0x10C0, false, 2 * kOne, true},
    };
    for (const Case& c : cases) {
        // Only the first vertex lies beyond the far plane: with bit 12 the polygon is clipped.
        begin(0, c.attr);
        vertex(0, 0, c.z);
        if (c.clockwise) {
            vertex(0, kOne / 2);
            vertex(kOne / 2, 0);
        } else {
            vertex(kOne / 2, 0);
            vertex(0, kOne / 2);
        }
        const auto& frame = swap();
        EXPECT_EQ(frame.polygons.size(), c.drawn ? 1u : 0u) << std::hex << c.attr;
        EXPECT_EQ(frame.vertices.empty(), !c.drawn);
        if (c.drawn) {
            EXPECT_EQ(frame.polygons[0].back_facing, c.clockwise ? 1u : 0u);
        }
    }
}

TEST_F(GeometryEngineTest, ZeroFacingDrawsWithNeitherBit) {
    begin(0, 0);
    vertex(0, 0);
    vertex(kOne / 2, 0);
    // The three points are collinear, so the triangle faces neither way and is kept.
    vertex(kOne, 0);  // a line: facing value 0
    EXPECT_EQ(swap().polygons.size(), 1u);
}

TEST_F(GeometryEngineTest, ClippingReplacesVerticesAndKeepsTheStripGoing) {
    // The first vertex is at x = 2w: the plane x = w cuts both its edges at their middles.
    begin(2);
    send(kColor, {0x7C00});
    vertex(2 * kOne, 0);
    send(kColor, {0x001F});
    vertex(0, 0);
    vertex(0, -kOne / 2);
    vertex(kOne / 2, -kOne / 2);
    // The cut turns the first triangle into a quadrilateral of four vertices, which still counts
    // as one polygon.
    const auto& frame = swap();
    ASSERT_EQ(frame.polygons.size(), 2u);
    const auto& clipped = frame.polygons[0];
    EXPECT_EQ(clipped.first_vertex, 0u);
    EXPECT_EQ(clipped.vertex_count, 4u);
    EXPECT_EQ(clipped.quad_strip, 0u);
    // On the edge from (0, 0) to (2w, 0): x = w, the colour halfway, truncated.
    const auto& cut = frame.vertices[0];
    // x16 is in sixteenths of a pixel, so 256 · 16 is the right edge of the 256-pixel view.
    EXPECT_EQ(cut.x16, 256 * 16);
    EXPECT_EQ(cut.color, 31u | (31u << 12));
    // The strip goes on from its last two sent vertices, appended again after the clipped ones.
    const auto& next = frame.polygons[1];
    EXPECT_EQ(next.first_vertex, 4u);
    EXPECT_EQ(next.vertex_count, 3u);
    // Four clipped vertices plus three copies for the next strip triangle give seven.
    EXPECT_EQ(frame.vertices.size(), 7u);
    EXPECT_EQ(frame.vertices[4].x16, frame.vertices[1].x16);
}

TEST_F(GeometryEngineTest, ViewportMapsAndChangesAtTheNextBegin) {
    begin(0);
    vertex(0, 0);
    vertex(kOne / 2, 0);
    vertex(0, kOne / 2);
    // Parameter bytes from low to high are x1 = 0, y1 = 0, x2 = 0x7F, y2 = 0xBF.
    send(kViewport, {0xBF7F0000});  // 0..127 wide, 0..191 high, for the next list
    vertex(0, 0);
    vertex(kOne / 2, 0);
    vertex(0, kOne / 2);
    begin(0);
    vertex(0, 0);
    vertex(kOne / 2, 0);
    vertex(0, kOne / 2);
    const auto& frame = swap(2);
    ASSERT_EQ(frame.vertices.size(), 9u);
    struct Case {
        unsigned index;
        std::int32_t x, y, x16, y16;
    };
    // Under the full 256 × 192 view, (0, 0) maps to the centre 128, 96, x = 0.5 to 192 and y = 0.5
    // up to 48; vertex 3 still uses that view because the new one waits for the next BEGIN_VTXS,
    // while vertex 6 maps to 64 in the 128-wide view and 0.5 to 96.
    const Case cases[] = {{0, 128, 96, 2048, 1536}, {1, 192, 96, 3072, 1536},
                          {2, 128, 48, 2048, 768},  {3, 128, 96, 2048, 1536},
                          {6, 64, 96, 1024, 1536},  {7, 96, 96, 1536, 1536}};
    for (const Case& c : cases) {
        const auto& v = frame.vertices[c.index];
        EXPECT_EQ(v.x, c.x) << c.index;
        EXPECT_EQ(v.y, c.y) << c.index;
        EXPECT_EQ(v.x16, c.x16) << c.index;
        EXPECT_EQ(v.y16, c.y16) << c.index;
        EXPECT_EQ(v.z, 0x3FFF << 9);
        EXPECT_EQ(v.w, kOne);
    }
    EXPECT_EQ(frame.swap_parameter, 2u);
    // W-buffering comes from the swap that began the lists, not the one that ended them.
    EXPECT_EQ(frame.w_buffering, 0u);
    // Parameter 2 of the swap just made sets w-buffering for the lists that follow it.
    EXPECT_EQ(swap().w_buffering, 1u);
}

TEST_F(GeometryEngineTest, FullListsDropDataAndReportOverflow) {
    struct Case {
        unsigned primitive;
        unsigned vertices;
        std::size_t polygons_kept;
        std::size_t vertices_kept;
        int overflows;
    };
    const Case cases[] = {
        {2, 2051, 2048, 2050, 1},          // the 2,049th polygon of a strip
        {1, 4 * 1536 + 4, 1536, 6144, 4},  // four vertices past 6,144
    };
    for (const Case& c : cases) {
        overflows = 0;
        begin(c.primitive);
        for (unsigned i = 0; i < c.vertices; ++i) {
            const std::int32_t corner = static_cast<std::int32_t>(i % (c.primitive == 2 ? 3 : 4));
            vertex(corner == 1 ? kOne / 4 : 0, corner >= 2 ? kOne / 4 : 0);
        }
        const auto& frame = swap();
        EXPECT_EQ(frame.polygons.size(), c.polygons_kept);
        EXPECT_EQ(frame.vertices.size(), c.vertices_kept);
        EXPECT_EQ(overflows, c.overflows);
    }
}

TEST_F(GeometryEngineTest, ZeroWVerticesAreKeptWithoutDividing) {
    // The last matrix row is zero, so every vertex gets w = 0; attribute bit 12 keeps such
    // vertices from being dropped at the far plane.
    load_projection({kOne, 0, 0, 0, 0, kOne, 0, 0, 0, 0, kOne, 0, 0, 0, 0, 0});
    begin(0, 0x10C0);
    for (int i = 0; i < 3; ++i) vertex(0, 0);
    const auto& frame = swap();
    ASSERT_EQ(frame.vertices.size(), 3u);
    EXPECT_EQ(frame.vertices[0].w, 0);
    EXPECT_EQ(frame.vertices[0].x16, 0);
}

TEST_F(GeometryEngineTest, BoxTestAgainstTheView) {
    struct Case {
        std::int32_t x, y, z, size;
        bool inside;
    };
    const Case cases[] = {{-kOne / 4, -kOne / 4, -kOne / 4, kOne / 2, true},  // inside
                          {2 * kOne, 0, 0, kOne / 2, false},                  // right of it
                          {-2 * kOne, -kOne / 4, -kOne / 4, 4 * kOne, true},  // straddling
                          {0, 0, -3 * kOne, kOne, false}};                    // behind near
    for (const Case& c : cases) {
        // BOX_TEST takes the corner as x, y then z, width then height, depth; with identity
        // matrices the view is the cube from −1 to 1 on each axis.
        send(kBoxTest, {pair16(c.x, c.y), pair16(c.z, c.size), pair16(c.size, c.size)});
        EXPECT_EQ((gxstat() & 2) != 0, c.inside) << c.x << " " << c.z;
    }
}

TEST_F(GeometryEngineTest, WideFrameStretchesEdgeToEdgeOverlays) {
    // In the wide frame a polygon spanning the whole view is emitted twice: once flagged as the
    // normal copy and once as a stretched copy.
    engine.set_widescreen(true, true);
    send(kTeximageParam, {0});
    begin(1);
    // A full-view orthographic quad with s from 0 at the left to 256 · 16 at the right.
    const std::int32_t corners[4][2] = {{-kOne, kOne}, {kOne, kOne}, {kOne, -kOne}, {-kOne, -kOne}};
    for (const auto& c : corners) {
        // s is 0 on the left corners and 4096 on the right, which is 256 · 16.
        send(kTexcoord, {pair16(c[0] < 0 ? 0 : 4096, 0)});
        vertex(c[0], c[1]);
    }
    swap();
    const auto& wide = engine.wide_finished();
    ASSERT_EQ(wide.polygons.size(), 2u);
    EXPECT_EQ(wide.polygons[0].hud_normal_copy, 1u);
    EXPECT_EQ(wide.polygons[1].hud_wide_copy, 1u);
    const auto& stretched = wide.vertices[wide.polygons[0].first_vertex];
    // Integer division: −4096 / 6 truncates to −682 for both x16 and s.
    EXPECT_EQ(stretched.x16, -(256 * 16) / 6);  // a sixth of the width left of the view
    EXPECT_EQ(stretched.s, -4096 / 6);
    // The normal frame is unaffected and keeps the single quad.
    EXPECT_EQ(engine.finished().polygons.size(), 1u);
}

TEST_F(GeometryEngineTest, WideFrameKeepsWhatOnlyTheWiderViewHolds) {
    engine.set_widescreen(true, false);
    // w = -z, so that no vertex is orthographic.
    load_projection({kOne, 0, 0, 0, 0, kOne, 0, 0, 0, 0, 0, -kOne, 0, 0, 0, 0});
    begin(0);
    vertex(0, 0, -kOne);
    // kOne · 6 / 5 is 4915, so with w = 4096 the vertex lies at x ≈ 1.2 w.
    vertex(kOne * 6 / 5, 0, -kOne);  // x = 1.2 w: past the normal view, inside the wide one
    vertex(0, kOne / 2, -kOne);
    swap();
    const auto& normal = engine.finished();
    const auto& wide = engine.wide_finished();
    ASSERT_EQ(normal.polygons.size(), 1u);
    ASSERT_EQ(wide.polygons.size(), 1u);
    // The normal frame clips the corner off at x = w, leaving four vertices, while the wide frame
    // keeps the triangle whole.
    EXPECT_EQ(normal.polygons[0].vertex_count, 4u);
    EXPECT_EQ(wide.polygons[0].vertex_count, 3u);
    EXPECT_EQ(wide.polygons[0].orthographic, 0u);
    // (4096 + 4915) · 256 · 16 / 8192 truncates 4505.5 to 4505, past the normal right edge of
    // 4096.
    EXPECT_EQ(wide.vertices[1].x16, 256 * (kOne + kOne * 6 / 5) * 16 / (2 * kOne));
    for (const auto& v : normal.vertices) EXPECT_LE(v.x16, 256 * 16);
}

TEST_F(GeometryEngineTest, AnyWordToAnyRegisterIsSafe) {
    std::uint32_t seed = 12345;
    // A linear congruential generator keeps the sequence the same on every run.
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    // Running the VBlank whenever the queue fills keeps any write from waiting on a queue that
    // would never drain.
    engine.on_fifo_full = [this] { engine.vblank(); };
    for (int i = 0; i < 200000; ++i) {
        // The remainder is taken before the mask, so addresses are word-aligned and run from
        // 0x04000400 to 0x040006A0.
        const std::uint32_t address = 0x04000400 + (next() % 0x2A4 & ~3u);
        const std::uint32_t value = next();
        io.write(address, 4, value);
        io.read(address, 4);
        if (i % 5000 == 0) engine.vblank();
    }
    engine.vblank();
    EXPECT_LE(engine.finished().vertices.size(), GeometryEngine::max_vertices);
}

}  // namespace
}  // namespace orvane::nds
