#include "app/launcher_look.h"

#include "app/log.h"
#include "rom/rom.h"

namespace orvane::app {

Result<LauncherLook> read_launcher_look(const rom::Rom& rom) {
    LauncherLook look;
    std::vector<std::string> failures;
    for (std::size_t i = 0; i < look_pictures.size(); ++i) {
        const LookPicture& wanted = look_pictures[i];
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
    for (const std::string& failure : failures) joined += (joined.empty() ? "" : "; ") + failure;
    return error(joined);
}

}  // namespace orvane::app
