/*
 * Reads the game's menu pictures and font from the ROM into a LauncherLook, and turns each picture
 * into an SDL texture the first time it is asked for. read_launcher_look succeeds only when every
 * picture and the font were read. LookTextures then caches one texture per picture index. It keys
 * only by index, so it must be given the same look each time.
 */
#include "app/launcher_look.h"

#include <SDL.h>

#include <cstring>

#include "app/log.h"
#include "rom/rom.h"

namespace orvane::app {

LookTextures::~LookTextures() {
    for (SDL_Texture* texture : textures_)
        if (texture) SDL_DestroyTexture(texture);
}

SDL_Texture* LookTextures::get(const LauncherLook& look, std::size_t i) {
    // An index out of range, a picture that failed before, or a missing renderer gives null
    // without trying.
    if (i >= textures_.size() || failed_[i] || !renderer_) return nullptr;
    if (textures_[i]) return textures_[i];
    constexpr int kEnlarge = 4;
    const assets::Picture& picture = look.pictures[i];
    const int width = picture.width * kEnlarge, height = picture.height * kEnlarge;
    std::vector<u8> pixels(static_cast<std::size_t>(width) * height * 4);
    // Each pixel is repeated in a 4 by 4 block: target (x, y) takes source (x / 4, y / 4), so a 40
    // x 20 picture becomes a 160 x 80 texture.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::memcpy(&pixels[(static_cast<std::size_t>(y) * width + x) * 4],
                        &picture.pixels[(static_cast<std::size_t>(y / kEnlarge) * picture.width +
                                         x / kEnlarge) *
                                        4],
                        4);
    SDL_Texture* texture = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32,
                                             SDL_TEXTUREACCESS_STATIC, width, height);
    // If any step fails, the texture is destroyed and the index is marked, so the failure is
    // logged once and the picture is never tried again.
    if (!texture || SDL_UpdateTexture(texture, nullptr, pixels.data(), width * 4) != 0 ||
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND) != 0 ||
        SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear) != 0) {
        log_warning("launcher",
                    std::string("a picture of the game's menus cannot be made: ") + SDL_GetError());
        if (texture) SDL_DestroyTexture(texture);
        failed_[i] = true;
        return nullptr;
    }
    textures_[i] = texture;
    return texture;
}

Result<LauncherLook> read_launcher_look(const rom::Rom& rom) {
    LauncherLook look;
    std::vector<std::string> failures;
    for (std::size_t i = 0; i < look_pictures.size(); ++i) {
        const LookPicture& wanted = look_pictures[i];
        // A width of 0 reads a screen picture; the others are read at the width and height given
        // in look_pictures.
        auto picture = wanted.width == 0 ? assets::read_screen_picture(rom, wanted.path)
                                         : assets::read_indexed_picture(
                                               rom, wanted.path, wanted.width, wanted.height, true);
        if (picture)
            look.pictures[i] = std::move(*picture);
        else
            failures.push_back(picture.error());
    }
    auto font = assets::read_font(rom, look_font_path);
    if (font)
        look.font = std::make_shared<const assets::Font>(std::move(*font));
    else
        failures.push_back(font.error());

    if (failures.empty()) {
        log_info("launcher", "the launcher is dressed in the game's menus, from the ROM");
        return look;
    }
    for (const std::string& failure : failures)
        log_warning("launcher", "the game's menus are not as expected: " + failure);
    log_warning("launcher", "the launcher keeps its own look");
    std::string joined;
    // Messages are joined with "; ", so failures "a" and "b" give "a; b".
    for (const std::string& failure : failures) joined += (joined.empty() ? "" : "; ") + failure;
    return error(joined);
}

}  // namespace orvane::app
