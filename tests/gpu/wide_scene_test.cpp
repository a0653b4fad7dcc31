// The cartridge's wide scene (GWID) on the graphics hardware at 1x with the widescreen HUD: the
// console builds the wide frame, the 3D HUD analysis moves the left panel's overlay polygons and
// the HUD plan its sprite 43 columns further left, and Compose puts engine A's sides beside the
// DS's columns. The composed 342 x 192 screen equals its reviewed golden
// (tests/golden/3d/GWID-wide.png; ORVANE_UPDATE_GOLDENS=1 writes it again, to be looked at before
// it is committed), and a few places are checked by their colours.
#include <SDL.h>
#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/gpu/gpu_renderer.h"
#include "app/screen_composer.h"
#include "nds/headless_runner.h"
#include "nds/video/display_engine.h"
#include "render_tags.h"
#include "support/cartridge.h"
#include "support/vulkan_display.h"

namespace orvane::app::gpu {
namespace {

constexpr std::uint32_t kTagAddress = 0x023F0800;

// A 15-bit DS colour as the window's texture takes it (0x00BBGGRR).
std::uint32_t presented(std::uint16_t ds) {
    return presentation_pixel(nds::pixel_from_colour(ds));
}

TEST(WideSceneOnTheGpu, GwidShowsTheFloorInTheSidesAndThePanelMovedLeft) {
    testing::VulkanDisplay display;
    if (!display.ok()) GTEST_SKIP() << display.reason();
    auto cartridge = testing::load_cartridge(ORVANE_BINARY_DIR "/cartridge/testcart.nds");
    ASSERT_TRUE(cartridge.ok()) << cartridge.error();
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    std::vector<std::uint32_t> wide;
    {
        auto made = GpuRenderer::create(true);
        ASSERT_TRUE(made.ok()) << made.error();
        std::unique_ptr<GpuRenderer> gpu = std::move(*made);
        ASSERT_TRUE(gpu->set_scale(1, true).ok());

        nds::HeadlessRunner runner(cartridge->program, nullptr, cartridge->rom.image());
        ASSERT_TRUE(runner.boot().ok());
        nds::Console& console = runner.console();
        // The game screen's wiring: the display builds the wide scene, which the polygon
        // renderer prepares and hands over; the DS's own frame stays the processor's.
        bool building = false;
        console.display().connect_graphics_hardware_3d({[&](const nds::GeometryEngine::Frame& f) {
            building = true;
            console.polygon_renderer().draw(f, console.bus().video_memory());
            building = false;
            return true;
        }});
        console.polygon_renderer().set_scene_drawer(
            [&](const nds::PolygonRenderer::SceneToDraw& scene, std::span<std::uint32_t> picture) {
                if (!building) return false;
                auto drawn = gpu->draw_scene(scene, picture);
                EXPECT_TRUE(drawn.ok()) << drawn.error();
                return drawn.ok() && *drawn;
            });
        console.display().set_graphics_hardware_3d(true);
        console.display().set_widescreen(true);
        console.display().set_hud_shift(wide_hud_shift(1));
        console.geometry().set_widescreen(true, true);

        console.frame_hook = [&] {
            if (console.bus().read_main(kTagAddress, 4) != RENDER_TAG_WIDE) return true;
            const nds::ScreenRecord& record = console.display().screen_record(0);
            EXPECT_EQ(record.kind, nds::ScreenRecord::kCompose3d);
            EXPECT_TRUE(gpu->scene_drawn());
            std::vector<std::uint32_t> sides;
            for (unsigned y = 0; y < nds::Display::height; ++y) {
                const auto line = console.display().engine(0).side_line(y, false);
                sides.insert(sides.end(), line.begin(), line.end());
            }
            wide.resize(gpu->presented_pixels());
            auto composed = gpu->compose_screen(0, console.display().picture(0), record.kind,
                                                record.master_bright, wide, sides);
            EXPECT_TRUE(composed.ok()) << composed.error();
            return false;
        };
        runner.run(600);
    }
    SDL_Quit();
    ASSERT_EQ(wide.size(), 342u * 192u) << "GWID never showed its picture";

    // Within 2 of 63 a channel: 3D colours widen their five bits as 2c + 1, 2D ones as 2c.
    auto near_colour = [&wide](int x, int y, std::uint16_t ds) {
        const std::uint32_t got =
            wide[static_cast<std::size_t>(y) * 342 + static_cast<std::size_t>(x)];
        const std::uint32_t want = presented(ds);
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = static_cast<int>((got >> shift & 0xFF) >> 2) -
                          static_cast<int>((want >> shift & 0xFF) >> 2);
            if (d > 2 || d < -2) return false;
        }
        return true;
    };
    // The panel's grey quads and white square, and the magenta sprite, 43 columns left of where
    // the game drew them: from the wide screen's first column.
    EXPECT_TRUE(near_colour(2, 104, 0x4210));
    EXPECT_TRUE(near_colour(60, 130, 0x4210));
    EXPECT_TRUE(near_colour(14, 110, 0x7FFF));  // above the sprite
    EXPECT_TRUE(near_colour(12, 122, 0x7C1F));
    EXPECT_FALSE(near_colour(70, 120, 0x4210));  // where the panel ended, the floor
    // The floor reaches into both sides, under the grey clear plane.
    EXPECT_FALSE(near_colour(5, 180, 0x2D6B));
    EXPECT_FALSE(near_colour(336, 180, 0x2D6B));
    EXPECT_FALSE(near_colour(336, 180, 0));
    EXPECT_TRUE(near_colour(5, 20, 0x2D6B));
    EXPECT_TRUE(near_colour(336, 20, 0x2D6B));

    std::vector<std::uint8_t> rgba;
    rgba.reserve(wide.size() * 4);
    for (std::uint32_t p : wide) {
        for (int c = 0; c < 3; ++c) rgba.push_back(static_cast<std::uint8_t>(p >> (8 * c)));
        rgba.push_back(255);
    }
    const std::filesystem::path golden =
        std::filesystem::path(ORVANE_SOURCE_DIR) / "tests" / "golden" / "3d" / "GWID-wide.png";
    const char* update = std::getenv("ORVANE_UPDATE_GOLDENS");
    if (update && std::string(update) == "1") {
        ASSERT_NE(stbi_write_png(golden.string().c_str(), 342, 192, 4, rgba.data(), 342 * 4), 0);
        return;
    }
    int width = 0, height = 0, channels = 0;
    stbi_uc* want = stbi_load(golden.string().c_str(), &width, &height, &channels, 4);
    ASSERT_NE(want, nullptr) << "no golden picture " << golden;
    const std::vector<std::uint8_t> expected(want, want + std::size_t{342} * 192 * 4);
    stbi_image_free(want);
    ASSERT_EQ(width, 342);
    ASSERT_EQ(height, 192);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        differ += std::equal(&rgba[i], &rgba[i] + 4, &expected[i]) ? 0 : 1;
    if (differ != 0) {
        const auto out = std::filesystem::path(::testing::TempDir()) / "GWID-wide-actual.png";
        stbi_write_png(out.string().c_str(), 342, 192, 4, rgba.data(), 342 * 4);
        ADD_FAILURE() << differ << " pixels differ from " << golden << "; the picture is " << out;
    }
}

}  // namespace
}  // namespace orvane::app::gpu
