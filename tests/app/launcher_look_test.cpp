#include "app/launcher_look.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "rom/rom.h"

namespace orvane::app {
namespace {

const char* const kImage = ORVANE_BINARY_DIR "/cartridge/testcart.nds";

// The cartridge dresses the launcher; one damaged file leaves it in its own look.
TEST(LauncherLook, AllEightFilesOrNone) {
    if (!std::filesystem::exists(kImage)) GTEST_SKIP() << "the test cartridge is not built";
    auto rom = rom::Rom::load(kImage);
    ASSERT_TRUE(rom) << rom.error();
    auto look = read_launcher_look(*rom);
    ASSERT_TRUE(look) << look.error();
    ASSERT_NE(look->font, nullptr);
    EXPECT_EQ(look->pictures[0].width, 256);
    EXPECT_EQ(look->pictures[1].width, 232);
    EXPECT_EQ(look->pictures[3].height, 20);

    // title1_c.bin: a palette of six colours, then 16 x 20 indices; its last pixel names 200.
    std::vector<u8> image(rom->image().begin(), rom->image().end());
    auto file = rom->file(*rom->find("data/config/title1_c.bin"));
    ASSERT_TRUE(file);
    image[static_cast<std::size_t>(file->data() + file->size() - 1 - rom->image().data())] = 200;
    auto damaged = rom::Rom::parse(std::move(image));
    ASSERT_TRUE(damaged) << damaged.error();
    auto refused = read_launcher_look(*damaged);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "data/config/title1_c.bin: not a picture of the game's menus: a pixel uses colour "
              "200 of 6");
}

}  // namespace
}  // namespace orvane::app
