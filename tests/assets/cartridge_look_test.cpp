// The test cartridge carries the launcher's look: the eight files read from its image and hold
// what their generators drew.
#include <gtest/gtest.h>

#include <filesystem>

#include "assets/font.h"
#include "assets/picture.h"
#include "assets/sound_archive.h"
#include "rom/rom.h"
#include "tools/asset_writer.h"
#include "tools/cartridge_assets.h"

namespace orvane::assets {
namespace {

// The image is looked for in the build's output folder; when it has not been built, the test is
// skipped rather than failed.
const char* const kImage = ORVANE_BINARY_DIR "/cartridge/testcart.nds";

// Widens a 5-bit channel to 8 bits as five * 8 + five / 4, so 0 gives 0, 16 gives 132 and 31 gives
// 255; the mask lets callers pass a colour shifted right without clearing its higher channels.
u8 widen(unsigned five) {
    five &= 31;
    return static_cast<u8>(five * 8 + five / 4);
}

TEST(CartridgeLook, EveryFileReadsAsDrawn) {
    if (!std::filesystem::exists(kImage)) GTEST_SKIP() << "the test cartridge is not built";
    auto rom = rom::Rom::load(kImage);
    ASSERT_TRUE(rom) << rom.error();

    const auto& paths = tools::cartridge_look_paths();
    ASSERT_EQ(paths.size(), 8u);
    // Every path but the last is a picture; the last one is read as the font below.
    for (std::size_t n = 0; n + 1 < paths.size(); ++n) {
        auto design = tools::cartridge_picture_design(paths[n]);
        ASSERT_TRUE(design) << design.error();
        // A 256 by 192 design is a whole screen and is read opaque; any other size is read as an
        // indexed picture with colour 0 transparent.
        const bool screen = design->width == 256 && design->height == 192;
        auto picture =
            screen ? read_screen_picture(*rom, paths[n])
                   : read_indexed_picture(*rom, paths[n], design->width, design->height, true);
        ASSERT_TRUE(picture) << picture.error();
        ASSERT_EQ(picture->pixels.size(), design->indices.size() * 4) << paths[n];
        for (std::size_t i = 0; i < design->indices.size(); ++i) {
            const u8 index = design->indices[i];
            const u16 colour = design->palette[index];
            // Red sits in bits 0 to 4 of the palette entry, green in bits 5 to 9 and blue in bits
            // 10 to 14; alpha is 0 only for colour 0 of a picture that is not a screen.
            const u8 expected[4] = {widen(colour), widen(colour >> 5), widen(colour >> 10),
                                    static_cast<u8>(!screen && index == 0 ? 0 : 255)};
            ASSERT_EQ(0, std::memcmp(&picture->pixels[i * 4], expected, 4))
                << paths[n] << " pixel " << i;
        }
    }

    auto font = read_font(*rom, paths.back());
    ASSERT_TRUE(font) << font.error();
    const tools::NftrFont design = tools::cartridge_font();
    EXPECT_EQ(font->cell_width, 12);
    EXPECT_EQ(font->cell_height, 12);
    EXPECT_EQ(font->bits_per_pixel, 2);
    ASSERT_EQ(font->glyphs.size(), design.cells.size());
    // Each printable code from 0x20 to 0x7E must have a glyph equal to design cell code - 0x20,
    // and 0x7F must have none.
    for (u32 code = 0x20; code <= 0x7E; ++code) {
        const Glyph* glyph = font->glyph_for(code);
        ASSERT_NE(glyph, nullptr) << code;
        EXPECT_EQ(glyph->pixels, design.cells[code - 0x20]) << code;
    }
    EXPECT_EQ(font->glyph_for(0x7F), nullptr);

    // The ninth file: the sound archive.
    const auto id = rom->find("data/sound/cart.sdat");
    ASSERT_TRUE(id);
    auto archive = rom->file(*id);
    ASSERT_TRUE(archive);
    auto sequences = read_sound_archive(*archive);
    ASSERT_TRUE(sequences) << sequences.error();
    EXPECT_FALSE(sequences->empty());
}

// Every depth and map kind the font command writes reads back as the same glyphs.
TEST(CartridgeLook, FontCommandVariantsAgree) {
    auto reference = parse_font(tools::write_nftr(tools::cartridge_font()));
    ASSERT_TRUE(reference) << reference.error();
    for (int bits : {1, 2, 4, 8}) {
        for (int kind : {0, 1, 2}) {
            auto font = parse_font(tools::write_nftr(tools::cartridge_font(bits, kind)));
            ASSERT_TRUE(font) << font.error();
            EXPECT_EQ(font->bits_per_pixel, bits);
            EXPECT_EQ(font->character_map, reference->character_map) << bits << " " << kind;
            const Glyph* a = font->glyph_for('A');
            ASSERT_NE(a, nullptr);
            // At 1 bit a pixel is inked only where the reference holds 3; at the other depths it
            // is inked wherever the reference's pixel is not 0.
            for (std::size_t l = 0; l < a->pixels.size(); ++l)
                EXPECT_EQ(a->pixels[l] != 0, bits == 1 ? reference->glyph_for('A')->pixels[l] == 3
                                                       : reference->glyph_for('A')->pixels[l] != 0);
        }
    }
}

}  // namespace
}  // namespace orvane::assets
