// The cartridge's capture scene (GCAP) on the graphics hardware at 2x, wired as the game screen
// wires it: each frame's 3D is drawn at 2x and its display capture kept at 2x; in the tagged
// frame one screen shows the live 3D (kind 1) and the other, through engine B, the capture of
// the frame before (kind 2). Both show detail finer than a DS pixel, and both are the
// processor's picture where it is one colour over a DS pixel and its neighbours.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "app/gpu/gpu_renderer.h"
#include "app/screen_composer.h"
#include "nds/headless_runner.h"
#include "nds/video/composition.h"
#include "render_tags.h"
#include "support/cartridge.h"
#include "support/vulkan_display.h"

namespace orvane::app::gpu {
namespace {

constexpr std::uint32_t kTagAddress = 0x023F0800;
constexpr int kScale = 2;
constexpr unsigned kWidth = 256, kHeight = 192;

struct ShownScreen {
    std::uint8_t kind = 0;
    std::vector<std::uint32_t> gpu;        // 512 x 384, as presented
    std::vector<std::uint32_t> processor;  // 256 x 192, as presented
};

// DS pixels whose 2x2 block is not one colour.
unsigned detailed_blocks(const std::vector<std::uint32_t>& gpu) {
    unsigned count = 0;
    const unsigned w = kWidth * kScale;
    for (unsigned y = 0; y < kHeight; ++y) {
        for (unsigned x = 0; x < kWidth; ++x) {
            const std::size_t at = std::size_t{2 * y} * w + 2 * x;
            const std::uint32_t c = gpu[at];
            count += gpu[at + 1] != c || gpu[at + w] != c || gpu[at + w + 1] != c;
        }
    }
    return count;
}

// Of the DS pixels that are one colour with their eight neighbours in the processor's picture,
// how many have their 2x2 block within 2 of 63 a channel of it.
std::pair<unsigned, unsigned> close_where_flat(const ShownScreen& screen) {
    unsigned flat = 0, close = 0;
    const unsigned w = kWidth * kScale;
    auto within_two = [](std::uint32_t a, std::uint32_t b) {
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = static_cast<int>((a >> shift & 0xFF) >> 2) -
                          static_cast<int>((b >> shift & 0xFF) >> 2);
            if (d > 2 || d < -2) return false;
        }
        return true;
    };
    for (unsigned y = 1; y + 1 < kHeight; ++y) {
        for (unsigned x = 1; x + 1 < kWidth; ++x) {
            const std::uint32_t colour = screen.processor[y * kWidth + x];
            bool one_colour = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    one_colour =
                        one_colour && screen.processor[(y + dy) * kWidth + x + dx] == colour;
            if (!one_colour) continue;
            ++flat;
            bool block = true;
            for (unsigned dy = 0; dy < 2; ++dy)
                for (unsigned dx = 0; dx < 2; ++dx)
                    block =
                        block &&
                        within_two(screen.gpu[std::size_t{2 * y + dy} * w + 2 * x + dx], colour);
            close += block;
        }
    }
    return {flat, close};
}

TEST(CaptureSceneOnTheGpu, At2xBothGcapScreensShowFinerDetailThanTheProcessorsAndMatchIt) {
    testing::VulkanDisplay display;
    if (!display.ok()) GTEST_SKIP() << display.reason();
    auto cartridge = testing::load_cartridge(ORVANE_BINARY_DIR "/cartridge/testcart.nds");
    ASSERT_TRUE(cartridge.ok()) << cartridge.error();
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ShownScreen shown[2];
    unsigned captures_kept = 0;
    {
        auto made = GpuRenderer::create(true);
        ASSERT_TRUE(made.ok()) << made.error();
        std::unique_ptr<GpuRenderer> gpu = std::move(*made);
        ASSERT_TRUE(gpu->set_scale(kScale, false).ok());

        nds::HeadlessRunner runner(cartridge->program, nullptr, cartridge->rom.image());
        ASSERT_TRUE(runner.boot().ok());
        nds::Console& console = runner.console();
        nds::Display& ds = console.display();
        ds.connect_graphics_hardware_3d({[&](const nds::GeometryEngine::Frame& f) {
            console.polygon_renderer().draw(f, console.bus().video_memory());
            return true;
        }});
        console.polygon_renderer().set_scene_drawer(
            [&](const nds::PolygonRenderer::SceneToDraw& scene, std::span<std::uint32_t> picture) {
                auto drawn = gpu->draw_scene(scene, picture);
                EXPECT_TRUE(drawn.ok()) << drawn.error();
                return drawn.ok() && *drawn;
            });
        ds.set_graphics_hardware_3d(true);

        console.frame_hook = [&] {
            // As the game screen does at each frame's end: keep a capture that finished.
            const nds::TrackedCapture& tracked = ds.tracked_capture();
            bool finished = false;
            for (unsigned slot = 0; slot < nds::Display::capture_slots; ++slot)
                finished |= tracked.active && ds.capture_slot(slot).stamp == tracked.stamp;
            if (finished) {
                auto kept = gpu->make_capture(tracked, ds.tracked_composed());
                EXPECT_TRUE(kept.ok()) << kept.error();
                captures_kept += kept.ok() && *kept;
            }
            if (console.bus().read_main(kTagAddress, 4) != RENDER_TAG_CAPTURE) return true;
            for (unsigned screen = 0; screen < 2; ++screen) {
                const nds::ScreenRecord& record = ds.screen_record(screen);
                ShownScreen& out = shown[screen];
                out.kind = record.kind;
                out.gpu.resize(gpu->presented_pixels());
                const auto picture = ds.picture(screen);
                if (record.kind == nds::ScreenRecord::kCapture) {
                    EXPECT_TRUE(gpu->capture_slot(record.capture_stamp).has_value());
                    auto composed = gpu->compose_capture(screen, picture, record, out.gpu);
                    EXPECT_TRUE(composed.ok()) << composed.error();
                } else {
                    auto composed = gpu->compose_screen(screen, picture, record.kind,
                                                        record.master_bright, out.gpu);
                    EXPECT_TRUE(composed.ok()) << composed.error();
                }
                // The processor's picture: kind 1 with its own 3D composed in; kind 2 its
                // capture as the bank holds it.
                out.processor.resize(std::size_t{kWidth} * kHeight);
                std::span<const std::uint32_t> scene_3d;
                if (record.kind == nds::ScreenRecord::kCompose3d)
                    scene_3d = console.polygon_renderer().picture();
                nds::compose_3d_picture(picture, scene_3d, record.master_bright, out.processor);
                for (std::uint32_t& p : out.processor) p = presentation_pixel(p);
            }
            return false;
        };
        runner.run(600);
    }
    SDL_Quit();
    EXPECT_GT(captures_kept, 1u);
    ASSERT_EQ(shown[0].gpu.size(), std::size_t{512} * 384) << "GCAP never showed its frame";
    EXPECT_EQ(shown[0].kind + shown[1].kind,
              nds::ScreenRecord::kCompose3d + nds::ScreenRecord::kCapture)
        << "one screen shows the 3D, the other its capture";
    for (unsigned screen = 0; screen < 2; ++screen) {
        SCOPED_TRACE(screen == 0 ? "top screen" : "bottom screen");
        // The quad's and triangle's edges, drawn at 2x.
        EXPECT_GT(detailed_blocks(shown[screen].gpu), 20u);
        const auto [flat, close] = close_where_flat(shown[screen]);
        ASSERT_GT(flat, 1000u);
        EXPECT_GE(static_cast<double>(close), 0.99 * static_cast<double>(flat))
            << close << " of " << flat;
    }
}

}  // namespace
}  // namespace orvane::app::gpu
