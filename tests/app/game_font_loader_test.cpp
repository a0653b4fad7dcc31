/*
 * Checks that add_game_font puts a parsed cartridge font into an ImGui atlas at an integer scale,
 * as a plain face and an outlined face. Each glyph's advance, rectangle and atlas pixels must
 * equal what glyph_metrics and glyph_image give for the same glyph at scale 3. The font is written
 * as NFTR bytes and parsed back first, so the test goes through the real parser.
 */
#include "app/game_font_loader.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>

#include "assets/font.h"
#include "assets/font_drawing.h"
#include "tools/asset_writer.h"
#include "tools/cartridge_assets.h"

namespace orvane::app {
namespace {

// The atlas holds each glyph's image where its glyph points, with the font's metrics.
TEST(GameFontLoader, GlyphsAreTheirImagesInTheAtlas) {
    auto font = assets::parse_font(tools::write_nftr(tools::cartridge_font()));
    ASSERT_TRUE(font) << font.error();
    ImFontAtlas atlas;
    const GameFontFaces faces = add_game_font(atlas, *font, 30.0f);  // 12-pixel lines: 3 x 12 = 36
    EXPECT_EQ(faces.size, 36.0f);
    ASSERT_NE(faces.plain, nullptr);
    ASSERT_NE(faces.outlined, nullptr);
    EXPECT_STREQ(faces.plain->GetDebugName(), game_font_loader_name);
    // Ascent is the baseline times 3, and descent is the part of the line below the baseline times
    // 3, made negative.
    EXPECT_EQ(faces.plain->Ascent, 3.0f * font->baseline);
    EXPECT_EQ(faces.plain->Descent, -3.0f * (font->line_height - font->baseline));

    unsigned char* texture = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsRGBA32(&texture, &width, &height);
    for (auto [face, outlined] : {std::pair{faces.plain, false}, std::pair{faces.outlined, true}}) {
        for (ImWchar code : {ImWchar('A'), ImWchar('g'), ImWchar('!')}) {
            const ImFontGlyph* glyph = face->FindGlyphNoFallback(code);
            ASSERT_NE(glyph, nullptr) << code;
            const assets::Glyph& source = *font->glyph_for(code);
            auto image = assets::glyph_image(*font, source, 3, outlined);
            ASSERT_TRUE(image);
            EXPECT_EQ(glyph->AdvanceX, assets::glyph_metrics(*font, source, 3).advance);
            EXPECT_EQ(glyph->X0, image->x);
            EXPECT_EQ(glyph->Y0, image->y);
            EXPECT_EQ(glyph->X1 - glyph->X0, image->width);
            // Adding 0.5 rounds the texture coordinates back to whole texels, giving the glyph's
            // top-left pixel in the atlas.
            const int x = static_cast<int>(glyph->U0 * width + 0.5f),
                      y = static_cast<int>(glyph->V0 * height + 0.5f);
            // Compared one row at a time because the atlas row is the whole atlas width, while the
            // image row is the glyph's width, both at 4 bytes a pixel.
            for (int row = 0; row < image->height; ++row) {
                ASSERT_EQ(
                    0, std::memcmp(
                           texture + (static_cast<std::size_t>(y + row) * width + x) * 4,
                           image->pixels.data() + static_cast<std::size_t>(row) * image->width * 4,
                           static_cast<std::size_t>(image->width) * 4))
                    << code << " row " << row;
            }
        }
        // The space has no image, only its advance.
        const ImFontGlyph* space = face->FindGlyphNoFallback(' ');
        ASSERT_NE(space, nullptr);
        EXPECT_EQ(space->AdvanceX, (4 + 1) * 3);
    }
}

}  // namespace
}  // namespace orvane::app
