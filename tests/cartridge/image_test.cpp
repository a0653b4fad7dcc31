// The image the build writes: a well-formed DS image of the shape the cartridge expects of
// itself, with its pieces where the console and the code extraction look for them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "cpu_work.h"
#include "nds/program.h"
#include "rom/lz40.h"
#include "rom/rom.h"
#include "testdata.h"

namespace orvane {
namespace {

class CartridgeImage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto loaded = rom::Rom::load(ORVANE_TEST_CARTRIDGE);
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        rom_ = new rom::Rom(std::move(*loaded));
    }
    static void TearDownTestSuite() {
        delete rom_;
        rom_ = nullptr;
    }
    void SetUp() override {
        if (!rom_) GTEST_SKIP() << "the image did not load";
    }
    static const rom::Rom& rom() { return *rom_; }

    std::vector<u8> file(const char* path) {
        auto id = rom().find(path);
        if (!id) return {};
        auto bytes = rom().file(*id);
        return bytes.ok() ? std::vector<u8>(bytes->begin(), bytes->end()) : std::vector<u8>{};
    }

private:
    static inline rom::Rom* rom_ = nullptr;
};

TEST_F(CartridgeImage, HeaderAndWarnings) {
    EXPECT_EQ(rom().game_code(), "QV7E");
    EXPECT_EQ(rom().title(), "ORVANE CART");
    EXPECT_EQ(rom().secure_area(), rom::SecureArea::marker_present);
    // Our own logo is the only thing Orvane remarks on.
    ASSERT_EQ(rom().warnings().size(), 1u);
    EXPECT_NE(rom().warnings()[0].find("logo"), std::string::npos);
    EXPECT_EQ(rom().arm9().load, 0x02000000u);
    EXPECT_EQ(rom().arm9().entry, 0x02000800u);
    // Tables lie where 0xB7 reads reach them: reads below 0x8000 see the secure area instead.
    EXPECT_GE(rom().header().name_table.offset, 0x8000u);
    EXPECT_GE(rom().header().allocation_table.offset, 0x8000u);
    EXPECT_GE(rom().header().arm9_overlay_table.offset, 0x8000u);
}

TEST_F(CartridgeImage, StaticPartIsCompressedAndCarriesItsParameters) {
    ASSERT_TRUE(rom().startup_parameters().has_value());
    EXPECT_NE(rom().startup_parameters()->compressed_static_end, 0u);
    auto code = rom().arm9_code();
    ASSERT_TRUE(code.ok()) << code.error();
    EXPECT_GT(code->size(), rom().arm9().size);
    EXPECT_EQ(read_le32(code->data()), rom::decrypted_secure_area_marker);
    EXPECT_EQ(read_le32(code->data() + 4), rom::decrypted_secure_area_marker);

    // The block a host patches: its CPU checksum is what the host computes for its rounds.
    const u8* params = code->data() + 8;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(params), 4), "OVTP");
    EXPECT_EQ(read_le32(params + 4), 2u);
    EXPECT_EQ(read_le32(params + 12), cpu_work(read_le32(params + 8)));
    EXPECT_EQ(read_le32(params + 16), 0x023F0000u);
    EXPECT_EQ(read_le32(params + 20), 0xFFFFFFFFu);  // every scene runs
    EXPECT_EQ(read_le32(params + 24), 0xFFFFFFFFu);
    EXPECT_EQ(read_le32(params + 28), 4u);  // frames a picture is held
    u32 record = read_le32(params + 32);
    EXPECT_GE(record, 0x023F0000u + 16 + 16 * 64) << "the record follows a block of 64 scenes";
    // It lies in the part that is never compressed, so the image itself can be patched.
    std::span<const u8> stored = rom().image().subspan(rom().arm9().rom_offset + 8, 36);
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), params));

    // Two autoload blocks: the instruction TCM's and the data TCM's.
    auto regions = nds::code_regions(*code, rom().arm9().load);
    ASSERT_EQ(regions.size(), 3u);
    EXPECT_EQ(regions[1].address, 0x01FF8000u);
    EXPECT_EQ(regions[2].address, 0x027E0000u);
}

// The cartridge's own ARM7 program, for consoles that run one, lives in the ARM7's own memory.
TEST_F(CartridgeImage, CarriesItsOwnArm7Program) {
    EXPECT_EQ(rom().arm7().load, 0x037F8000u);
    EXPECT_EQ(rom().arm7().entry, 0x037F8000u);
    EXPECT_GT(rom().arm7().size, 4u);
}

TEST_F(CartridgeImage, ThreeOverlaysTwoAtOneAddress) {
    const auto& overlays = rom().arm9_overlays();
    ASSERT_EQ(overlays.size(), 3u);
    EXPECT_EQ(overlays[0].ram_address, overlays[1].ram_address);
    EXPECT_NE(overlays[2].ram_address, overlays[0].ram_address);
    for (const auto& overlay : overlays) {
        auto bytes = rom().file(overlay.file_id);
        ASSERT_TRUE(bytes.ok());
        auto code = rom().overlay_code(overlay);
        ASSERT_TRUE(code.ok()) << code.error();
        EXPECT_EQ(code->size(), overlay.ram_size) << overlay.id;
        EXPECT_EQ(overlay.static_init_end - overlay.static_init_start, 4u) << overlay.id;
        EXPECT_GT(overlay.bss_size, 0u) << overlay.id;
    }
    // Overlay 0 is stored BLZ-compressed, 1 as LZ40 (flag clear), 2 plain.
    EXPECT_TRUE(overlays[0].compressed);
    EXPECT_EQ(overlays[0].compressed_size, rom().file(overlays[0].file_id)->size());
    EXPECT_FALSE(overlays[1].compressed);
    auto packed = *rom().file(overlays[1].file_id);
    EXPECT_EQ(packed[0], 0x40);
    EXPECT_LT(packed.size(), overlays[1].ram_size);
    EXPECT_FALSE(overlays[2].compressed);
    EXPECT_EQ(rom().file(overlays[2].file_id)->size(), overlays[2].ram_size);
}

TEST_F(CartridgeImage, FilesHoldWhatTheCartridgeChecksThemAgainst) {
    std::vector<u8> want(FILE_PACKED_SIZE);
    make_random_bytes(want.data(), FILE_PLAIN_SIZE, FILE_PLAIN_SEED);
    want.resize(FILE_PLAIN_SIZE);
    EXPECT_EQ(file(FILE_PLAIN_PATH), want);

    want.resize(FILE_PACKED_SIZE);
    make_text(want.data(), FILE_PACKED_SIZE, FILE_PACKED_SEED);
    auto decoded = rom::decode_lz40_file(file(FILE_PACKED_PATH));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(*decoded, want);

    std::string readme(file_readme_text);
    EXPECT_EQ(file(FILE_README_PATH), std::vector<u8>(readme.begin(), readme.end()));
}

}  // namespace
}  // namespace orvane
