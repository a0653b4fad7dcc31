// Every check of a ROM image, in its order, with images broken in exactly one way.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "base/text.h"
#include "rom/rom.h"
#include "rom/test_images.h"
#include "support/run_program.h"
#include "tools/lz40_encoder.h"

namespace orvane::rom {
namespace {

using testing::append_piece;
using testing::set_header_word;
using testing::write_test_image;

// Reduces a parse to one string, "(accepted)" on success, so case tables compare a single value
// and an unexpected success shows up as a mismatch.
std::string parse_error(std::vector<u8> image) {
    auto rom = Rom::parse(std::move(image));
    return rom.ok() ? "(accepted)" : rom.error();
}

TEST(RomImage, AWrittenImageParsesWithItsFields) {
    const auto spec = testing::test_spec();
    auto rom = Rom::parse(write_test_image(spec));
    ASSERT_TRUE(rom.ok()) << rom.error();
    // Each expected value comes from test_spec. The entry point is load plus 0x800, and the ARM9
    // program sits at image offset 0x4000.
    EXPECT_EQ(rom->title(), "VELLMOOR");
    EXPECT_EQ(rom->game_code(), "QV7E");
    EXPECT_EQ(rom->header().maker_code, "00");
    EXPECT_EQ(rom->arm9().load, 0x02000000u);
    EXPECT_EQ(rom->arm9().entry, 0x02000800u);
    EXPECT_EQ(rom->arm9().rom_offset, 0x4000u);
    EXPECT_EQ(rom->arm7().load, 0x02380000u);
    // The header's used size must equal the written image exactly, with no trailing bytes.
    EXPECT_EQ(rom->header().total_used_size, rom->image().size());
    ASSERT_EQ(rom->arm9_overlays().size(), 3u);
    EXPECT_EQ(rom->arm9_overlays()[0].bss_size, 0x40u);
    EXPECT_EQ(rom->arm9_overlays()[0].static_init_start, 0x02100800u);
    // Only the BLZ overlay carries the compressed flag; the LZ40 overlay in slot 1 does not.
    EXPECT_TRUE(rom->arm9_overlays()[0].compressed);
    EXPECT_FALSE(rom->arm9_overlays()[1].compressed);
    EXPECT_TRUE(rom->arm7_overlays().empty());
    ASSERT_TRUE(rom->startup_parameters().has_value());
    // The parameters are found at test_block_offset, where test_arm9 wrote them, and the version
    // word is the 0x05000000 that test_arm9 stores.
    EXPECT_EQ(rom->startup_parameters()->offset, testing::test_block_offset);
    EXPECT_EQ(rom->startup_parameters()->sdk_version, 0x05000000u);
    EXPECT_EQ(rom->secure_area(), SecureArea::marker_present);
    // Our own logo is never the retail one, and that is the only remark.
    EXPECT_EQ(
        rom->warnings(),
        std::vector<std::string>{"the header does not carry the logo found on retail cartridges"});
}

TEST(RomImage, ProgramsAndOverlaysComeBackAsPacked) {
    auto spec = testing::test_spec();
    spec.compress_arm9 = true;
    spec.arm9_raw_prefix = 0x1000;
    auto rom = Rom::parse(write_test_image(spec));
    ASSERT_TRUE(rom.ok()) << rom.error();
    // A nonzero compressed_static_end shows that the writer filled in the marker that test_arm9
    // left clear.
    ASSERT_NE(rom->startup_parameters()->compressed_static_end, 0u);
    // The stored ARM9 size is below the source size, so compression really took place.
    EXPECT_LT(rom->arm9().size, spec.arm9.code.size());

    auto arm9 = rom->arm9_code();
    ASSERT_TRUE(arm9.ok()) << arm9.error();
    // The decompressed program is the original with the compression marker filled in.
    std::vector<u8> expected = spec.arm9.code;
    // The marker sits inside the start-up block, which is test_block_offset bytes into the
    // program. It is set here to the value the parser read back.
    write_le32(&expected[testing::test_block_offset + startup_compression_marker_offset],
               rom->startup_parameters()->compressed_static_end);
    EXPECT_EQ(*arm9, expected);
    EXPECT_EQ(std::vector<u8>(rom->arm7_code().begin(), rom->arm7_code().end()), spec.arm7.code);
    // Overlays come back in spec order, with BLZ and LZ40 undone and the plain one unchanged.
    for (std::size_t k = 0; k < spec.arm9_overlays.size(); ++k) {
        auto code = rom->overlay_code(rom->arm9_overlays()[k]);
        ASSERT_TRUE(code.ok()) << code.error();
        EXPECT_EQ(*code, spec.arm9_overlays[k].code) << "overlay " << k;
    }
}

TEST(RomImage, FilesAreFoundByExactPathInNameTableOrder) {
    const auto spec = testing::test_spec();
    auto rom = Rom::parse(write_test_image(spec));
    ASSERT_TRUE(rom.ok()) << rom.error();
    std::vector<std::string> paths;
    // The spec lists the files in a different order, so this order can only come from the name
    // table.
    for (const auto& [path, id] : rom->files()) paths.push_back(path);
    // Breadth first, sorted within a folder: the root's files, then each folder's.
    EXPECT_EQ(paths, (std::vector<std::string>{"title.txt", "font/large.bin", "font/small.bin",
                                               "sound/data.sdat"}));
    for (const auto& file : spec.files) {
        auto id = rom->find(file.path);
        ASSERT_TRUE(id.has_value()) << file.path;
        auto bytes = rom->file(*id);
        ASSERT_TRUE(bytes.ok());
        EXPECT_EQ(std::vector<u8>(bytes->begin(), bytes->end()), file.data) << file.path;
    }
    // Lookup is case-sensitive and takes no leading slash. A folder's name on its own does not
    // name a file.
    EXPECT_FALSE(rom->find("Title.txt").has_value());
    EXPECT_FALSE(rom->find("/title.txt").has_value());
    EXPECT_FALSE(rom->find("font").has_value());
    // The image has 7 files with IDs 0 to 6, so ID 7 is the first one past the end.
    EXPECT_EQ(rom->file(static_cast<u32>(rom->file_count())).error(), "no file with ID 7");
}

// A named way to break a valid image, and the exact parse error it must give.
struct BrokenImage {
    const char* name;
    std::function<void(std::vector<u8>&)> damage;
    std::string message;
};

// Writes a table's offset word, then its size word 4 bytes later. Only the second write goes
// through set_header_word, which reseals the header once both words are in place.
void set_table(std::vector<u8>& image, std::size_t header_offset, u32 offset, u32 size) {
    write_le32(&image[header_offset], offset);
    set_header_word(image, header_offset + 4, size);
}

std::vector<BrokenImage> header_and_table_damage() {
    const std::string fs = "file system is corrupt: ";
    // The cases follow the parser's check order, and each damaged image passes every earlier
    // check. The header_checksum case flips byte 0 without resealing, and it is the only header
    // edit here not made through set_header_word.
    return {
        {"zip", [](auto& image) { std::copy_n("PK\x03\x04", 4, image.begin()); },
         "this file is a ZIP archive; extract the .nds file from it first"},
        {"seven_zip",
         [](auto& image) { std::copy_n("\x37\x7A\xBC\xAF\x27\x1C", 6, image.begin()); },
         "this file is a 7-Zip archive; extract the .nds file from it first"},
        {"rar", [](auto& image) { std::copy_n("Rar!", 4, image.begin()); },
         "this file is a RAR archive; extract the .nds file from it first"},
        {"gzip_before_size",
         [](auto& image) {
             // Only two bytes are left. The gzip signature is still recognised, ahead of the size
             // check that rejects 351 bytes of a valid image.
             image = {0x1F, 0x8B};
         },
         "this file is a gzip archive; extract the .nds file from it first"},
        {"351_bytes", [](auto& image) { image.resize(351); },
         "file is too small to contain a Nintendo DS header"},
        {"header_checksum", [](auto& image) { image[0] ^= 1; },
         "header checksum mismatch (stored %04X, computed %04X): this is not a Nintendo DS ROM "
         "image, or its "
         "header is damaged"},
        {"352_bytes", [](auto& image) { image.resize(352); }, "incomplete"},
        {"one_byte_short", [](auto& image) { image.pop_back(); }, "incomplete"},
        {"arm9_empty", [](auto& image) { set_header_word(image, 0x02C, 0); },
         "ARM9 program is empty"},
        {"arm9_past_end",
         [](auto& image) {
             // The ARM9 program starts at 0x4000, so this size makes it end one byte past the end
             // of the image.
             set_header_word(image, 0x02C, static_cast<u32>(image.size()) - 0x4000 + 1);
         },
         "ARM9 program extends past the end of the image"},
        {"arm9_offset_wraps", [](auto& image) { set_header_word(image, 0x020, 0xFFFFFFF0); },
         "ARM9 program extends past the end of the image"},
        {"arm7_empty", [](auto& image) { set_header_word(image, 0x03C, 0); },
         "ARM7 program is empty"},
        {"arm7_past_end",
         [](auto& image) { set_header_word(image, 0x030, static_cast<u32>(image.size())); },
         "ARM7 program extends past the end of the image"},
        {"fat_size", [](auto& image) { set_header_word(image, 0x04C, le32_at(image, 0x04C) + 4); },
         fs + "allocation table size is not a multiple of 8"},
        {"fat_outside",
         [](auto& image) { set_header_word(image, 0x048, static_cast<u32>(image.size()) - 8); },
         fs + "file allocation table lies outside the image"},
        {"fat_too_many",
         [](auto& image) {
             // 491,528 bytes are 61,441 eight-byte entries, one more than the 61,440 that
             // LimitsAreInclusive accepts.
             const std::vector<u8> zeros(491528, 0);
             set_table(image, 0x048, append_piece(image, zeros), 491528);
         },
         fs + "allocation table has too many entries"},
        {"file_ends_before_start",
         [](auto& image) {
             // Each allocation entry is 8 bytes: a start word, then an end word. File 3's end is
             // set one below its start.
             const u32 fat = le32_at(image, 0x048);
             write_le32(&image[fat + 3 * 8 + 4], le32_at(image, fat + 3 * 8) - 1);
         },
         fs + "file 3 ends before it starts"},
        {"file_past_end",
         [](auto& image) {
             // File 4's end is set one byte past the image size. LimitsAreInclusive shows that an
             // end equal to the size is accepted.
             write_le32(&image[le32_at(image, 0x048) + 4 * 8 + 4],
                        static_cast<u32>(image.size()) + 1);
         },
         fs + "file 4 extends past the end of the image"},
        {"fnt_outside",
         [](auto& image) { set_header_word(image, 0x044, static_cast<u32>(image.size())); },
         fs + "file name table lies outside the image"},
        {"overlay_table_size", [](auto& image) { set_header_word(image, 0x054, 32 * 3 - 1); },
         "overlay table size is not a multiple of 32"},
        {"overlay_table_outside",
         [](auto& image) { set_header_word(image, 0x050, static_cast<u32>(image.size()) - 64); },
         "overlay table lies outside the image"},
        {"overlay_file_missing",
         [](auto& image) { write_le32(&image[le32_at(image, 0x050) + 32 + 24], 7); },
         "overlay 1 refers to a file that does not exist"},
        {"arm7_overlay_table_size", [](auto& image) { set_header_word(image, 0x05C, 16); },
         "overlay table size is not a multiple of 32"},
    };
}

TEST(RomImage, EachDamageFailsWithItsOwnMessage) {
    const std::vector<u8> valid = write_test_image();
    for (const BrokenImage& broken : header_and_table_damage()) {
        // Each case damages its own copy of the one valid image.
        std::vector<u8> image = valid;
        broken.damage(image);
        std::string expected = broken.message;
        // The checksum message holds two numbers: the stored word at 0x15E and the CRC-16 of the
        // damaged first 0x15E bytes, which differ once byte 0 is flipped.
        if (std::string(broken.name) == "header_checksum") {
            expected = format(broken.message.c_str(), le16_at(image, 0x15E),
                              crc16(std::span(image).subspan(0, 0x15E)));
        } else if (expected == "incomplete") {
            expected = format(
                "the header says the ROM holds %zu bytes of data but the file is only %zu bytes; "
                "the "
                "dump is incomplete",
                valid.size(), image.size());
        }
        EXPECT_EQ(parse_error(image), expected) << broken.name;
    }
}

TEST(RomImage, LimitsAreInclusive) {
    const std::vector<u8> valid = write_test_image();
    {
        // 61,440 allocation entries (all empty files) are allowed.
        std::vector<u8> image = valid;
        // 491,520 bytes are 61,440 eight-byte entries, the largest allocation table the parser
        // allows.
        const std::vector<u8> fat(491520, 0);
        const u32 old_fat = le32_at(image, 0x048);
        const u32 old_size = le32_at(image, 0x04C);
        const u32 at = append_piece(image, fat);
        // The old table is copied to the front of the new one so the seven real files keep their
        // entries. The zero entries after them start and end at 0, which makes them empty files.
        std::copy_n(valid.begin() + old_fat, old_size, image.begin() + at);
        set_table(image, 0x048, at, 491520);
        auto rom = Rom::parse(std::move(image));
        ASSERT_TRUE(rom.ok()) << rom.error();
        EXPECT_EQ(rom->file_count(), 61440u);
    }
    {
        // A file may end exactly at the end of the image.
        std::vector<u8> image = valid;
        // Sets file 4's end equal to the image size; one byte more fails in the damage table.
        write_le32(&image[le32_at(image, 0x048) + 4 * 8 + 4], static_cast<u32>(image.size()));
        EXPECT_EQ(parse_error(image), "(accepted)");
    }
}

TEST(RomImage, AnEmptyNameTableMeansNoNames) {
    std::vector<u8> image = write_test_image();
    // A name table size of zero is accepted as "no names", not treated as corrupt.
    set_header_word(image, 0x044, 0);
    auto rom = Rom::parse(std::move(image));
    ASSERT_TRUE(rom.ok()) << rom.error();
    EXPECT_TRUE(rom->files().empty());
    EXPECT_FALSE(rom->find("title.txt").has_value());
    // Files stay reachable by ID without a name table. ID 3 is the first non-overlay file.
    EXPECT_TRUE(rom->file(3).ok());
}

// Name tables written by hand, each wrong in one way.
struct NameTableCase {
    const char* name;
    std::vector<u8> table;
    std::string message;
};

// Builds 8 bytes per directory: the listing's offset in the table, the ID of the listing's first
// file, then the directory count for the first (root) entry and 0xF000 for each later one.
std::vector<u8> directory_table(std::initializer_list<std::pair<u32, u16>> directories, u16 count) {
    std::vector<u8> table;
    bool first = true;
    for (auto [offset, first_file] : directories) {
        table.resize(table.size() + 8, 0);
        u8* entry = &table[table.size() - 8];
        write_le32(entry, offset);
        write_le16(entry + 4, first_file);
        write_le16(entry + 6, first ? count : 0xF000);
        first = false;
    }
    return table;
}

// Appends listing bytes after a directory table.
std::vector<u8> concat(std::vector<u8> a, std::initializer_list<u8> b) {
    a.insert(a.end(), b);
    return a;
}

TEST(RomImage, NameTableWalkChecks) {
    const std::vector<u8> valid = write_test_image();
    // Listings start right after the directory table, so at offset 8 for one directory. An entry's
    // type byte gives the name length in its low 7 bits. Its 0x80 bit marks a directory, whose
    // name is followed by a two-byte little-endian ID starting at 0xF000. A zero byte ends a
    // listing.
    const std::string fs = "file system is corrupt: ";
    // Files 0 to 2 are overlays; the image has seven files in all.
    const std::vector<NameTableCase> cases = {
        {"too_small", {1, 2, 3, 4, 5, 6, 7}, "name table is too small"},
        {"no_directories", directory_table({{8, 3}}, 0),
         "name table declares an impossible number of directories"},
        {"4097_directories", directory_table({{8, 3}}, 4097),
         "name table declares an impossible number of directories"},
        {"directories_do_not_fit", directory_table({{8, 3}}, 2),
         "name table declares an impossible number of directories"},
        {"listing_without_end", concat(directory_table({{8, 3}}, 1), {1, 'a'}),
         "directory listing runs past the name table"},
        {"listing_offset_outside", concat(directory_table({{9, 3}}, 1), {0}),
         "directory listing runs past the name table"},
        {"reserved_type", concat(directory_table({{8, 3}}, 1), {0x80, 0}),
         "reserved entry type in a directory listing"},
        {"name_past_end", concat(directory_table({{8, 3}}, 1), {3, 'a', 'b'}),
         "entry name runs past the name table"},
        {"directory_id_past_end", concat(directory_table({{8, 3}}, 1), {0x81, 'd', 0x00}),
         "entry name runs past the name table"},
        {"no_such_directory", concat(directory_table({{8, 3}}, 1), {0x81, 'd', 0x01, 0xF0, 0}),
         "entry refers to a directory that does not exist"},
        {"directory_below_range", concat(directory_table({{8, 3}}, 1), {0x81, 'd', 0xFF, 0xEF, 0}),
         "entry refers to a directory that does not exist"},
        {"root_referenced", concat(directory_table({{8, 3}}, 1), {0x81, 'd', 0x00, 0xF0, 0}),
         "a directory is referenced more than once"},
        {"directory_twice",
         concat(directory_table({{16, 3}, {26, 3}}, 2),
                {0x81, 'a', 0x01, 0xF0, 0x81, 'b', 0x01, 0xF0, 0, 0, 0}),
         "a directory is referenced more than once"},
        {"file_without_entry", concat(directory_table({{8, 6}}, 1), {1, 'a', 1, 'b', 0}),
         "named file has no entry in the allocation table"},
        {"file_named_twice",
         concat(directory_table({{16, 3}, {23, 3}}, 2),
                {1, 'a', 0x81, 'd', 0x01, 0xF0, 0, 1, 'b', 0}),
         "a file ID has more than one name"},
    };
    // Examples: directories_do_not_fit claims 2 directories, 16 bytes, in an 8-byte table.
    // file_without_entry starts at file 6, so "b" becomes file 7, which has no allocation entry.
    // directory_below_range uses 0xEFFF, one below the first directory ID.
    for (const NameTableCase& test : cases) {
        std::vector<u8> image = valid;
        // Each hand-written table is appended to a valid image and pointed to from the header, so
        // only the name walk can fail.
        set_table(image, 0x040, append_piece(image, test.table),
                  static_cast<u32>(test.table.size()));
        EXPECT_EQ(parse_error(image), fs + test.message) << test.name;
    }
}

TEST(RomImage, DeepFoldersWithLongNamesCannotMakePathsWithoutBound) {
    // A chain of 2,048 folders, each with a 127-byte name: the paths alone would take 256 MiB.
    constexpr unsigned count = 2048;
    // The first 2,048 × 8 bytes hold the directory entries; every listing is appended after them.
    std::vector<u8> table(count * 8, 0);
    for (unsigned k = 0; k < count; ++k) {
        // A folder's listing offset is the current end of the table, which is where its listing is
        // appended next.
        write_le32(&table[k * 8], static_cast<u32>(table.size()));
        write_le16(&table[k * 8 + 4], 3);
        // Folder 0 holds the directory count. Folder k holds 0xF000 + k − 1, the ID of the folder
        // before it.
        write_le16(&table[k * 8 + 6], k == 0 ? count : 0xF000 + k - 1);
        // Every folder but the last lists one subfolder: type 0xFF (a directory with a 127-byte
        // name), then ID 0xF000 + k + 1, low byte first.
        if (k + 1 < count) {
            table.push_back(0xFF);
            table.insert(table.end(), 127, 'n');
            table.push_back(static_cast<u8>(k + 1));
            table.push_back(0xF0 + static_cast<u8>((k + 1) >> 8));
        }
        // A zero byte ends each folder's listing.
        table.push_back(0);
    }
    std::vector<u8> image = write_test_image();
    set_table(image, 0x040, append_piece(image, table), static_cast<u32>(table.size()));
    // Folder k's path is about 128·k bytes, so all the paths together would come to roughly
    // 2048²/2 × 128 ≈ 268 million bytes. The parser refuses the table instead.
    EXPECT_EQ(parse_error(image), "file system is corrupt: file names are implausibly long");
}

TEST(RomImage, HandWrittenNameTableNamesNestedFiles) {
    std::vector<u8> image = write_test_image();
    // Root: "a" (file 3) and folder "d" holding "b" (file 5) and folder "e" holding "c" (file 6).
    const std::vector<u8> table =
        concat(directory_table({{24, 3}, {31, 5}, {38, 6}}, 3),
               {1, 'a', 0x81, 'd', 0x01, 0xF0, 0, 1, 'b', 0x81, 'e', 0x02, 0xF0, 0, 1, 'c', 0});
    // The three directory entries take 24 bytes, so the root listing starts at 24. It is 7 bytes
    // long, which puts "d" at 31 and "e" at 38.
    set_table(image, 0x040, append_piece(image, table), static_cast<u32>(table.size()));
    auto rom = Rom::parse(std::move(image));
    ASSERT_TRUE(rom.ok()) << rom.error();
    // Paths join folder names with "/". Each name takes the next ID after its listing's first file
    // ID: 3 in the root, 5 in "d", 6 in "e".
    EXPECT_EQ(rom->files(),
              (std::vector<std::pair<std::string, u32>>{{"a", 3}, {"d/b", 5}, {"d/e/c", 6}}));
    EXPECT_EQ(rom->find("d/e/c"), 6u);
}

TEST(RomImage, WarningsComeInOrderAndNeverStopTheLoad) {
    auto spec = testing::test_spec();
    spec.arm9.code = testing::arm_like_code(0x2000, 4);  // no start-up parameters, no marker
    std::vector<u8> image = write_test_image(spec);
    image[0x0C0] ^= 0xFF;  // logo data no longer matches its checksum
    // Resealing keeps the header checksum right, so only the logo checksum is wrong.
    tools::seal_header(image);
    auto rom = Rom::parse(std::move(image));
    ASSERT_TRUE(rom.ok()) << rom.error();
    // Three warnings come in this order: start-up parameters, secure-area marker, logo checksum.
    // The parse still succeeds.
    EXPECT_EQ(
        rom->warnings(),
        (std::vector<std::string>{"SDK start-up parameters were not found in the ARM9 program; it "
                                  "is assumed to be uncompressed",
                                  "the secure area does not carry the usual decrypted marker; the "
                                  "first 2 KiB of ARM9 code may be "
                                  "encrypted",
                                  "the logo checksum in the header does not match the logo data"}));
    EXPECT_FALSE(rom->startup_parameters().has_value());
    EXPECT_EQ(rom->secure_area(), SecureArea::marker_missing);
    auto arm9 = rom->arm9_code();
    ASSERT_TRUE(arm9.ok());
    // With no start-up block, the program is returned exactly as stored.
    EXPECT_EQ(*arm9, spec.arm9.code);
}

TEST(RomImage, SecureAreaStateFollowsTheArm9Offset) {
    std::vector<u8> image = write_test_image();
    // The same program copied below 0x4000 is outside the secure area.
    const u32 size = le32_at(image, 0x02C);
    // Copies the program's first 0x200 bytes from 0x4000 to 0x1000. Capping the size at 0x200
    // keeps the program inside the copied bytes.
    std::copy_n(image.begin() + 0x4000, 0x200, image.begin() + 0x1000);
    write_le32(&image[0x020], 0x1000);
    set_header_word(image, 0x02C, std::min<u32>(size, 0x200));
    auto rom = Rom::parse(std::move(image));
    ASSERT_TRUE(rom.ok()) << rom.error();
    EXPECT_EQ(rom->secure_area(), SecureArea::not_applicable);
}

TEST(RomImage, Arm9CompressionMarkerMustPointIntoTheProgram) {
    auto spec = testing::test_spec();
    spec.compress_arm9 = true;
    const std::vector<u8> valid = write_test_image(spec);
    // The marker's image position is the ARM9 offset 0x4000, plus the start-up block's offset in
    // the program, plus the marker's offset in the block.
    const std::size_t marker_at =
        0x4000 + testing::test_block_offset + startup_compression_marker_offset;
    const u32 size = le32_at(valid, 0x02C);
    // One marker points 4 bytes below the load address and the other 1 byte past load plus size,
    // so both lie outside the program.
    for (u32 marker : {testing::test_arm9_load - 4, testing::test_arm9_load + size + 1}) {
        std::vector<u8> image = valid;
        write_le32(&image[marker_at], marker);
        auto rom = Rom::parse(std::move(image));
        // Parsing still succeeds; the marker is only checked when the ARM9 code is unpacked.
        ASSERT_TRUE(rom.ok()) << rom.error();
        EXPECT_EQ(rom->arm9_code().error(),
                  "ARM9 compression marker points outside the ARM9 program");
    }
    std::vector<u8> image = valid;
    image[0x4000 + size - 5] = 7;  // the BLZ trailer's header length
    auto rom = Rom::parse(std::move(image));
    ASSERT_TRUE(rom.ok()) << rom.error();
    EXPECT_EQ(rom->arm9_code().error(),
              "cannot decompress the ARM9 program: BLZ stream is corrupt: trailer lengths are "
              "inconsistent");
}

TEST(RomImage, OverlayDecoding) {
    const auto spec = testing::test_spec();
    const std::vector<u8> valid = write_test_image(spec);
    auto rom = Rom::parse(std::vector<u8>(valid));
    ASSERT_TRUE(rom.ok());
    // Allocation entry k is at fat + 8k, holding start then end; fat + 4 is file 0's end and fat +
    // 8 is file 1's start.
    const u32 fat = le32_at(valid, 0x048);

    {  // A damaged BLZ overlay names the overlay.
        std::vector<u8> image = valid;
        // File 0 holds the BLZ overlay, so its end minus 5 is the trailer's header-length byte, as
        // in the ARM9 marker test.
        image[le32_at(image, fat + 4) - 5] = 3;
        auto broken = Rom::parse(std::move(image));
        ASSERT_TRUE(broken.ok());
        EXPECT_EQ(
            broken->overlay_code(broken->arm9_overlays()[0]).error(),
            "cannot decompress overlay 0: BLZ stream is corrupt: trailer lengths are inconsistent");
    }
    {  // A damaged LZ40 overlay comes back as stored.
        std::vector<u8> image = valid;
        // File 1 holds the LZ40 overlay.
        const u32 start = le32_at(image, fat + 8);
        image[start + 1] ^= 0x55;  // declared size
        auto broken = Rom::parse(std::move(image));
        ASSERT_TRUE(broken.ok());
        auto code = broken->overlay_code(broken->arm9_overlays()[1]);
        ASSERT_TRUE(code.ok());
        auto stored = broken->file(1);
        // When LZ40 unpacking fails, the overlay's stored file bytes come back unchanged and no
        // error is reported.
        EXPECT_EQ(*code, std::vector<u8>(stored->begin(), stored->end()));
    }
    // LZ40 inside LZ40 is unpacked layer by layer, four layers at most.
    for (int layers : {2, 5}) {
        auto nested = spec;
        std::vector<u8> code = spec.arm9_overlays[1].code;
        // The loop adds layers − 1 encodings and the writer adds one more, so the overlay carries
        // exactly "layers" layers.
        for (int k = 1; k < layers; ++k) code = tools::encode_lz40(code);
        nested.arm9_overlays[1].code = code;  // the writer adds the outermost layer
        std::vector<u8> image = write_test_image(nested);
        // Sets the word 8 bytes into overlay 1's 32-byte table entry to the size of the fully
        // unpacked code.
        write_le32(&image[le32_at(image, 0x050) + 32 + 8],
                   static_cast<u32>(spec.arm9_overlays[1].code.size()));
        auto packed = Rom::parse(std::move(image));
        ASSERT_TRUE(packed.ok());
        std::vector<u8> expected = spec.arm9_overlays[1].code;
        // With five layers only four come off, so one LZ40 layer is left in the result.
        if (layers == 5) expected = tools::encode_lz40(expected);
        EXPECT_EQ(*packed->overlay_code(packed->arm9_overlays()[1]), expected)
            << layers << " layers";
    }
}

TEST(RomImage, LoadReportsFileProblems) {
    testing::ScratchFolder folder("rom-load");
    const auto missing = folder.path() / "missing.nds";
    EXPECT_EQ(Rom::load(missing).error(), "ROM file does not exist: " + missing.string());
    // A folder exists but is refused as not being a regular file.
    EXPECT_EQ(Rom::load(folder.path()).error(), "not a regular file: " + folder.path().string());

    const auto huge = folder.path() / "huge.nds";
    { std::ofstream out(huge, std::ios::binary); }
    // The size is 2^30 + 1 bytes, one past 1 GiB.
    std::filesystem::resize_file(huge, (std::uintmax_t{1} << 30) + 1);  // sparse: takes no space
    EXPECT_EQ(Rom::load(huge).error(), "file is larger than any Nintendo DS cartridge");

    const auto good = folder.path() / "good.nds";
    const std::vector<u8> image = write_test_image();
    {
        std::ofstream out(good, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()),
                  static_cast<std::streamsize>(image.size()));
    }
    auto rom = Rom::load(good);
    ASSERT_TRUE(rom.ok()) << rom.error();
    // A file read from disk must match the written image byte for byte.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), rom->image().begin(), rom->image().end()));
}

}  // namespace
}  // namespace orvane::rom
