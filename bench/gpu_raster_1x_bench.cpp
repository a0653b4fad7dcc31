// The 3D scene at the DS's own resolution on the graphics hardware (Raster and Finish, with the
// picture read back) against the processor's polygon renderer, on the test cartridge's scene
// with the most polygons. Runs on whatever Vulkan driver the environment gives (lavapipe under
// the tests' Xvfb: DISPLAY and VK_ICD_FILENAMES); skipped without one.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include "app/gpu/raster_pass.h"
#include "app/gpu/vulkan_context.h"
#include "nds/console.h"
#include "nds/gpu3d/polygon_renderer.h"
#include "nds/headless_runner.h"
#include "support/cartridge.h"

namespace {

using namespace orvane;

#ifdef ORVANE_TEST_CARTRIDGE
// The cartridge's scene with the most polygons, kept once.
const nds::Scene3d* richest_scene() {
    static const std::optional<nds::Scene3d> scene = []() -> std::optional<nds::Scene3d> {
        auto cartridge = orvane::testing::load_cartridge(ORVANE_TEST_CARTRIDGE);
        if (!cartridge) return std::nullopt;
        nds::HeadlessRunner runner(cartridge->program, nullptr, cartridge->rom.image());
        if (!runner.boot()) return std::nullopt;
        nds::Console& console = runner.console();
        nds::PolygonRenderer::Settings settings;
        settings.keep_scene = true;
        console.polygon_renderer().set_settings(settings);
        std::optional<nds::Scene3d> best;
        console.frame_hook = [&] {
            const nds::Scene3d* kept = console.polygon_renderer().scene();
            if (kept && (!best || kept->frame.polygons.size() > best->frame.polygons.size()))
                best = *kept;
            return true;
        };
        runner.run(540);
        return best;
    }();
    return scene ? &*scene : nullptr;
}

void Raster1xOnGraphicsHardware(benchmark::State& state) {
    const nds::Scene3d* scene = richest_scene();
    if (!scene) return state.SkipWithError("no cartridge scene");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return state.SkipWithError(SDL_GetError());
    {
        auto context = app::gpu::VulkanContext::create();
        if (!context) {
            SDL_Quit();
            return state.SkipWithError(context.error().c_str());
        }
        auto pass = app::gpu::RasterPass::create(**context);
        if (!pass) return state.SkipWithError(pass.error().c_str());
        nds::PolygonRenderer renderer;
        bool failed = false;
        renderer.set_scene_drawer([&](const nds::PolygonRenderer::SceneToDraw& to_draw,
                                      std::span<std::uint32_t> picture) {
            failed = failed || !pass->draw(to_draw, picture);
            return true;
        });
        renderer.draw(*scene);  // the driver compiles the shaders at their first use
        for (auto _ : state) benchmark::DoNotOptimize(renderer.draw(*scene).data());
        if (failed) state.SkipWithError("a draw failed");
        state.counters["polygons"] = static_cast<double>(scene->frame.polygons.size());
        state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
    }
    SDL_Quit();
}
BENCHMARK(Raster1xOnGraphicsHardware)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void Raster1xOnProcessor(benchmark::State& state) {
    const nds::Scene3d* scene = richest_scene();
    if (!scene) return state.SkipWithError("no cartridge scene");
    nds::PolygonRenderer renderer;
    for (auto _ : state) benchmark::DoNotOptimize(renderer.draw(*scene).data());
    state.counters["polygons"] = static_cast<double>(scene->frame.polygons.size());
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(Raster1xOnProcessor)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

}  // namespace
