#pragma once

#include <imgui.h>

#include <span>
#include <vector>

#include "assets/font.h"

namespace orvane::app {

// The name the interface's atlas gives the faces made from the game's font.
inline constexpr const char* game_font_loader_name = "Orvane: the game's font";

// The two faces of the game's font at one size: "game font" and "game font, outlined".
struct GameFontFaces {
    ImFont* plain = nullptr;
    ImFont* outlined = nullptr;
    float size = 0;  // the requested size snapped to whole font pixels
};

// Adds both faces to the atlas at each of `sizes` (each snapped to a whole multiple of the
// font's line height), builds the atlas and draws every glyph's image into it. Each glyph is a
// custom rectangle of the atlas holding the image that the drawing rules make for it, so the
// text is drawn at whole multiples of the font's own pixels. Call between clearing the atlas and
// making its texture; the atlas keeps no reference to `font`. The faces come in the order of
// `sizes`; the first plain face is the atlas's first font.
std::vector<GameFontFaces> add_game_font(ImFontAtlas& atlas, const assets::Font& font,
                                         std::span<const float> sizes);

// Both faces at one size.
GameFontFaces add_game_font(ImFontAtlas& atlas, const assets::Font& font, float size);

}  // namespace orvane::app
