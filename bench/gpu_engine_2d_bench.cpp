// One 2D engine's picture on the graphics hardware (Layout/Engine, with the picture read back)
// on the test cartridge's busiest 2D frame: engine A with four backgrounds and sprites on every
// line. Runs on whatever Vulkan driver the environment gives (lavapipe under the tests' Xvfb:
// DISPLAY and VK_ICD_FILENAMES); skipped without one.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

#include "app/gpu/engine_pass.h"
#include "app/gpu/vulkan_context.h"
#include "nds/console.h"
#include "nds/headless_runner.h"
#include "support/cartridge.h"

namespace {

using namespace orvane;

#ifdef ORVANE_TEST_CARTRIDGE
struct Busy2dFrame {
    nds::Graphics2dPackage package;
    nds::VramMirror mirror;
};

// The first frame whose engine A package shows all four backgrounds and the sprites on its
// middle line, kept once.
const Busy2dFrame* busiest_frame() {
    static const std::optional<Busy2dFrame> kept = []() -> std::optional<Busy2dFrame> {
        auto cartridge = orvane::testing::load_cartridge(ORVANE_TEST_CARTRIDGE);
        if (!cartridge) return std::nullopt;
        nds::HeadlessRunner runner(cartridge->program, nullptr, cartridge->rom.image());
        if (!runner.boot()) return std::nullopt;
        nds::Display& display = runner.console().display();
        display.set_graphics_hardware_3d(true);
        display.set_graphics_hardware_2d(true, false);
        std::optional<Busy2dFrame> found;
        runner.console().frame_hook = [&] {
            const nds::Graphics2dPackage& package = display.package_2d(0);
            const std::uint32_t dispcnt = package.lines[96][nds::line_record::dispcnt];
            if (!found && package.used && (dispcnt & 0x1F00) == 0x1F00 && (dispcnt & 7) == 0) {
                found = Busy2dFrame{package, display.vram_mirror()};
                return false;
            }
            return true;
        };
        runner.run(540);
        return found;
    }();
    return kept ? &*kept : nullptr;
}

void Engine2dOnGraphicsHardware(benchmark::State& state) {
    const Busy2dFrame* frame = busiest_frame();
    if (!frame) return state.SkipWithError("no busy 2D frame in the cartridge");
    // SDL's video stays up for the program: the benchmark runs this function more than once and
    // SDL's X11 driver does not come up again after SDL_Quit.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_Init(SDL_INIT_VIDEO) != 0)
        return state.SkipWithError(SDL_GetError());
    {
        auto context = app::gpu::VulkanContext::create();
        if (!context) return state.SkipWithError(context.error().c_str());
        auto pass = app::gpu::EnginePass::create(**context);
        if (!pass) return state.SkipWithError(pass.error().c_str());
        std::vector<std::uint32_t> picture(app::gpu::EnginePass::pixels);
        pass->set_video(frame->mirror);
        bool failed = !pass->draw(0, frame->package, frame->mirror.pages, false, picture);
        for (auto _ : state) {
            pass->set_video(frame->mirror);
            failed = failed || !pass->draw(0, frame->package, frame->mirror.pages, false, picture);
            benchmark::DoNotOptimize(picture.data());
        }
        if (failed) state.SkipWithError("a draw failed");
        state.counters["changes"] = static_cast<double>(frame->mirror.changes.size());
        state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                          benchmark::Counter::kIsRate);
    }
}
BENCHMARK(Engine2dOnGraphicsHardware)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
#endif

}  // namespace
