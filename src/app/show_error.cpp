#include "app/show_error.h"

#include <SDL.h>

#include <cstdio>
#include <string>

#include "app/log.h"
#include "platform/platform.h"

namespace orvane::app {

void show_error(SDL_Window* parent, std::string_view text) {
    std::string line(text);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    log_error("message", line);
    // A message box without a display would wait forever for a click nobody can give.
    if (platform::has_display()) {
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Orvane", line.c_str(), parent);
    }
}

}  // namespace orvane::app
