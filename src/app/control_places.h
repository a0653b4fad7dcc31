#pragma once

#include <string>

namespace orvane::app {

// Where the interface's named controls are in the window, for whoever drives it from outside
// (the launcher's tests click them): at debug level, the log says where the last item drawn is,
// as "\"NAME\" is at X,Y, W by H" in window pixels, the first time it shows and whenever it moves.
void note_control(const std::string& name);

}  // namespace orvane::app
