#pragma once

#include <filesystem>

#include "base/result.h"

namespace orvane::nds {
class Console;
}

namespace orvane::app {

// What writing the 3D scene of `--dump-3d` came to.
enum class SceneFileOutcome {
    kWritten,
    kNoScene,      // the last draw had no polygons, or nothing was drawn
    kCannotWrite,  // the file could not be opened or written
};

// Writes the scene the polygon renderer drew last, with the renderer's settings and both
// screens' pictures, as an "OVSCENE1" file.
SceneFileOutcome write_scene_file(const std::filesystem::path& path, const nds::Console& console);

}  // namespace orvane::app
