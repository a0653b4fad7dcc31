#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "assets/font.h"
#include "assets/picture.h"
#include "base/result.h"

struct SDL_Renderer;
struct SDL_Texture;

namespace orvane::rom {
class Rom;
}

namespace orvane::app {

// A picture of the game's menus that the launcher is dressed in, and how it is read.
struct LookPicture {
    const char* path;
    int width;  // 0: a screen picture, 256 x 192
    int height;
};

inline constexpr std::array<LookPicture, 7> look_pictures = {{
    {"data/config/bg.bin", 0, 0},
    {"data/config/frame_cv.bin", 232, 32},
    {"data/config/title1_l.bin", 40, 20},
    {"data/config/title1_c.bin", 16, 20},
    {"data/config/title1_r.bin", 40, 20},
    {"data/upscreen/backupStory.bin", 0, 0},
    {"data/nameentry/down_menu.bin", 0, 0},
}};
inline constexpr const char* look_font_path = "data/font/LC1212.dat";

// The launcher's look taken from the game's menus: all eight files or none.
struct LauncherLook {
    std::array<assets::Picture, 7> pictures;  // in the order of `look_pictures`
    std::shared_ptr<const assets::Font> font;
};

// The look's pictures as textures of a renderer, each made the first time it is drawn: four
// times the picture's size by repeating pixels, linear filtering, alpha blending. A picture
// whose texture cannot be made is logged once and not tried again.
class LookTextures {
public:
    explicit LookTextures(SDL_Renderer* renderer) : renderer_(renderer) {}
    ~LookTextures();
    LookTextures(const LookTextures&) = delete;
    LookTextures& operator=(const LookTextures&) = delete;

    // The texture of picture i, or null when it cannot be made.
    SDL_Texture* get(const LauncherLook& look, std::size_t i);

private:
    SDL_Renderer* renderer_;
    std::array<SDL_Texture*, 7> textures_{};
    std::array<bool, 7> failed_{};
};

// Reads the eight files. On success logs that the launcher is dressed in them; otherwise logs
// each failure and that the launcher keeps its own look, and returns the failures' messages.
Result<LauncherLook> read_launcher_look(const rom::Rom& rom);

}  // namespace orvane::app
