// The test cartridge's own 3D scenes, kept as the processor drew them, drawn again on the
// graphics hardware at 2x and 4x and compared block for block with the processor's pictures.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "app/gpu/scene_pipelines.h"
#include "nds/headless_runner.h"
#include "support/cartridge.h"
#include "support/vulkan_display.h"

namespace orvane::app::gpu {
namespace {

using nds::PolygonRenderer;
using nds::PreparedPolygon;

// Fog, anti-aliasing and edge marking are applied after the scene (by Compose and the outline
// passes), so the scenes are compared without them. Shadows (on other IDs only) and translucent
// pixels over a clear plane of alpha 0 (which they replace) are compared with the rest.
constexpr std::uint16_t kAfterTheScene = 1u << 4 | 1u << 5 | 1u << 7;

TEST(CartridgeScenesOnTheGpu, MatchTheProcessorsPicturesAt2xAnd4x) {
    testing::VulkanDisplay display;
    if (!display.ok()) GTEST_SKIP() << display.reason();
    auto cartridge = testing::load_cartridge(ORVANE_BINARY_DIR "/cartridge/testcart.nds");
    ASSERT_TRUE(cartridge.ok()) << cartridge.error();
    nds::HeadlessRunner runner(cartridge->program, nullptr, cartridge->rom.image());
    ASSERT_TRUE(runner.boot().ok());
    PolygonRenderer::Settings settings = runner.console().polygon_renderer().settings();
    settings.keep_scene = true;
    runner.console().polygon_renderer().set_settings(settings);

    // Every scene with polygons, once: the frame hook sees the scene drawn at the frame's start.
    std::vector<nds::Scene3d> scenes;
    auto same_frame = [](const nds::GeometryEngine::Frame& a, const nds::GeometryEngine::Frame& b) {
        return a.vertices.size() == b.vertices.size() && a.polygons.size() == b.polygons.size() &&
               std::memcmp(a.vertices.data(), b.vertices.data(),
                           a.vertices.size() * sizeof(nds::GeometryEngine::Vertex)) == 0;
    };
    nds::Console& console = runner.console();
    console.frame_hook = [&] {
        const nds::Scene3d* scene = console.polygon_renderer().scene();
        if (scene && !scene->frame.polygons.empty() &&
            (scenes.empty() || !same_frame(scenes.back().frame, scene->frame))) {
            scenes.push_back(*scene);
            scenes.back().registers.disp3dcnt &= static_cast<std::uint16_t>(~kAfterTheScene);
        }
        return true;
    };
    const nds::StopReason reason = runner.run(430);
    ASSERT_EQ(reason.kind, nds::StopReason::kFramesDone) << reason.message;
    ASSERT_GE(scenes.size(), 10u);

    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    {
        auto context = VulkanContext::create();
        ASSERT_TRUE(context.ok()) << context.error();
        auto pipelines = ScenePipelines::create(**context);
        ASSERT_TRUE(pipelines.ok()) << pipelines.error();
        PolygonRenderer renderer;
        renderer.set_workers(0);
        for (int s : {2, 4}) {
            ASSERT_TRUE((*pipelines)->set_scale(s, false).ok());
            std::size_t flat = 0, matching = 0;
            for (const nds::Scene3d& scene : scenes) {
                const auto picture = renderer.draw(scene);
                std::vector<std::uint8_t> bytes;
                const nds::TextureMemory memory = nds::map_texture_memory(scene, bytes);
                std::vector<PreparedPolygon> prepared;
                nds::prepare_polygons(scene.frame, scene.registers.disp3dcnt, false, prepared);
                ASSERT_TRUE((*pipelines)
                                ->draw(scene.frame, prepared, scene.registers, memory, false, 1)
                                .ok());
                std::vector<std::uint32_t> gpu;
                ASSERT_TRUE((*pipelines)->read_back(gpu, nullptr).ok());
                std::size_t scene_flat = 0, scene_matching = 0;
                for (int y = 1; y < 191; ++y) {
                    for (int x = 1; x < 255; ++x) {
                        const std::uint32_t c = picture[static_cast<std::size_t>(y * 256 + x)];
                        bool uniform = true;
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx)
                                uniform =
                                    uniform &&
                                    picture[static_cast<std::size_t>((y + dy) * 256 + x + dx)] == c;
                        if (!uniform) continue;
                        ++scene_flat;
                        bool close = true;
                        for (int by = 0; by < s; ++by)
                            for (int bx = 0; bx < s; ++bx) {
                                const std::uint32_t g = gpu[static_cast<std::size_t>(
                                    (y * s + by) * 256 * s + x * s + bx)];
                                for (unsigned k = 0; k < 3; ++k)
                                    close = close &&
                                            std::abs(static_cast<int>((c >> (6 * k)) & 63) -
                                                     static_cast<int>((g >> (6 * k)) & 63)) <= 2;
                            }
                        scene_matching += close;
                    }
                }
                flat += scene_flat;
                matching += scene_matching;
                // Each scene nearly, all of them together as the DS pixels' 99%.
                EXPECT_GE(static_cast<double>(scene_matching),
                          0.97 * static_cast<double>(scene_flat))
                    << "a scene of " << scene.frame.polygons.size() << " polygons at " << s << "x";
            }
            EXPECT_GE(static_cast<double>(matching), 0.99 * static_cast<double>(flat))
                << s << "x: " << matching << " of " << flat << " over " << scenes.size()
                << " scenes";
        }
    }
    SDL_Quit();
}

}  // namespace
}  // namespace orvane::app::gpu
