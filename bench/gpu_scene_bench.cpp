// The 3D scene above 1x on the graphics hardware (lavapipe in an Xvfb server of its own): the
// richest 3D scene of the test cartridge drawn at 2x, 4x and 8x, with and without reading the
// colour target back.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <vector>

#include "app/gpu/scene_pipelines.h"
#include "nds/headless_runner.h"
#include "support/cartridge.h"
#include "support/vulkan_display.h"

namespace {

using namespace orvane;
using app::gpu::ScenePipelines;
using app::gpu::VulkanContext;

// Holds everything the runs share: the scene with the most polygons the cartridge drew, its
// prepared polygons and texture memory, and the Vulkan objects; reason tells why pipelines stayed
// empty.
struct GpuSceneFixture {
    std::unique_ptr<orvane::testing::VulkanDisplay> display;
    std::unique_ptr<VulkanContext> context;
    std::unique_ptr<ScenePipelines> pipelines;
    nds::Scene3d scene;
    std::vector<nds::PreparedPolygon> prepared;
    std::vector<std::uint8_t> bytes;
    nds::TextureMemory memory;
    std::string reason;

    // Each step returns at its first failure, leaving pipelines null; BM_GpuScene checks only that
    // member before running.
    GpuSceneFixture() {
        auto cartridge =
            orvane::testing::load_cartridge(ORVANE_BINARY_DIR "/cartridge/testcart.nds");
        if (!cartridge) {
            reason = cartridge.error();
            return;
        }
        nds::HeadlessRunner runner(cartridge->program, nullptr, cartridge->rom.image());
        if (!runner.boot()) return;
        nds::Console& console = runner.console();
        auto settings = console.polygon_renderer().settings();
        settings.keep_scene = true;
        console.polygon_renderer().set_settings(settings);
        // The hook copies a kept scene only when it has strictly more polygons than the one held,
        // so among equal counts the earliest stays; it returns true on every frame.
        console.frame_hook = [&] {
            const nds::Scene3d* kept = console.polygon_renderer().scene();
            if (kept && kept->frame.polygons.size() > scene.frame.polygons.size()) scene = *kept;
            return true;
        };
        runner.run(430);
        // Preparation and texture mapping are done once here, outside the timed loop, so each
        // iteration times only the draw and the optional read-back.
        nds::prepare_polygons(scene.frame, scene.registers.disp3dcnt, false, prepared);
        memory = nds::map_texture_memory(scene, bytes);

        display = std::make_unique<orvane::testing::VulkanDisplay>();
        if (!display->ok()) {
            reason = display->reason();
            return;
        }
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
        auto made = VulkanContext::create();
        if (!made) {
            reason = made.error();
            return;
        }
        context = std::move(*made);
        auto scene_pipelines = ScenePipelines::create(*context);
        if (!scene_pipelines) {
            reason = scene_pipelines.error();
            return;
        }
        pipelines = std::move(*scene_pipelines);
    }
};

// A function-local static: the fixture, with its cartridge run, is built on the first call and
// reused by every argument pair.
GpuSceneFixture& fixture() {
    static GpuSceneFixture f;
    return f;
}

// Each run skips when the fixture has no pipelines, so one failed setup reports its reason under
// all six argument pairs.
void BM_GpuScene(benchmark::State& state) {
    GpuSceneFixture& f = fixture();
    if (!f.pipelines) {
        state.SkipWithError(("no graphics hardware: " + f.reason).c_str());
        return;
    }
    // range(0) is the scale and range(1) the read-back switch from ArgsProduct; the pair {4, 1}
    // draws at 4x and reads back.
    const bool read_back = state.range(1) != 0;
    if (!f.pipelines->set_scale(static_cast<int>(state.range(0)), false)) {
        state.SkipWithError("no targets");
        return;
    }
    // Declared outside the loop, so the same vector is handed to every read_back call.
    std::vector<std::uint32_t> colour;
    for (auto _ : state) {
        auto drawn =
            f.pipelines->draw(f.scene.frame, f.prepared, f.scene.registers, f.memory, true, 1);
        // The read-back runs only after a successful draw, and its result replaces drawn, so the
        // one check below covers both steps.
        if (drawn && read_back) drawn = f.pipelines->read_back(colour, nullptr);
        if (!drawn) {
            state.SkipWithError(drawn.error().c_str());
            return;
        }
    }
    state.counters["polygons"] = static_cast<double>(f.scene.frame.polygons.size());
    // draws is read from the pipelines' counters once, after the last iteration.
    state.counters["draws"] = static_cast<double>(f.pipelines->counters().draws);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Three scales times two read-back settings give six runs, all timed in wall-clock time.
BENCHMARK(BM_GpuScene)
    ->ArgsProduct({{2, 4, 8}, {0, 1}})
    ->ArgNames({"scale", "readback"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
