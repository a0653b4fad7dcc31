// The cartridge's geometry lists on the console: each frame a tagged list finishes equals, field
// by field, the lists the host model builds from the same commands by the DS rules. With the
// wide frame built as well, the normal frame stays the same and the wide one is well formed.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "gx_expect.h"
#include "nds/console.h"
#include "nds/gpu3d/geometry_engine.h"
#include "nds/headless_runner.h"
#include "support/cartridge.h"

namespace orvane {
namespace {

using Frame = nds::GeometryEngine::Frame;

// Main-memory word holding the tag of the list the cartridge is drawing; it is read only when the
// geometry engine's swap count has changed since the previous frame hook.
constexpr std::uint32_t kTagAddress = 0x023F0800;
constexpr std::uint64_t kFrames = 600;
const char* const kImage = ORVANE_TEST_CARTRIDGE;

// Both maps are keyed by that tag. A later swap under the same tag overwrites the entry, so each
// map ends with the last finished frame of each list.
struct Captured {
    std::map<u32, Frame> normal;
    std::map<u32, Frame> wide;
};

// Runs the cartridge and keeps, for each tag, the last finished frame its list swapped in.
Captured run_and_capture(bool wide) {
    Captured captured;
    auto cartridge = testing::load_cartridge(kImage);
    EXPECT_TRUE(cartridge.ok()) << cartridge.error();
    // On a failed load or boot the maps come back empty, and the test then stops at "swapped no
    // frame".
    if (!cartridge) return captured;
    nds::HeadlessRunner runner(cartridge->program, nullptr, cartridge->rom.image());
    auto booted = runner.boot();
    EXPECT_TRUE(booted.ok()) << booted.error();
    if (!booted) return captured;
    nds::Console& console = runner.console();
    // Set before `run` so that every swap in the run is built in the chosen mode.
    console.geometry().set_widescreen(wide, wide);
    std::uint64_t swaps = 0;
    console.frame_hook = [&] {
        const nds::GeometryEngine& engine = console.geometry();
        // The hook runs once per frame, and several swaps between two hooks leave only the newest
        // finished frame visible. Comparing counts keeps a frame without a swap from recording the
        // same lists twice.
        if (engine.swaps() != swaps) {
            swaps = engine.swaps();
            const u32 tag = console.bus().read_main(kTagAddress, 4);
            // Frames whose tag reads `GX_TAG_NONE` belong to no checked list and are skipped.
            if (tag != GX_TAG_NONE) {
                captured.normal[tag] = engine.finished();
                // The wide frame is taken at the same swap as the normal one, even in the normal
                // run. This is what lets `captured.wide.at` find every tag that `normal` holds.
                captured.wide[tag] = engine.wide_finished();
            }
        }
        return true;
    };
    runner.run(kFrames);
    return captured;
}

// The model's last finished lists for a list, kept for the life of the test program.
const GxModelList& model_frame(const GxList& list) {
    // The cache is keyed by list address and outlives both parameterised runs, so each list is run
    // through the model only once. The deleter frees the model's own storage with `gx_model_free`
    // before deleting the object.
    static std::map<const GxList*, std::unique_ptr<GxModel, void (*)(GxModel*)>> models;
    auto found = models.find(&list);
    if (found == models.end()) {
        std::unique_ptr<GxModel, void (*)(GxModel*)> model(new GxModel, [](GxModel* m) {
            gx_model_free(m);
            delete m;
        });
        // A failed init is reported but not fatal, and the list is still run on the model.
        EXPECT_TRUE(gx_model_init(model.get()));
        gx_run_on_model(&list, model.get(), nullptr, 0);
        found = models.emplace(&list, std::move(model)).first;
    }
    return *found->second->finished;
}

void expect_same(const Frame& got, const GxModelList& want, const std::string& name) {
    // Asserting both counts first keeps the index loops below within `want`'s vertex and polygon
    // arrays. A failure returns from this function only.
    ASSERT_EQ(got.vertices.size(), want.vertex_count) << name;
    ASSERT_EQ(got.polygons.size(), want.polygon_count) << name;
    EXPECT_EQ(got.swap_parameter, want.swap_parameter) << name;
    EXPECT_EQ(got.w_buffering, want.w_buffering) << name;
    for (std::size_t i = 0; i < got.vertices.size(); ++i) {
        const auto& g = got.vertices[i];
        const GxModelVertex& w = want.vertices[i];
        const std::string at = name + " vertex " + std::to_string(i);
        EXPECT_EQ(g.x, w.x) << at;
        EXPECT_EQ(g.y, w.y) << at;
        EXPECT_EQ(g.z, w.z) << at;
        EXPECT_EQ(g.w, w.w) << at;
        EXPECT_EQ(g.s, w.s) << at;
        EXPECT_EQ(g.t, w.t) << at;
        EXPECT_EQ(g.color, w.color) << at;
        EXPECT_EQ(g.x16, w.x16) << at;
        EXPECT_EQ(g.y16, w.y16) << at;
    }
    for (std::size_t i = 0; i < got.polygons.size(); ++i) {
        const auto& g = got.polygons[i];
        const GxModelPolygon& w = want.polygons[i];
        const std::string at = name + " polygon " + std::to_string(i);
        EXPECT_EQ(g.first_vertex, w.first) << at;
        EXPECT_EQ(g.vertex_count, w.count) << at;
        EXPECT_EQ(g.back_facing, w.back_facing) << at;
        EXPECT_EQ(g.quad_strip, w.quad_strip) << at;
        EXPECT_EQ(g.polygon_attr, w.attr) << at;
        EXPECT_EQ(g.teximage_param, w.teximage) << at;
        EXPECT_EQ(g.pltt_base, w.palette) << at;
        EXPECT_EQ(g.orthographic, w.orthographic) << at;
        // Every polygon in a normal frame must have both HUD copy fields at zero.
        EXPECT_EQ(g.hud_wide_copy, 0u) << at;
        EXPECT_EQ(g.hud_normal_copy, 0u) << at;
    }
}

struct Tagged {
    u32 tag;
    const GxList* list;
    const char* name;
};
// The name only labels failure messages and the "swapped no frame" report.
const Tagged kTagged[] = {{GX_TAG_VERTICES, &gx_list_vertices, "GXVL"},
                          {GX_TAG_LIGHTS, &gx_list_lights, "GXLI"}};

// The parameter turns widescreen on for the whole run.
class GeometryFrames : public ::testing::TestWithParam<bool> {};

TEST_P(GeometryFrames, EveryTaggedFrameEqualsTheModel) {
    ASSERT_TRUE(std::filesystem::exists(kImage)) << kImage;
    const bool wide = GetParam();
    const Captured captured = run_and_capture(wide);
    for (const Tagged& tagged : kTagged) {
        auto found = captured.normal.find(tagged.tag);
        ASSERT_NE(found, captured.normal.end()) << tagged.name << " swapped no frame";
        // Without this check, an empty captured list would trivially match an empty model list.
        ASSERT_FALSE(found->second.polygons.empty()) << tagged.name;
        expect_same(found->second, model_frame(*tagged.list), tagged.name);
        if (!wide) continue;
        // The wide frame: every polygon's vertices exist and the view only grew.
        const Frame& w = captured.wide.at(tagged.tag);
        // The wide frame may add polygons but never hold fewer than the normal frame.
        EXPECT_GE(w.polygons.size(), found->second.polygons.size()) << tagged.name;
        for (const auto& polygon : w.polygons) {
            // Each polygon must have 3 to 10 vertices, and its range must end within the frame's
            // vertex array. For example, `first_vertex` 12 with count 4 needs at least 16
            // vertices.
            EXPECT_GE(polygon.vertex_count, 3u);
            EXPECT_LE(polygon.vertex_count, 10u);
            EXPECT_LE(polygon.first_vertex + polygon.vertex_count, w.vertices.size());
        }
        EXPECT_EQ(w.swap_parameter, found->second.swap_parameter);
        EXPECT_EQ(w.w_buffering, found->second.w_buffering);
    }
}

// The instances are named by mode, giving
// `NormalAndWide/GeometryFrames.EveryTaggedFrameEqualsTheModel/Normal` and `/Wide`.
INSTANTIATE_TEST_SUITE_P(NormalAndWide, GeometryFrames, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Wide" : "Normal"; });

}  // namespace
}  // namespace orvane
