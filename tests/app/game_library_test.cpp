// Loading the game library for a play, and the report of places not run natively it leads to.
#include "app/game_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/log.h"
#include "app/not_native_report.h"
#include "base/text.h"
#include "runtime/game_library.h"
#include "runtime/runtime_fixture.h"
#include "support/run_program.h"

namespace orvane::app {
namespace {

using orvane::testing::read_whole_file;
using orvane::testing::ScratchFolder;

// The folder and file suffix come from compile-time definitions, so the same names find the built
// test libraries on each system.
std::filesystem::path test_library(const char* name) {
    return std::filesystem::path(ORVANE_TEST_GAME_DIR) /
           (std::string(name) + ORVANE_TEST_GAME_SUFFIX);
}

TEST(GameLibraryLoading, ALibraryIsUsedOnlyWhenEveryCheckPasses) {
    ScratchFolder folder("game-library");
    std::filesystem::path text_file = folder.path() / platform::game_library_file_name();
    std::ofstream(text_file) << "not a library\n";

    struct Case {
        std::filesystem::path path;
        const char* reason;  // the start of it; null: used
    };
    const Case cases[] = {
        {test_library("test-game"), nullptr},
        {test_library("test-game-empty"), nullptr},
        {test_library("test-game-version-2"), nullptr},  // takes only the host of version 2
        {test_library("test-game-version-3"), nullptr},  // and of version 3, without `spin`
#ifdef _WIN32
        // The system's error numbers: not found, and not a valid program for this system.
        {folder.path() / "missing.dll", "it could not be loaded (error 126)"},
        {text_file, "it could not be loaded (error 193)"},
#else
        {folder.path() / "missing.so", "it could not be loaded ("},
        {text_file, "it could not be loaded ("},
#endif
        {test_library("test-game-no-export"),
         "it is not a game library: it has no orvane_game_library"},
        {test_library("test-game-other-interface"), "it is for another version of the interface"},
        {test_library("test-game-no-digest"),
         "the game library was built from other code; the game is interpreted until it is built "
         "again (it does not name the code it was built from; this game's code is 5e57c0de5e57)"},
        {test_library("test-game-bad-digest"), "the game library was built from other code"},
    };
    for (const Case& c : cases) {
        Result<GameLibrary> loaded = load_game_library(c.path, test_program::kCodeDigest);
        if (!c.reason) {
            ASSERT_TRUE(loaded.ok()) << c.path << ": " << loaded.error();
            EXPECT_EQ(loaded->built_for(), ORVANE_VERSION);
            EXPECT_NE(loaded->table(), nullptr);
        } else {
            ASSERT_FALSE(loaded.ok()) << c.path;
            // rfind(reason, 0) == 0 checks only the start of the error. The non-Windows load
            // errors carry a system message that varies after the opening words.
            EXPECT_EQ(loaded.error().rfind(c.reason, 0), 0u) << loaded.error();
        }
    }
    // A library built for another release of the program is refused with both versions.
    Result<GameLibrary> other =
        load_game_library(test_library("test-game"), test_program::kCodeDigest, "0.0.1");
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error(),
              std::string("it was built for Orvane ") + ORVANE_VERSION + ", not 0.0.1");

    // Made from other code: refused with the first digits of both digests.
    const std::string game = "sha256:0123456789abcdef" + std::string(48, '0');
    Result<GameLibrary> elsewhere = load_game_library(test_library("test-game"), game);
    ASSERT_FALSE(elsewhere.ok());
    // Each digest is shown by its first 12 hex digits after the "sha256:" prefix, so the given one
    // appears as 0123456789ab.
    EXPECT_EQ(elsewhere.error(),
              "the game library was built from other code; the game is interpreted until it is "
              "built again (it was built from code 5e57c0de5e57, this game's code is "
              "0123456789ab)");
}

class ChoosingTranslatedCode : public ::testing::Test {
protected:
    // Each test logs to its own file, so the log text it checks holds only its own lines.
    void SetUp() override { ASSERT_TRUE(use_log_file(log_path)); }
    void TearDown() override { close_log(); }

    // Chooses, and answers the lines it printed and logged.
    TranslatedCode choose(bool interpret_only, bool play_built, bool with_folder = true) {
        ::testing::internal::CaptureStdout();
        digests_asked = 0;
        TranslatedCode code = choose_translated_code(
            interpret_only, play_built,
            with_folder ? std::optional<std::filesystem::path>(folder.path()) : std::nullopt,
            [this] {
                // Counts requests for the game's digest, so tests can check it is asked for only
                // when a library is loaded and checked: 0 times with no library, once per refused
                // library.
                ++digests_asked;
                return game_digest;
            });
        printed = ::testing::internal::GetCapturedStdout();
        // The log is closed so its lines are in the file before it is read, then reopened for the
        // next choose and for TearDown.
        close_log();
        logged = read_whole_file(log_path);
        EXPECT_TRUE(use_log_file(log_path));
        return code;
    }
    // A new file each time: rewriting a library in place would change one still mapped.
    void install(const char* name) {
        std::filesystem::create_directories(folder.path() / "game");
        // copy_file fails by default when the target exists, so the old library is removed first
        // and each install makes a new file.
        std::filesystem::remove(library_path);
        std::filesystem::copy_file(test_library(name), library_path);
    }

    ScratchFolder folder{"choose-code"};
    ScratchFolder logs{"choose-code-log"};
    std::filesystem::path log_path = logs.path() / "orvane-test.log";
    std::filesystem::path library_path = game_library_path(folder.path());
    std::string printed, logged;
    std::string game_digest = test_program::kCodeDigest;
    int digests_asked = 0;
};

TEST_F(ChoosingTranslatedCode, WithoutALibraryEveryInstructionIsInterpreted) {
#ifdef _WIN32
    EXPECT_EQ(library_path.filename(), "orvane-game.dll");
#else
    EXPECT_EQ(library_path.filename(), "orvane-game.so");
#endif
    TranslatedCode none = choose(false, true);
    EXPECT_FALSE(none.library);
    EXPECT_EQ(none.count, 0u);
    EXPECT_EQ(none.table->function, nullptr);
    EXPECT_EQ(printed, "0 translated functions in use\n");
    EXPECT_NE(logged.find("0 translated functions in use: every instruction is interpreted"),
              std::string::npos)
        << logged;

    // With no library to check, the digest is never needed.
    EXPECT_EQ(digests_asked, 0);

    // A library there, but not to be used: it is not even loaded.
    install("test-game-no-export");
    // Only interpreting, not playing the built code, or having no folder each skip loading. So
    // even a library that would fail gives no "is not used" warning.
    for (auto [interpret_only, play_built, with_folder] :
         {std::tuple{true, true, true}, {false, false, true}, {false, true, false}}) {
        TranslatedCode skipped = choose(interpret_only, play_built, with_folder);
        EXPECT_EQ(skipped.count, 0u);
        EXPECT_EQ(logged.find("is not used"), std::string::npos) << logged;
    }
}

TEST_F(ChoosingTranslatedCode, ALibraryThatPassesIsUsedAndOneThatFailsIsNot) {
    std::string shown = path_to_utf8(library_path);
    install("test-game");
    {
        TranslatedCode used = choose(false, true);
        ASSERT_TRUE(used.library);
        EXPECT_EQ(used.table, used.library->table());
        // The count of translated functions comes from the loaded test library's table, and the
        // same number is printed and logged.
        EXPECT_EQ(used.count, 13u);
    }
    EXPECT_EQ(printed, "13 translated functions in use\n");
    EXPECT_NE(logged.find("the game library " + shown + ", built for " + ORVANE_VERSION),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("13 translated functions in use\n"), std::string::npos) << logged;

    install("test-game-other-interface");
    TranslatedCode refused = choose(false, true);
    EXPECT_FALSE(refused.library);
    EXPECT_EQ(refused.count, 0u);
    // A refused library is a warning naming its path and reason, and play falls back to
    // interpreting.
    EXPECT_NE(logged.find("WARN  game     the game library " + shown +
                          " is not used: it is for another version of the interface"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("every instruction is interpreted"), std::string::npos);
}

TEST_F(ChoosingTranslatedCode, ALibraryMadeFromOtherCodeIsRefusedAndSaysSo) {
    std::string shown = path_to_utf8(library_path);
    const std::string sentence =
        "the game library was built from other code; the game is interpreted until it is built "
        "again";
    struct Case {
        const char* library;
        std::string digest;
        std::string details;
    };
    const Case cases[] = {
        {"test-game", "sha256:" + std::string(64, 'a'),
         " (it was built from code 5e57c0de5e57, this game's code is aaaaaaaaaaaa)"},
        {"test-game-no-digest", test_program::kCodeDigest,
         " (it does not name the code it was built from; this game's code is 5e57c0de5e57)"},
    };
    for (const Case& c : cases) {
        install(c.library);
        game_digest = c.digest;
        TranslatedCode refused = choose(false, true);
        EXPECT_FALSE(refused.library);
        EXPECT_EQ(refused.count, 0u);
        // Each refusal asks for the digest exactly once, because the digest is needed to compare
        // with the library's.
        EXPECT_EQ(digests_asked, 1);
        EXPECT_EQ(printed, sentence + "\n0 translated functions in use\n");
        EXPECT_NE(logged.find("WARN  game     the game library " + shown +
                              " is not used: " + sentence + c.details),
                  std::string::npos)
            << logged;
    }
}

TEST_F(ChoosingTranslatedCode, TheReportOfPlacesIsWrittenWhenThereIsAPathAndMoreThanOneEntry) {
    using namespace runtime::testing;
    std::filesystem::path report = folder.path() / "not-native-test.log";
    ThreeDFrames frames{5, 1, {{"fog", 1}}};

    // A machine on the empty table runs everything interpreted. Nothing is written for it and no
    // file is made.
    Machine interpreted(runtime::empty_table());
    interpreted.call(test_program::kCaller.address);
    EXPECT_FALSE(write_not_native_report(*interpreted.runtime, frames, report));
    EXPECT_FALSE(std::filesystem::exists(report));

    Machine translated(TestGame::get().table());
    translated.call(test_program::kCaller.address);
    // Translated code but an empty path: nothing is written.
    EXPECT_FALSE(write_not_native_report(*translated.runtime, frames, {}));
    // The old file is longer than the new report, so the exact comparison below shows it is
    // replaced whole, with no old bytes left at its end.
    std::ofstream(report) << "an older report that is longer than the new one, to be replaced\n"
                          << std::string(4096, 'x');
    write_final_not_native_report(*translated.runtime, frames, report);
    EXPECT_EQ(read_whole_file(report),
              format_not_native_report(runtime::make_places(*translated.runtime), frames));
    close_log();
    EXPECT_NE(read_whole_file(log_path).find("the places not run natively are listed in " +
                                             path_to_utf8(report)),
              std::string::npos);
    ASSERT_TRUE(use_log_file(log_path));

    // A report that cannot be written is logged, and the end-of-run line still says where.
    std::filesystem::path nowhere = folder.path() / "missing" / "not-native-test.log";
    // A path whose folder is missing makes the write fail. The failure is logged as a warning, and
    // the end-of-run line still names the path.
    write_final_not_native_report(*translated.runtime, frames, nowhere);
    close_log();
    std::string log = read_whole_file(log_path);
    EXPECT_NE(log.find("WARN  game     the report of places not run natively could not be written"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("the places not run natively are listed in " + path_to_utf8(nowhere)),
              std::string::npos);
}

TEST(NotNativeReportCountdown, EveryRunCountsItsOwnFrames) {
    NotNativeReportCountdown countdown;
    auto frames_until_due = [&] {
        // Starts at 1 so the call that reports the report due is counted too.
        std::uint32_t frames = 1;
        while (!countdown.frame_ended()) ++frames;
        return frames;
    };
    EXPECT_EQ(frames_until_due(), 3600u);
    EXPECT_EQ(frames_until_due(), 3600u);

    // A reset 1,000 frames into the run: the new run waits its own 3,600 frames.
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(countdown.frame_ended());
    // After 1000 frames of the current run, restart makes the countdown wait a full 3600 frames
    // again.
    countdown.restart();
    EXPECT_EQ(frames_until_due(), 3600u);
}

}  // namespace
}  // namespace orvane::app
