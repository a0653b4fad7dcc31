// The whole graphics-hardware renderer on a frame of the test cartridge: its texture scene (all
// seven formats), written to a scene file by the code behind --dump-3d and read back from it,
// drawn and composed at 1x, 4x and 8x the way a game's frame is, then handed over to the window:
// each screen composed with the scene is read back and uploaded into a streaming texture of an
// SDL renderer; and the processor drawing the same scene. Runs on lavapipe in an Xvfb server of
// its own; skipped without either.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "app/gpu/gpu_renderer.h"
#include "app/scene_file.h"
#include "nds/console.h"
#include "nds/gpu3d/polygon_renderer.h"
#include "nds/gpu3d/scene_dump.h"
#include "nds/headless_runner.h"
#include "nds/video/display.h"
#include "support/cartridge.h"
#include "support/vulkan_display.h"

#ifdef ORVANE_TEST_CARTRIDGE
#include "render_tags.h"
#endif

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

#ifdef ORVANE_TEST_CARTRIDGE
// Where the cartridge writes the tag of the scene it shows.
constexpr std::uint32_t kTagAddress = 0x023F0800;
constexpr std::uint64_t kMostFrames = 600;

struct CartridgeFrame {
    nds::SceneDump dump;
    std::string reason;  // why there is none
};

// The texture scene's frame, through a scene file in the temporary folder, made once.
const CartridgeFrame& cartridge_frame() {
    static const CartridgeFrame frame = [] {
        CartridgeFrame f;
        auto cartridge = orvane::testing::load_cartridge(ORVANE_TEST_CARTRIDGE);
        if (!cartridge) {
            f.reason = cartridge.error();
            return f;
        }
        nds::HeadlessRunner runner(cartridge->program, nullptr, cartridge->rom.image());
        if (auto booted = runner.boot(); !booted) {
            f.reason = booted.error();
            return f;
        }
        nds::Console& console = runner.console();
        nds::PolygonRenderer::Settings settings;
        settings.keep_scene = true;
        console.polygon_renderer().set_settings(settings);
        // As under the graphics hardware's renderer: engine A's picture keeps its composition
        // flags for the scene to be composed into (here the processor draws the scene).
        nds::Display& display = console.display();
        display.connect_graphics_hardware_3d({[&](const nds::GeometryEngine::Frame& drawn) {
            console.polygon_renderer().draw(drawn, console.bus().video_memory());
            return true;
        }});
        display.set_graphics_hardware_3d(true);
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() /
            ("orvane-bench-" + std::to_string(std::random_device{}()) + ".ovscene");
        bool written = false;
        console.frame_hook = [&] {
            if (console.bus().read_main(kTagAddress, 4) != RENDER_TAG_TEXTURE) return true;
            written = app::write_scene_file(path, console) == app::SceneFileOutcome::kWritten;
            return false;
        };
        runner.run(kMostFrames);
        if (!written) {
            f.reason = "the cartridge showed no texture scene";
            return f;
        }
        std::ifstream file(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                              std::istreambuf_iterator<char>());
        file.close();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        auto dump = nds::read_scene_dump(bytes);
        if (!dump) {
            f.reason = dump.error();
            return f;
        }
        f.dump = std::move(*dump);
        return f;
    }();
    return frame;
}

// The display, SDL's video with a hidden window and its renderer, and the graphics hardware's
// renderer, kept for every scale.
struct Session {
    std::unique_ptr<orvane::testing::VulkanDisplay> display;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::unique_ptr<app::gpu::GpuRenderer> gpu;
    std::string reason;

    Session() {
        display = std::make_unique<orvane::testing::VulkanDisplay>();
        if (!display->ok()) {
            reason = display->reason();
            return;
        }
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            reason = SDL_GetError();
            return;
        }
        window = SDL_CreateWindow("orvane bench", 0, 0, 512, 384, SDL_WINDOW_HIDDEN);
        if (window) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
        if (!renderer) {
            reason = SDL_GetError();
            return;
        }
        auto made = app::gpu::GpuRenderer::create(true);
        if (!made) {
            reason = made.error();
            return;
        }
        gpu = std::move(*made);
    }
    ~Session() {
        gpu.reset();
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
    }
};

Session& session() {
    static Session s;
    return s;
}

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Per frame: the scene drawn (the processor prepares it and, above 1x, draws the DS's own
// picture beside the graphics hardware), then for each screen showing the 3D layer its
// composition, read-back and upload into the window's texture.
void GpuRendererFrame(benchmark::State& state) {
    const CartridgeFrame& frame = cartridge_frame();
    if (!frame.reason.empty()) return state.SkipWithError(frame.reason.c_str());
    Session& s = session();
    if (!s.gpu) return state.SkipWithError(("no graphics hardware: " + s.reason).c_str());
    const nds::SceneDump& dump = frame.dump;
    app::gpu::GpuRenderer& gpu = *s.gpu;

    const int scale = static_cast<int>(state.range(0));
    if (auto set = gpu.set_scale(scale, false); !set)
        return state.SkipWithError(set.error().c_str());
    gpu.set_fine_coordinates(dump.fine_coordinates != 0);
    const int presented = gpu.presented_scale();

    std::array<SDL_Texture*, 2> textures{};
    for (SDL_Texture*& texture : textures) {
        texture =
            SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_XBGR8888, SDL_TEXTUREACCESS_STREAMING,
                              nds::Display::width * presented, nds::Display::height * presented);
    }
    std::vector<std::uint32_t> out(gpu.presented_pixels());

    nds::PolygonRenderer processor;
    nds::PolygonRenderer::Settings settings;
    settings.edge_marking = dump.edge_marking;
    settings.fine_coordinates = dump.fine_coordinates != 0;
    processor.set_settings(settings);
    std::string failure;
    processor.set_scene_drawer(
        [&](const nds::PolygonRenderer::SceneToDraw& scene, std::span<std::uint32_t> picture) {
            auto drawn = gpu.draw_scene(scene, picture);
            if (!drawn) failure = drawn.error();
            return drawn && *drawn;
        });

    unsigned composed_screens = 0;
    for (const auto& screen : dump.screens)
        composed_screens += screen.kind == nds::ScreenRecord::kCompose3d ? 1 : 0;
    if (composed_screens == 0) return state.SkipWithError("the frame composes no 3D layer");

    Clock::duration scene_time{}, handover_time{}, upload_time{};
    auto one_frame = [&] {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(processor.draw(dump.scene).data());
        const auto drawn = Clock::now();
        scene_time += drawn - start;
        for (unsigned screen = 0; screen < 2; ++screen) {
            const auto& shown = dump.screens[screen];
            if (shown.kind != nds::ScreenRecord::kCompose3d) continue;
            const auto begin = Clock::now();
            auto composed =
                gpu.compose_screen(screen, shown.pixels, shown.kind, shown.master_bright, out);
            if (!composed) {
                failure = composed.error();
                return;
            }
            const auto read = Clock::now();
            if (textures[screen])
                SDL_UpdateTexture(textures[screen], nullptr, out.data(),
                                  nds::Display::width * presented * 4);
            const auto uploaded = Clock::now();
            handover_time += uploaded - begin;
            upload_time += uploaded - read;
        }
    };
    one_frame();  // the driver compiles the shaders at their first use
    scene_time = handover_time = upload_time = {};
    for (auto _ : state) {
        one_frame();
        if (!failure.empty()) break;
    }
    for (SDL_Texture* texture : textures)
        if (texture) SDL_DestroyTexture(texture);
    if (!failure.empty()) return state.SkipWithError(failure.c_str());

    const double frames = static_cast<double>(state.iterations());
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["polygons"] = static_cast<double>(dump.scene.frame.polygons.size());
    state.counters["scene_ms"] = milliseconds(scene_time) / frames;
    // Compose, read-back and texture upload of the screens showing the 3D layer, a frame.
    state.counters["handover_ms"] = milliseconds(handover_time) / frames;
    state.counters["upload_ms"] = milliseconds(upload_time) / frames;
}
BENCHMARK(GpuRendererFrame)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->ArgName("scale")
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The same scene drawn by the processor alone, the 1x path's yardstick.
void ProcessorFrame(benchmark::State& state) {
    const CartridgeFrame& frame = cartridge_frame();
    if (!frame.reason.empty()) return state.SkipWithError(frame.reason.c_str());
    nds::PolygonRenderer processor;
    nds::PolygonRenderer::Settings settings;
    settings.edge_marking = frame.dump.edge_marking;
    settings.fine_coordinates = frame.dump.fine_coordinates != 0;
    processor.set_settings(settings);
    for (auto _ : state) benchmark::DoNotOptimize(processor.draw(frame.dump.scene).data());
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(ProcessorFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
#endif

}  // namespace
