// The renderer's sizes and its setup on lavapipe.
#include "app/gpu/gpu_renderer.h"

#include <gtest/gtest.h>

#include "gpu/gpu_fixture.h"

namespace orvane::app::gpu {
namespace {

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
    EXPECT_EQ(renderer.presented_pixels(), 256u * 192u);
    EXPECT_TRUE(*renderer.set_scale(2, false));
    EXPECT_EQ(renderer.targets_line(),
              "3D scenes drawn at 2 times the DS's resolution (512 by 384)");
    EXPECT_EQ(renderer.presented_scale(), 2);
    EXPECT_EQ(renderer.presented_pixels(), 512u * 384u);
    EXPECT_TRUE(*renderer.set_scale(2, true));
    EXPECT_EQ(renderer.targets_line(),
              "3D scenes drawn at 2 times the DS's resolution (682 by 384, wide)");
    EXPECT_FALSE(*renderer.set_scale(2, true));
    EXPECT_EQ(renderer.presented_scale(), 2);
    EXPECT_EQ(renderer.presented_width(), 682u);
    EXPECT_EQ(renderer.presented_pixels(), 682u * 384u);
    // At 1x wide the scene pipelines draw too: the compute Raster is for 1x unwide only.
    EXPECT_TRUE(*renderer.set_scale(1, true));
    EXPECT_TRUE(renderer.targets_line_logged());
    EXPECT_EQ(renderer.targets_line(),
              "3D scenes drawn at 1 times the DS's resolution (342 by 192, wide)");
    EXPECT_EQ(renderer.presented_pixels(), 342u * 192u);
}

TEST(GpuRendererSetup, RefusesAWindowDrawnByTheSystemsOwnRenderer) {
    auto made = GpuRenderer::create(false);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), "the window is not drawn through SDL's GPU API");
}

}  // namespace
}  // namespace orvane::app::gpu
