#include "app/launcher_fonts.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <string>

#include "tools/asset_writer.h"
#include "tools/cartridge_assets.h"

namespace orvane::app {
namespace {

std::shared_ptr<const assets::Font> cartridge_font() {
    auto font = assets::parse_font(tools::write_nftr(tools::cartridge_font()));
    return font ? std::make_shared<const assets::Font>(std::move(*font)) : nullptr;
}

bool is_game_font(const ImFont* face) {
    return std::string(face->GetDebugName()) == game_font_loader_name;
}

// The atlas is made again only when the sizes the display scale snaps to change, and goes back
// to the toolkit's own font when the look is dropped; an atlas the launcher never changed is
// left alone.
TEST(LauncherFonts, RebuildsOnlyWhenTheSnappedSizesChange) {
    auto font = cartridge_font();
    ASSERT_NE(font, nullptr);
    ImFontAtlas atlas;
    ImFontConfig own;
    own.SizePixels = 20.0f;
    atlas.AddFontDefault(&own);
    LauncherFonts fonts;
    EXPECT_FALSE(fonts.update(atlas, nullptr, 1.0f));
    ASSERT_EQ(atlas.Fonts.Size, 1);
    EXPECT_EQ(atlas.ConfigData[0].SizePixels, 20.0f);

    struct Step {
        float display_scale;
        bool rebuilt;
        float text, heading;  // 18 x scale and 1.5 times that, snapped to 12-pixel lines
    };
    for (const Step& step :
         {Step{1.0f, true, 24, 36}, Step{1.0f, false, 24, 36}, Step{1.2f, false, 24, 36},
          Step{2.0f, true, 36, 60}, Step{9.0f, true, 24, 36}}) {
        SCOPED_TRACE(step.display_scale);
        EXPECT_EQ(fonts.update(atlas, font, step.display_scale), step.rebuilt);
        ASSERT_TRUE(fonts.faces());
        const LauncherFonts::Faces& faces = *fonts.faces();
        EXPECT_EQ(faces.text.size, step.text);
        EXPECT_EQ(faces.heading.size, step.heading);
        // The plain text face is the atlas's first font, the one drawn when none is chosen.
        ASSERT_EQ(atlas.Fonts.Size, 4);
        EXPECT_EQ(atlas.Fonts[0], faces.text.plain);
        for (const ImFont* face : atlas.Fonts) EXPECT_TRUE(is_game_font(face));
        EXPECT_TRUE(atlas.IsBuilt());
        EXPECT_NE(faces.heading.outlined->FindGlyphNoFallback('A'), nullptr);
    }

    // Another font, even at the same sizes, is a new atlas.
    EXPECT_TRUE(fonts.update(atlas, cartridge_font(), 1.0f));
    EXPECT_TRUE(fonts.update(atlas, nullptr, 1.0f));
    EXPECT_FALSE(fonts.faces());
    ASSERT_EQ(atlas.Fonts.Size, 1);
    EXPECT_FALSE(is_game_font(atlas.Fonts[0]));
    EXPECT_TRUE(atlas.IsBuilt());
    EXPECT_FALSE(fonts.update(atlas, nullptr, 2.0f));
}

}  // namespace
}  // namespace orvane::app
