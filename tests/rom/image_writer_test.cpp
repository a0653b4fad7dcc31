// The image writer's own refusals, and the forms of input it must still pack.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "rom/rom.h"
#include "rom/test_images.h"

namespace orvane::tools {
namespace {

// Gives "(written)" when the writer succeeds, so a case that ought to be refused fails as a
// readable string mismatch instead of a call to error() on a success.
std::string write_error(const ImageSpec& spec) {
    auto image = write_image(spec);
    return image.ok() ? "(written)" : image.error();
}

TEST(ImageWriter, RefusesWhatItCannotWrite) {
    // The fixed seed makes the noise the same on every run. Random bytes give BLZ nothing to
    // match, so they grow instead of shrinking.
    std::mt19937 random(5);
    std::vector<u8> noise(0x800);
    for (u8& b : noise) b = static_cast<u8>(random());

    struct Case {
        const char* name;
        std::function<void(ImageSpec&)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no_block_to_mark",
         [](ImageSpec& s) {
             s.compress_arm9 = true;
             // Code from arm_like_code has no start-up parameter block, so the compression marker
             // has nowhere to be written.
             s.arm9.code = testing::arm_like_code(0x1000, 1);
         },
         "the ARM9 program carries no SDK start-up parameters to hold the compression marker"},
        {"overlay_does_not_shrink",
         [&](ImageSpec& s) {
             // Replaces the overlay in slot 2 with one numbered 9 whose noise cannot shrink. The
             // expected message names the overlay's own number, not its slot.
             s.arm9_overlays[2] = {9, 0x02100000, 0, 0, 0, noise, OverlayStorage::blz};
         },
         "overlay 9 does not shrink under BLZ compression; store it plain or as LZ40"},
        {"same_path_twice",
         [](ImageSpec& s) {
             // test_spec already holds "title.txt", so this adds a second entry with the same
             // path.
             s.files.push_back({"title.txt", {}});
         },
         "more than one file or folder is named \"title.txt\""},
        {"file_under_a_file",
         [](ImageSpec& s) {
             s.files.push_back({"title.txt/x", {}});
         },
         "\"title.txt/x\" runs through a file"},
        {"empty_name",
         [](ImageSpec& s) {
             s.files.push_back({"font//x", {}});
         },
         "\"font//x\" is not a usable file path (names of 1 to 127 bytes, joined with /)"},
        {"long_name",
         [](ImageSpec& s) {
             // A 128-byte name is one byte past the 127-byte limit that the message states.
             s.files.push_back({std::string(128, 'n'), {}});
         },
         "\"" + std::string(128, 'n') +
             "\" is not a usable file path (names of 1 to 127 bytes, joined with /)"},
        {"short_game_code", [](ImageSpec& s) { s.game_code = "QV7"; },
         "the game code must be four characters"},
        {"empty_arm9", [](ImageSpec& s) { s.arm9.code.clear(); }, "the ARM9 program is empty"},
    };
    for (const Case& test : cases) {
        // Each case edits a fresh spec, so every refusal comes from exactly one change.
        ImageSpec spec = testing::test_spec();
        test.change(spec);
        EXPECT_EQ(write_error(spec), test.message) << test.name;
    }
}

TEST(ImageWriter, SmallProgramsCompressAndEmptyOverlaysPack) {
    ImageSpec spec = testing::test_spec();
    spec.arm9.code = testing::test_arm9(0x1000);  // smaller than the secure area
    spec.compress_arm9 = true;
    // An empty LZ40 overlay must still pack and come back empty; both added overlays share one RAM
    // address.
    spec.arm9_overlays.push_back({3, 0x02120000, 0, 0, 0, {}, OverlayStorage::lz40});
    spec.arm9_overlays.push_back({4, 0x02120000, 0, 0, 0, {0x40, 1, 2}, OverlayStorage::plain});
    auto rom = rom::Rom::parse(testing::write_test_image(spec));
    ASSERT_TRUE(rom.ok()) << rom.error();
    // A stored size below 0x1000 shows the program really compressed, and the size check that
    // follows shows it unpacks to the full 0x1000 bytes.
    EXPECT_LT(rom->arm9().size, 0x1000u);
    auto arm9 = rom->arm9_code();
    ASSERT_TRUE(arm9.ok()) << arm9.error();
    EXPECT_EQ(arm9->size(), 0x1000u);
    EXPECT_TRUE(rom->overlay_code(rom->arm9_overlays()[3])->empty());
    // A plain overlay that starts like LZ40 is left alone: its length is its RAM size.
    EXPECT_EQ(*rom->overlay_code(rom->arm9_overlays()[4]), (std::vector<u8>{0x40, 1, 2}));
    // The header checksum covers bytes 0 to 0x15D; the 16-bit word at 0x15E is the stored checksum
    // itself.
    EXPECT_EQ(rom->header().header_checksum, crc16(rom->image().subspan(0, 0x15E)));
    EXPECT_NE(crc16(orvane_logo()), rom::retail_logo_checksum);
}

}  // namespace
}  // namespace orvane::tools
