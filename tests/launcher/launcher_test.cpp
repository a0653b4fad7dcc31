// The launcher under Xvfb, driven by xdotool as a user would drive it: the program is a copy of
// the built one with a fake builder beside it, and a fake Python and xdg-open on the PATH.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "assets/font.h"
#include "assets/font_drawing.h"
#include "orvane_version.h"
#include "platform/process.h"
#include "rom/rom.h"
#include "support/fake_programs.h"
#include "tools/cartridge_assets.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

const std::string kCartridge = ORVANE_BINARY_DIR "/cartridge/testcart.nds";

std::string quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command and gives what it printed.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char piece[4096];
        while (std::size_t got = std::fread(piece, 1, sizeof piece, pipe)) out.append(piece, got);
        ::pclose(pipe);
    }
    return out;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The fake builder: a step, sub-step progress that grows, then it waits for its input to end,
// which it takes as the stop and records.
constexpr const char* kFakeBuilder =
    "out=$(dirname \"$0\")/../../../../ran\n"
    "echo \"$@\" > \"$out\"\n"
    "sleep 300 &\n"
    "echo $! > \"$out.child\"\n"
    "echo '== 1/2. Translating the code'\n"
    "echo '[ 1/10] f_02000000'\n"
    "sleep 1\n"
    "echo '[ 8/10] f_02000800'\n"
    "cat > /dev/null\n"
    "echo stopped >> \"$out\"\n"
    "exit 1\n";

class LauncherSession : public ::testing::Test {
protected:
    LauncherSession() : folder_("launcher") {}

    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import", "identify"})
            if (output_of(std::string("command -v ") + tool).empty())
                GTEST_SKIP() << tool << " is not installed";

        // The program beside its fake builder, so that it finds the builder next to itself.
        program_ = folder_.path() / "program" / "orvane";
        std::filesystem::create_directories(program_.parent_path());
        std::filesystem::copy_file(ORVANE_PROGRAM, program_);
        auto builder = program_.parent_path() / "builder";
        testing::write_script(builder / "tools" / "gamebuilder" / "build_game.py", kFakeBuilder);
        for (auto file : {builder / "tools" / "translator" / "translate_game.py",
                          builder / "src" / "runtime" / "game_library_glue.cpp"}) {
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file) << "\n";
        }
        auto bin = folder_.path() / "bin";
        testing::write_fake_python(bin / "python3", "3.12.0");
        testing::write_script(
            bin / "xdg-open",
            "echo \"$1\" >> " + quoted((folder_.path() / "opened").string()) + "\n");
        std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
        ::setenv("PATH", path.c_str(), 1);
        ::setenv("LOCALAPPDATA", (folder_.path() / "data").string().c_str(), 1);
        ::unsetenv("SDL_VIDEODRIVER");

        auto server = platform::ChildProcess::start(
            {"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, false);
        ASSERT_TRUE(server) << server.error();
        xvfb_ = std::move(*server);
        // Xvfb may warn on the same pipe; the display's number is a line of digits alone.
        std::string said;
        std::optional<std::string> display;
        for (int i = 0; i < 1000 && !display; ++i) {
            if (xvfb_.read(said, 256) == 0) std::this_thread::sleep_for(10ms);
            std::istringstream lines(said);
            for (std::string line; std::getline(lines, line) && !lines.eof();)
                if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                    display = line;
        }
        ASSERT_TRUE(display) << "Xvfb did not start: " << said;
        ::setenv("DISPLAY", (":" + *display).c_str(), 1);
    }

    void TearDown() override {
        if (program_process_.is_started()) program_process_.kill();
        if (xvfb_.is_started()) xvfb_.kill();
    }

    // The settings file, with the log at debug level: the launcher logs there where its
    // controls are.
    void write_settings(const std::string& text) {
        auto file = folder_.path() / "data" / "Orvane" / "settings.txt";
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << "log.level = debug\n" << text;
    }

    // Starts the program without a ROM and waits for its window.
    void start_program() {
        if (!std::filesystem::exists(folder_.path() / "data" / "Orvane" / "settings.txt"))
            write_settings("");
        auto started = platform::ChildProcess::start({program_.string()}, false);
        ASSERT_TRUE(started) << started.error();
        program_process_ = std::move(*started);
        // Looked for again and again: under load the display or the window may come late.
        auto end = std::chrono::steady_clock::now() + 60s;
        while (window_.empty() && std::chrono::steady_clock::now() < end &&
               !program_process_.exit_status()) {
            window_ = output_of("xdotool search --name '^Orvane$' 2>/dev/null | head -n 1");
            while (!window_.empty() && window_.back() == '\n') window_.pop_back();
            if (window_.empty()) std::this_thread::sleep_for(200ms);
        }
        std::string said;
        while (program_process_.read(said, 4096) > 0) {
        }
        ASSERT_FALSE(window_.empty()) << "no window; the program said: " << said;
        // The first frames are drawn after the launcher has checked what the build needs.
        ASSERT_TRUE(wait_for_log("the setup: ") || wait_for_log("game library: ready"));
        std::this_thread::sleep_for(500ms);
    }

    void click(int x, int y) {
        std::string w = window_;
        std::system(("xdotool mousemove --window " + w + " " + std::to_string(x) + " " +
                     std::to_string(y) + " sleep 0.3 click 1 sleep 0.5")
                        .c_str());
    }

    // Where the launcher last said a control is, as "X,Y, W by H" in the window: waits for it
    // to show, then for the frames after it to settle.
    struct Place {
        int x = 0, y = 0, width = 0, height = 0;
        std::string region() const {
            return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) +
                   "+" + std::to_string(y);
        }
    };
    std::optional<Place> place_of(const std::string& name) {
        const std::string said = "\"" + name + "\" is at ";
        if (!wait_for_log(said, 20s)) return std::nullopt;
        std::this_thread::sleep_for(300ms);
        const std::string log = log_text();
        Place place;
        if (std::sscanf(log.c_str() + log.rfind(said) + said.size(), "%d,%d, %d by %d", &place.x,
                        &place.y, &place.width, &place.height) != 4)
            return std::nullopt;
        return place;
    }
    // Clicks the middle of a named control; false when the launcher never showed it.
    bool click_on(const std::string& name) {
        auto place = place_of(name);
        if (!place) return false;
        click(place->x + place->width / 2, place->y + place->height / 2);
        return true;
    }

    // Empties the text field being edited. The interface sees a key only when it is still down
    // at its next frame, so each is held a moment.
    void clear_field() {
        std::system(
            "xdotool keydown ctrl+a sleep 0.2 keyup ctrl+a keydown BackSpace sleep 0.2 keyup "
            "BackSpace");
    }

    void type(const std::string& text) {
        std::system(("xdotool type --delay 10 " + quoted(text)).c_str());
        std::this_thread::sleep_for(300ms);
    }

    std::string log_text() {
        std::string all;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(
                 folder_.path() / "data" / "Orvane" / "logs", ignored))
            if (entry.path().filename().string().starts_with("orvane-"))
                all += read_file(entry.path());
        return all;
    }

    bool wait_for_log(const std::string& text, std::chrono::seconds limit = 30s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (log_text().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // A picture of the window, and its size as "W H".
    std::string screenshot(const std::string& name) {
        auto file = folder_.path() / (name + ".png");
        std::system(("import -window " + window_ + " " + quoted(file.string())).c_str());
        return file.string();
    }
    static std::string size_of(const std::string& picture) {
        return output_of("identify -format '%w %h' " + quoted(picture));
    }
    // How many pixels differ between two pictures within a region "WxH+X+Y".
    static long changed_pixels(const std::string& a, const std::string& b,
                               const std::string& region) {
        std::string count = output_of("compare -metric AE " + quoted(a + "[" + region + "]") + " " +
                                      quoted(b + "[" + region + "]") + " null: 2>&1");
        return std::atol(count.c_str());
    }
    // How many pixels of a region are the progress bar's colour.
    static long bar_pixels(const std::string& picture, const std::string& region) {
        std::string count =
            output_of("convert " + quoted(picture) + " -crop " + region +
                      " +repage -fill black +opaque 'srgb(230,179,0)' -fill white -opaque "
                      "'srgb(230,179,0)' -format '%[fx:mean*w*h]' info:");
        return std::atol(count.c_str());
    }

    // The process the fake builder left running beside it.
    pid_t builder_child() { return testing::read_pid_file(folder_.path() / "ran.child"); }

    void close_window() {
        std::string pid = output_of("xdotool getwindowpid " + window_);
        // SDL takes SIGTERM as the window's closing.
        ::kill(std::atoi(pid.c_str()), SIGTERM);
        for (int i = 0; i < 3000 && !program_process_.exit_status(); ++i)
            std::this_thread::sleep_for(10ms);
    }

    testing::ScratchFolder folder_;
    std::filesystem::path program_;
    platform::ChildProcess xvfb_;
    platform::ChildProcess program_process_;
    std::string window_;
};

TEST_F(LauncherSession, ATypedRomIsCheckedAndKept) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    auto before = screenshot("before");
    EXPECT_EQ(size_of(before), "1024 768");

    std::string missing = (folder_.path() / "no such.nds").string();
    ASSERT_TRUE(click_on("the path of your ROM"));
    type(missing);
    ASSERT_TRUE(click_on("Use this"));
    EXPECT_TRUE(wait_for_log("ROM " + missing + ": "));
    ASSERT_TRUE(click_on("Build the game"));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(log_text().find("starting: "), std::string::npos) << "a build without a ROM";

    ASSERT_TRUE(click_on("the path of your ROM"));
    clear_field();
    type(kCartridge);
    ASSERT_TRUE(click_on("Use this"));
    EXPECT_TRUE(wait_for_log("ROM " + kCartridge + ": Vellmoor (USA, QV7E)"));
    auto after = screenshot("after");
    EXPECT_GT(changed_pixels(before, after, "1024x60+0+100"), 100);
    close_window();
    EXPECT_NE(read_file(folder_.path() / "data" / "Orvane" / "settings.txt")
                  .find("game.rom = " + kCartridge),
              std::string::npos);
}

TEST_F(LauncherSession, ChoosesTheRomFromItsOwnListWithoutADesktopDialog) {
    auto roms = folder_.path() / "my roms";
    std::filesystem::create_directories(roms / "more");
    std::filesystem::copy_file(kCartridge, roms / "Vell moor.nds");
    std::ofstream(roms / "notes.txt") << "not listed\n";
    write_settings("game.rom = " + (roms / "gone.nds").string() + "\n");
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(click_on("Choose..."));
    ASSERT_TRUE(click_on("Vell moor.nds"));
    std::string chosen = (roms / "Vell moor.nds").string();
    EXPECT_TRUE(wait_for_log("ROM " + chosen + ": Vellmoor (USA, QV7E)"));
    close_window();
    EXPECT_NE(
        read_file(folder_.path() / "data" / "Orvane" / "settings.txt").find("game.rom = " + chosen),
        std::string::npos);
}

TEST_F(LauncherSession, BuildsWithLiveProgressAndStops) {
    write_settings("game.rom = " + kCartridge + "\n");
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(click_on("Build the game"));
    ASSERT_TRUE(wait_for_log("builder  starting: "));
    EXPECT_TRUE(wait_for_log("== 1/2. Translating the code"));
    const auto bar = place_of("the build's progress");
    ASSERT_TRUE(bar);
    auto early = screenshot("early");
    std::this_thread::sleep_for(2s);
    auto late = screenshot("late");
    EXPECT_GT(bar_pixels(late, bar->region()), bar_pixels(early, bar->region()));

    std::string ran = read_file(folder_.path() / "ran");
    EXPECT_NE(ran.find(kCartridge + " --program " + program_.string() + " --out "),
              std::string::npos)
        << ran;
    ASSERT_TRUE(click_on("Stop"));
    EXPECT_TRUE(wait_for_log("stopping the build, as asked"));
    for (int i = 0;
         i < 100 && read_file(folder_.path() / "ran").find("stopped") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(read_file(folder_.path() / "ran").find("stopped"), std::string::npos);
    EXPECT_TRUE(testing::process_gone(builder_child()));
    close_window();
}

TEST_F(LauncherSession, ClosingTheWindowMidBuildEndsTheBuilderAndItsChildren) {
    write_settings("game.rom = " + kCartridge + "\n");
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(click_on("Build the game"));
    ASSERT_TRUE(wait_for_log("== 1/2. Translating the code"));
    pid_t child = builder_child();
    ASSERT_GT(child, 0);
    close_window();
    EXPECT_TRUE(wait_for_log("stopping the build: the program is closing"));
    EXPECT_TRUE(program_process_.exit_status().has_value());
    EXPECT_TRUE(testing::process_gone(child));
}

TEST_F(LauncherSession, ChangesASettingChecksOfflineAndOpensTheLogFolder) {
    write_settings("game.rom = " + kCartridge + "\n");
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(click_on("Go on to the launcher"));
    EXPECT_TRUE(wait_for_log("the setup is done"));
    ASSERT_TRUE(click_on("Options"));
    ASSERT_TRUE(click_on("Settings tab"));
    ASSERT_TRUE(place_of("display.touch_screen_first"));
    auto settings_page = screenshot("settings");
    ASSERT_TRUE(click_on("display.touch_screen_first"));
    EXPECT_TRUE(wait_for_log("display.touch_screen_first = on"));
    EXPECT_NE(read_file(folder_.path() / "data" / "Orvane" / "settings.txt")
                  .find("display.touch_screen_first = on"),
              std::string::npos);

    // Offline, curl cannot reach GitHub: the check fails at once, and says so.
    const std::string failed = "the check for a newer version failed: GitHub could not be reached";
    EXPECT_TRUE(wait_for_log(failed));
    ASSERT_TRUE(click_on("Updates tab"));
    ASSERT_TRUE(place_of("Check now"));
    auto updates_page = screenshot("updates");
    EXPECT_GT(changed_pixels(settings_page, updates_page, "1024x640+0+50"), 1000);
    ASSERT_TRUE(click_on("Check now"));
    auto end = std::chrono::steady_clock::now() + 30s;
    auto count = [&] {
        std::string log = log_text();
        std::size_t n = 0;
        for (std::size_t at = log.find(failed); at != std::string::npos;
             at = log.find(failed, at + 1))
            ++n;
        return n;
    };
    while (count() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(count(), 2u);

    ASSERT_TRUE(click_on("Log tab"));
    ASSERT_TRUE(click_on("Open the log folder"));
    for (int i = 0; i < 50 && read_file(folder_.path() / "opened").empty(); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(read_file(folder_.path() / "opened"),
              "file://" + (folder_.path() / "data" / "Orvane" / "logs").string() + "\n");
    close_window();
}

TEST_F(LauncherSession, PlaysTheChosenRom) {
    write_settings("game.rom = " + kCartridge + "\n");
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(click_on("Go on to the launcher"));
    ASSERT_TRUE(click_on("Play"));
    EXPECT_TRUE(wait_for_log("loading " + kCartridge));
    EXPECT_TRUE(wait_for_log("translated functions in use"));
    EXPECT_TRUE(wait_for_log("Vellmoor, USA, QV7E"));
    close_window();
}

// The game itself takes the keyboard and the mouse: keys through XTEST to the focused window (no
// window manager here), and a click on the touch screen; the cartridge logs what it got.
TEST_F(LauncherSession, TheGameTakesKeysAndTheStylus) {
    auto started = platform::ChildProcess::start(
        {program_.string(), kCartridge, "--frames", "3000", "--mute", "--scale", "1"}, false);
    ASSERT_TRUE(started) << started.error();
    program_process_ = std::move(*started);
    auto end = std::chrono::steady_clock::now() + 60s;
    while (window_.empty() && std::chrono::steady_clock::now() < end) {
        window_ =
            output_of("xdotool search --name '^Orvane .*(interpreted)' 2>/dev/null | head -n 1");
        while (!window_.empty() && window_.back() == '\n') window_.pop_back();
        if (window_.empty()) std::this_thread::sleep_for(200ms);
    }
    ASSERT_FALSE(window_.empty());
    // The input log starts with the cartridge's KEYS scene, a few frames in.
    ASSERT_TRUE(wait_for_log("the save is kept in "));
    std::this_thread::sleep_for(2s);
    std::system(("xdotool windowfocus --sync " + window_).c_str());
    std::system("xdotool keydown x sleep 0.5 keyup x sleep 0.2 keydown s sleep 0.5 keyup s");
    // The window is 256 by 384: the touch screen below the main one.
    std::string at = output_of("xdotool getwindowgeometry --shell " + window_);
    auto number = [&](const std::string& name) {
        std::size_t found = at.find(name + "=");
        return found == std::string::npos ? 0 : std::atoi(at.c_str() + found + name.size() + 1);
    };
    std::system(("xdotool mousemove " + std::to_string(number("X") + 100) + " " +
                 std::to_string(number("Y") + 192 + 50) + " mousedown 1 sleep 0.3 mouseup 1")
                    .c_str());
    // The log reaches the save every 60 frames.
    std::this_thread::sleep_for(3s);
    close_window();

    std::string save = read_file(folder_.path() / "data" / "Orvane" / "saves" / "QV7E.sav");
    ASSERT_GT(save.size(), 0x10008u);
    auto u32_at = [&](std::size_t offset) {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(save[offset + i]);
        return value;
    };
    ASSERT_EQ(save.substr(0x10000, 4), "OVIN");
    bool a = false, x = false, touched = false;
    for (std::uint32_t i = 0; i < u32_at(0x10004); ++i) {
        std::size_t record = 0x10008 + 24 * i;
        std::uint32_t buttons = u32_at(record + 4) & 0xFFFF;
        a |= buttons == 1;      // the key X is A
        x |= buttons == 0x400;  // the key S is X
        touched |= (u32_at(record + 4) >> 16) == (100 | 50 << 8);
    }
    EXPECT_TRUE(a);
    EXPECT_TRUE(x);
    EXPECT_TRUE(touched);
}

// The whole way with the real builder and the system's Python and compiler: some minutes.
TEST_F(LauncherSession, BuildsTheCartridgeWithTheRealBuilderAndPlaysItNatively) {
    auto builder = program_.parent_path() / "builder";
    std::filesystem::remove_all(builder);
    std::filesystem::copy(ORVANE_BINARY_DIR "/builder", builder,
                          std::filesystem::copy_options::recursive);
    std::filesystem::remove(folder_.path() / "bin" / "python3");
    write_settings("game.rom = " + kCartridge + "\nbuilder.jobs = 2\n");
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(click_on("Build the game"));
    ASSERT_TRUE(wait_for_log("builder  starting: "));
    ASSERT_TRUE(wait_for_log("The game was built", 900s)) << log_text();
    EXPECT_TRUE(wait_for_log("game library: ready, built for "));

    ASSERT_TRUE(click_on("Go on to the launcher"));
    ASSERT_TRUE(click_on("Play"));
    ASSERT_TRUE(wait_for_log("translated functions in use"));
    std::string log = log_text();
    EXPECT_EQ(log.find("0 translated functions in use: every instruction is interpreted"),
              std::string::npos);
    close_window();
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// The left edge of the window, inside its border and outside the pages' panel: 4 by 512 pixels
// from (2, 128), as RGB.
std::vector<u8> left_edge(const std::string& picture) {
    std::string raw = picture + ".rgb";
    std::system(
        ("convert '" + picture + "' -crop 4x512+2+128 +repage -depth 8 'rgb:" + raw + "'").c_str());
    std::ifstream in(raw, std::ios::binary);
    return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The same strip of the cartridge's background as its generator drew it, four times enlarged.
std::vector<u8> background_edge() {
    auto design = tools::cartridge_picture_design("data/config/bg.bin");
    std::vector<u8> out;
    if (!design) return out;
    auto widen = [](unsigned five) { return static_cast<u8>((five & 31) * 8 + (five & 31) / 4); };
    for (int y = 128; y < 128 + 512; ++y) {
        for (int x = 2; x < 6; ++x) {
            const u16 colour =
                design->palette[design->indices[static_cast<std::size_t>(y / 4) * 256 + x / 4]];
            out.insert(out.end(), {widen(colour), widen(colour >> 5), widen(colour >> 10)});
        }
    }
    return out;
}

// The whole window as RGB, row by row.
std::vector<u8> window_rgb(const std::string& picture) {
    std::string raw = picture + ".all.rgb";
    std::system(("convert '" + picture + "' -depth 8 'rgb:" + raw + "'").c_str());
    std::ifstream in(raw, std::ios::binary);
    return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(LauncherSession, DressedInTheGamesMenusFromTheRom) {
    write_settings("game.rom = " + kCartridge + "\n");
    ASSERT_NO_FATAL_FAILURE(start_program());
    EXPECT_TRUE(wait_for_log("the launcher is dressed in the game's menus, from the ROM"));
    // The display says 96 dots an inch: 18 pixels snap to two of the font's 12-pixel lines.
    EXPECT_TRUE(
        wait_for_log("the interface's text is in the game's font, 24 pixels high, headings 36"));
    const auto title = place_of("the title");
    ASSERT_TRUE(title);
    const std::string dressed = screenshot("dressed");
    const std::vector<u8> expected = background_edge();
    ASSERT_EQ(expected.size(), 4u * 512 * 3);
    EXPECT_EQ(left_edge(dressed), expected);

    // The title is in the outlined face at three times the font's pixels, each font pixel a
    // sharp 3 x 3 block: where the glyphs' images (laid one after another by their advances)
    // are opaque, the window shows their black outline and one colour of ink, exactly.
    auto rom = rom::Rom::load(kCartridge);
    ASSERT_TRUE(rom) << rom.error();
    auto font = assets::read_font(*rom, "data/font/LC1212.dat");
    ASSERT_TRUE(font) << font.error();
    const int s = 3;
    EXPECT_EQ(title->height, s * font->line_height);
    const std::vector<u8> window = window_rgb(dressed);
    ASSERT_EQ(window.size(), 1024u * 768 * 3);
    enum Want : u8 { kAny, kBlack, kInk };
    std::vector<Want> want(1024 * 768, kAny);
    int pen = title->x;
    for (char c : std::string("Orvane ") + ORVANE_VERSION) {
        const assets::Glyph* glyph = font->glyph_for(static_cast<u8>(c));
        ASSERT_NE(glyph, nullptr) << c;
        if (auto image = assets::glyph_image(*font, *glyph, s, true)) {
            for (int y = 0; y < image->height; ++y) {
                for (int x = 0; x < image->width; ++x) {
                    const u8* rgba =
                        &image->pixels[(static_cast<std::size_t>(y) * image->width + x) * 4];
                    const int wx = pen + image->x + x, wy = title->y + image->y + y;
                    ASSERT_TRUE(wx >= 0 && wx < 1024 && wy >= 0 && wy < 768);
                    Want& at = want[static_cast<std::size_t>(wy) * 1024 + wx];
                    if (rgba[3] == 255)
                        at = rgba[0] == 0 ? kBlack : kInk;
                    else if (rgba[3] != 0)
                        at = kAny;
                }
            }
        }
        pen += assets::glyph_metrics(*font, *glyph, s).advance;
    }
    EXPECT_NEAR(pen - title->x, title->width, 1);  // the toolkit rounds text sizes up
    std::optional<std::array<u8, 3>> ink;
    int blacks = 0, inks = 0, wrong = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const std::array<u8, 3> pixel = {window[i * 3], window[i * 3 + 1], window[i * 3 + 2]};
        if (want[i] == kBlack) {
            ++blacks;
            wrong += pixel != std::array<u8, 3>{0, 0, 0};
        } else if (want[i] == kInk) {
            ++inks;
            if (!ink) ink = pixel;
            wrong += pixel != *ink;
        }
    }
    EXPECT_GT(blacks, 1000);
    EXPECT_GT(inks, 500);
    EXPECT_EQ(wrong, 0);
    ASSERT_TRUE(ink);
    EXPECT_GT((*ink)[0], 200);  // light ink on the plate
    close_window();
}

// Dressed in the cartridge's menus, the launcher is given a copy with one look file damaged: it
// says what is wrong, drops the look and its font, and draws none of the pictures.
TEST_F(LauncherSession, OneDamagedLookFileKeepsItsOwnLook) {
    auto rom = rom::Rom::load(kCartridge);
    ASSERT_TRUE(rom) << rom.error();
    std::vector<u8> image(rom->image().begin(), rom->image().end());
    auto file = rom->file(*rom->find("data/config/title1_c.bin"));
    ASSERT_TRUE(file);
    image[static_cast<std::size_t>(file->data() + file->size() - 1 - rom->image().data())] = 200;
    const auto copy = folder_.path() / "damaged.nds";
    std::ofstream(copy, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    write_settings("game.rom = " + kCartridge + "\n");
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(wait_for_log("the interface's text is in the game's font"));

    ASSERT_TRUE(click_on("the path of your ROM"));
    clear_field();
    type(copy.string());
    ASSERT_TRUE(click_on("Use this"));
    EXPECT_TRUE(wait_for_log(
        "the game's menus are not as expected: data/config/title1_c.bin: not a picture "
        "of the game's menus: a pixel uses colour 200 of 6"));
    EXPECT_TRUE(wait_for_log("the launcher keeps its own look"));
    EXPECT_TRUE(wait_for_log("the interface's text is in the toolkit's own font again"));
    std::this_thread::sleep_for(500ms);
    EXPECT_NE(left_edge(screenshot("own look")), background_edge());
    close_window();
}

}  // namespace
}  // namespace orvane
