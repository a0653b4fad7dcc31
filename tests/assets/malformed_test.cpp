// Each case makes one change to a generated file and names the one-line error it must give.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "assets/fixtures.h"
#include "assets/font.h"
#include "assets/picture.h"
#include "assets/sound_archive.h"
#include "rom/lz40.h"
#include "tools/asset_writer.h"
#include "tools/cartridge_sound.h"
#include "tools/lz40_encoder.h"
#include "tools/sdat_writer.h"

namespace orvane::assets {
namespace {

// Which reader a case's bytes go to, and so which of the shared files the case starts from.
enum class Reader { font, picture, screen, archive };

// The good files every case starts from, plus offsets into the archive so cases can reach its
// fields.
struct Files {
    std::vector<u8> font;
    // Filled in by write_nftr with the offsets of the font's blocks, which the font cases change.
    tools::NftrLayout font_layout;
    std::vector<u8> picture;  // 4 x 3, four colours
    std::vector<u8> screen;   // two colours
    std::vector<u8> archive;
    // Offsets of the INFO and FAT blocks, the first sequence record and the first file's start,
    // all worked out once in files().
    u32 info = 0, fat = 0, first_record = 0, first_file = 0;
};

// The static local is built once, on the first call, and is only read after that; each case edits
// its own copy.
const Files& files() {
    static const Files made = [] {
        Files f;
        f.font = tools::write_nftr(testing::small_font(), &f.font_layout);
        // Four colours and 4 by 3 indices give 8 palette bytes, then 12 index bytes; this is the
        // layout the picture cases cut into.
        f.picture = tools::write_indexed_picture({0, 0x1F, 0x3E0, 0x7C00},
                                                 {0, 1, 2, 3, 3, 2, 1, 0, 0, 1, 2, 3});
        // Every index is 1, so dropping one palette colour leaves a pixel past the palette; the
        // file is 4 palette bytes and 49,152 indices, so 49,151 bytes is too small.
        f.screen = tools::write_indexed_picture({0, 0x7FFF}, std::vector<u8>(256 * 192, 1));
        f.archive = *tools::write_sdat(*tools::cartridge_sound_contents());
        // The archive header holds the INFO block's offset at byte 24 and the FAT's offset at byte
        // 32.
        f.info = read_le32(&f.archive[24]);
        f.fat = read_le32(&f.archive[32]);
        // The word at INFO + 8 is the sequence list's offset within INFO; the list's first entry
        // follows its 4-byte count, and the FAT's first file offset sits at FAT + 12.
        const u32 list = f.info + read_le32(&f.archive[f.info + 8]);
        f.first_record = f.info + read_le32(&f.archive[list + 4]);
        f.first_file = read_le32(&f.archive[f.fat + 12]);
        return f;
    }();
    return made;
}

// width and height matter only to the picture reader, which is told the size instead of reading
// it.
struct Case {
    const char* name;
    Reader reader;
    std::function<void(std::vector<u8>&, const Files&)> change;
    std::string message;
    int width = 4, height = 3;
};

// Only the low 16 bits of v are written.
void put16(std::vector<u8>& b, std::size_t at, u32 v) {
    write_le16(&b[at], static_cast<u16>(v));
}
void put32(std::vector<u8>& b, std::size_t at, u32 v) {
    write_le32(&b[at], v);
}

const std::string F = "not a font: ";
const std::string P = "not a picture of the game's menus: ";
const std::string S = "sound archive: ";

// The expected message for broken compression uses the decoder's own wording, so this case keeps
// passing if that wording changes.
std::string lz40_error(std::span<const u8> bytes) {
    return rom::decode_lz40_file(bytes).error();
}

// Halving the compressed font leaves a stream that stops partway.
std::vector<u8> truncated_lz40() {
    std::vector<u8> packed = tools::encode_lz40(files().font, false);
    packed.resize(packed.size() / 2);
    return packed;
}

// Each message is the whole error, so failing for another reason fails the case. A 4 by 3 cell at
// 2 bits needs 24 bits, or 3 bytes, so a cell of 2 bytes is too small. The picture's palette is
// what is left after width * height indices: cutting 8 bytes leaves 12, cutting 1 leaves 7, and
// adding 506 gives 514, or 257 colours. Sizes and counts near 2^32, such as 0xFFFFFFF0 and
// 0x40000000, must give the same out-of-bounds message as a plain overrun, so a sum that wraps 32
// bits must not get through.
const Case kCases[] = {
    // Fonts.
    {"font compression", Reader::font, [](auto& b, auto&) { b = truncated_lz40(); },
     F + "its compression: " + lz40_error(truncated_lz40())},
    {"font of 15 bytes", Reader::font, [](auto& b, auto&) { b.resize(15); }, F + "no NFTR header"},
    {"font magic", Reader::font, [](auto& b, auto&) { b[0] = 'X'; }, F + "no NFTR header"},
    {"font byte order", Reader::font, [](auto& b, auto&) { put16(b, 4, 0xFFFE); },
     F + "big-endian"},
    {"FINF past the end", Reader::font,
     [](auto& b, auto&) { put16(b, 12, static_cast<u32>(b.size() - 20)); }, F + "no FINF block"},
    {"FINF magic", Reader::font, [](auto& b, auto& f) { b[f.font_layout.finf] = 'X'; },
     F + "no FINF block"},
    {"encoding", Reader::font, [](auto& b, auto& f) { b[f.font_layout.finf + 15] = 0; },
     F + "encoding 0, not UTF-16"},
    {"CGLP pointer", Reader::font, [](auto& b, auto& f) { put32(b, f.font_layout.finf + 16, 4); },
     F + "no CGLP block"},
    {"CGLP magic", Reader::font, [](auto& b, auto& f) { b[f.font_layout.cglp - 8] = 'X'; },
     F + "no CGLP block"},
    {"bits a pixel", Reader::font, [](auto& b, auto& f) { b[f.font_layout.cglp + 6] = 3; },
     F + "3 bits a pixel"},
    {"cells too small", Reader::font, [](auto& b, auto& f) { put16(b, f.font_layout.cglp + 2, 2); },
     F + "cells of 2 bytes for 4 by 3 pixels"},
    {"cell of no pixels", Reader::font, [](auto& b, auto& f) { b[f.font_layout.cglp] = 0; },
     F + "cells of 3 bytes for 0 by 3 pixels"},
    {"CGLP block size 15", Reader::font,
     [](auto& b, auto& f) { put32(b, f.font_layout.cglp - 4, 15); },
     F + "the CGLP block runs past the end"},
    {"CGLP block too long", Reader::font,
     [](auto& b, auto& f) { put32(b, f.font_layout.cglp - 4, 0xFFFFFFF0); },
     F + "the CGLP block runs past the end"},
    {"CWDH pointer", Reader::font, [](auto& b, auto& f) { put32(b, f.font_layout.finf + 20, 7); },
     F + "a CWDH block"},
    {"CWDH range reversed", Reader::font,
     [](auto& b, auto& f) { put16(b, f.font_layout.widths[0], 5); }, F + "a CWDH block's range"},
    {"CWDH range past the end", Reader::font,
     [](auto& b, auto& f) { put16(b, f.font_layout.widths[1] + 2, 0xFFFF); },
     F + "a CWDH block's range"},
    {"CWDH chain loops", Reader::font,
     [](auto& b, auto& f) { put32(b, f.font_layout.widths[1] + 4, f.font_layout.widths[0]); },
     F + "CWDH blocks that never end"},
    {"CMAP pointer", Reader::font,
     [](auto& b, auto& f) { put32(b, f.font_layout.finf + 24, static_cast<u32>(b.size())); },
     F + "a CMAP block"},
    {"direct range reversed", Reader::font,
     [](auto& b, auto& f) { put16(b, f.font_layout.maps[0] + 2, 'A' - 1); },
     F + "a CMAP block's range"},
    {"table past the end", Reader::font,
     [](auto& b, auto& f) { put16(b, f.font_layout.maps[1] + 2, 0xFFFF); }, F + "a CMAP table"},
    {"list without its count", Reader::font,
     [](auto& b, auto& f) { b.resize(f.font_layout.maps[2] + 13); }, F + "a CMAP list"},
    {"list past the end", Reader::font,
     [](auto& b, auto& f) { put16(b, f.font_layout.maps[2] + 12, 3); },
     F + "a CMAP list runs past the end"},
    {"CMAP kind", Reader::font, [](auto& b, auto& f) { put16(b, f.font_layout.maps[1] + 4, 7); },
     F + "a CMAP block of kind 7"},
    {"CMAP chain loops", Reader::font,
     [](auto& b, auto& f) { put32(b, f.font_layout.maps[2] + 8, f.font_layout.maps[0]); },
     F + "CMAP blocks that never end"},
    {"full-range direct block loops onto itself", Reader::font,
     [](auto& b, auto& f) {
         // Direct map 0 now covers every code from 0 to 0xFFFF, and its next-block pointer points
         // at itself, so the reader must notice the loop rather than stop on a full range.
         put16(b, f.font_layout.maps[0], 0);
         put16(b, f.font_layout.maps[0] + 2, 0xFFFF);
         put32(b, f.font_layout.maps[0] + 8, f.font_layout.maps[0]);
     },
     F + "CMAP blocks that never end"},
    {"no CMAP", Reader::font, [](auto& b, auto& f) { put32(b, f.font_layout.finf + 24, 0); },
     F + "no characters"},

    // Menu pictures: the size is judged before the bytes.
    {"width 1025", Reader::picture, [](auto& b, auto&) { b.clear(); }, "a picture of 1025 by 3",
     1025, 3},
    {"height 1025", Reader::picture, [](auto& b, auto&) { b.clear(); }, "a picture of 4 by 1025", 4,
     1025},
    {"height 0", Reader::picture, [](auto&, auto&) {}, "a picture of 4 by 0", 4, 0},
    {"no palette", Reader::picture, [](auto& b, auto&) { b.erase(b.begin(), b.begin() + 8); },
     P + "12 bytes, too few for 4 by 3 and a palette"},
    {"odd palette", Reader::picture, [](auto& b, auto&) { b.erase(b.begin()); },
     P + "a palette of 7 bytes"},
    {"palette of 257 colours", Reader::picture, [](auto& b, auto&) { b.insert(b.begin(), 506, 0); },
     P + "a palette of 514 bytes"},
    {"colour past the palette", Reader::picture, [](auto& b, auto&) { b.back() = 4; },
     P + "a pixel uses colour 4 of 4"},
    {"screen of 49,151 bytes", Reader::screen, [](auto& b, auto&) { b.resize(49151); },
     P + "too small (49151 bytes)"},
    {"screen without a palette", Reader::screen,
     [](auto& b, auto&) { b.erase(b.begin(), b.begin() + 4); }, P + "a palette of 0 bytes"},
    {"screen of one colour", Reader::screen,
     [](auto& b, auto&) { b.erase(b.begin(), b.begin() + 2); }, P + "a pixel uses colour 1 of 1"},

    // Sound archives.
    {"archive of 63 bytes", Reader::archive, [](auto& b, auto&) { b.resize(63); },
     S + "no SDAT header"},
    {"archive magic", Reader::archive, [](auto& b, auto&) { b[3] = 'X'; }, S + "no SDAT header"},
    {"INFO offset 0", Reader::archive, [](auto& b, auto&) { put32(b, 24, 0); },
     S + "its INFO or FAT block is missing or out of bounds"},
    {"FAT magic", Reader::archive, [](auto& b, auto& f) { b[f.fat] = 'X'; },
     S + "its INFO or FAT block is missing or out of bounds"},
    {"FAT past the end", Reader::archive, [](auto& b, auto&) { put32(b, 36, 0xFFFFFFFF); },
     S + "its INFO or FAT block is missing or out of bounds"},
    {"sequence list offset", Reader::archive,
     [](auto& b, auto& f) { put32(b, f.info + 8, 0xFFFFFFFE); },
     S + "its list of sequences is out of bounds"},
    {"sequence count 0x40000000", Reader::archive,
     [](auto& b, auto& f) { put32(b, f.info + read_le32(&b[f.info + 8]), 0x40000000); },
     S + "its list of sequences is out of bounds"},
    {"file count 0x40000000", Reader::archive,
     [](auto& b, auto& f) { put32(b, f.fat + 8, 0x40000000); },
     S + "its file table is out of bounds"},
    {"record past INFO", Reader::archive,
     [](auto& b, auto& f) {
         // Sets the first record's offset to the word at INFO + 4, less 11, which the case names
         // as past INFO.
         put32(b, f.info + read_le32(&b[f.info + 8]) + 4, read_le32(&b[f.info + 4]) - 11);
     },
     S + "sequence 0 is out of bounds"},
    {"file past the table", Reader::archive,
     [](auto& b, auto& f) { put16(b, f.first_record, 200); },
     S + "sequence 0 names a file past the table"},
    {"file not an SSEQ", Reader::archive, [](auto& b, auto& f) { b[f.first_file] = 'X'; },
     S + "sequence 0's file is not an SSEQ"},
    {"file past the archive", Reader::archive,
     [](auto& b, auto& f) { put32(b, f.fat + 16, 0xFFFFFFF0); },
     S + "sequence 0's file is not an SSEQ"},
    {"file of 27 bytes", Reader::archive, [](auto& b, auto& f) { put32(b, f.fat + 16, 27); },
     S + "sequence 0's events are out of bounds"},
    {"events past the file", Reader::archive,
     [](auto& b, auto& f) { put32(b, f.first_file + 24, read_le32(&b[f.fat + 16]) + 1); },
     S + "sequence 0's events are out of bounds"},
};

// Runs every entry of kCases as its own test.
class Malformed : public ::testing::TestWithParam<Case> {};

TEST_P(Malformed, GivesItsOneLineError) {
    const Case& c = GetParam();
    const Files& f = files();
    // A copy, so no change reaches the shared files or a later case.
    std::vector<u8> bytes = c.reader == Reader::font      ? f.font
                            : c.reader == Reader::picture ? f.picture
                            : c.reader == Reader::screen  ? f.screen
                                                          : f.archive;
    // Each change edits the copy in place; the Files argument gives it the offsets it needs.
    c.change(bytes, f);
    std::string message;
    switch (c.reader) {
        case Reader::font: {
            auto font = parse_font(bytes);
            ASSERT_FALSE(font);
            message = font.error();
            break;
        }
        case Reader::picture: {
            // The case's width and height, which are 4 by 3 unless the case tests the size limits.
            auto picture = decode_indexed_picture(bytes, c.width, c.height, true);
            ASSERT_FALSE(picture);
            message = picture.error();
            break;
        }
        case Reader::screen: {
            auto picture = decode_screen_picture(bytes);
            ASSERT_FALSE(picture);
            message = picture.error();
            break;
        }
        case Reader::archive: {
            auto sequences = read_sound_archive(bytes);
            ASSERT_FALSE(sequences);
            message = sequences.error();
            break;
        }
    }
    // The error must match exactly, prefix included.
    EXPECT_EQ(message, c.message);
}

// Test names may hold only letters, digits and underscores, so every other character of the case
// name becomes '_'.
INSTANTIATE_TEST_SUITE_P(Files, Malformed, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    for (char ch : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
});

// The unchanged files are read: the cases fail for their one change alone.
TEST(Malformed, UnchangedFilesAreRead) {
    const Files& f = files();
    EXPECT_TRUE(parse_font(f.font));
    EXPECT_TRUE(decode_indexed_picture(f.picture, 4, 3, true));
    EXPECT_TRUE(decode_screen_picture(f.screen));
    EXPECT_TRUE(read_sound_archive(f.archive));
}

}  // namespace
}  // namespace orvane::assets
