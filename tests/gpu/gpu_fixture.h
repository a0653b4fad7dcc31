#pragma once

// The graphics-hardware renderer's tests share one Xvfb server with lavapipe and one Vulkan
// device for the whole test program.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "app/gpu/vulkan_context.h"
#include "support/vulkan_display.h"

namespace orvane::app::gpu::testing {

class GpuTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (display_) return;
        display_ = new orvane::testing::VulkanDisplay();
        std::atexit([] { delete display_; });
    }
    void SetUp() override {
        if (!display_->ok()) GTEST_SKIP() << display_->reason();
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        auto made = VulkanContext::create();
        ASSERT_TRUE(made.ok()) << made.error();
        context_ = std::move(*made);
    }
    void TearDown() override {
        context_.reset();
        SDL_Quit();
    }

    // Kept for the whole program: Xvfb starts once.
    static inline orvane::testing::VulkanDisplay* display_ = nullptr;
    std::unique_ptr<VulkanContext> context_;
};

}  // namespace orvane::app::gpu::testing
