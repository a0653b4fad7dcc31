/*
 * Reports whether SDL_VIDEODRIVER asks for a driver with no window, matching "offscreen" or
 * "dummy" exactly, case included; an unset variable gives false.
 */
#include "platform/platform.h"

namespace orvane::platform {

bool headless_video_driver() {
    auto driver = environment("SDL_VIDEODRIVER");
    return driver && (*driver == "offscreen" || *driver == "dummy");
}

}  // namespace orvane::platform
