/*
 * Plays the test cartridge, an extracted code folder and a small hand-built program. It checks
 * what a user sees: frame counts on standard output, lines in the run log, the save file's results
 * block, captured bitmaps, and exit statuses on failure. Each run gets an isolated data folder
 * through play, so the save and log a test reads belong to that run alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/cartridge_scenes.h"
#include "support/run_program.h"

namespace orvane {
namespace {

using testing::ProgramRun;
using testing::read_whole_file;
using testing::run_program;
using testing::ScratchFolder;

const std::string kCartridge = ORVANE_BINARY_DIR "/cartridge/testcart.nds";

ProgramRun play(const ScratchFolder& data, std::vector<std::string> args) {
    return run_program(ORVANE_PROGRAM, args, testing::isolated_environment(data.path()));
}

// Every scene of the cartridge's results block, as "NAME:status" pairs.
std::string scene_statuses(const std::string& save) {
    std::string out;
    // Without the OVTC signature and the 16-byte header, a marker text is returned, and it cannot
    // pass the caller's checks.
    if (save.size() < 16 || save.compare(0, 4, "OVTC") != 0) return "no results block";
    // Builds a little-endian 32-bit word from the four bytes at at.
    auto u32_at = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(save[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(save[at + 1])) << 8 |
               static_cast<unsigned>(static_cast<unsigned char>(save[at + 2])) << 16 |
               static_cast<unsigned>(static_cast<unsigned char>(save[at + 3])) << 24;
    };
    // The count is the word at 12. Each 16-byte entry from offset 16 becomes "NAME:status ", for
    // example "MUSC:1 ".
    for (unsigned i = 0; i < u32_at(12); ++i) {
        out += save.substr(16 + 16 * i, 4) + ":" + std::to_string(u32_at(20 + 16 * i)) + " ";
    }
    return out;
}

TEST(Play, TheCartridgePlaysSixHundredFramesAndSavesItsResults) {
    ScratchFolder data("play");
    ProgramRun run = play(data, {kCartridge, "--frames", "600", "--unthrottled"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("0 translated functions in use\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("600 frames shown\n"), std::string::npos) << run.out;

    std::string log = testing::run_log(data.path());
    for (const char* line : {"ended after 600 frames: ", " instructions run by translated code; ",
                             "the frames asked for were run", "the end, with status 0"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    std::string save = read_whole_file(data.path() / "Orvane" / "saves" / "QV7E.sav");
    // The save file is always 262,144 bytes when the run keeps one.
    ASSERT_EQ(save.size(), 262144u);
    std::string statuses = scene_statuses(save);
    // No scene may report status 0.
    EXPECT_EQ(statuses.find(":0"), std::string::npos) << statuses;
    // A pair with a one-digit status is 7 characters: a 4-letter name, a colon, the digit and a
    // space. So this length check also proves that every status is a single digit.
    EXPECT_EQ(statuses.size(), testing::kCartridgeScenes * 7u) << statuses;
    // Steps by 7, with the name at at and the status digit at at+5, and compares each against the
    // scene's expected status.
    for (std::size_t at = 0; at + 7 <= statuses.size(); at += 7) {
        std::string name = statuses.substr(at, 4);
        EXPECT_EQ(statuses.substr(at + 5, 1), std::to_string(testing::expected_scene_status(name)))
            << statuses;
    }
}

// --extract-code writes the cartridge's code to a folder. Playing that folder must still show 60
// frames, keep no save, and create no saves folder.
TEST(Play, ACodeDirectoryPlaysWithoutASave) {
    ScratchFolder data("play-dir");
    ScratchFolder code("code");
    ProgramRun extracted =
        run_program(ORVANE_PROGRAM, {"--extract-code", kCartridge, code.path().string()});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    // Extracted code has no cartridge to read files and overlays from: the scenes that need one
    // fail, but the program plays on.
    ProgramRun run = play(data, {code.path().string(), "--frames", "60", "--unthrottled"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("60 frames shown\n"), std::string::npos) << run.err;
    EXPECT_NE(testing::run_log(data.path()).find("no save is kept for this run"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(data.path() / "Orvane" / "saves"));
}

// A code folder only needs the binary and a manifest that gives its load address, entry point and
// file. The test asks only that five frames are shown with status 0.
TEST(Play, AProgramThatLowersARunningTimersPrescalerPlaysItsFrames) {
    // Timer 0 at /1024 with reload 0xFFFF and its interrupt bit for about 520 cycles, then /1.
    const std::uint32_t words[] = {
        0xE3A00301, 0xE3800C01, 0xE59F1018, 0xE5801000, 0xE3A02C01, 0xE2522001,
        0x1AFFFFFD, 0xE59F1008, 0xE5801000, 0xEAFFFFFE, 0x00C3FFFF, 0x00C0FFFF,
    };
    ScratchFolder data("play-timer");
    ScratchFolder code("timer-code");
    // The words are written in the host's byte order.
    std::ofstream(code.path() / "arm9.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(words), sizeof words);
    std::ofstream(code.path() / "manifest.txt")
        << "# Orvane code manifest, version 1\n"
           "arm9 load=0x02000000 entry=0x02000000 file=arm9.bin\n";
    ProgramRun run = play(data, {code.path().string(), "--frames", "5", "--unthrottled"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("5 frames shown\n"), std::string::npos) << run.out << run.err;
}

// A one-frame capture must be a BMP, longer than the 54-byte header and starting with "BM", and
// the only .bmp in the folder. A capture into a folder that does not exist must end with status 1
// and an error.
TEST(Play, CaptureWritesExactlyOnePictureOrFails) {
    ScratchFolder data("capture");
    std::string picture = (data.path() / "out.bmp").string();
    ProgramRun run = play(data, {kCartridge, "--frames", "1", "--capture", picture});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("The last frame was written to " + picture), std::string::npos);
    std::string bmp = read_whole_file(picture);
    ASSERT_GT(bmp.size(), 54u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    // Counts every .bmp in the folder, so a stray extra picture fails the test.
    int pictures = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data.path()))
        pictures += entry.path().extension() == ".bmp";
    EXPECT_EQ(pictures, 1);

    ProgramRun unwritable = play(data, {kCartridge, "--frames", "1", "--capture",
                                        (data.path() / "no-such-folder" / "out.bmp").string()});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.out.find("error: cannot write "), std::string::npos);
}

// After one frame there is no 3D scene to dump. The run must fail with status 1 and leave no file
// behind.
TEST(Play, DumpThreeDWithoutAScenePrintsWhyAndFails) {
    ScratchFolder data("dump-3d");
    const std::string file = (data.path() / "scene.bin").string();
    ProgramRun run = play(data, {kCartridge, "--frames", "1", "--unthrottled", "--dump-3d", file});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("error: no 3D scene to write to " + file + "\n"), std::string::npos)
        << run.out;
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Reads a little-endian 32-bit word, which is how BMP header fields are stored.
std::uint32_t u32_in(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Six frames captured every 2 from frame 3 must give numbered pictures for frames 4 and 6 only,
// plus the plain name for the last frame.
TEST(Play, NumberedCapturesFromTheirFirstFrameAndTheLastOne) {
    ScratchFolder data("numbered");
    std::string picture = (data.path() / "shot.bmp").string();
    ProgramRun run =
        play(data, {kCartridge, "--frames", "6", "--capture", picture, "--capture-every", "2",
                    "--capture-from", "3", "--scale", "1", "--side-by-side", "--gap", "8"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::set<std::string> pictures;
    for (const auto& entry : std::filesystem::directory_iterator(data.path())) {
        if (entry.path().extension() == ".bmp") pictures.insert(entry.path().filename().string());
    }
    EXPECT_EQ(pictures, (std::set<std::string>{"shot-4.bmp", "shot-6.bmp", "shot.bmp"}));
    // Each is the whole window: the two screens side by side with the gap, at scale 1.
    for (const std::string& name : pictures) {
        std::string bmp = read_whole_file(data.path() / name);
        ASSERT_GT(bmp.size(), 54u) << name;
        // Width at offset 18 and height at 22 of the BMP header. At scale 1, 520 is two 256-pixel
        // screens plus the 8-pixel gap, and 192 is one screen's height.
        EXPECT_EQ(u32_in(bmp, 18), 520u) << name;
        EXPECT_EQ(u32_in(bmp, 22), 192u) << name;
    }
    std::string log = testing::run_log(data.path());
    EXPECT_NE(log.find("screens side by side, whole-number scaling, filter sharp pixels, smooth "
                       "edges, gap 8; 3D textures "),
              std::string::npos);
    EXPECT_NE(log.find("window   vsync "), std::string::npos);
}

TEST(Play, PathsWithSpacesAndLettersBeyondAsciiWorkBothWays) {
    // Builds each path from UTF-8 bytes through u8string, so the non-ASCII names are not read in a
    // narrow code page.
    auto path = [](const std::string& utf8) {
        return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
    };
    ScratchFolder scratch("wide-paths");
    const std::string games = scratch.path().string() + "/Zo\u00EB's games \u4E16\u754C";
    const std::string local = scratch.path().string() + "/\u00D8rsted data";
    const std::string rom = games + "/test cart.nds";
    std::filesystem::create_directories(path(games));
    std::filesystem::copy_file(kCartridge, path(rom));

    // LOCALAPPDATA points at a folder with a non-ASCII name, so the user data folder is tested as
    // well as the ROM path.
    ProgramRun run = run_program(
        ORVANE_PROGRAM, {rom, "--frames", "30", "--unthrottled"},
        {{"LOCALAPPDATA", local}, {"SDL_VIDEODRIVER", "offscreen"}, {"DISPLAY", "\x01"}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("30 frames shown\n"), std::string::npos) << run.out;
    std::string log;
    // Keeps whichever log file the listing gives last; the data folder is fresh, so only one is
    // expected.
    for (const auto& entry : std::filesystem::directory_iterator(path(local) / "Orvane" / "logs"))
        log = read_whole_file(entry.path());
    // The log is UTF-8: the user data folder and the ROM's path as they were given.
    EXPECT_NE(log.find("user data: " + local), std::string::npos) << log;
    EXPECT_NE(log.find(rom), std::string::npos) << log;
}

TEST(Play, ADamagedRomEndsWithItsMessage) {
    ScratchFolder data("damaged");
    std::string rom = (data.path() / "broken.nds").string();
    // Plain text given as a ROM must end the run with status 1 and a message line on standard
    // error.
    std::ofstream(rom) << "this is not a ROM image";
    ProgramRun run = play(data, {rom, "--frames", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("\n"), std::string::npos);
}

}  // namespace
}  // namespace orvane
