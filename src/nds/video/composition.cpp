/*
 * Composes each pixel of engine A's flagged picture with the 3D scene's pixel and applies master
 * brightness; a scene shorter than the output counts as empty, so only the picture's own colours
 * come out.
 */
#include "nds/video/composition.h"

#include <cstddef>

namespace orvane::nds {

void compose_3d_picture(std::span<const std::uint32_t> picture,
                        std::span<const std::uint32_t> scene_3d, std::uint16_t master_bright,
                        std::span<std::uint32_t> out) {
    const std::size_t count = std::min(picture.size(), out.size());
    const bool has_3d = scene_3d.size() >= count;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t composed = compose_3d_pixel(picture[i], has_3d ? scene_3d[i] : 0);
        out[i] = master_brightness(composed, master_bright);
    }
}

}  // namespace orvane::nds
