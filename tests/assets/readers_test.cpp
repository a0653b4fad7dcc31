/*
 * Builds small fonts, menu pictures, sound archives and a ROM image with the project's writers,
 * reads them back with the asset readers and compares the result with what was written. Fonts and
 * pictures are also read LZ40-compressed, and both forms must give the same result. The checks
 * cover font metrics, character maps and pixel depths, the widening of 5-bit colours, the screen
 * picture, the largest side, and sequence records. They also cover the errors named when a ROM
 * path is missing or holds the wrong kind of file.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "assets/fixtures.h"
#include "assets/font.h"
#include "assets/picture.h"
#include "assets/sound_archive.h"
#include "rom/lz40.h"
#include "rom/rom.h"
#include "tools/asset_writer.h"
#include "tools/cartridge_sound.h"
#include "tools/image_writer.h"
#include "tools/lz40_encoder.h"
#include "tools/sdat_writer.h"

namespace orvane::assets {
namespace {

using testing::small_font;

// 5-bit channel values widened to 8 bits, worked out by hand: v << 3 | v >> 2.
struct Widened {
    unsigned five;
    u8 eight;
};
// For 16: 16 << 3 is 128 and 16 >> 2 is 4, giving 132.
constexpr Widened kWidened[] = {{0, 0}, {16, 132}, {31, 255}};

// Red is in the low five bits, then green, then blue; values above 31 are not masked and spill
// into the next channel.
u16 bgr555(unsigned r, unsigned g, unsigned b) {
    return static_cast<u16>(r | (g << 5) | (b << 10));
}

TEST(Font, CellsWidthsAndMapsAsDesigned) {
    const tools::NftrFont design = small_font();
    const std::vector<u8> plain = tools::write_nftr(design);
    // The reader is given the raw and the compressed bytes alike and must find the same font in
    // both.
    for (const auto& bytes : {plain, tools::encode_lz40(plain, false)}) {
        auto font = parse_font(bytes);
        ASSERT_TRUE(font) << font.error();
        EXPECT_EQ(font->cell_width, 4);
        EXPECT_EQ(font->cell_height, 3);
        EXPECT_EQ(font->line_height, 5);
        EXPECT_EQ(font->baseline, 2);
        EXPECT_EQ(font->bits_per_pixel, 2);
        ASSERT_EQ(font->glyphs.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(font->glyphs[i].pixels, design.cells[i]) << i;
        struct Metrics {
            int left, width, advance;
        };
        // Glyph 1's stored left of 0xFF reads as -1; glyph 3 has no width entry, so it takes the
        // whole 4-pixel cell for its width and advance.
        const Metrics metrics[] = {{0, 4, 5}, {-1, 3, 4}, {1, 2, 3}, {0, 4, 4}};
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(font->glyphs[i].left, metrics[i].left) << i;
            EXPECT_EQ(font->glyphs[i].width, metrics[i].width) << i;
            EXPECT_EQ(font->glyphs[i].advance, metrics[i].advance) << i;
        }
        // 'A' keeps the direct map's glyph over the list's; 'b' maps to 0xFFFF and stays out.
        const std::pair<u32, const Glyph*> lookups[] = {
            {'A', &font->glyphs[0]}, {'B', &font->glyphs[1]}, {'a', &font->glyphs[2]},
            {'!', &font->glyphs[3]}, {'b', nullptr},          {'C', nullptr}};
        for (auto [code, glyph] : lookups) EXPECT_EQ(font->glyph_for(code), glyph) << code;
        // The four codes are 'A', 'B', 'a' and '!'; the duplicate 'A' is kept once and 'b' not at
        // all.
        EXPECT_EQ(font->character_map.size(), 4u);
    }
}

TEST(Font, EveryPixelDepthUnpacksFromTheTopBit) {
    for (u8 bits : {1, 2, 4, 8}) {
        tools::NftrFont design = small_font();
        design.bits = bits;
        design.cell_width = 5;  // cells that do not end on a byte boundary
        // The pixel values stay within the depth's range, and a 5 by 3 cell of 15 pixels ends
        // partway through a byte at 1, 2 and 4 bits.
        const unsigned top = (1u << bits) - 1;
        design.cells = {{}, {}};
        for (unsigned l = 0; l < 15; ++l) {
            design.cells[0].push_back(static_cast<u8>((l * 7 + 1) & top));
            design.cells[1].push_back(static_cast<u8>(top - (l & top)));
        }
        design.widths.clear();
        // There is only a direct map of 'A' and 'B' to glyphs 0 and 1, and there are no width
        // blocks.
        design.maps = {{0, 'A', 'B', 0, {}, {}}};
        auto font = parse_font(tools::write_nftr(design));
        ASSERT_TRUE(font) << font.error();
        ASSERT_EQ(font->glyphs.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(font->glyphs[i].pixels, design.cells[i]) << int{bits};
            // No widths: the whole cell.
            EXPECT_EQ(font->glyphs[i].width, 5);
            EXPECT_EQ(font->glyphs[i].advance, 5);
            EXPECT_EQ(font->glyphs[i].left, 0);
        }
    }
}

TEST(Font, DirectMapReachingPastTheGlyphsLeavesThoseCodesOut) {
    tools::NftrFont design = small_font();
    // The first map points codes 0x100 to 0x1FF at glyphs from 0xFFFE on, past all four glyphs, so
    // none of those codes enter the map; the second map points 'A' at glyph 1.
    design.maps = {{0, 0x100, 0x1FF, 0xFFFE, {}, {}}, {0, 'A', 'A', 1, {}, {}}};
    auto font = parse_font(tools::write_nftr(design));
    ASSERT_TRUE(font) << font.error();
    EXPECT_EQ(font->character_map.size(), 1u);
    EXPECT_EQ(font->glyph_for('A'), &font->glyphs[1]);
}

TEST(Picture, IndexedPixelsWidenedFromTheirPalette) {
    // Colour k of the palette has red, green and blue from the widening table in turn.
    std::vector<u16> palette;
    // Colour k has red kWidened[k / 3], green 31 minus that red, and blue kWidened[k % 3]; green
    // therefore widens to 255 minus red's eight bits, for example 15 giving 123 beside 16's 132.
    for (const Widened& r : kWidened)
        for (const Widened& b : kWidened)
            palette.push_back(bgr555(r.five, kWidened[2].five - r.five, b.five));
    palette[0] |= 0x8000;  // bit 15 is ignored
    const int width = 3, height = 3;
    const std::vector<u8> indices = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<u8> plain = tools::write_indexed_picture(palette, indices);
    for (bool transparent : {false, true}) {
        for (const auto& bytes : {plain, tools::encode_lz40(plain, false)}) {
            auto picture = decode_indexed_picture(bytes, width, height, transparent);
            ASSERT_TRUE(picture) << picture.error();
            ASSERT_EQ(picture->pixels.size(), 9u * 4);
            for (std::size_t i = 0; i < 9; ++i) {
                const u8* p = &picture->pixels[i * 4];
                EXPECT_EQ(p[0], kWidened[i / 3].eight) << i;
                EXPECT_EQ(p[1], static_cast<u8>(255 - kWidened[i / 3].eight)) << i;
                EXPECT_EQ(p[2], kWidened[i % 3].eight) << i;
                // Only colour 0, and only when transparency is asked for, has alpha 0.
                EXPECT_EQ(p[3], transparent && i == 0 ? 0 : 255) << i;
            }
        }
    }
}

TEST(Picture, ScreenPictureIsOpaqueWholeScreen) {
    const std::vector<u16> palette = {bgr555(31, 0, 0), bgr555(0, 16, 0)};
    std::vector<u8> indices(256 * 192);
    // A checkerboard: the index is the parity of row plus column.
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<u8>((i / 256 + i % 256) & 1);
    auto picture = decode_screen_picture(
        tools::encode_lz40(tools::write_indexed_picture(palette, indices), false));
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(picture->width, 256);
    EXPECT_EQ(picture->height, 192);
    const u8 red[4] = {255, 0, 0, 255}, green[4] = {0, 132, 0, 255};
    // Pixel 0 is red, pixels 1 and 256 are green, and the last pixel, at row 191 column 255, has
    // an even sum and is red.
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{256}, indices.size() - 1})
        EXPECT_EQ(0, std::memcmp(&picture->pixels[i * 4], indices[i] ? green : red, 4)) << i;
}

TEST(Picture, LargestSideIsAccepted) {
    // Two palette bytes for one colour, then 1024 * 1024 indices of 0.
    std::vector<u8> bytes(2 + 1024 * 1024, 0);
    auto picture = decode_indexed_picture(bytes, 1024, 1024, false);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(picture->pixels.size(), 1024u * 1024 * 4);
}

TEST(SoundArchive, ReadsWhatTheWriterWasGiven) {
    auto contents = tools::cartridge_sound_contents();
    ASSERT_TRUE(contents) << contents.error();
    // Three fields are changed before writing, so each must be read from the archive rather than
    // match by chance.
    contents->sequences[1].bank = 3;
    contents->sequences[1].volume = 90;
    contents->sequences[2].player = 2;
    auto archive = tools::write_sdat(*contents);
    ASSERT_TRUE(archive) << archive.error();
    auto sequences = read_sound_archive(*archive);
    ASSERT_TRUE(sequences) << sequences.error();
    ASSERT_EQ(sequences->size(), contents->sequences.size());
    for (std::size_t i = 0; i < sequences->size(); ++i) {
        const ArchiveSequence& read = (*sequences)[i];
        const tools::SdatSequence& given = contents->sequences[i];
        EXPECT_EQ(read.index, i);
        EXPECT_EQ(read.name, given.name);
        EXPECT_EQ(read.bank, given.bank);
        EXPECT_EQ(read.volume, given.volume);
        EXPECT_EQ(read.player, given.player);
        // The SSEQ ends on a word boundary: the events, then at most three bytes of padding.
        ASSERT_GE(read.events.size(), given.events.size());
        EXPECT_LT(read.events.size(), given.events.size() + 4);
        EXPECT_TRUE(std::equal(given.events.begin(), given.events.end(), read.events.begin())) << i;
        // The events are a view into the archive's own bytes, so the archive must outlive the
        // sequences read from it.
        EXPECT_GE(read.events.data(), archive->data());
        EXPECT_LE(read.events.data() + read.events.size(), archive->data() + archive->size());
    }
}

TEST(SoundArchive, ZeroEntriesKeepLaterIndicesAndNoNamesGiveEmptyNames) {
    auto contents = tools::cartridge_sound_contents();
    ASSERT_TRUE(contents) << contents.error();
    // Sequence 1 is left out of the archive; the names are written in one pass and not in the
    // other.
    contents->sequences[1].absent = true;
    for (bool names : {true, false}) {
        contents->names = names;
        auto archive = tools::write_sdat(*contents);
        ASSERT_TRUE(archive) << archive.error();
        auto sequences = read_sound_archive(*archive);
        ASSERT_TRUE(sequences) << sequences.error();
        ASSERT_EQ(sequences->size(), contents->sequences.size() - 1);
        for (std::size_t n = 0; n < sequences->size(); ++n) {
            // Indices skip the absent entry: read entry 0 is sequence 0, and read entry 1 is
            // sequence 2.
            const std::size_t i = n == 0 ? 0 : n + 1;
            EXPECT_EQ((*sequences)[n].index, i);
            EXPECT_EQ((*sequences)[n].name, names ? contents->sequences[i].name : "");
        }
    }
}

TEST(RomFrame, PathMissingOrFileWrongIsNamed) {
    tools::ImageSpec spec;
    spec.arm9.code.assign(0x400, 0);
    spec.files = {{"data/font/f.dat", tools::write_nftr(small_font())},
                  {"data/p.bin", tools::write_indexed_picture({0x7FFF}, {0, 0})},
                  {"data/bad.bin", {1, 2, 3}}};
    auto image = tools::write_image(spec);
    ASSERT_TRUE(image) << image.error();
    auto rom = rom::Rom::parse(image->bytes);
    ASSERT_TRUE(rom) << rom.error();
    EXPECT_TRUE(read_font(*rom, "data/font/f.dat"));
    EXPECT_TRUE(read_indexed_picture(*rom, "data/p.bin", 2, 1, true));
    // A missing path is named on its own; a present file that reads wrong has its path put before
    // the reader's message.
    EXPECT_EQ(read_font(*rom, "data/font/none.dat").error(), "the ROM has no data/font/none.dat");
    EXPECT_EQ(read_screen_picture(*rom, "data/bad.bin").error(),
              "data/bad.bin: not a picture of the game's menus: too small (3 bytes)");
    EXPECT_EQ(read_indexed_picture(*rom, "data/p.bin", 1025, 1, true).error(),
              "data/p.bin: a picture of 1025 by 1");
    EXPECT_EQ(read_font(*rom, "data/bad.bin").error(), "data/bad.bin: not a font: no NFTR header");
}

}  // namespace
}  // namespace orvane::assets
