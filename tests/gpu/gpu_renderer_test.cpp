// The renderer's sizes and its setup on lavapipe.
#include "app/gpu/gpu_renderer.h"

#include <gtest/gtest.h>

#include "gpu/gpu_fixture.h"

namespace orvane::app::gpu {
namespace {

TEST(GpuRendererSizes, TargetsFollowTheScaleClampedAndWidened) {
    struct Case {
        int scale;
        bool wide;
        int want_scale, width, height;
    };
    for (const Case& c :
         {Case{-1, false, 1, 256, 192}, Case{0, false, 1, 256, 192}, Case{1, false, 1, 256, 192},
          Case{2, false, 2, 512, 384}, Case{8, false, 8, 2048, 1536}, Case{9, false, 8, 2048, 1536},
          Case{1, true, 1, 342, 192}, Case{2, true, 2, 682, 384}}) {
        const TargetSize size = target_size(c.scale, c.wide);
        EXPECT_EQ(size.scale, c.want_scale) << c.scale;
        EXPECT_EQ(size.width, c.width) << c.scale << (c.wide ? " wide" : "");
        EXPECT_EQ(size.height, c.height) << c.scale;
    }
    EXPECT_EQ(hud_shift(1), 43);
    for (int s = 2; s <= 8; ++s) EXPECT_EQ(hud_shift(s), 42) << s;
}

TEST(GpuRendererSizes, TheScaleSettingGivesItsNumberOrFitsTheWindow) {
    EXPECT_EQ(scale_for_setting("1", 2000), 1);
    EXPECT_EQ(scale_for_setting("8", 100), 8);
    EXPECT_EQ(scale_for_setting("auto", 191), 1);
    EXPECT_EQ(scale_for_setting("auto", 383), 1);
    EXPECT_EQ(scale_for_setting("auto", 384), 2);
    EXPECT_EQ(scale_for_setting("auto", 5000), 8);
}

using GpuRendererTest = testing::GpuTest;

TEST_F(GpuRendererTest, SetsUpWithADepthFormatAndRebuildsTargetsOncePerChange) {
    context_.reset();  // the renderer makes a device of its own
    auto made = GpuRenderer::create(true);
    ASSERT_TRUE(made.ok()) << made.error();
    GpuRenderer& renderer = **made;
    EXPECT_NE(renderer.depth_format(), VK_FORMAT_UNDEFINED);
    EXPECT_EQ(renderer.ready_line().rfind("the graphics hardware draws 3D scenes (llvmpipe", 0), 0u)
        << renderer.ready_line();

    EXPECT_TRUE(*renderer.set_scale(1, false));
    EXPECT_FALSE(*renderer.set_scale(1, false));
    EXPECT_FALSE(*renderer.set_scale(0, false));  // clamped to the same 1
    EXPECT_TRUE(*renderer.set_scale(2, true));
    EXPECT_EQ(renderer.targets_line(),
              "3D scenes drawn at 2 times the DS's resolution (682 by 384, wide)");
    EXPECT_FALSE(*renderer.set_scale(2, true));
}

TEST(GpuRendererSetup, RefusesAWindowDrawnByTheSystemsOwnRenderer) {
    auto made = GpuRenderer::create(false);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), "the window is not drawn through SDL's GPU API");
}

}  // namespace
}  // namespace orvane::app::gpu
