/*
 * Keeps the toolkit's font atlas holding either the game's font at the text and heading sizes for
 * the display scale, or the toolkit's default font, and rebuilds the atlas only when that choice
 * or the size changes.
 */
#include "app/launcher_fonts.h"

#include <array>

#include "app/log.h"
#include "assets/font_drawing.h"

namespace orvane::app {

bool LauncherFonts::update(ImFontAtlas& atlas, std::shared_ptr<const assets::Font> font,
                           float display_scale) {
    if (!font) {
        // The atlas already holds the default font, so there is nothing to rebuild.
        if (!faces_) return false;
        faces_.reset();
        font_.reset();
        atlas.Clear();
        atlas.AddFontDefault();
        atlas.Build();
        log_debug("launcher", "the interface's text is in the toolkit's own font again");
        return true;
    }
    const float text_size = assets::interface_base_size(display_scale, font.get());
    // The same font object at the same snapped size leaves the atlas as it is.
    if (faces_ && font == font_ && text_size == text_size_) return false;

    atlas.Clear();
    // Headings are half again as large as the text, so a 16-pixel text size gives 24-pixel
    // headings. made[0] and made[1] follow this order.
    const std::array<float, 2> sizes = {text_size, text_size * kHeadingFactor};
    const std::vector<GameFontFaces> made = add_game_font(atlas, *font, sizes);
    faces_ = Faces{made[0], made[1]};
    font_ = std::move(font);
    text_size_ = text_size;
    log_printf(LogLevel::kDebug, "launcher",
               "the interface's text is in the game's font, %.0f pixels high, headings %.0f",
               static_cast<double>(faces_->text.size), static_cast<double>(faces_->heading.size));
    return true;
}

}  // namespace orvane::app
