// Writing the code directory: files, manifest text, BIOS image and their failures; and the
// identification of the game.
#include "rom/code_extraction.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/text.h"
#include "rom/bios_image.h"
#include "rom/game.h"
#include "rom/rom.h"
#include "rom/test_images.h"
#include "support/run_program.h"

namespace orvane::rom {
namespace {

using orvane::testing::read_whole_file;
using orvane::testing::ScratchFolder;

// Builds a test image from the spec and parses it, recording a test failure if parsing fails.
Rom parsed(const tools::ImageSpec& spec) {
    auto rom = Rom::parse(orvane::testing::write_test_image(spec));
    EXPECT_TRUE(rom.ok()) << rom.error();
    return std::move(rom).value();
}

// Reads a file back as raw bytes so it can be compared with u8 vectors.
std::vector<u8> file_bytes(const std::filesystem::path& path) {
    const std::string text = read_whole_file(path);
    return {text.begin(), text.end()};
}

TEST(CodeExtraction, WritesProgramsOverlaysManifestAndBios) {
    auto spec = orvane::testing::test_spec();
    // A compressed ARM9 program makes the extraction decompress it. Overlay ids 7 and 12345 check
    // that file names pad an id to four digits and keep longer ids whole.
    spec.compress_arm9 = true;
    spec.arm9_overlays[1].id = 7;
    spec.arm9_overlays[2].id = 12345;
    const Rom rom = parsed(spec);
    ScratchFolder folder("extract");
    const auto directory = folder.path() / "nested" / "code";

    // The nested folders do not exist yet, so write_code must create the whole path.
    auto written = write_code(rom, directory);
    ASSERT_TRUE(written.ok()) << written.error();
    // The count works out as arm9 and arm7, three overlays and the manifest; write_bios then
    // reports its one file.
    EXPECT_EQ(*written, 2u + 3u + 1u);
    auto bios = write_bios(directory);
    ASSERT_TRUE(bios.ok()) << bios.error();
    EXPECT_EQ(*bios, 1u);

    // arm9.bin must hold the code as the Rom hands it back decoded, not the compressed bytes
    // stored in the image.
    EXPECT_EQ(file_bytes(directory / "arm9.bin"), *rom.arm9_code());
    EXPECT_EQ(file_bytes(directory / "arm7.bin"), spec.arm7.code);
    EXPECT_EQ(file_bytes(directory / "overlay9_0000.bin"), spec.arm9_overlays[0].code);
    EXPECT_EQ(file_bytes(directory / "overlay9_0007.bin"), spec.arm9_overlays[1].code);
    EXPECT_EQ(file_bytes(directory / "overlay9_12345.bin"), spec.arm9_overlays[2].code);
    const auto& image = bios9_image();
    EXPECT_EQ(file_bytes(directory / "bios9.bin"), std::vector<u8>(image.begin(), image.end()));
    // The exact manifest text: addresses as eight hex digits, size and bss in decimal, and the
    // bios9 line added by write_bios.
    EXPECT_EQ(
        read_whole_file(directory / "manifest.txt"),
        "# Orvane code manifest, version 1\n"
        "arm9 load=0x02000000 entry=0x02000800 file=arm9.bin\n"
        "arm7 load=0x02380000 entry=0x02380000 file=arm7.bin\n"
        "overlay9 id=0 load=0x02100000 size=4096 bss=64 init_start=0x02100800 init_end=0x02100808 "
        "file=overlay9_0000.bin\n"
        "overlay9 id=7 load=0x02100000 size=2304 bss=0 init_start=0x00000000 init_end=0x00000000 "
        "file=overlay9_0007.bin\n"
        "overlay9 id=12345 load=0x02110000 size=512 bss=16 init_start=0x00000000 "
        "init_end=0x00000000 "
        "file=overlay9_12345.bin\n"
        "bios9 load=0xffff0000 entry=0xffff0018 file=bios9.bin\n");
}

TEST(CodeExtraction, WithoutOverlaysTheManifestHasThreeLines) {
    auto spec = orvane::testing::test_spec();
    spec.arm9_overlays.clear();
    ScratchFolder folder("extract");
    auto written = write_code(parsed(spec), folder.path());
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(*written, 3u);
    // Three lines, each ending in a newline, split into four pieces, the last one empty.
    EXPECT_EQ(split(read_whole_file(folder.path() / "manifest.txt"), '\n').size(), 3u + 1u);
}

TEST(CodeExtraction, ASecondExtractionOverwritesWhatItWritesAndLeavesTheRest) {
    ScratchFolder folder("extract");
    auto spec = orvane::testing::test_spec();
    ASSERT_TRUE(write_code(parsed(spec), folder.path()).ok());
    spec.arm9_overlays.resize(1);
    spec.arm7.code = {1, 2, 3, 4};
    // The second run has one overlay and new arm7 code. It must overwrite arm7.bin, leave the old
    // overlay9_0002.bin where it is, and write a manifest without id 2.
    ASSERT_TRUE(write_code(parsed(spec), folder.path()).ok());
    EXPECT_EQ(file_bytes(folder.path() / "arm7.bin"), spec.arm7.code);
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "overlay9_0002.bin"));
    EXPECT_EQ(read_whole_file(folder.path() / "manifest.txt").find("id=2"), std::string::npos);
}

TEST(CodeExtraction, AnOverlayThatCannotBeDecodedStopsTheExtraction) {
    auto spec = orvane::testing::test_spec();
    std::vector<u8> image = orvane::testing::write_test_image(spec);
    // Finds overlay 0's end from two little-endian words of the image. The byte five before that
    // end, the BLZ header length, is then set to 2, which is below the 8 bytes a trailer needs.
    const u32 overlay0_end = le32_at(image, le32_at(image, 0x048) + 4);
    image[overlay0_end - 5] = 2;  // BLZ header length
    auto rom = Rom::parse(std::move(image));
    ASSERT_TRUE(rom.ok());
    ScratchFolder folder("extract");
    // The failure comes after arm7.bin has been written, yet there is no manifest, so nothing
    // names files that were never written.
    EXPECT_EQ(
        write_code(*rom, folder.path()).error(),
        "cannot decompress overlay 0: BLZ stream is corrupt: trailer lengths are inconsistent");
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "arm7.bin"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "manifest.txt"));
}

TEST(CodeExtraction, BiosNeedsTheManifest) {
    ScratchFolder folder("extract");
    // The error is returned, yet bios9.bin is present with all 304 bytes.
    EXPECT_EQ(write_bios(folder.path()).error(), "no manifest.txt in " + folder.path().string());
    EXPECT_EQ(std::filesystem::file_size(folder.path() / "bios9.bin"), 304u);
}

TEST(CodeExtraction, BiosImageIsTheLittleEndianWords) {
    const auto& image = bios9_image();
    ASSERT_EQ(image.size(), 304u);
    // Four words at fixed offsets are read in little-endian order and compared with the expected
    // values.
    EXPECT_EQ(read_le32(&image[0x000]), 0xEA000006u);
    EXPECT_EQ(read_le32(&image[0x020]), 0xE7F000F0u);
    EXPECT_EQ(read_le32(&image[0x0A0]), 0xE1B0F00Eu);
    EXPECT_EQ(read_le32(&image[0x12C]), 0xE8BD8030u);
}

TEST(CodeExtraction, WriteFileFailures) {
    ScratchFolder folder("extract");
    const auto blocker = folder.path() / "blocker";
    // A plain file named blocker makes creating a directory beneath it fail.
    ASSERT_TRUE(write_file(blocker, std::vector<u8>{1}).ok());
    const auto under_file = write_file(blocker / "sub" / "x.bin", std::vector<u8>{1});
    ASSERT_FALSE(under_file.ok());
    EXPECT_TRUE(under_file.error().starts_with("cannot create directory " +
                                               (blocker / "sub").string() + ": "))
        << under_file.error();
    // The message must carry the system's reason after the colon, not stop there.
    EXPECT_GT(under_file.error().size(),
              ("cannot create directory " + (blocker / "sub").string() + ": ").size());
    // Writing to a path that is an existing directory fails with cannot write and that path.
    EXPECT_EQ(write_file(folder.path(), std::vector<u8>{1}).error(),
              "cannot write " + folder.path().string());
    // Replacing a longer file leaves nothing of it behind.
    ASSERT_TRUE(write_file(blocker, std::vector<u8>{9, 9, 9}).ok());
    ASSERT_TRUE(write_file(blocker, std::vector<u8>{5}).ok());
    EXPECT_EQ(file_bytes(blocker), std::vector<u8>{5});
}

TEST(GameIdentification, KnownCodesAndRegions) {
    // Each of the three accepted game codes is identified, and its region prints by name.
    for (auto [code, region] :
         {std::pair{"QV7E", "USA"}, std::pair{"QV7P", "Europe"}, std::pair{"QV7J", "Japan"}}) {
        auto spec = orvane::testing::test_spec();
        spec.game_code = code;
        auto game = identify_game(parsed(spec));
        ASSERT_TRUE(game.ok()) << game.error();
        EXPECT_EQ(game->game_code, code);
        EXPECT_EQ(region_name(game->region), region);
    }
    // A region value outside the known ones is named unknown.
    EXPECT_EQ(region_name(static_cast<Region>(9)), "unknown");
}

TEST(GameIdentification, AnotherGameSaysWhatItIs) {
    auto spec = orvane::testing::test_spec();
    // The title holds a control byte and 0xFF, and the code a DEL byte. Each shows as ? in the
    // message, which also lists the accepted codes.
    spec.title = std::string("PUZZLE\x01\xFF", 8);
    spec.game_code = std::string(
        "AB\x7F"
        "D",
        4);
    EXPECT_EQ(identify_game(parsed(spec)).error(),
              "this is a valid Nintendo DS ROM, but not Vellmoor. It identifies itself as "
              "\"PUZZLE??\" with game "
              "code AB?D; expected one of: QV7E (USA), QV7P (Europe), QV7J (Japan)");
}

}  // namespace
}  // namespace orvane::rom
