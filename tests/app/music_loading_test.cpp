/*
 * Tests load_music_pack, which builds replacement music from the "music" folder under a given
 * folder, checks it against the sequence names in the ROM's sound archive and logs what it found.
 * The fixture skips without the test cartridge and opens a scratch log, since the checks read the
 * log text back.
 */
#include "app/music_loading.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/log.h"
#include "rom/rom.h"
#include "support/run_program.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;

const char* const kImage = ORVANE_BINARY_DIR "/cartridge/testcart.nds";

class MusicLoading : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kImage)) GTEST_SKIP() << "the test cartridge is not built";
        ASSERT_TRUE(use_log_file(log_path));
    }
    void TearDown() override { close_log(); }

    std::string log() const { return testing::read_whole_file(log_path); }
    void write(const std::string& name, const std::string& text) {
        fs::create_directories(music());
        std::ofstream(music() / name, std::ios::binary) << text;
    }
    fs::path music() const { return folder.path() / "music"; }

    testing::ScratchFolder folder{"music-loading"};
    fs::path log_path = folder.path() / "orvane-run.log";
};

TEST_F(MusicLoading, EntriesFromFileNamesAndMusicIni) {
    auto rom = rom::Rom::load(kImage);
    ASSERT_TRUE(rom) << rom.error();
    // File names match sequence names without regard to case and with the "SEQ_" prefix optional,
    // so "Cart_Loop.OGG" serves SEQ_CART_LOOP.
    write("Cart_Loop.OGG", "");
    write("seq_cart_end.ogg", "");
    write("notes.txt", "");
    fs::create_directories(music() / "inner");
    write("inner/SEQ_CART_OWN.ogg", "");
    // Sections name sequences the same way; "file" names a file in the music folder without regard
    // to case, whatever its extension, and it replaces seq_cart_end.ogg; a section with no file
    // gives a warning and no entry.
    write("MUSIC.ini",
          "[pack]\nvolume = 50\n[cart_loop]\nvolume = 150\n[cart_end]\nfile = NOTES.TXT\n"
          "[nothing]\nloop = no\n[SEQ_NONE]\nfile = elsewhere/none.ogg\n");
    auto pack = load_music_pack(folder.path(), &*rom);
    ASSERT_NE(pack, nullptr);
    // The archive names eight sequences; SEQ_NONE is kept as an entry although the game has none
    // of that name, with a warning.
    EXPECT_EQ(pack->index().size(), 8u);
    ASSERT_EQ(pack->entries().size(), 3u);
    const auto& loop = pack->entries().at("SEQ_CART_LOOP");
    EXPECT_EQ(loop.file, music() / "Cart_Loop.OGG");
    // The pack's volume of 50 and the entry's 150, as percentages, multiply: 0.5 x 1.5 = 0.75.
    EXPECT_DOUBLE_EQ(loop.volume, 0.75);
    EXPECT_EQ(pack->entries().at("SEQ_CART_END").file, music() / "notes.txt");
    // A named path relative to the music folder is kept even though no such file exists.
    EXPECT_EQ(pack->entries().at("SEQ_NONE").file, music() / "elsewhere/none.ogg");

    const std::string text = log();
    const std::string folder_name = music().string();
    for (const std::string& line :
         {std::string("WARN  music    SEQ_NOTHING: no file named for it"),
          "INFO  music    3 pieces of replacement music in " + folder_name +
              ", for 8 named sequences of the game",
          std::string("WARN  music    none.ogg: the game has no sequence SEQ_NONE")}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    // Files in folders of the music folder are not its files.
    EXPECT_EQ(pack->entries().count("SEQ_CART_OWN"), 0u);
}

TEST_F(MusicLoading, NoFolderNoMusicAndAnUnreadableArchive) {
    auto rom = rom::Rom::load(kImage);
    ASSERT_TRUE(rom) << rom.error();
    // An empty folder path gives no pack at all.
    EXPECT_EQ(load_music_pack({}, &*rom), nullptr);

    // No music folder: a pack all the same, so that the log says what the game plays.
    auto pack = load_music_pack(folder.path(), &*rom);
    ASSERT_NE(pack, nullptr);
    EXPECT_TRUE(pack->entries().empty());
    EXPECT_NE(log().find("INFO  music    no replacement music (none in " + music().string() + ")"),
              std::string::npos);

    // Without a ROM, or with its only archive damaged, the game has no named sequence.
    EXPECT_EQ(load_music_pack(folder.path(), nullptr), nullptr);
    std::vector<u8> image(rom->image().begin(), rom->image().end());
    auto file = rom->file(*rom->find("data/sound/cart.sdat"));
    ASSERT_TRUE(file);
    // Overwriting the first byte of cart.sdat, its only sound archive, makes it unreadable; the
    // offset is its position within the image.
    image[static_cast<std::size_t>(file->data() - rom->image().data())] = 'X';
    auto damaged = rom::Rom::parse(std::move(image));
    ASSERT_TRUE(damaged) << damaged.error();
    EXPECT_EQ(load_music_pack(folder.path(), &*damaged), nullptr);
    EXPECT_NE(log().find("WARN  music    data/sound/cart.sdat: sound archive: "), std::string::npos)
        << log();
}

}  // namespace
}  // namespace orvane::app
