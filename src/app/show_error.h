#pragma once

#include <string_view>

struct SDL_Window;

namespace orvane::app {

// Writes the text and a line feed to standard error, logs it, and shows it in a message box
// over the window (none before the window exists) where there is a display to show it on.
void show_error(SDL_Window* parent, std::string_view text);

}  // namespace orvane::app
