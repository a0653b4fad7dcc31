/*
 * Exercises the settings store and its file format through public calls only: checking and
 * normalising values, the order and metadata of the definitions, an effective value that puts a
 * value for this run over a stored value over the default, and reading, writing and round-tripping
 * the settings text and file. Each test builds its own SettingsStore, so no state passes between
 * tests. The last fixture drives App, which changes or resets a setting, writes the file and logs
 * the outcome to a log file in a scratch folder.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/app.h"
#include "app/log.h"
#include "support/run_program.h"

namespace orvane::app {
namespace {

using testing::read_whole_file;
using testing::ScratchFolder;

// Writes the text byte for byte in binary mode, so the size checks below count no line-ending
// translation.
void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// One case for SettingsStore::set: the key, the text given, and either the expected stored form
// or, when stored is null, the exact refusal message.
struct Checked {
    const char* key;
    std::string value;
    const char* stored;  // null: refused with `message`
    std::string message = "";
};

// A one-character string holding a NUL; the count constructor is needed because a NUL inside a
// string literal would end the const char* there.
const std::string kZero(1, '\0');

TEST(Settings, ValuesAreCheckedAndStoredInTheirStoredForm) {
    // The cases show the normalising rules: numbers drop surrounding spaces, tabs and CR and a
    // leading plus, and -0 becomes 0; 19 digits are refused even when the value is 1, while 18 are
    // read; on and off take yes, true, 1, no, false and 0 in any case; choices match without case
    // and are stored in lower case; one-line text is trimmed and refused if it holds LF, CR or
    // NUL. Refusals quote the input as given.
    const Checked cases[] = {
        {"display.scale", "3", "3"},
        {"display.scale", "+05", "5"},
        {"display.scale", " \t4 \t\r", "4"},
        {"display.gap", "-0", "0"},
        {"display.gap", "96", "96"},
        {"display.scale", "9", nullptr, "Window size: \"9\" is not 1 to 8"},
        {"display.scale", "0", nullptr, "Window size: \"0\" is not 1 to 8"},
        {"display.scale", "x", nullptr, "Window size: \"x\" is not 1 to 8"},
        {"display.scale", "", nullptr, "Window size: \"\" is not 1 to 8"},
        {"display.scale", "+", nullptr, "Window size: \"+\" is not 1 to 8"},
        {"display.scale", "3 4", nullptr, "Window size: \"3 4\" is not 1 to 8"},
        {"builder.jobs", "0000000000000000001", nullptr,
         "Parallel jobs: \"0000000000000000001\" is not 0 to 256"},
        {"builder.jobs", "000000000000000001", "1"},
        {"sound.enabled", "Yes", "on"},
        {"sound.enabled", "TRUE", "on"},
        {"sound.enabled", "1", "on"},
        {"sound.enabled", "No", "off"},
        {"sound.enabled", "false", "off"},
        {"sound.enabled", "0", "off"},
        {"sound.enabled", "maybe", nullptr, "Sound: \"maybe\" is not on or off"},
        {"display.filter", "SMOOTH", "smooth"},
        {"display.filter", "blurry", nullptr,
         "Screen filtering: \"blurry\" is not one of sharp_smooth_edges, smooth, sharp"},
        {"graphics.drawing_3d", "wrong", nullptr,
         "3D drawing: \"wrong\" is not one of hardware, processor"},
        {"game.rom", "", ""},
        {"game.rom", "  /roms/My Game.nds \r", "/roms/My Game.nds"},
        {"game.rom", "a\nb", nullptr, "ROM: \"a\nb\" is not one line of text"},
        {"game.rom", "a\rb", nullptr, "ROM: \"a\rb\" is not one line of text"},
        {"game.rom", "a" + kZero + "b", nullptr,
         "ROM: \"a" + kZero + "b\" is not one line of text"},
        {"controls.keyboard.select", "Right Shift", "Right Shift"},
        {"display.colour", "red", nullptr, "there is no setting display.colour"},
    };
    for (const Checked& test : cases) {
        SCOPED_TRACE(std::string(test.key) + " = " + test.value);
        // A fresh store for each case, so an earlier accepted value cannot mask a later one.
        SettingsStore settings;
        auto result = settings.set(test.key, test.value);
        if (test.stored) {
            ASSERT_TRUE(result) << result.error();
            // Both the effective and the stored value must hold the normalised form, so "+05"
            // reads back as "5".
            EXPECT_EQ(settings.value(test.key), test.stored);
            EXPECT_EQ(*settings.stored_value(test.key), test.stored);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), test.message);
        }
    }
}

// Checks that definitions() lists the fixed table first and the control bindings after it, along
// with binding defaults, labels, dependencies and the page order.
TEST(Settings, DefinitionsFollowTheTableThenTheControlBindings) {
    SettingsStore settings;
    const auto& definitions = settings.definitions();
    ASSERT_FALSE(definitions.empty());
    EXPECT_EQ(definitions.front().key, "display.scale");
    // find returns a pointer into definitions(), so adding one gives the next entry: the first
    // keyboard binding must come straight after the last table entry.
    EXPECT_EQ(settings.find("debug.gpu_workarounds") + 1, settings.find("controls.keyboard.a"));
    EXPECT_EQ(definitions.back().key, "controls.controller.debug_capture");

    // Bindings have defaults of their own, and a binding may default to empty, as debug_pause
    // does.
    EXPECT_EQ(settings.value("controls.keyboard.a"), "X");
    EXPECT_EQ(settings.value("controls.controller.a"), "b");
    EXPECT_EQ(settings.value("controls.keyboard.select"), "Right Shift");
    EXPECT_EQ(settings.value("controls.controller.debug_pause"), "");
    // Binding labels follow the patterns "Controller button for <action>" and "Key for <action>".
    EXPECT_EQ(settings.find("controls.controller.l")->label, "Controller button for L");
    EXPECT_EQ(settings.find("controls.keyboard.debug_step")->label,
              "Key for Debug: step one frame");
    // requires_key names the setting that this one depends on.
    EXPECT_EQ(settings.find("graphics.widescreen_hud")->requires_key, "graphics.widescreen");
    EXPECT_EQ(settings.find("sound.music_volume")->requires_key, "sound.music_pack");

    EXPECT_EQ(settings.pages(),
              (std::vector<std::string>{"Display", "Graphics", "Sound", "Game", "Controls",
                                        "Quality of life", "Builder", "Log"}));
    for (const SettingDefinition& definition : definitions) {
        SCOPED_TRACE(definition.key);
        // find returns the first match, so getting this very element back shows that no earlier
        // definition shares its key.
        EXPECT_EQ(settings.find(definition.key), &definition) << "keys are unique";
        EXPECT_TRUE(check_setting_value(definition, definition.default_value))
            << "the default is a valid value";
    }
}

TEST(Settings, EffectiveValueIsForThisRunThenStoredThenTheDefault) {
    SettingsStore settings;
    // A new store has no stored or run value, so display.scale gives its default of 2.
    EXPECT_TRUE(settings.is_default("display.scale"));
    EXPECT_EQ(settings.number("display.scale"), 2);
    EXPECT_TRUE(settings.is_on("display.vsync"));
    EXPECT_FALSE(settings.is_on("display.fullscreen"));
    // An unknown key reads as the empty text rather than failing.
    EXPECT_EQ(settings.value("no.such.key"), "");

    // change_count rises by one each time the effective value changes and stays put otherwise.
    std::uint64_t changes = settings.change_count();
    ASSERT_TRUE(settings.set("display.scale", "3"));
    EXPECT_EQ(settings.change_count(), ++changes);
    // A run value sits above the stored one: the effective value becomes 4 while the stored value
    // stays 3.
    ASSERT_TRUE(settings.set_for_run("display.scale", "4"));
    EXPECT_EQ(settings.change_count(), ++changes);
    EXPECT_EQ(settings.number("display.scale"), 4);
    EXPECT_TRUE(settings.is_for_run("display.scale"));
    EXPECT_EQ(*settings.stored_value("display.scale"), "3");

    // A change in the program wins over the command line from then on.
    ASSERT_TRUE(settings.set("display.scale", "4"));
    // Storing 4 clears the run value, so is_for_run turns false, but the effective value does not
    // change and the count does not rise.
    EXPECT_EQ(settings.change_count(), changes) << "the effective value stayed 4";
    EXPECT_FALSE(settings.is_for_run("display.scale"));
    EXPECT_EQ(*settings.stored_value("display.scale"), "4");

    // reset removes the stored value, taking the effective value from 4 back to the default 2,
    // which counts as one change.
    ASSERT_TRUE(settings.reset("display.scale"));
    EXPECT_EQ(settings.change_count(), ++changes);
    EXPECT_TRUE(settings.is_default("display.scale"));
    EXPECT_EQ(settings.stored_value("display.scale"), nullptr);

    // 10 lies outside 1 to 8.
    EXPECT_FALSE(settings.set_for_run("display.scale", "10"));
    EXPECT_FALSE(settings.is_for_run("display.scale")) << "a refused value changes nothing";
    EXPECT_EQ(settings.change_count(), changes);
}

// The text starts with a UTF-8 byte order mark, which is skipped; keys match in any case, blank
// and # lines are skipped, trailing spaces and CR are trimmed, and the last line needs no newline.
TEST(SettingsFile, LinesAreReadWithMessagesForTheBadOnes) {
    SettingsStore settings;
    auto messages = settings.read_text(
        "\xEF\xBB\xBF# a comment\n"
        "Display.Scale = 3\n"
        "\n"
        "just words\n"
        "  sound.enabled=Yes  \r\n"
        "display.gap = 97\n"
        "game.rom = a" +
        kZero +
        "b\n"
        "some.future = Thing\n"
        "display.scale = 9\n"
        "display.filter = SMOOTH");
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  "line 4: not \"key = value\": just words",
                  "line 6: Gap between the screens: \"97\" is not 0 to 96; the "
                  "default, 0, is kept",
                  "line 7: ROM: \"a" + kZero + "b\" is not one line of text; it is left empty",
                  "line 9: Window size: \"9\" is not 1 to 8; the default, 2, is kept",
              }));
    EXPECT_EQ(settings.value("display.scale"), "3");
    EXPECT_EQ(settings.value("sound.enabled"), "on");
    EXPECT_EQ(settings.value("display.filter"), "smooth");
    EXPECT_TRUE(settings.is_default("display.gap"));
    // Lines with unknown keys are kept word for word, so they can be written back.
    EXPECT_EQ(settings.unknown_lines(), (std::vector<std::string>{"some.future = Thing"}));
}

// An empty text value counts as a stored value: it replaces /old.nds and leaves a stored entry,
// whereas a reset would remove that entry.
TEST(SettingsFile, AnEmptyRomLineStoresTheEmptyText) {
    SettingsStore settings;
    ASSERT_TRUE(settings.set("game.rom", "/old.nds"));
    EXPECT_TRUE(settings.read_text("game.rom =\n").empty());
    EXPECT_EQ(settings.value("game.rom"), "");
    ASSERT_NE(settings.stored_value("game.rom"), nullptr);
}

// The file text is a fixed header; then for each definition a comment block of page, label and
// description packed into lines of at most 76 characters, a line with the range and default, the
// key = value line and a blank line; unknown lines come last under their own heading.
TEST(SettingsFile, TheTextListsEverySettingWithItsCommentsPackedAt76) {
    SettingsStore settings;
    ASSERT_TRUE(settings.set("display.scale", "3"));
    ASSERT_TRUE(settings.set_for_run("display.gap", "8"));
    settings.read_text("display.scale = 3\nsome.future = Thing\nbuilder.compiler = clang++\n");
    std::string text = settings.file_text();

    // rfind starting at 0 can match only at position 0, so this checks that the text begins with
    // this block.
    EXPECT_EQ(
        text.rfind("# Orvane's settings, as chosen in the program. The file may be edited while\n"
                   "# the program is not running: a line \"key = value\" for each setting; lines\n"
                   "# that start with # are comments.\n"
                   "\n"
                   "# Display, Window size: Sets the window's size, in times the DS's size.\n"
                   "# 1 to 8. Default: 2.\n"
                   "display.scale = 3\n"
                   "\n",
                   0),
        0u);
    EXPECT_NE(
        text.find("\n# Sound, Replacement music: Plays Ogg Vorbis files from the \"music\" "
                  "folder in\n"
                  "# the user data folder in place of the game's music: a file named after a\n"
                  "# piece of the game's music (SEQ_MAP1.ogg), or as music.ini there says, "
                  "with a\n"
                  "# loop of its own. From the next piece of music.\n"
                  "# On or off. Default: on.\n"
                  "sound.music_pack = on\n"),
        std::string::npos);
    EXPECT_NE(text.find("\n# Screens before the bottom screen only: Sets where the Bottom screen "
                        "only\n# hotkey goes back to.\n"
                        "# One of stacked, side_by_side. Default: stacked.\n"
                        "display.previous_arrangement = stacked\n"),
              std::string::npos);
    // Empty text shows as "none" in the comment and as nothing after "key = ".
    EXPECT_NE(text.find("# One line of text. Default: none.\ngame.rom = \n"), std::string::npos);
    // Values taken in by read_text are written back like values set directly.
    EXPECT_NE(text.find("builder.compiler = clang++\n"), std::string::npos);
    // display.gap was set to 8 for this run only, so the file keeps its default of 0.
    EXPECT_NE(text.find("display.gap = 0\n"), std::string::npos) << "run values are never written";
    // Unknown lines close the text, after every known setting.
    EXPECT_TRUE(text.ends_with(
        "\n# Not known to this version of Orvane, kept as they were:\nsome.future = Thing\n"));
}

// write_file creates the missing "deeper" folder and leaves no .new file behind once it succeeds.
TEST(SettingsFile, WrittenFilesReadBackToTheSameSettings) {
    ScratchFolder folder("settings");
    auto path = folder.path() / "deeper" / "settings.txt";
    SettingsStore written;
    ASSERT_TRUE(written.write_file(path));
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".new"));

    // A new file lists every setting with its default.
    SettingsStore defaults;
    // Reading back a fresh file gives no messages, and every definition appears as key = default.
    auto messages = defaults.read_file(path);
    ASSERT_TRUE(messages) << messages.error();
    EXPECT_TRUE(messages->empty());
    std::string text = read_whole_file(path);
    for (const SettingDefinition& definition : defaults.definitions()) {
        EXPECT_NE(text.find("\n" + definition.key + " = " + definition.default_value + "\n"),
                  std::string::npos)
            << definition.key;
    }

    ASSERT_TRUE(written.set("controls.keyboard.a", "Left Ctrl"));
    ASSERT_TRUE(written.set("sound.volume", "0"));
    // This read_text adds future.thing=1 to the unknown lines; its known lines repeat values
    // already set.
    written.read_text("sound.volume = 0\ncontrols.keyboard.a = Left Ctrl\nfuture.thing=1\n");
    ASSERT_TRUE(written.write_file(path));
    SettingsStore read;
    ASSERT_TRUE(read.read_file(path));
    EXPECT_EQ(read.value("controls.keyboard.a"), "Left Ctrl");
    EXPECT_EQ(read.value("sound.volume"), "0");
    // The unknown line comes back exactly as read, with no spaces added around =.
    EXPECT_EQ(read.unknown_lines(), (std::vector<std::string>{"future.thing=1"}));
    // Writing a file and reading it back gives the same file text, so nothing is lost on the way.
    EXPECT_EQ(read.file_text(), written.file_text());
}

TEST(SettingsFile, AMissingFileIsNoErrorAndOneTooLargeIsRefused) {
    ScratchFolder folder("settings");
    auto path = folder.path() / "settings.txt";
    SettingsStore settings;
    // A missing file is a success with no messages.
    auto missing = settings.read_file(path);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());

    std::string text = "display.scale = 3\n";
    // The first line is 18 bytes; a # comment of filler plus its newline bring the total to 1024 *
    // 1024 = 1048576 bytes, which is still read.
    text += "#" + std::string(1024 * 1024 - text.size() - 2, 'x') + "\n";
    ASSERT_EQ(text.size(), 1048576u);
    write_text(path, text);
    ASSERT_TRUE(settings.read_file(path));
    EXPECT_EQ(settings.value("display.scale"), "3");

    // Swapping the first 18 bytes for another 18-byte line and adding one x makes 1048577 bytes;
    // the whole read is refused, so the 4 is never applied.
    write_text(path, "display.scale = 4\n" + text.substr(18) + "x");
    auto too_large = settings.read_file(path);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error(), "the settings file " + path.string() + " is too large");
    EXPECT_EQ(settings.value("display.scale"), "3") << "the store is left as it was";

    // A folder cannot be read as a settings file; only the start of the message is fixed, so the
    // test checks just that prefix.
    auto folder_read = settings.read_file(folder.path());
    ASSERT_FALSE(folder_read);
    EXPECT_EQ(folder_read.error().rfind(
                  "cannot read the settings file " + folder.path().string() + ": ", 0),
              0u)
        << folder_read.error();
}

// The errors show two steps: write_file writes path.new and then puts it in place of path, and a
// failure at either step leaves the old file unchanged.
TEST(SettingsFile, AFailedWriteLeavesTheOldFileWhole) {
    ScratchFolder folder("settings");
    auto path = folder.path() / "settings.txt";
    SettingsStore settings;
    ASSERT_TRUE(settings.write_file(path));
    std::string old_text = read_whole_file(path);
    ASSERT_TRUE(settings.set("display.scale", "5"));

    // The ".new" file cannot be made where a folder of its name is.
    std::filesystem::create_directory(path.string() + ".new");
    auto blocked = settings.write_file(path);
    ASSERT_FALSE(blocked);
    // The error names the .new path, where the failure happened.
    EXPECT_EQ(blocked.error(), "cannot write the settings file " + path.string() + ".new");
    EXPECT_EQ(read_whole_file(path), old_text);
    std::filesystem::remove(path.string() + ".new");

    // Nor can it replace a folder.
    auto folder_path = folder.path() / "taken";
    // The target is a folder with contents, so the .new file can be written but cannot take the
    // folder's place.
    std::filesystem::create_directories(folder_path / "inside");
    auto unreplaceable = settings.write_file(folder_path);
    ASSERT_FALSE(unreplaceable);
    EXPECT_EQ(unreplaceable.error().rfind(
                  "cannot replace the settings file " + folder_path.string() + ": ", 0),
              0u)
        << unreplaceable.error();
}

// Gives each test an App whose settings file and log file both live in a scratch folder.
class AppSettings : public ::testing::Test {
protected:
    void SetUp() override {
        app.settings_path = folder.path() / "settings.txt";
        // Logging goes to run.log, so logged() can search the lines that change_setting writes.
        ASSERT_TRUE(use_log_file(folder.path() / "run.log"));
    }
    // TearDown runs before the members are destroyed, so the log is closed while the scratch
    // folder still exists.
    void TearDown() override { close_log(); }
    // Reads the whole log on each call, so it sees every line written so far.
    std::string logged() { return read_whole_file(folder.path() / "run.log"); }

    ScratchFolder folder{"app-settings"};
    App app;
};

// change_setting stores the value, which also drops the run value of 4, then writes the file and
// logs at INFO.
TEST_F(AppSettings, AChangeIsLoggedAndKeptInTheFile) {
    ASSERT_TRUE(app.settings.set_for_run("display.scale", "4"));
    ASSERT_TRUE(app.change_setting("display.scale", "6"));
    EXPECT_FALSE(app.settings.is_for_run("display.scale"));
    EXPECT_NE(read_whole_file(app.settings_path).find("\ndisplay.scale = 6\n"), std::string::npos);
    EXPECT_NE(logged().find(" INFO  settings display.scale = 6\n"), std::string::npos);

    // A refused value is logged as a warning with the check's message and leaves 6 in place.
    EXPECT_FALSE(app.change_setting("display.scale", "60"));
    EXPECT_NE(logged().find(" WARN  settings Window size: \"60\" is not 1 to 8\n"),
              std::string::npos);
    EXPECT_EQ(app.settings.value("display.scale"), "6");

    // reset_settings logs only the keys whose value changed; sound.volume was already at its
    // default, so it leaves no line.
    app.reset_settings({"display.scale", "sound.volume"});
    EXPECT_TRUE(app.settings.is_default("display.scale"));
    EXPECT_NE(read_whole_file(app.settings_path).find("\ndisplay.scale = 2\n"), std::string::npos);
    EXPECT_NE(logged().find(" INFO  settings display.scale = 2\n"), std::string::npos);
    EXPECT_EQ(logged().find("sound.volume"), std::string::npos) << "it did not change";
}

TEST_F(AppSettings, WithoutASettingsFileNothingIsWritten) {
    // An empty settings_path turns off writing but not logging.
    app.settings_path.clear();
    ASSERT_TRUE(app.change_setting("sound.volume", "50"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "settings.txt"));
    EXPECT_NE(logged().find(" INFO  settings sound.volume = 50\n"), std::string::npos);
}

TEST_F(AppSettings, AFileThatCannotBeWrittenIsLogged) {
    // A folder at path.new makes the write fail, yet change_setting still succeeds and the failure
    // is logged as a warning.
    std::filesystem::create_directory(app.settings_path.string() + ".new");
    ASSERT_TRUE(app.change_setting("sound.volume", "50"));
    EXPECT_NE(logged().find(" WARN  settings cannot write the settings file " +
                            app.settings_path.string() + ".new\n"),
              std::string::npos);
}

}  // namespace
}  // namespace orvane::app
