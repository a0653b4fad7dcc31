#pragma once

#include <string_view>

namespace orvane::testing {

// The test cartridge's scenes, in the order of its results block.
inline constexpr unsigned kCartridgeScenes = 53;

// The status a scene of the cartridge must end with. Without banks in video memory and the
// 2D engines' registers, the scenes that read those back fail (VRAM reads give 0, and the
// registers keep bits that the engines mask); with them every scene passes.
inline unsigned expected_scene_status(std::string_view name) {
#if ORVANE_HAS_2D_ENGINES
    (void)name;
    return 1;
#else
    return name == "VRAM" || name == "TEXT" || name == "WIND" || name == "BLND" ? 2 : 1;
#endif
}

}  // namespace orvane::testing
