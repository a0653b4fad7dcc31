// The cartridge's game library is used only on the code it was built from: on the extracted
// code as it is, on none with one instruction changed, and on none with random words in place
// of its code. A refused library is said so on the standard output and in the log, with the
// first digits of both digests, and every instruction is interpreted.
#include <gtest/gtest.h>

#ifdef ORVANE_CARTRIDGE_GAME_LIBRARY

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "game/contract.h"
#include "nds/program.h"
#include "platform/platform.h"
#include "rom/code_directory.h"
#include "support/run_program.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::read_whole_file;
using testing::run_program;
using testing::ScratchFolder;

const std::string kRefused =
    "the game library was built from other code; the game is interpreted until it is built again";

std::string library_digest() {
    auto library = platform::DynamicLibrary::open(ORVANE_CARTRIDGE_GAME_LIBRARY);
    if (!library) return library.error();
    auto symbol = library->symbol(ORVANE_CODE_DIGEST_EXPORT);
    if (!symbol) return symbol.error();
    return std::string(reinterpret_cast<game::CodeDigestExport>(*symbol)());
}

std::string game_digest(const fs::path& code) {
    auto program = rom::read_code_directory(code);
    return program ? nds::code_digest(*program) : program.error();
}

class OtherCode : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ProgramRun extracted = run_program(
            ORVANE_PROGRAM, {"--extract-code", ORVANE_TEST_CARTRIDGE, code.path().string()});
        ASSERT_EQ(extracted.status, 0) << extracted.err;
        fs::create_directories(data.path() / "Orvane" / "game");
        fs::copy_file(
            ORVANE_CARTRIDGE_GAME_LIBRARY,
            data.path() / "Orvane" / "game" / fs::path(ORVANE_CARTRIDGE_GAME_LIBRARY).filename());
    }

    // Plays the code directory a few frames with the library; answers the standard output and
    // the log.
    std::pair<std::string, std::string> play() {
        fs::remove_all(data.path() / "Orvane" / "logs");
        testing::ProgramRun run = run_program(
            ORVANE_PROGRAM,
            {"--frames", "5", "--unthrottled", "--mute", "--no-settings", code.path().string()},
            {{"LOCALAPPDATA", data.path().string()},
             {"SDL_VIDEODRIVER", "dummy"},
             {"SDL_AUDIODRIVER", "dummy"}});
        std::string log;
        for (const auto& entry : fs::directory_iterator(data.path() / "Orvane" / "logs"))
            log = read_whole_file(entry.path());
        return {run.out, log};
    }

    // Replaces bytes of a file of the code directory.
    void change(const char* file, std::size_t offset, const std::string& bytes) {
        std::fstream out(code.path() / file, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(offset));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << file;
    }

    void expect_refused(const std::string& out, const std::string& log) {
        EXPECT_NE(out.find(kRefused + "\n0 translated functions in use\n"), std::string::npos)
            << out;
        const std::string logged = "is not used: " + kRefused + " (it was built from code " +
                                   library_digest().substr(7, 12) + ", this game's code is " +
                                   game_digest(code.path()).substr(7, 12) + ")";
        EXPECT_NE(log.find(logged), std::string::npos) << logged << "\n" << log;
        EXPECT_NE(log.find("0 translated functions in use: every instruction is interpreted"),
                  std::string::npos);
    }

    ScratchFolder code{"other-code"};
    ScratchFolder data{"other-code-data"};
};

TEST_F(OtherCode, TheCodeItWasBuiltFromUsesIt) {
    ASSERT_EQ(game_digest(code.path()), library_digest());
    auto [out, log] = play();
    EXPECT_EQ(out.find("0 translated functions in use"), std::string::npos) << out;
    EXPECT_NE(out.find(" translated functions in use\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(kRefused), std::string::npos) << out;
    EXPECT_EQ(log.find(kRefused), std::string::npos) << log;
}

TEST_F(OtherCode, OneChangedInstructionRefusesIt) {
    // The condition of overlay 2's first word: an instruction that now runs never (or always).
    std::string word = read_whole_file(code.path() / "overlay9_0002.bin").substr(0, 4);
    ASSERT_EQ(word.size(), 4u);
    word[3] = static_cast<char>(word[3] ^ 0x10);
    change("overlay9_0002.bin", 0, word);
    auto [out, log] = play();
    expect_refused(out, log);
}

TEST_F(OtherCode, RandomWordsInPlaceOfTheCodeRefuseIt) {
    const std::size_t size = fs::file_size(code.path() / "arm9.bin");
    ASSERT_GT(size, 2048u);
    std::mt19937 random(29);
    std::string words(size - 2048, '\0');
    for (char& c : words) c = static_cast<char>(random());
    change("arm9.bin", 2048, words);
    auto [out, log] = play();
    expect_refused(out, log);
}

}  // namespace
}  // namespace orvane

#endif  // ORVANE_CARTRIDGE_GAME_LIBRARY
