/*
 * Drives Input through a fake host and console to check several things: key and controller
 * bindings read from settings, hotkeys, input combined from several controllers, scripted input
 * per frame, and touches from the mouse or a script. FakeHost answers name lookups from fixed
 * tables and reports whatever key, pad and mouse state a test sets. FakeConsole records the
 * buttons and touch Input sends, and counts each send. Each test applies bindings first, then
 * calls input_step once per frame and reads the console back. InputTest sends the log to a scratch
 * file so tests can look for the lines Input writes.
 */
#include "app/input.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "app/log.h"
#include "app/settings.h"
#include "support/main_memory.h"
#include "support/run_program.h"

namespace orvane::app {
namespace {

// Keys and buttons by name, pads and a mouse that a test sets by hand.
class FakeHost final : public InputHost {
public:
    // Tests press keys and ask for hotkeys by these same numbers, for example host.keys[27] for X
    // and 66 for F9, so the tables and the tests must stay in step.
    std::map<std::string, int> key_names{
        {"X", 27},  {"Z", 29},    {"S", 22},      {"A", 4},
        {"Q", 20},  {"W", 26},    {"Return", 40}, {"Right Shift", 229},
        {"Up", 82}, {"Down", 81}, {"Left", 80},   {"Right", 79},
        {"F9", 66}, {"F5", 62}};
    // Tests also use these numbers directly, for example 8 (rightstick) as the default
    // bottom-screen hotkey button.
    std::map<std::string, int> button_names{{"a", 0},
                                            {"b", 1},
                                            {"x", 2},
                                            {"y", 3},
                                            {"back", 4},
                                            {"start", 6},
                                            {"rightstick", 8},
                                            {"leftshoulder", 9},
                                            {"rightshoulder", 10},
                                            {"dpup", 11},
                                            {"dpdown", 12},
                                            {"dpleft", 13},
                                            {"dpright", 14}};
    // Scancodes never set read as up, because operator[] inserts false.
    std::map<int, bool> keys;
    struct Pad {
        std::int32_t id;
        std::string name;
        std::map<int, bool> buttons;
        // Indexed by Axis cast to int; the tests use 0 and 1 as stick x and y, and 2 and 3 as the
        // left and right triggers.
        int axes[4] = {};
        bool open = false;
    };
    std::map<int, Pad> devices;  // by device index
    Mouse pointer;
    bool converts = true;

    std::optional<int> scancode_named(const std::string& name) override {
        auto found = key_names.find(name);
        return found == key_names.end() ? std::nullopt : std::optional<int>(found->second);
    }
    std::optional<int> gamepad_button_named(const std::string& name) override {
        auto found = button_names.find(name);
        return found == button_names.end() ? std::nullopt : std::optional<int>(found->second);
    }
    bool key_down(int scancode) override { return keys[scancode]; }
    std::optional<std::int32_t> gamepad_id(int device) override {
        auto found = devices.find(device);
        if (found == devices.end()) return std::nullopt;
        return found->second.id;
    }
    Result<std::int32_t> open_gamepad(int device) override {
        auto found = devices.find(device);
        // This message is the one the controller test expects to find in the log.
        if (found == devices.end()) return Error{"Invalid game controller device index"};
        found->second.open = true;
        return found->second.id;
    }
    // Searches by instance id. The overrides below use the result without a check, so Input may
    // pass only ids of pads that exist.
    Pad* pad(std::int32_t id) {
        for (auto& [device, pad] : devices) {
            if (pad.id == id) return &pad;
        }
        return nullptr;
    }
    void close_gamepad(std::int32_t id) override { pad(id)->open = false; }
    std::string gamepad_name(std::int32_t id) override { return pad(id)->name; }
    bool gamepad_button(std::int32_t id, int button) override { return pad(id)->buttons[button]; }
    int gamepad_axis(std::int32_t id, Axis axis) override {
        return pad(id)->axes[static_cast<int>(axis)];
    }
    Mouse mouse() override { return pointer; }
    // Returns the point unchanged unless converts is cleared, which makes the conversion fail.
    std::optional<std::pair<float, float>> window_to_renderer(float x, float y) override {
        if (!converts) return std::nullopt;
        return std::pair{x, y};
    }
};

class FakeConsole final : public InputConsole {
public:
    std::uint32_t keys() override { return pressed; }
    // Counting calls lets a test check that an unchanged state is not sent again.
    void set_keys(std::uint32_t value) override {
        pressed = value;
        ++key_sets;
    }
    void set_touch(bool down, std::uint32_t x, std::uint32_t y) override {
        touch = down ? std::optional<TouchPixel>(TouchPixel{x, y}) : std::nullopt;
        ++touch_sets;
    }
    game::GuestMemory& memory() override { return main; }

    std::uint32_t pressed = 0;
    int key_sets = 0;
    std::optional<TouchPixel> touch;
    int touch_sets = 0;
    testing::MainMemory main;
};

// A log of its own, read back whole.
class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_log_level(LogLevel::kDebug);
        // Debug level makes every line Input writes land in the file that log_text reads.
        ASSERT_TRUE(use_log_file(folder_.path() / "input.log"));
    }
    void TearDown() override { close_log(); }
    std::string log_text() { return testing::read_whole_file(folder_.path() / "input.log"); }

    InputFrame frame(std::uint64_t n = 1) {
        InputFrame f;
        f.frame = n;
        f.script = &script;
        // The touch screen starts at y 384 and is 512 by 384 and not wide, so window points map to
        // pixels by halving: (511.9, 767.9) gives (255, 191).
        f.touch_screen = {0, 384, 512, 384, false};
        return f;
    }

    testing::ScratchFolder folder_{"input"};
    SettingsStore settings;
    ScriptedInput script;
    FakeHost host;
    FakeConsole console;
};

// Binding B to X, A's default key, makes X press both. The empty value unbinds Y, so key A, Y's
// default, then presses nothing.
TEST_F(InputTest, BindingsPressEveryButtonTheirKeyIsBoundTo) {
    ASSERT_TRUE(settings.set("controls.keyboard.b", "X"));  // A's key too
    ASSERT_TRUE(settings.set("controls.keyboard.y", ""));
    Input input(host);
    input.apply_bindings(settings, false);
    host.keys[27] = true;  // X
    input.input_step(frame(), console);
    EXPECT_EQ(console.pressed, button::kA | button::kB);
    // Unchanged buttons are not sent again.
    input.input_step(frame(2), console);
    // The second frame had the same buttons, so set_keys ran only once.
    EXPECT_EQ(console.key_sets, 1);
    host.keys[27] = false;
    host.keys[4] = true;  // A, Y's default, now unbound
    input.input_step(frame(3), console);
    EXPECT_EQ(console.pressed, 0u);
}

// Applying the bindings twice must log the unknown key once, so its first and last positions
// match. An unknown hotkey name is dropped without a warning and leaves F9 (66), the default
// bottom-screen key, unbound.
TEST_F(InputTest, UnknownNamesWarnOnceAndBindNothing) {
    ASSERT_TRUE(settings.set("controls.keyboard.a", "Nokey"));
    ASSERT_TRUE(settings.set("controls.keyboard.b", "Nokey"));
    ASSERT_TRUE(settings.set("controls.controller.x", "nobutton"));
    ASSERT_TRUE(settings.set("controls.keyboard.bottom_screen_only", "Nohotkey"));
    Input input(host);
    input.apply_bindings(settings, false);
    input.apply_bindings(settings, false);
    std::string log = log_text();
    EXPECT_NE(log.find("no key is called \"Nokey\""), std::string::npos) << log;
    EXPECT_EQ(log.find("no key is called \"Nokey\""), log.rfind("no key is called \"Nokey\""));
    EXPECT_NE(log.find("no controller button is called \"nobutton\""), std::string::npos);
    EXPECT_EQ(log.find("Nohotkey"), std::string::npos);
    EXPECT_FALSE(input.hotkey_for_key(66).has_value());
}

// Pause on F5 (62) is bound only when the second argument is true.
TEST_F(InputTest, DebugHotkeysAreBoundOnlyWhenTheirSettingIsOn) {
    Input input(host);
    input.apply_bindings(settings, false);
    EXPECT_EQ(input.hotkey_for_key(66), Hotkey::kBottomScreenOnly);
    EXPECT_EQ(input.hotkey_for_button(8), Hotkey::kBottomScreenOnly);
    EXPECT_FALSE(input.hotkey_for_key(62).has_value());
    input.apply_bindings(settings, true);
    EXPECT_EQ(input.hotkey_for_key(62), Hotkey::kPause);
}

// Adding device 0 twice or the unknown device 5 still leaves two pads open, and the failure is
// logged. Buttons from all pads are combined. Pad 1's y of -30000 is further from centre than pad
// 0's x of 20000, so up is pressed and right is not. A trigger value of 16384 presses, while 16383
// does not.
TEST_F(InputTest, ControllersCountTogetherTheFurthestStickWinsAndTriggersPressLAndR) {
    host.devices[0].id = 7;
    host.devices[0].name = "Pad one";
    host.devices[1].id = 9;
    Input input(host);
    input.apply_bindings(settings, false);
    input.controller_added(0);
    input.controller_added(1);
    input.controller_added(0);  // already open
    input.controller_added(5);  // no such device
    EXPECT_EQ(input.controller_count(), 2u);

    host.devices[0].buttons[1] = true;  // "b", A by default
    host.devices[1].buttons[0] = true;  // "a", B
    host.devices[0].axes[0] = 20000;
    host.devices[1].axes[1] = -30000;  // further: up wins
    host.devices[1].axes[2] = 16384;   // left trigger past half
    host.devices[0].axes[3] = 16383;   // right trigger not yet
    input.input_step(frame(), console);
    EXPECT_EQ(console.pressed, button::kA | button::kB | button::kUp | button::kL);

    // Removal goes by instance id, not device index; a second removal does nothing, and the pad
    // ends closed.
    input.controller_removed(7);
    input.controller_removed(7);
    EXPECT_EQ(input.controller_count(), 1u);
    EXPECT_FALSE(host.devices[0].open);
    std::string log = log_text();
    for (const char* line : {"controller connected: Pad one", "controller connected: (no name)",
                             "controller disconnected: Pad one",
                             "a controller could not be opened: Invalid game "
                             "controller device index"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

// Each entry ends with an inclusive range of frames. The hold over 5 to 6 presses A on both, the
// touch on 5 is set then and cleared on 6, and the stick on 6 adds right. Frame 4 sends nothing,
// so touch_sets ends at 2.
TEST_F(InputTest, ScriptedInputAppliesToTheFrameItNames) {
    script.holds.push_back({0, {5, 6}});
    script.touches.push_back({100, 50, false, {5, 5}});
    script.sticks.push_back({51, 0, {6, 6}});
    Input input(host);
    input.apply_bindings(settings, false);
    input.input_step(frame(4), console);
    EXPECT_EQ(console.pressed, 0u);
    EXPECT_FALSE(console.touch);
    input.input_step(frame(5), console);
    EXPECT_EQ(console.pressed, button::kA);
    EXPECT_EQ(console.touch, (TouchPixel{100, 50}));
    input.input_step(frame(6), console);
    EXPECT_EQ(console.pressed, button::kA | button::kRight);
    EXPECT_FALSE(console.touch);
    EXPECT_EQ(console.touch_sets, 2);
}

// A touch needs both pointer flags set, a y inside the lower screen (384 or more) and a point the
// host can convert.
TEST_F(InputTest, TheMouseTouchesOnlyWithFocusAndOnTheScreen) {
    Input input(host);
    input.apply_bindings(settings, false);
    host.pointer = {true, true, 511.9f, 767.9f};
    input.input_step(frame(), console);
    EXPECT_EQ(console.touch, (TouchPixel{255, 191}));
    host.pointer = {true, false, 10, 400};
    input.input_step(frame(), console);
    EXPECT_FALSE(console.touch);
    host.pointer = {true, true, 10, 383};  // the top screen
    input.input_step(frame(), console);
    EXPECT_FALSE(console.touch);
    host.pointer = {true, true, 10, 400};
    host.converts = false;
    input.input_step(frame(), console);
    EXPECT_FALSE(console.touch);
}

TEST(MapTouch, PlainAndWideScreens) {
    const HudShift area{-40, 0, 0, 32, -40};  // moved 40 columns left, into the left margin
    const std::vector<HudShift> areas{area};
    struct Case {
        const char* name;
        double a, b;
        TouchScreenPlace place;
        bool with_areas;
        std::optional<TouchPixel> want;
    };
    const TouchScreenPlace plain{0, 0, 512, 384, false};
    const TouchScreenPlace wide{0, 0, 682.6667, 384, true};
    const Case cases[] = {
        {"corner", 511.9, 383.9, plain, false, TouchPixel{255, 191}},
        {"origin", 0, 0, plain, false, TouchPixel{0, 0}},
        {"right of it", 512, 10, plain, false, std::nullopt},
        {"above it", 10, -0.5, plain, false, std::nullopt},
        {"wide, left eighth", 40, 10, wide, false, std::nullopt},
        {"wide, right eighth", 650, 10, wide, false, std::nullopt},
        {"wide, middle", 341.3334, 10, wide, false, TouchPixel{128, 5}},
        {"wide, in a moved area", 20, 10, wide, true, TouchPixel{7, 5}},
        {"wide, below a moved area", 20, 100, wide, true, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(map_touch(c.a, c.b, c.place,
                            c.with_areas ? std::span<const HudShift>(areas)
                                         : std::span<const HudShift>()),
                  c.want)
            << c.name;
    }
    EXPECT_EQ(map_wide_point(-63.5, 10.5, {}), std::nullopt);
    // These points are already in pixels: -30.5 shifted by 40 is 9.5, pixel 9, and row 192 lies
    // past the last row, 191.
    EXPECT_EQ(map_wide_point(-30.5, 10.5, areas), (TouchPixel{9, 10}));
    EXPECT_EQ(map_wide_point(255.5, 191.5, {}), (TouchPixel{255, 191}));
    EXPECT_EQ(map_wide_point(10.5, 192.5, {}), std::nullopt);
}

// The scripted touch at wide x -64 maps to no pixel, so the mouse's window point (2, 386) supplies
// the touch at pixel (1, 1).
TEST_F(InputTest, AWideTouchOnNoPixelLeavesItToTheMouse) {
    script.touches.push_back({-64, 10, true, {1, 1}});
    Input input(host);
    input.apply_bindings(settings, false);
    host.pointer = {true, true, 2, 386};
    input.input_step(frame(), console);
    EXPECT_EQ(console.touch, (TouchPixel{1, 1}));
}

// Values are planted at fixed guest addresses. With skip_opening set, the Start held from frame 1
// is withheld; once the word at 0x0230026C changes, frame 2 sends A instead, and a log line says
// so.
TEST_F(InputTest, TheGameSpecificControlsRunAndSayWhatTheyDo) {
    // A Start press with an opening object in memory is withheld and turned into A.
    console.main.at(0x02300000) = 0x02301000;
    console.main.at(0x02301004) = 0x02000000;
    console.main.at(0x023002A0) = 503;
    script.holds.push_back({3, {1, 3}});
    Input input(host);
    input.apply_bindings(settings, false);
    InputFrame f = frame(1);
    f.skip_opening = true;
    input.input_step(f, console);
    EXPECT_EQ(console.pressed, 0u);
    console.main.at(0x0230026C) += 1;
    f.frame = 2;
    input.input_step(f, console);
    EXPECT_EQ(console.pressed, button::kA);
    EXPECT_NE(log_text().find("the opening is skipped (Start), up to the title"),
              std::string::npos);
}

}  // namespace
}  // namespace orvane::app
