/*
 * Tests how an ARM9 program image is split into regions using its start-up parameters and autoload
 * list. It also covers the working copy with the compression marker cleared, and building a
 * Program with overlays from a parsed ROM. image_with_autoloads and build_rom write the needed
 * structures by hand with little-endian stores. The ROM tests pass through Rom::parse before
 * program_from_rom.
 */
#include "nds/program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/crc16.h"
#include "rom/rom.h"

namespace orvane::nds {
namespace {

void put32(std::vector<u8>& bytes, std::size_t offset, u32 value) {
    write_le32(bytes.data() + offset, value);
}

// An image with the start-up parameters at 0x40 and an autoload list of the given entries
// at 0x80, the autoload blocks starting at autoload_offset.
std::vector<u8> image_with_autoloads(u32 load, std::size_t size, u32 autoload_offset,
                                     const std::vector<std::pair<u32, u32>>& entries) {
    // Offsets 0x40 and 0x44 hold the list's start and end, and 0x48 holds where the autoload
    // blocks begin. All are absolute addresses relative to load. Each list entry is 12 bytes, of
    // which only the destination and the size are set.
    std::vector<u8> bytes(size);
    const u32 list = 0x80;
    put32(bytes, 0x40, load + list);
    put32(bytes, 0x44, load + list + static_cast<u32>(12 * entries.size()));
    put32(bytes, 0x48, load + autoload_offset);
    // working_copy clears this word.
    put32(bytes, 0x54, 0x02000000 + 0x1234);  // compression marker
    put32(bytes, 0x5C, 0x2106C0DE);
    put32(bytes, 0x60, 0xDEC00621);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        put32(bytes, list + 12 * i, entries[i].first);
        put32(bytes, list + 12 * i + 4, entries[i].second);
    }
    return bytes;
}

TEST(CodeRegions, TheStaticPartAndEachAutoloadBlock) {
    const u32 load = 0x02000000;
    // The static part runs from offset 0 to the autoload offset 0x300. Block one takes the next
    // 0x40 bytes and block two starts at 0x340 for 0x80 bytes, ending at 0x3C0, inside the 0x400
    // image.
    auto bytes = image_with_autoloads(load, 0x400, 0x300, {{0x01FF8000, 0x40}, {0x027C0000, 0x80}});
    EXPECT_EQ(code_regions(bytes, load),
              (std::vector<CodeRegion>{
                  {load, 0, 0x300}, {0x01FF8000, 0x300, 0x40}, {0x027C0000, 0x340, 0x80}}));

    // The walk stops at the first block that would run past the image.
    auto short_image =
        image_with_autoloads(load, 0x400, 0x300, {{0x01FF8000, 0xC0}, {0x027C0000, 0x41}, {0, 0}});
    EXPECT_EQ(code_regions(short_image, load),
              (std::vector<CodeRegion>{{load, 0, 0x300}, {0x01FF8000, 0x300, 0xC0}}));
}

TEST(CodeRegions, ParametersThatDoNotFitTheImageGiveOneRegion) {
    const u32 load = 0x02000000;
    const std::vector<CodeRegion> whole{{load, 0, 0x400}};
    // An image filled with 0xAA points nowhere usable, so the whole image is one region at load.
    EXPECT_EQ(code_regions(std::vector<u8>(0x400, 0xAA), load), whole);

    // An autoload offset of 0, or one past the image end (0x401), is rejected the same way.
    auto at_load = image_with_autoloads(load, 0x400, 0, {{0x01FF8000, 0x40}});
    EXPECT_EQ(code_regions(at_load, load), whole);
    auto beyond = image_with_autoloads(load, 0x400, 0x401, {{0x01FF8000, 0x40}});
    EXPECT_EQ(code_regions(beyond, load), whole);

    auto list_below_load = image_with_autoloads(load, 0x400, 0x300, {{0x01FF8000, 0x40}});
    // A list start below load, an end (0x7C) before the start (0x80), or an end past the image
    // each fall back to one region.
    put32(list_below_load, 0x40, load - 4);
    EXPECT_EQ(code_regions(list_below_load, load), whole);
    auto list_reversed = image_with_autoloads(load, 0x400, 0x300, {{0x01FF8000, 0x40}});
    put32(list_reversed, 0x44, load + 0x7C);
    EXPECT_EQ(code_regions(list_reversed, load), whole);
    auto list_past_end = image_with_autoloads(load, 0x400, 0x300, {{0x01FF8000, 0x40}});
    put32(list_past_end, 0x44, load + 0x401);
    EXPECT_EQ(code_regions(list_past_end, load), whole);
}

TEST(WorkingCopy, ClearsTheCompressionMarkerOnly) {
    Program program;
    program.arm9 = image_with_autoloads(0x02000000, 0x400, 0x300, {});
    std::vector<u8> copy = working_copy(program);
    EXPECT_EQ(le32_at(copy, 0x54), 0u);
    // Putting the marker back makes the copy equal the original, so no other byte changed.
    put32(copy, 0x54, 0x02001234);
    EXPECT_EQ(copy, program.arm9);

    program.arm9.assign(0x100, 0x5A);
    // An image filled with 0x5A carries none of the words image_with_autoloads sets, and it comes
    // back unchanged.
    EXPECT_EQ(working_copy(program), program.arm9);
}

// ---- Programs from a ROM ----

// A minimal image that the ROM reader accepts: ARM9 and ARM7 programs, an allocation table
// and an ARM9 overlay table whose rows point at the overlay files.
struct OverlayFile {
    // The id goes into the overlay table, and ram_size is the size the decoded bytes must match.
    // bytes are stored as given, and compressed sets bit 24 of the row's last word.
    u32 id;
    u32 ram_size;
    std::vector<u8> bytes;
    bool compressed = false;
};

// Starts from a zeroed 0x200-byte header and appends each part at the next 4-byte boundary. An
// arm9 of 0x40 bytes lands at 0x200, the 4-byte ARM7 program at 0x240, and then the overlay files,
// FAT and overlay table follow.
std::vector<u8> build_rom(const std::vector<u8>& arm9, const std::vector<OverlayFile>& overlays) {
    std::vector<u8> image(0x200);
    auto append = [&](const std::vector<u8>& bytes) {
        // Rounds the size up to a multiple of 4, so 0x245 becomes 0x248; already aligned sizes
        // stay as they are.
        image.resize((image.size() + 3) & ~std::size_t{3});
        u32 offset = static_cast<u32>(image.size());
        image.insert(image.end(), bytes.begin(), bytes.end());
        return offset;
    };
    u32 arm9_offset = append(arm9);
    u32 arm7_offset = append({0xFE, 0xFF, 0xFF, 0xEA});
    std::vector<std::pair<u32, u32>> files;
    for (const auto& overlay : overlays) {
        u32 start = append(overlay.bytes);
        files.emplace_back(start, start + static_cast<u32>(overlay.bytes.size()));
    }
    // The FAT holds 8 bytes per file (start, end); the overlay table holds 32 bytes per row. Row i
    // names file i, so each overlay points at its own FAT entry.
    std::vector<u8> fat(8 * files.size()), table(32 * overlays.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        put32(fat, 8 * i, files[i].first);
        put32(fat, 8 * i + 4, files[i].second);
        const auto& overlay = overlays[i];
        put32(table, 32 * i, overlay.id);
        // All overlays share the load address, bss size and init range; only id, size, file and
        // flag differ.
        put32(table, 32 * i + 4, 0x02100000);
        put32(table, 32 * i + 8, overlay.ram_size);
        put32(table, 32 * i + 12, 0x20);
        put32(table, 32 * i + 16, 0x02100100);
        put32(table, 32 * i + 20, 0x02100108);
        put32(table, 32 * i + 24, static_cast<u32>(i));
        put32(table, 32 * i + 28,
              static_cast<u32>(overlay.bytes.size()) | (overlay.compressed ? 1u << 24 : 0));
    }
    u32 fat_offset = append(fat);
    u32 table_offset = append(table);

    // Fills the header: ARM9 and ARM7 offset, entry, load and size at 0x20-0x3C, FAT and overlay
    // table at 0x48-0x54, and the image size at 0x80.
    std::memcpy(image.data(), "ORVANE TEST", 11);
    std::memcpy(image.data() + 0x0C, "QV7E", 4);
    put32(image, 0x20, arm9_offset);
    put32(image, 0x24, 0x02000800);
    put32(image, 0x28, 0x02000000);
    put32(image, 0x2C, static_cast<u32>(arm9.size()));
    put32(image, 0x30, arm7_offset);
    put32(image, 0x34, 0x02380000);
    put32(image, 0x38, 0x02380000);
    put32(image, 0x3C, 4);
    put32(image, 0x48, fat_offset);
    put32(image, 0x4C, static_cast<u32>(fat.size()));
    put32(image, 0x50, table_offset);
    put32(image, 0x54, static_cast<u32>(table.size()));
    put32(image, 0x80, static_cast<u32>(image.size()));
    // The CRC-16 of the first 0x15E bytes goes at 0x15E. It is written last so it covers every
    // header field set above.
    write_le16(image.data() + 0x15E, crc16(std::span<const u8>(image.data(), 0x15E)));
    return image;
}

// A parse failure is reported as a test failure and passed on as the error; otherwise the parsed
// ROM goes to program_from_rom.
Result<Program> program_of(const std::vector<u8>& image) {
    auto rom = rom::Rom::parse(image);
    EXPECT_TRUE(rom.ok()) << (rom.ok() ? "" : rom.error());
    if (!rom.ok()) return std::move(rom).take_error();
    return program_from_rom(*rom);
}

TEST(ProgramFromRom, TakesTheProgramHeaderAndOverlays) {
    std::vector<u8> arm9(0x40, 0x11);
    // Each ram_size equals its byte count (5 and 2), so both overlays are accepted. The checks
    // below show they come back in table order, not id order.
    auto image = build_rom(arm9, {{7, 5, {1, 2, 3, 4, 5}}, {3, 2, {9, 8}}});
    auto program = program_of(image);
    ASSERT_TRUE(program.ok()) << program.error();
    EXPECT_EQ(program->arm9, arm9);
    EXPECT_EQ(program->load, 0x02000000u);
    EXPECT_EQ(program->entry, 0x02000800u);
    // The Program keeps the first 368 (0x170) bytes of the image as its header.
    EXPECT_EQ(program->header, std::vector<u8>(image.begin(), image.begin() + 368));
    ASSERT_EQ(program->overlays.size(), 2u);
    const Overlay& first = program->overlays[0];
    EXPECT_EQ(first.id, 7u);
    EXPECT_EQ(first.load, 0x02100000u);
    EXPECT_EQ(first.bss, 0x20u);
    EXPECT_EQ(first.init_start, 0x02100100u);
    EXPECT_EQ(first.init_end, 0x02100108u);
    EXPECT_EQ(first.data, (std::vector<u8>{1, 2, 3, 4, 5}));
    EXPECT_EQ(program->overlays[1].id, 3u);
}

TEST(ProgramFromRom, OverlayErrorsNameTheOverlay) {
    // Five stored bytes against a ram_size of 6 give an error naming overlay 4.
    auto wrong_size = program_of(build_rom(std::vector<u8>(0x40), {{4, 6, {1, 2, 3, 4, 5}}}));
    ASSERT_FALSE(wrong_size.ok());
    EXPECT_EQ(wrong_size.error(), "overlay 4 is 5 bytes once decoded, but 6 are expected");

    // A compressed overlay too short to hold the BLZ trailer.
    auto corrupt = program_of(build_rom(std::vector<u8>(0x40), {{9, 8, {1, 2, 3}, true}}));
    ASSERT_FALSE(corrupt.ok());
    // rfind with a position of 0 only matches at the start, so this checks the message's prefix.
    EXPECT_EQ(
        corrupt.error().rfind("overlay 9: cannot decompress overlay 9: BLZ stream is corrupt", 0),
        0u)
        << corrupt.error();
}

}  // namespace
}  // namespace orvane::nds
