#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "app/gpu/gpu_scene.h"

namespace orvane::app::gpu {

// The 2048 x 2048 texture atlas the scenes draw from. Textures stay where they were put while
// later scenes keep drawing with them; when one no longer finds room, the atlas is packed again
// with the scene's own textures alone, in shelves, tallest first.
class TextureAtlas {
public:
    static constexpr std::uint32_t size = 2048;
    static constexpr const char* left_out_line =
        "a scene's textures do not all fit in the texture atlas; some are left out";

    // A texture to copy into the atlas: the decoded image's key and its place.
    struct Upload {
        std::uint64_t key = 0;
        std::uint32_t x = 0;
        std::uint32_t y = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };

    // Gives each of the scene's texture entries its place, marking it placed; `uploads` gets
    // the images that are new in the atlas. False when some did not fit: those are left
    // unplaced (not drawn), and the log says so the first time.
    bool place(std::vector<GpuTexture>& textures, std::vector<Upload>& uploads);

    // Forgets every place (the atlas texture was made anew).
    void clear();
    // How often the atlas was packed again.
    unsigned repacks() const { return repacks_; }
    std::size_t placed() const { return places_.size(); }

private:
    struct Shelf {
        std::uint32_t y = 0;
        std::uint32_t height = 0;
        std::uint32_t used = 0;  // width taken from the left
    };
    struct Place {
        std::uint32_t x = 0;
        std::uint32_t y = 0;
    };

    bool allocate(std::uint32_t width, std::uint32_t height, Place& place);

    std::vector<Shelf> shelves_;
    std::uint32_t next_y_ = 0;
    std::unordered_map<std::uint64_t, Place> places_;
    unsigned repacks_ = 0;
    bool logged_ = false;
};

}  // namespace orvane::app::gpu
