/*
 * Builds Dear ImGui faces from the game's own bitmap font. Each face is the toolkit's default font
 * reduced to the space character, and every mapped character becomes a custom atlas rectangle
 * sized to its scaled glyph image. The order matters: rectangles are registered before Build,
 * their pixels are copied in after it using the kept rectangle indices, and last the line metrics
 * are overwritten.
 */
#include "app/game_font_loader.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "assets/font_drawing.h"

namespace orvane::app {
namespace {

// rect stays -1 until the atlas assigns one; image is empty for a glyph that draws nothing.
struct PendingGlyph {
    int rect = -1;
    std::optional<assets::GlyphImage> image;
};

ImFont* add_face(ImFontAtlas& atlas, const assets::Font& font, float size, bool outlined,
                 std::vector<PendingGlyph>& pending) {
    // The face is the toolkit's own font reduced to its space, which the game's glyphs replace.
    static const ImWchar kSpaceOnly[] = {0x20, 0x20, 0};
    ImFontConfig config;
    config.SizePixels = size;
    config.GlyphRanges = kSpaceOnly;
    std::snprintf(config.Name, sizeof config.Name, "%s", game_font_loader_name);
    ImFont* face = atlas.AddFontDefault(&config);
    const int scale = assets::pixel_scale(font, size);
    for (const auto& [code, index] : font.character_map) {
        if (code > 0xFFFF) continue;  // the toolkit's characters are 16 bits wide
        const assets::Glyph& glyph = font.glyphs[index];
        const assets::GlyphMetrics metrics = assets::glyph_metrics(font, glyph, scale);
        // Only the pixels of a glyph with an image are copied later; one without gets a 1×1
        // rectangle so its advance still applies.
        PendingGlyph entry{-1, assets::glyph_image(font, glyph, scale, outlined)};
        const auto advance = static_cast<float>(metrics.advance);
        entry.rect =
            entry.image
                ? atlas.AddCustomRectFontGlyph(face, static_cast<ImWchar>(code), entry.image->width,
                                               entry.image->height, advance,
                                               ImVec2(static_cast<float>(entry.image->x),
                                                      static_cast<float>(entry.image->y)))
                : atlas.AddCustomRectFontGlyph(face, static_cast<ImWchar>(code), 1, 1, advance);
        // pending gathers both faces at every size, in registration order.
        pending.push_back(std::move(entry));
    }
    return face;
}

}  // namespace

std::vector<GameFontFaces> add_game_font(ImFontAtlas& atlas, const assets::Font& font,
                                         std::span<const float> sizes) {
    std::vector<GameFontFaces> all;
    std::vector<PendingGlyph> pending;
    for (const float size : sizes) {
        GameFontFaces faces;
        faces.size = assets::snap_size(font, size);
        faces.plain = add_face(atlas, font, faces.size, false, pending);
        faces.outlined = add_face(atlas, font, faces.size, true, pending);
        all.push_back(faces);
    }
    // Building packs the custom rectangles, so their positions are only known from here on.
    atlas.Build();

    unsigned char* texture = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsRGBA32(&texture, &width, &height);
    for (const PendingGlyph& glyph : pending) {
        if (!glyph.image) continue;
        const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(glyph.rect);
        if (!rect || !rect->IsPacked()) continue;
        for (int row = 0; row < glyph.image->height; ++row) {
            // Each image row is copied at ((Y + row) * width + X) * 4 bytes; a rectangle at X=10,
            // Y=2 in a 512-wide texture starts row 0 at byte 4136.
            std::memcpy(
                texture + (static_cast<std::size_t>(rect->Y + row) * width + rect->X) * 4,
                glyph.image->pixels.data() + static_cast<std::size_t>(row) * glyph.image->width * 4,
                static_cast<std::size_t>(glyph.image->width) * 4);
        }
    }
    // Lines follow the game's font, not the toolkit's.
    for (const GameFontFaces& faces : all) {
        const assets::LineMetrics metrics =
            assets::line_metrics(font, assets::pixel_scale(font, faces.size));
        for (ImFont* face : {faces.plain, faces.outlined}) {
            face->Ascent = static_cast<float>(metrics.ascent);
            face->Descent = static_cast<float>(metrics.descent);
        }
    }
    return all;
}

GameFontFaces add_game_font(ImFontAtlas& atlas, const assets::Font& font, float size) {
    // One size yields exactly one entry, so front() always exists.
    return add_game_font(atlas, font, std::span<const float>(&size, 1)).front();
}

}  // namespace orvane::app
