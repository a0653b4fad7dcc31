#pragma once

#include <imgui.h>

#include <memory>
#include <optional>

#include "app/game_font_loader.h"
#include "assets/font.h"

namespace orvane::app {

// The interface's fonts while the launcher is shown: the game's font, plain and outlined, at the
// base size and the headings' size for the window's display scale, while the launcher wears the
// game's look; the toolkit's own font otherwise. The atlas is made again only when what it must
// hold changes, so a display-scale change that keeps the snapped sizes costs nothing.
class LauncherFonts {
public:
    // The faces of the game's font in the atlas.
    struct Faces {
        GameFontFaces text;
        GameFontFaces heading;
    };

    // How much larger than the text the launcher asks for its headings.
    static constexpr float kHeadingFactor = 1.5f;

    // Makes the atlas hold the game's font at the sizes for `display_scale`, or, when `font` is
    // null, the toolkit's own font again (only if the atlas held the game's). True when the
    // atlas was made again: its texture must then be made again too.
    bool update(ImFontAtlas& atlas, std::shared_ptr<const assets::Font> font, float display_scale);

    // The faces while the atlas holds the game's font.
    const std::optional<Faces>& faces() const { return faces_; }

private:
    std::shared_ptr<const assets::Font> font_;
    float text_size_ = 0;
    std::optional<Faces> faces_;
};

}  // namespace orvane::app
