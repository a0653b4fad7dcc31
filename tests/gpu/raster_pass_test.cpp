// The 1x Raster and Finish passes against the processor's polygon renderer: scenes drawn by
// both give the same picture, word for word. The scenes are the test cartridge's, and random
// ones that reach every rule and every odd input (polygons with vertices off the screen or
// missing, unmapped texture pages, textures that run past memory).
#include "app/gpu/raster_pass.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gpu/gpu_fixture.h"
#include "nds/console.h"
#include "nds/gpu3d/polygon_renderer.h"
#include "nds/headless_runner.h"
#include "support/cartridge.h"

namespace orvane::app::gpu {
namespace {

using nds::GeometryEngine;
using nds::PolygonRenderer;
using nds::Scene3d;

class RasterPassTest : public testing::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        auto made = RasterPass::create(*context_);
        ASSERT_TRUE(made.ok()) << made.error();
        pass_ = std::make_unique<RasterPass>(std::move(*made));
        on_gpu_.set_scene_drawer(
            [this](const PolygonRenderer::SceneToDraw& scene, std::span<std::uint32_t> out) {
                auto drawn = pass_->draw(scene, out);
                EXPECT_TRUE(drawn.ok()) << drawn.error();
                ++gpu_draws_;
                return drawn.ok();
            });
    }
    void TearDown() override {
        pass_.reset();
        GpuTest::TearDown();
    }

    // Draws the scene on both with the settings; the number of pixels that differ, with the
    // first of them described in `first`.
    std::size_t differences(const Scene3d& scene, const PolygonRenderer::Settings& settings,
                            std::string& first) {
        on_processor_.set_settings(settings);
        on_gpu_.set_settings(settings);
        const auto want = on_processor_.draw(scene);
        const std::vector<std::uint32_t> expected(want.begin(), want.end());
        const std::uint64_t draws = gpu_draws_;
        const auto got = on_gpu_.draw(scene);
        EXPECT_EQ(gpu_draws_, draws + 1);
        std::size_t count = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (expected[i] == got[i]) continue;
            if (count++ == 0) {
                char text[96];
                std::snprintf(text, sizeof text, "(%zu, %zu): processor %06X, GPU %06X", i % 256,
                              i / 256, expected[i], got[i]);
                first = text;
            }
        }
        return count;
    }

    std::unique_ptr<RasterPass> pass_;
    PolygonRenderer on_processor_;
    PolygonRenderer on_gpu_;
    std::uint64_t gpu_draws_ = 0;
};

// A scene of random polygons, registers and texture memory. Most vertices lie on the screen
// as the geometry engine leaves them; some do not.
Scene3d random_scene(std::mt19937& random) {
    auto between = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(random);
    };
    auto bits = [&] { return static_cast<std::uint32_t>(random()); };
    Scene3d scene;
    GeometryEngine::Frame& frame = scene.frame;
    frame.w_buffering = between(0, 1);
    const int polygons = between(1, 40);
    for (int n = 0; n < polygons; ++n) {
        GeometryEngine::Polygon polygon;
        const int count = between(0, 9) == 0 ? between(0, 12) : between(3, 6);
        polygon.first_vertex = static_cast<std::uint16_t>(frame.vertices.size());
        polygon.vertex_count = static_cast<std::uint8_t>(count);
        polygon.back_facing = between(0, 3) == 0;
        polygon.quad_strip = count == 4 && between(0, 3) == 0;
        polygon.polygon_attr = bits();
        if (between(0, 2) == 0) polygon.polygon_attr |= 31u << 16;  // opaque
        polygon.teximage_param = bits();
        polygon.pltt_base = bits() & 0x1FFF;
        polygon.orthographic = between(0, 1);
        // A convex outline around a centre, clockwise or not, sometimes off the screen.
        const bool odd = between(0, 15) == 0;
        const int cx = odd ? between(-100, 350) : between(0, 255);
        const int cy = odd ? between(-100, 300) : between(0, 191);
        const int radius = between(1, 120);
        const std::int32_t w = between(0, 3) == 0 ? between(1, 0x7FFFFF) : between(0x100, 0x2000);
        for (int i = 0; i < count; ++i) {
            GeometryEngine::Vertex v;
            const double angle = (polygon.back_facing ? -1 : 1) * 6.2831853 * i / count;
            v.x = odd ? between(-300, 600) : std::clamp(cx + int(radius * std::cos(angle)), 0, 255);
            v.y = odd ? between(-300, 600) : std::clamp(cy + int(radius * std::sin(angle)), 0, 191);
            v.z = between(0, 0xFFFFFF);
            v.w = between(0, 1) ? w : w + between(-0x80, 0x80);
            v.s = static_cast<std::int16_t>(between(-4096, 4096));
            v.t = static_cast<std::int16_t>(between(-4096, 4096));
            v.color = bits() & 0x3FFFF;
            frame.vertices.push_back(v);
        }
        if (between(0, 20) == 0 && count > 0) frame.vertices.pop_back();  // a vertex missing
        frame.polygons.push_back(polygon);
    }
    nds::Registers3d& r = scene.registers;
    r.disp3dcnt = static_cast<std::uint16_t>(bits() & 0x4FFF);
    r.alpha_test_ref = static_cast<std::uint8_t>(bits() & 31);
    r.clear_color = bits() & 0x3F1FFFFF;
    r.clear_depth = between(0, 3) == 0 ? 0x7FFF : static_cast<std::uint16_t>(bits() & 0x7FFF);
    r.fog_color = bits() & 0x1F7FFF;
    r.fog_offset = static_cast<std::uint16_t>(bits() & 0x7FFF);
    for (auto& c : r.edge_color) c = static_cast<std::uint16_t>(bits() & 0x7FFF);
    for (auto& d : r.fog_table) d = static_cast<std::uint8_t>(bits() & 0x7F);
    for (auto& c : r.toon_table) c = static_cast<std::uint16_t>(bits() & 0x7FFF);
    // Texture memory with some pages unmapped.
    scene.textures.resize(nds::TextureMemory::texture_size);
    scene.palettes.resize(nds::TextureMemory::palette_size);
    auto fill = [&](std::vector<std::uint16_t>& entries) {
        for (std::size_t page = 0; page < entries.size(); page += nds::TextureMemory::page_size) {
            const bool mapped = between(0, 4) != 0;
            for (std::size_t i = 0; i < nds::TextureMemory::page_size; ++i)
                entries[page + i] = mapped ? static_cast<std::uint16_t>(bits() & 0xFF) : 0xFFFF;
        }
    };
    fill(scene.textures);
    fill(scene.palettes);
    return scene;
}

TEST_F(RasterPassTest, RandomScenesGiveTheProcessorsPictureWithEverySetting) {
    std::mt19937 random(25);
    for (int n = 0; n < 60; ++n) {
        const Scene3d scene = random_scene(random);
        PolygonRenderer::Settings settings;
        settings.smoothed_textures = n % 3 == 1;
        settings.edge_marking = static_cast<unsigned>(n % 3);
        std::string first;
        ASSERT_EQ(differences(scene, settings, first), 0u)
            << "scene " << n << ", DISP3DCNT " << std::hex << scene.registers.disp3dcnt << ": "
            << first;
    }
}

TEST_F(RasterPassTest, AnEmptySceneIsTheClearPlane) {
    Scene3d scene;
    scene.registers.clear_color = 0x1F0F801F;  // red, fog, alpha 15, ID 31
    scene.textures.assign(nds::TextureMemory::texture_size, 0xFFFF);
    scene.palettes.assign(nds::TextureMemory::palette_size, 0xFFFF);
    std::string first;
    EXPECT_EQ(differences(scene, {}, first), 0u) << first;
    EXPECT_EQ(on_gpu_.picture()[0], 63u | 31u << 18);
}

// The cartridge's own scenes, each drawn by the console's processor renderer as the game ran,
// then by the graphics hardware with the same settings, and again with smoothed textures and
// with the other edge-marking settings.
TEST_F(RasterPassTest, TheCartridgesScenesGiveTheProcessorsPicture) {
    auto cartridge = orvane::testing::load_cartridge(ORVANE_BINARY_DIR "/cartridge/testcart.nds");
    ASSERT_TRUE(cartridge.ok()) << cartridge.error();
    nds::HeadlessRunner runner(cartridge->program, nullptr, cartridge->rom.image());
    ASSERT_TRUE(runner.boot().ok());
    nds::Console& console = runner.console();
    PolygonRenderer::Settings kept;
    kept.keep_scene = true;
    console.polygon_renderer().set_settings(kept);
    std::uint64_t drawn = 0, compared = 0;
    console.frame_hook = [&] {
        const std::uint64_t now = console.display().counters().frames_3d_drawn;
        if (now == drawn) return true;
        drawn = now;
        const Scene3d* scene = console.polygon_renderer().scene();
        if (!scene || scene->frame.polygons.empty()) return true;
        const auto picture = console.polygon_renderer().picture();
        on_gpu_.set_settings({});
        const auto got = on_gpu_.draw(*scene);
        EXPECT_TRUE(std::equal(picture.begin(), picture.end(), got.begin()))
            << "the scene at frame " << console.display().counters().frames;
        // Every fourth scene again with the other settings.
        if (compared++ % 4 == 0) {
            for (unsigned edges : {0u, 2u}) {
                PolygonRenderer::Settings settings;
                settings.smoothed_textures = true;
                settings.edge_marking = edges;
                std::string first;
                EXPECT_EQ(differences(*scene, settings, first), 0u) << first;
            }
        }
        return !HasFailure();
    };
    runner.run(600);
    EXPECT_GE(compared, 10u);
}

}  // namespace
}  // namespace orvane::app::gpu
