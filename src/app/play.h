#pragma once

#include <filesystem>

namespace orvane::app {

class App;

// How a play ended: kind 2 means back to the launcher; any other kind ends the program with
// the status.
struct Played {
    int kind = 1;
    int status = 0;
};

// Plays the game from a ROM image or a code directory until it ends.
Played play(App& app, const std::filesystem::path& path, bool from_launcher);

}  // namespace orvane::app
