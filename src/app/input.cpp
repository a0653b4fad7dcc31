/*
 * Maps host input to the DS keypad and stylus once per frame. apply_bindings turns the settings'
 * key and controller names into scancode-to-mask and button-to-mask pairs and hotkey slots.
 * controller_added and controller_removed keep the list of open gamepads. input_step then ORs
 * scripted, keyboard and controller buttons, picks the strongest left stick, passes the state
 * through walk_ and skip_, and sends keys and touch to the console only when they change. Touch
 * comes from the script first and the mouse otherwise, mapped by map_touch or map_wide_point,
 * which also honour HUD areas shifted sideways on a wide screen; SdlInputHost implements the host
 * side with SDL 2 calls.
 */
#include "app/input.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "app/log.h"
#include "app/settings.h"

namespace orvane::app {

namespace {

// Pairs a settings name with the bit it sets in the mask handed to console.set_keys.
struct ButtonAction {
    const char* action;
    std::uint32_t mask;
};

// In the order of the settings.
constexpr ButtonAction kButtonActions[] = {
    {"a", 1u << 0},  {"b", 1u << 1},    {"x", 1u << 10},    {"y", 1u << 11},
    {"l", 1u << 9},  {"r", 1u << 8},    {"start", 1u << 3}, {"select", 1u << 2},
    {"up", 1u << 6}, {"down", 1u << 7}, {"left", 1u << 5},  {"right", 1u << 4},
};

// By Hotkey.
constexpr const char* kHotkeyActions[kHotkeyCount] = {
    "bottom_screen_only", "debug_pause",   "debug_step",
    "debug_resume",       "debug_overlay", "debug_capture",
};

// Half of a trigger's 0..32767 range; a trigger pressed past it counts as the L or R button.
constexpr int kTriggerHalf = 16383;
// Column count across the whole wide screen: the 256 real columns times 4/3.
constexpr double kWideColumns = 1024.0 / 3.0;  // 341 1/3
// Half of the extra columns, so wide column 0 falls on the first real column; across the whole
// wide screen t runs from -43 to 298.
constexpr double kWideMargin = 128.0 / 3.0;    // 42 2/3

// Scales a point inside the rectangle (right and bottom edges excluded) onto 256 by 192 pixels,
// e.g. w = 512 and a - x = 300 give column 150; the min calls keep floating-point rounding from
// reaching 256 or 192.
std::optional<TouchPixel> plain_touch(double a, double b, double x, double y, double w, double h) {
    if (!(a >= x && a < x + w && b >= y && b < y + h)) return std::nullopt;
    auto column = static_cast<std::uint32_t>(std::floor((a - x) * 256.0 / w));
    auto row = static_cast<std::uint32_t>(std::floor((b - y) * 192.0 / h));
    return TouchPixel{std::min(column, 255u), std::min(row, 191u)};
}

// Returns the first area holding the point, with x1 and y1 excluded, so earlier areas win where
// they overlap; null when none does.
const HudShift* area_at(std::span<const HudShift> areas, double t, double v) {
    for (const HudShift& area : areas) {
        if (t >= area.x0 && t < area.x1 && v >= area.y0 && v < area.y1) return &area;
    }
    return nullptr;
}

// Moves the column back by dx and clamps it to 0..255, e.g. dx = 40 and t = 280 give 240; the row
// passes unchanged, so callers check it is 0..191 first.
TouchPixel shifted(const HudShift& area, double t, double v) {
    return {static_cast<std::uint32_t>(std::clamp(static_cast<int>(t) - area.dx, 0, 255)),
            static_cast<std::uint32_t>(v)};
}

}  // namespace

// An empty or negative-sized place maps nothing. A plain place scales its whole rectangle; a wide
// one first looks for a shifted HUD area under the point, then falls back to the centred real
// columns.
std::optional<TouchPixel> map_touch(double a, double b, const TouchScreenPlace& place,
                                    std::span<const HudShift> areas) {
    const double x = place.x, y = place.y, w = place.width, h = place.height;
    if (w <= 0 || h <= 0) return std::nullopt;
    if (!place.wide) return plain_touch(a, b, x, y, w, h);
    if (!areas.empty() && a >= x && a < x + w && b >= y && b < y + h) {
        // For w = 1024, a - x = 128 gives floor(128/3 - 128/3) = 0, the first real column.
        double t = std::floor((a - x) * kWideColumns / w - kWideMargin);
        double v = std::floor((b - y) * 192.0 / h);
        if (const HudShift* area = area_at(areas, t, v)) {
            if (v < 0 || v >= 192) return std::nullopt;
            return shifted(*area, t, v);
        }
    }
    // The real columns take 3/4 of the width, centred: for w = 1024 that is 768 pixels starting
    // 128 in, which agrees with t = 0 above.
    const double middle = w * 256.0 / kWideColumns;
    return plain_touch(a, b, x + (w - middle) / 2, y, middle, h);
}

// Same order as the wide case of map_touch, for coordinates already in wide DS units: the row must
// be 0..191, shifted areas are tried first so they may reach columns outside 0..255, and otherwise
// the column itself must be 0..255.
std::optional<TouchPixel> map_wide_point(double t, double v, std::span<const HudShift> areas) {
    if (v < 0 || v >= 192) return std::nullopt;
    t = std::floor(t);
    v = std::floor(v);
    if (const HudShift* area = area_at(areas, t, v)) return shifted(*area, t, v);
    if (t < 0 || t > 255) return std::nullopt;
    return TouchPixel{static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(v)};
}

// Closes the gamepads through host_, so the host must still exist when Input is destroyed.
Input::~Input() {
    close_controllers();
}

// True when the name resolved. Otherwise warns, but only the first time for each name, since
// reported_ is not cleared when bindings are applied again.
bool Input::known_name(std::optional<int> found, const std::string& name, const char* what) {
    if (found) return true;
    if (reported_.insert(name).second)
        log_warning("input", std::string("no ") + what + " is called \"" + name + "\"");
    return false;
}

// Rebuilds keys_ and buttons_ from scratch on each call; an empty setting leaves an action unbound
// and an unknown name is dropped after a warning.
void Input::apply_bindings(const SettingsStore& settings, bool debug_pause) {
    keys_.clear();
    buttons_.clear();
    for (const ButtonAction& action : kButtonActions) {
        const std::string& name = settings.value(std::string("controls.keyboard.") + action.action);
        if (name.empty()) continue;
        std::optional<int> scancode = host_.scancode_named(name);
        if (known_name(scancode, name, "key")) keys_.emplace_back(*scancode, action.mask);
    }
    for (const ButtonAction& action : kButtonActions) {
        const std::string& name =
            settings.value(std::string("controls.controller.") + action.action);
        if (name.empty()) continue;
        std::optional<int> pad_button = host_.gamepad_button_named(name);
        if (known_name(pad_button, name, "controller button"))
            buttons_.emplace_back(*pad_button, action.mask);
    }
    // Indexed like Hotkey: the bottom-screen hotkey is always bound, pause, step and resume follow
    // debug_pause, and the overlay and capture need their debug settings; inactive slots are reset
    // so an earlier binding does not linger.
    const bool active[kHotkeyCount] = {
        true,
        debug_pause,
        debug_pause,
        debug_pause,
        settings.is_on("debug.frame_overlay"),
        settings.is_on("debug.capture_hotkey"),
    };
    for (std::size_t i = 0; i < kHotkeyCount; ++i) {
        hotkey_keys_[i].reset();
        hotkey_buttons_[i].reset();
        if (!active[i]) continue;
        const std::string& key =
            settings.value(std::string("controls.keyboard.") + kHotkeyActions[i]);
        // An unknown hotkey name leaves the slot empty without a warning, unlike the button
        // bindings.
        if (!key.empty()) hotkey_keys_[i] = host_.scancode_named(key);
        const std::string& pad =
            settings.value(std::string("controls.controller.") + kHotkeyActions[i]);
        if (!pad.empty()) hotkey_buttons_[i] = host_.gamepad_button_named(pad);
    }
}

// An empty slot never equals a scancode; when two hotkeys share a key, the lower Hotkey wins.
std::optional<Hotkey> Input::hotkey_for_key(int scancode) const {
    for (std::size_t i = 0; i < kHotkeyCount; ++i) {
        if (hotkey_keys_[i] == scancode) return static_cast<Hotkey>(i);
    }
    return std::nullopt;
}

std::optional<Hotkey> Input::hotkey_for_button(int button) const {
    for (std::size_t i = 0; i < kHotkeyCount; ++i) {
        if (hotkey_buttons_[i] == button) return static_cast<Hotkey>(i);
    }
    return std::nullopt;
}

// A device whose identity is already in controllers_ is ignored, so a repeated add opens nothing
// twice; when the identity cannot be read, opening is tried anyway.
void Input::controller_added(int device) {
    if (std::optional<std::int32_t> id = host_.gamepad_id(device)) {
        for (const Controller& open : controllers_) {
            if (open.id == *id) return;
        }
    }
    Result<std::int32_t> opened = host_.open_gamepad(device);
    if (!opened) {
        log_warning("input", "a controller could not be opened: " + opened.error());
        return;
    }
    Controller controller{*opened, host_.gamepad_name(*opened)};
    if (controller.name.empty()) controller.name = "(no name)";
    log_info("input", "controller connected: " + controller.name);
    controllers_.push_back(std::move(controller));
}

// Unknown identities are ignored; otherwise the gamepad is closed before its entry is erased.
void Input::controller_removed(std::int32_t id) {
    auto found = std::find_if(controllers_.begin(), controllers_.end(),
                              [id](const Controller& open) { return open.id == id; });
    if (found == controllers_.end()) return;
    log_info("input", "controller disconnected: " + found->name);
    host_.close_gamepad(found->id);
    controllers_.erase(found);
}

void Input::close_controllers() {
    for (const Controller& open : controllers_) host_.close_gamepad(open.id);
    controllers_.clear();
}

// Scripted touch for this frame wins over the mouse. Plain scripted coordinates are clamped to
// 0..255 and 0..191; wide ones are moved to the pixel's centre with + 0.5 and fall through to the
// mouse when they land on no pixel. The mouse counts only with the left button down and this
// window focused.
std::optional<TouchPixel> Input::touch_for(const InputFrame& frame) {
    if (frame.script) {
        if (std::optional<Touch> touch = frame.script->touch_at(frame.frame)) {
            if (!touch->wide)
                return TouchPixel{static_cast<std::uint32_t>(std::clamp(touch->x, 0, 255)),
                                  static_cast<std::uint32_t>(std::clamp(touch->y, 0, 191))};
            if (auto pixel = map_wide_point(touch->x + 0.5, touch->y + 0.5, frame.hud_areas))
                return pixel;
        }
    }
    InputHost::Mouse mouse = host_.mouse();
    if (!mouse.left_down || !mouse.focus) return std::nullopt;
    auto point = host_.window_to_renderer(mouse.x, mouse.y);
    if (!point) return std::nullopt;
    return map_touch(point->first, point->second, frame.touch_screen, frame.hud_areas);
}

void Input::input_step(const InputFrame& frame, InputConsole& console) {
    // Buttons are ORed, so the script, the keyboard and every controller may hold the same button
    // at once.
    std::uint32_t buttons = frame.script ? frame.script->held_buttons(frame.frame) : 0;
    for (const auto& [scancode, mask] : keys_) {
        if (host_.key_down(scancode)) buttons |= mask;
    }
    std::int32_t stick_x = 0, stick_y = 0;
    std::int64_t stick_reach = 0;
    // The stick pushed farthest over all controllers is used, by squared length in 64 bits since
    // two squares of 32768 overflow 32 bits; ties keep the earlier controller and centred sticks
    // leave 0, 0.
    for (const Controller& controller : controllers_) {
        for (const auto& [pad_button, mask] : buttons_) {
            if (host_.gamepad_button(controller.id, pad_button)) buttons |= mask;
        }
        std::int64_t x = host_.gamepad_axis(controller.id, InputHost::Axis::kLeftX);
        std::int64_t y = host_.gamepad_axis(controller.id, InputHost::Axis::kLeftY);
        if (x * x + y * y > stick_reach) {
            stick_reach = x * x + y * y;
            stick_x = static_cast<std::int32_t>(x);
            stick_y = static_cast<std::int32_t>(y);
        }
        if (host_.gamepad_axis(controller.id, InputHost::Axis::kLeftTrigger) > kTriggerHalf)
            buttons |= button::kL;
        if (host_.gamepad_axis(controller.id, InputHost::Axis::kRightTrigger) > kTriggerHalf)
            buttons |= button::kR;
    }
    // A scripted push, in percent, overrides the controllers: 100 gives 32767, 50 gives 16383.
    if (frame.script) {
        if (std::optional<StickPush> push = frame.script->stick_at(frame.frame)) {
            stick_x = push->x * 32767 / 100;
            stick_y = push->y * 32767 / 100;
        }
    }

    std::optional<TouchPixel> touch = touch_for(frame);

    InputState state;
    state.buttons = buttons;
    state.stick_x = stick_x;
    state.stick_y = stick_y;
    state.stick_dpad = stick_to_dpad(stick_x, stick_y);
    state.touching = touch.has_value();
    state.analog_walking = frame.analog_walking;

    game::GuestMemory& memory = console.memory();
    // walk_ may rewrite the buttons from this state and guest memory; only a change of its state
    // is logged.
    buttons = walk_.step(state, memory);
    if (walk_.state() != walk_reported_) {
        walk_reported_ = walk_.state();
        if (walk_reported_ == AnalogWalk::kWalking)
            log_debug("input", "the left stick walks on the field");
        if (walk_reported_ == AnalogWalk::kStickIsDpad)
            log_debug("input", "the left stick is the d-pad");
    }

    // The phase is read before the step so the message is logged once, on entering kSkipping.
    const std::uint32_t phase_before = skip_.phase();
    buttons = skip_.step(buttons, frame.skip_opening, memory);
    if (skip_.phase() == SkipOpening::kSkipping && phase_before != SkipOpening::kSkipping)
        log_info("game", "the opening is skipped (Start), up to the title");

    // Keys and touch go to the console only on change; touch_sent_ and touch_at_ hold what it last
    // got.
    if (buttons != console.keys()) console.set_keys(buttons);

    if (touch.has_value() != touch_sent_ || (touch && !(*touch == touch_at_))) {
        touch_sent_ = touch.has_value();
        touch_at_ = touch.value_or(TouchPixel{});
        console.set_touch(touch_sent_, touch_at_.x, touch_at_.y);
    }
}

// Also clears the touch cache, so the next input_step sends a still-held stylus again.
void Input::release(InputConsole& console) {
    console.set_keys(0);
    console.set_touch(false, 0, 0);
    touch_sent_ = false;
    touch_at_ = {};
}

// SDL.

std::optional<int> SdlInputHost::scancode_named(const std::string& name) {
    SDL_Scancode code = SDL_GetScancodeFromName(name.c_str());
    if (code == SDL_SCANCODE_UNKNOWN) return std::nullopt;
    return static_cast<int>(code);
}

std::optional<int> SdlInputHost::gamepad_button_named(const std::string& name) {
    SDL_GameControllerButton found = SDL_GameControllerGetButtonFromString(name.c_str());
    if (found == SDL_CONTROLLER_BUTTON_INVALID) return std::nullopt;
    return static_cast<int>(found);
}

// Scancodes outside the array SDL returns read as not pressed.
bool SdlInputHost::key_down(int scancode) {
    int count = 0;
    const Uint8* keys = SDL_GetKeyboardState(&count);
    return scancode >= 0 && scancode < count && keys[scancode] != 0;
}

// SDL gives a negative identity for an invalid device index.
std::optional<std::int32_t> SdlInputHost::gamepad_id(int device) {
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device);
    if (id < 0) return std::nullopt;
    return id;
}

// The gamepad stays open in SDL and is found later by its joystick instance identity, as
// close_gamepad does.
Result<std::int32_t> SdlInputHost::open_gamepad(int device) {
    SDL_GameController* pad = SDL_GameControllerOpen(device);
    if (!pad) return Error{SDL_GetError()};
    return SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad));
}

void SdlInputHost::close_gamepad(std::int32_t id) {
    if (SDL_GameController* pad = SDL_GameControllerFromInstanceID(id))
        SDL_GameControllerClose(pad);
}

std::string SdlInputHost::gamepad_name(std::int32_t id) {
    SDL_GameController* pad = SDL_GameControllerFromInstanceID(id);
    const char* name = pad ? SDL_GameControllerName(pad) : nullptr;
    return name ? name : "";
}

bool SdlInputHost::gamepad_button(std::int32_t id, int button) {
    SDL_GameController* pad = SDL_GameControllerFromInstanceID(id);
    return pad &&
           SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(button)) != 0;
}

// kAxes follows the order of InputHost::Axis, whose value indexes it; an unknown or closed pad
// reads 0.
int SdlInputHost::gamepad_axis(std::int32_t id, Axis axis) {
    SDL_GameController* pad = SDL_GameControllerFromInstanceID(id);
    if (!pad) return 0;
    static constexpr SDL_GameControllerAxis kAxes[] = {
        SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY, SDL_CONTROLLER_AXIS_TRIGGERLEFT,
        SDL_CONTROLLER_AXIS_TRIGGERRIGHT};
    return SDL_GameControllerGetAxis(pad, kAxes[static_cast<int>(axis)]);
}

InputHost::Mouse SdlInputHost::mouse() {
    Mouse state;
    int x = 0, y = 0;
    Uint32 buttons = SDL_GetMouseState(&x, &y);
    state.left_down = (buttons & SDL_BUTTON_LMASK) != 0;
    // Focus means the mouse is over this window, not over any SDL window.
    state.focus = SDL_GetMouseFocus() == static_cast<SDL_Window*>(window_);
    state.x = static_cast<float>(x);
    state.y = static_cast<float>(y);
    return state;
}

// Scales by output pixels per window point, e.g. an 800 by 600 window with 1600 by 1200 output
// maps 100, 50 to 200, 100; fails without a renderer, a window or a window size.
std::optional<std::pair<float, float>> SdlInputHost::window_to_renderer(float x, float y) {
    if (!renderer_ || !window_) return std::nullopt;
    // The renderer's output may have more pixels than the window has points.
    int window_w = 0, window_h = 0, output_w = 0, output_h = 0;
    SDL_GetWindowSize(static_cast<SDL_Window*>(window_), &window_w, &window_h);
    if (SDL_GetRendererOutputSize(static_cast<SDL_Renderer*>(renderer_), &output_w, &output_h) !=
            0 ||
        window_w <= 0 || window_h <= 0)
        return std::nullopt;
    return std::pair{x * static_cast<float>(output_w) / static_cast<float>(window_w),
                     y * static_cast<float>(output_h) / static_cast<float>(window_h)};
}

}  // namespace orvane::app
