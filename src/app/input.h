#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/game_controls.h"
#include "app/run_options.h"
#include "base/result.h"
#include "game/guest_memory.h"

namespace orvane::app {

class SettingsStore;

// The host's keyboard, gamepads and mouse. Key and button names are SDL's.
class InputHost {
public:
    virtual ~InputHost() = default;

    // The scancode of a key name; nothing for an unknown name.
    virtual std::optional<int> scancode_named(const std::string& name) = 0;
    // The gamepad button of a name; nothing for an unknown name.
    virtual std::optional<int> gamepad_button_named(const std::string& name) = 0;
    virtual bool key_down(int scancode) = 0;

    // The identity of the gamepad at a device index, when there is one.
    virtual std::optional<std::int32_t> gamepad_id(int device) = 0;
    // Opens the gamepad at a device index. Value: its identity; error: the host's reason.
    virtual Result<std::int32_t> open_gamepad(int device) = 0;
    virtual void close_gamepad(std::int32_t id) = 0;
    // Empty when it has no name.
    virtual std::string gamepad_name(std::int32_t id) = 0;
    virtual bool gamepad_button(std::int32_t id, int button) = 0;
    enum class Axis { kLeftX, kLeftY, kLeftTrigger, kRightTrigger };
    virtual int gamepad_axis(std::int32_t id, Axis axis) = 0;

    struct Mouse {
        bool left_down = false;
        bool focus = false;  // the game's window has the mouse
        float x = 0, y = 0;  // window coordinates
    };
    virtual Mouse mouse() = 0;
    // Window coordinates to the renderer's; nothing when they cannot be converted.
    virtual std::optional<std::pair<float, float>> window_to_renderer(float x, float y) = 0;
};

// The console's side: the keypad, the stylus and the game's main memory.
class InputConsole {
public:
    virtual ~InputConsole() = default;
    virtual std::uint32_t keys() = 0;
    virtual void set_keys(std::uint32_t pressed) = 0;
    virtual void set_touch(bool down, std::uint32_t x, std::uint32_t y) = 0;
    virtual game::GuestMemory& memory() = 0;
};

// A part of the wide main screen's HUD that was moved sideways by dx, in wide DS coordinates.
struct HudShift {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int dx = 0;
};

// Where the touch screen lies in the renderer's coordinates.
struct TouchScreenPlace {
    double x = 0, y = 0, width = 0, height = 0;
    bool wide = false;  // shown 4/3 as wide, the 256 real columns in the middle
};

struct TouchPixel {
    std::uint32_t x = 0, y = 0;
    bool operator==(const TouchPixel&) const = default;
};

// The touch screen's pixel under a point in the renderer's coordinates; nothing off the screen.
std::optional<TouchPixel> map_touch(double a, double b, const TouchScreenPlace& place,
                                    std::span<const HudShift> areas);
// The pixel of a point given in wide DS coordinates; nothing when it lies on no pixel.
std::optional<TouchPixel> map_wide_point(double t, double v, std::span<const HudShift> areas);

// The actions besides the DS buttons that a key or a controller button may be bound to.
enum class Hotkey { kBottomScreenOnly, kPause, kStep, kResume, kOverlay, kCapture };
inline constexpr std::size_t kHotkeyCount = 6;

// What one frame's input step needs from around it.
struct InputFrame {
    std::uint64_t frame = 0;  // frames run, from 1
    const ScriptedInput* script = nullptr;
    TouchScreenPlace touch_screen;
    std::vector<HudShift> hud_areas;
    bool analog_walking = false;
    bool skip_opening = false;
};

// Turns the keyboard, the controllers, the mouse and the scripted input into the DS's buttons
// and stylus once a frame, through the game-specific controls.
class Input {
public:
    explicit Input(InputHost& host) : host_(host) {}
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Resolves the bindings of the settings; `debug_pause` says whether the pause, step and
    // resume hotkeys are bound.
    void apply_bindings(const SettingsStore& settings, bool debug_pause);
    void controller_added(int device);
    void controller_removed(std::int32_t id);
    // Closes every controller.
    void close_controllers();

    void input_step(const InputFrame& frame, InputConsole& console);
    // Lets go of every button and lifts the stylus (the game is paused).
    void release(InputConsole& console);

    // The hotkey a key or a controller button is bound to.
    std::optional<Hotkey> hotkey_for_key(int scancode) const;
    std::optional<Hotkey> hotkey_for_button(int button) const;

    std::size_t controller_count() const { return controllers_.size(); }
    const AnalogWalk& walk() const { return walk_; }
    const SkipOpening& skip() const { return skip_; }

private:
    struct Controller {
        std::int32_t id = 0;
        std::string name;
    };
    bool known_name(std::optional<int> found, const std::string& name, const char* what);
    std::optional<TouchPixel> touch_for(const InputFrame& frame);

    InputHost& host_;
    std::vector<std::pair<int, std::uint32_t>> keys_;
    std::vector<std::pair<int, std::uint32_t>> buttons_;
    std::array<std::optional<int>, kHotkeyCount> hotkey_keys_{};
    std::array<std::optional<int>, kHotkeyCount> hotkey_buttons_{};
    std::set<std::string> reported_;
    std::vector<Controller> controllers_;
    AnalogWalk walk_;
    SkipOpening skip_;
    std::uint32_t walk_reported_ = AnalogWalk::kIdle;
    bool touch_sent_ = false;
    TouchPixel touch_at_;
};

// The host's input through SDL.
class SdlInputHost final : public InputHost {
public:
    explicit SdlInputHost(void* window, void* renderer) : window_(window), renderer_(renderer) {}

    std::optional<int> scancode_named(const std::string& name) override;
    std::optional<int> gamepad_button_named(const std::string& name) override;
    bool key_down(int scancode) override;
    std::optional<std::int32_t> gamepad_id(int device) override;
    Result<std::int32_t> open_gamepad(int device) override;
    void close_gamepad(std::int32_t id) override;
    std::string gamepad_name(std::int32_t id) override;
    bool gamepad_button(std::int32_t id, int button) override;
    int gamepad_axis(std::int32_t id, Axis axis) override;
    Mouse mouse() override;
    std::optional<std::pair<float, float>> window_to_renderer(float x, float y) override;

private:
    void* window_;
    void* renderer_;
};

}  // namespace orvane::app
