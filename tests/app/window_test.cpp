/*
 * Checks the game window size computed from scale, arrangement, gap and the widened screen, and
 * the launcher size chosen from the usable display area.
 */
#include "app/window.h"

#include <gtest/gtest.h>

namespace orvane::app {
namespace {

// One case: the settings as text, the expected size, and which screen is shown wider, with -1 for
// none.
struct GameWindow {
    const char* scale;
    const char* arrangement;
    const char* gap;
    int width, height;
    int wide_screen = -1;  // 4/3 as wide
};

TEST(WindowSize, TheGameWindowFitsTheScreensAtTheirScale) {
    // Each screen is 256x192 times the scale, and the gap scales too: stacked at 8 with gap 96
    // gives 2048 by 2*1536 + 96*8 = 3840. bottom_only ignores the gap, and widening screen 1 at
    // scale 1 gives 256*4/3 = 341.
    const GameWindow cases[] = {
        {"2", "stacked", "0", 512, 768},         {"1", "stacked", "96", 256, 480},
        {"3", "side_by_side", "8", 1560, 576},   {"4", "bottom_only", "50", 1024, 768},
        {"8", "stacked", "96", 2048, 3840},      {"3", "stacked", "0", 1024, 1152, 0},
        {"1", "stacked", "0", 341, 384, 1},      {"2", "side_by_side", "0", 1195, 384, 1},
        {"3", "bottom_only", "0", 768, 576, 0},  // the main screen is not shown
        {"3", "bottom_only", "0", 1024, 576, 1},
    };
    for (const GameWindow& test : cases) {
        SettingsStore settings;
        ASSERT_TRUE(settings.set("display.scale", test.scale));
        ASSERT_TRUE(settings.set("display.arrangement", test.arrangement));
        ASSERT_TRUE(settings.set("display.gap", test.gap));
        WindowSize size = game_window_size(settings, test.wide_screen);
        EXPECT_EQ(size.width, test.width)
            << test.arrangement << " at " << test.scale << ", wide " << test.wide_screen;
        EXPECT_EQ(size.height, test.height) << test.arrangement << " at " << test.scale;
    }
}

TEST(WindowSize, TheLauncherGrowsWithTheDisplayFromTwiceToFourTimes) {
    struct Case {
        std::optional<WindowSize> usable;
        int k;
    };
    // No area gives 4; otherwise the multiple stays within 2 to 4, and at 1024x600 the test
    // expects 2 even though 768x576 fits inside it.
    const Case cases[] = {
        {std::nullopt, 4},           {WindowSize{1280, 720}, 3}, {WindowSize{1920, 1040}, 4},
        {WindowSize{3840, 2100}, 4}, {WindowSize{1024, 600}, 2}, {WindowSize{800, 2000}, 2},
        {WindowSize{320, 240}, 2},
    };
    for (const Case& test : cases) {
        WindowSize size = launcher_window_size(test.usable);
        EXPECT_EQ(size.width, 256 * test.k);
        EXPECT_EQ(size.height, 192 * test.k);
    }
}

}  // namespace
}  // namespace orvane::app
