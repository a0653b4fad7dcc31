// The program plays the test cartridge for 600 frames with the game library the builder made
// in its user data folder, and again interpreting every instruction: both save files are the
// same, both last frames are the host's expected window pixel for pixel, and the run's end lines
// show translated code running nearly every instruction.
#include <gtest/gtest.h>

#ifdef ORVANE_CARTRIDGE_GAME_LIBRARY

#include <filesystem>
#include <regex>
#include <string>

#include "support/bmp_pixels.h"
#include "support/run_program.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::read_whole_file;
using testing::run_program;
using testing::ScratchFolder;

// What one run of the program leaves behind: its exit and output, the save file, the log and the
// captured last frame.
struct Play {
    testing::ProgramRun run;
    std::string save;
    std::string log;
    std::string picture;
};

// LOCALAPPDATA points at user_data, so the save file, the logs and any game library are looked up
// under user_data/Orvane. The dummy SDL drivers let it run without a window or audio device. Scale
// 1 with the sharp filter keeps the capture comparable pixel for pixel.
Play play(const fs::path& user_data, bool interpret_only) {
    const fs::path picture = user_data / "last.bmp";
    std::vector<std::string> arguments = {"--frames",        "600",           "--unthrottled",
                                          "--mute",          "--no-settings", "--capture",
                                          picture.string(),  "--scale",       "1",
                                          "--screen-filter", "sharp"};
    if (interpret_only) arguments.push_back("--interpret-only");
    arguments.push_back(ORVANE_TEST_CARTRIDGE);
    Play result;
    result.run = run_program(ORVANE_PROGRAM, arguments,
                             {{"LOCALAPPDATA", user_data.string()},
                              {"SDL_VIDEODRIVER", "dummy"},
                              {"SDL_AUDIODRIVER", "dummy"}});
    result.save = read_whole_file(user_data / "Orvane" / "saves" / "QV7E.sav");
    result.log = testing::run_log(user_data);
    result.picture = read_whole_file(picture);
    return result;
}

// Where the window differs from the picture cart-expect draws, or "" when it does not.
std::string differs_from_expected(const std::string& picture, const fs::path& folder) {
    const fs::path expected_file = folder / "expected.bmp";
    // cart-expect writes its frame-600 picture into the same folder, where it is then read back.
    auto made = run_program(ORVANE_CART_EXPECT, {"screen", "600", expected_file.string()}, {});
    if (made.status != 0) return "cart-expect failed: " + made.err;
    auto got = testing::read_bmp_pixels(picture);
    auto want = testing::read_bmp_pixels(read_whole_file(expected_file));
    if (!got || !want) return "a picture is no BMP";
    if (got->width != want->width || got->height != want->height) return "the sizes differ";
    // The index is turned into coordinates at 256 pixels a row. For example, i = 513 gives (1, 2).
    for (std::size_t i = 0; i < got->pixels.size(); ++i) {
        if (got->pixels[i] != want->pixels[i]) {
            return "first difference at (" + std::to_string(i % 256) + ", " +
                   std::to_string(i / 256) + ")";
        }
    }
    return "";
}

// Takes the number in front of the first occurrence of words, or 0 when there is none. For
// example, "1234 instructions interpreted" gives 1234.
unsigned long long number_before(const std::string& text, const std::string& words) {
    std::smatch found;
    if (!std::regex_search(text, found, std::regex("([0-9]+) " + words))) return 0;
    return std::stoull(found[1]);
}

TEST(ProgramTranslated, PlaysTheCartridgeAsTheInterpreterDoes) {
    ScratchFolder translated_data("translated"), interpreted_data("interpreted");
    fs::create_directories(translated_data.path() / "Orvane" / "game");
    fs::copy_file(ORVANE_CARTRIDGE_GAME_LIBRARY,
                  translated_data.path() / "Orvane" / "game" /
                      fs::path(ORVANE_CARTRIDGE_GAME_LIBRARY).filename());

    // Only the translated folder has the library copied in; the interpreted run gets
    // --interpret-only as well.
    Play translated = play(translated_data.path(), false);
    Play interpreted = play(interpreted_data.path(), true);
    ASSERT_EQ(translated.run.status, 0) << translated.run.err;
    ASSERT_EQ(interpreted.run.status, 0) << interpreted.run.err;
    EXPECT_NE(translated.run.out.find(" translated functions in use"), std::string::npos);
    EXPECT_EQ(translated.run.out.find("0 translated functions in use"), std::string::npos);
    ASSERT_EQ(translated.save.size(), 262144u);
    EXPECT_TRUE(translated.save == interpreted.save) << "the save files differ";
    EXPECT_EQ(differs_from_expected(translated.picture, translated_data.path()), "");
    EXPECT_EQ(differs_from_expected(interpreted.picture, interpreted_data.path()), "");

    unsigned long long by_translation =
        number_before(translated.log, "instructions run by translated code");
    unsigned long long interpreted_there =
        number_before(translated.log, "instructions interpreted");
    // Requires at least 95% of instructions to run in translated code. For example, 950 translated
    // and 50 interpreted gives 95000 ≥ 95000, which passes.
    EXPECT_GE(by_translation * 100, (by_translation + interpreted_there) * 95)
        << by_translation << " by translated code, " << interpreted_there << " interpreted";
}

}  // namespace
}  // namespace orvane

#endif  // ORVANE_CARTRIDGE_GAME_LIBRARY
