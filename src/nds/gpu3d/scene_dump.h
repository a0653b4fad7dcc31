#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "nds/gpu3d/polygon_renderer.h"

namespace orvane::nds {

// The "OVSCENE1" file: a 3D scene as the polygon renderer drew it, with the renderer's settings
// and both screens' pictures, so that a user's report can be drawn again.
struct SceneDump {
    static constexpr char magic[8] = {'O', 'V', 'S', 'C', 'E', 'N', 'E', '1'};

    struct Screen {
        std::uint8_t kind = 0;
        std::uint16_t master_bright = 0;
        std::vector<std::uint32_t> pixels;
    };

    std::uint32_t edge_marking = 1;  // 0 off, 1 original, 2 pixel
    std::uint32_t fine_coordinates = 0;
    std::uint32_t scale = 1;
    Scene3d scene;
    std::array<Screen, 2> screens;
};

// The file's bytes, little-endian with no padding.
std::vector<std::uint8_t> write_scene_dump(const SceneDump& dump);
// Reads a file's bytes; every count is checked against what is left of the file. Error: why
// the file is refused.
Result<SceneDump> read_scene_dump(std::span<const std::uint8_t> bytes);

}  // namespace orvane::nds
