#pragma once

#include <optional>
#include <string>

#include "app/app.h"

struct SDL_Renderer;
struct SDL_Window;

namespace orvane::app {

struct WindowSize {
    int width = 0;
    int height = 0;
};

// The game window for display.scale, display.arrangement and display.gap: stacked 256s by
// (384 + gap)s, side by side (512 + gap)s by 192s, the bottom screen alone 256s by 192s;
// `wide_screen` (0 the main screen's place, 1 the touch screen's, -1 none) 4/3 as wide.
WindowSize game_window_size(const SettingsStore& settings, int wide_screen = -1);

// The size the launcher's window has on a display's usable area: 256k by 192k, k from the
// area, 2 to 4; 4 when the area is unknown.
WindowSize launcher_window_size(std::optional<WindowSize> usable_area);

// Creates the hidden window and its renderer, falling back to the system's own renderer when
// the accelerated one cannot be made (logged, and kept in the start fallbacks); gives it its
// icon and shows it. False when no window or renderer could be made (SDL_GetError says why).
bool create_window(App& app, WindowSize size, bool use_vulkan);

// The "system" log lines: the machine, SDL with its video driver and renderer, the displays.
void log_system_info(SDL_Renderer* renderer);

// The renderer's name, or "none".
std::string renderer_name(SDL_Renderer* renderer);

// The display scale of the window's display: its density against the usual 96 dots an inch, as
// SDL 2 knows no content scale; 1 when the display does not say.
float window_display_scale(SDL_Window* window);

// Leaves full screen and maximised, fixes the window's size for the launcher and centres it.
void prepare_window_for_launcher(App& app);

}  // namespace orvane::app
