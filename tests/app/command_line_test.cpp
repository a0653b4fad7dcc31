/*
 * Checks the command-line scanner: limit values it accepts, the order of setting overrides, and
 * the ScriptedInput that --hold, --touch and --stick build, read per frame.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::app {
namespace {

// Puts the program name before the arguments as argv[0]; the c_str pointers stay valid because
// args lives until scan_arguments returns.
ParsedCommandLine scan(std::vector<std::string> args) {
    std::vector<const char*> argv{"orvane"};
    for (const auto& a : args) argv.push_back(a.c_str());
    return scan_arguments(static_cast<int>(argv.size()), argv.data());
}

TEST(ScanArguments, AcceptsTheEdgesOfEveryRange) {
    // Touches and sticks take "x,y@frame" or "x,y@first-last"; 1099511627776 is 2^40, a frame
    // count past 32 bits.
    auto parsed = scan({"--gap", "96", "--scale", "8", "--touch-wide", "-64,191@1", "--touch-wide",
                        "319,191@2", "--stick", "-100,100@1-5", "--stick", "100,-100@6", "--frames",
                        "1099511627776", "game.nds"});
    ASSERT_EQ(parsed.action, ParsedCommandLine::Action::kRun) << parsed.error;
    const RunOptions& o = parsed.options;
    EXPECT_EQ(o.frames, 1099511627776u);
    EXPECT_TRUE(o.has_rom);
    EXPECT_EQ(o.rom_path, "game.nds");
    ASSERT_EQ(o.input.touches.size(), 2u);
    EXPECT_EQ(o.input.touches[0].x, -64);
    EXPECT_TRUE(o.input.touches[0].wide);
    EXPECT_EQ(o.input.touches[1].x, 319);
    ASSERT_EQ(o.input.sticks.size(), 2u);
    EXPECT_EQ(o.input.sticks[0].y, 100);
    EXPECT_EQ(o.input.sticks[1].x, 100);
}

TEST(ScanArguments, RunOverridesKeepCommandLineOrder) {
    auto parsed = scan({"--scale", "4", "--3d", "wrong", "--frame-log-sync", "--mute",
                        "--side-by-side", "--bottom-only"});
    ASSERT_EQ(parsed.action, ParsedCommandLine::Action::kRun);
    // Each option becomes one override in the order given, except that --frame-log-sync also turns
    // frame_log on first; "--3d wrong" is kept as written, and both arrangement options are kept.
    std::vector<RunOverride> expected = {
        {"display.scale", "4"},
        {"graphics.drawing_3d", "wrong"},
        {"debug.frame_log", "on"},
        {"debug.frame_log_sync", "on"},
        {"sound.enabled", "off"},
        {"display.arrangement", "side_by_side"},
        {"display.arrangement", "bottom_only"},
    };
    EXPECT_EQ(parsed.options.overrides, expected);
}

TEST(ScriptedInput, HoldsCombineAndFirstTouchWins) {
    auto parsed =
        scan({"--hold", "a@3", "--hold", "A@1-2", "--hold", "b@2-3", "--hold", "SELECT@10",
              "--touch", "1,2@1-10", "--touch", "3,4@5", "--stick", "10,20@4"});
    ASSERT_EQ(parsed.action, ParsedCommandLine::Action::kRun) << parsed.error;
    const ScriptedInput& input = parsed.options.input;
    // Button letters are read without regard to case; A is bit 0, B bit 1, SELECT bit 2, and the
    // masks of holds covering a frame are combined.
    EXPECT_EQ(input.held_buttons(1), 0b01u);
    EXPECT_EQ(input.held_buttons(2), 0b11u);
    EXPECT_EQ(input.held_buttons(3), 0b11u);  // "a@3" is A on frame 3 only, with B
    EXPECT_EQ(input.held_buttons(4), 0u);
    EXPECT_EQ(input.held_buttons(10), 0b100u);
    ASSERT_TRUE(input.touch_at(5));
    // The touches overlap on frame 5 and the first one given wins, so x is 1 rather than 3.
    EXPECT_EQ(input.touch_at(5)->x, 1);
    EXPECT_FALSE(input.touch_at(11));
    EXPECT_TRUE(input.stick_at(4));
    // A single-frame stick covers frame 4 only.
    EXPECT_FALSE(input.stick_at(5));
}

}  // namespace
}  // namespace orvane::app
