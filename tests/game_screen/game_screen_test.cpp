// The game screen in a window of SDL's offscreen driver, on the test cartridge's console: events
// pushed between frame ends as a user's keys and controllers would make them.
#include "app/game_screen.h"

#include <SDL.h>
#include <backends/imgui_impl_sdl.h>
#include <backends/imgui_impl_sdlrenderer.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/log.h"
#include "assets/sound_archive.h"
#include "audio/music_pack.h"
#include "nds/console.h"
#include "support/cartridge.h"
#include "support/run_program.h"

namespace orvane::app {
namespace {

// Each test gets a fresh SDL, window, software renderer, ImGui context, log file and booted
// console. The GameScreen is built only when a test calls start.
class GameScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The drivers are set before SDL_Init reads them. The overwrite flag 1 replaces any value
        // inherited from the shell.
        SDL_setenv("SDL_VIDEODRIVER", "offscreen", 1);
        SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(
            SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_AUDIO | SDL_INIT_TIMER), 0)
            << SDL_GetError();
        app_.window = SDL_CreateWindow("test", 0, 0, 512, 384, 0);
        ASSERT_NE(app_.window, nullptr) << SDL_GetError();
        // A software renderer is asked for, so the tests need no accelerated one under the
        // offscreen driver.
        app_.renderer = SDL_CreateRenderer(app_.window, -1, SDL_RENDERER_SOFTWARE);
        ASSERT_NE(app_.renderer, nullptr) << SDL_GetError();
        ImGui::CreateContext();
        // A null IniFilename keeps ImGui from writing its settings file.
        ImGui::GetIO().IniFilename = nullptr;
        ImGui_ImplSDL2_InitForSDLRenderer(app_.window);
        ImGui_ImplSDLRenderer_Init(app_.renderer);

        // The debug level makes sure the log holds every line the tests search for.
        set_log_level(LogLevel::kDebug);
        ASSERT_TRUE(use_log_file(folder_.path() / "game.log"));
        app_.options.unthrottled = true;
        app_.user_data = folder_.path() / "data";
        // Sound is off for every test; the music test still expects an enabled music pack despite
        // this.
        ASSERT_TRUE(app_.settings.set("sound.enabled", "off"));

        auto cartridge = testing::load_cartridge(ORVANE_BINARY_DIR "/cartridge/testcart.nds");
        ASSERT_TRUE(cartridge.ok()) << cartridge.error();
        cartridge_ = std::make_unique<testing::CartridgeProgram>(std::move(*cartridge));
        // The console is built from the cartridge's program and its ROM image, and must boot
        // before any screen starts on it.
        console_ =
            std::make_unique<nds::Console>(cartridge_->program, nullptr, cartridge_->rom.image());
        ASSERT_TRUE(console_->boot().ok());
    }
    void TearDown() override {
        // The screen goes before the console it was built on, and both go before the log is
        // closed. The ImGui backends shut down before their context is destroyed, the renderer
        // goes before its window, and SDL_Quit comes last.
        screen_.reset();
        console_.reset();
        close_log();
        ImGui_ImplSDLRenderer_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
        if (app_.renderer) SDL_DestroyRenderer(app_.renderer);
        if (app_.window) SDL_DestroyWindow(app_.window);
        SDL_Quit();
    }

    GameScreen& start(bool from_launcher = false) {
        // from_launcher decides whether the menu offers the way back to the launcher. start
        // expects the screen's start to succeed.
        screen_ = std::make_unique<GameScreen>(app_, *console_, from_launcher, false);
        EXPECT_TRUE(screen_->start().ok());
        return *screen_;
    }
    static void key(SDL_Scancode scancode, Uint16 mod = KMOD_NONE) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.scancode = scancode;
        // The key code is derived from the scancode through SDL's current layout, the way a real
        // key event would carry both.
        event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
        event.key.keysym.mod = mod;
        // The event waits in SDL's queue until the screen's next frame_end handles it.
        SDL_PushEvent(&event);
    }
    // The key pressed a moment later, while the screen waits in its menu or its hold.
    static void key_later(SDL_Scancode scancode) {
        // A one-shot SDL timer, stopped by returning 0, pushes the key 200 ms later from SDL's
        // timer thread. The scancode travels inside the void pointer as an integer, so nothing has
        // to outlive this call.
        SDL_AddTimer(
            200,
            [](Uint32, void* code) -> Uint32 {
                key(static_cast<SDL_Scancode>(reinterpret_cast<std::intptr_t>(code)));
                return 0;
            },
            reinterpret_cast<void*>(static_cast<std::intptr_t>(scancode)));
    }
    static void quit() {
        SDL_Event event{};
        event.type = SDL_QUIT;
        // SDL_QUIT is the event a closed window or a desktop's quit request produces.
        SDL_PushEvent(&event);
    }
    std::string log_text() { return testing::read_whole_file(folder_.path() / "game.log"); }
    const std::string& setting(const char* key) { return app_.settings.value(key); }

    testing::ScratchFolder folder_{"game-screen"};
    App app_;
    std::unique_ptr<testing::CartridgeProgram> cartridge_;
    std::unique_ptr<nds::Console> console_;
    std::unique_ptr<GameScreen> screen_;
};

// The sequencer's start hook reaches the replacement music for sequences in main memory (and
// its mirrors); the settings follow, and switching it off gives the game its own music back.
TEST_F(GameScreenTest, ReplacementMusicFollowsTheStartHookAndTheSettings) {
    const std::filesystem::path music = app_.user_data / "music";
    std::filesystem::create_directories(music);
    // The replacement is named after the sequence it stands in for.
    std::filesystem::copy_file(ORVANE_BINARY_DIR "/tests/data/music/tones_48000_stereo.ogg",
                               music / "SEQ_CART_LOOP.ogg");
    const rom::Rom& rom = cartridge_->rom;
    auto archive = rom.file(*rom.find("data/sound/cart.sdat"));
    ASSERT_TRUE(archive);
    auto sequences = assets::read_sound_archive(*archive);
    ASSERT_TRUE(sequences) << sequences.error();
    std::span<const u8> events;
    for (const auto& sequence : *sequences)
        if (sequence.name == "SEQ_CART_LOOP") events = sequence.events;
    ASSERT_FALSE(events.empty());
    // The events go to offset 0x300000 of main memory, which the hook calls below address as
    // 0x02300000.
    std::copy(events.begin(), events.end(), console_->bus().main_memory().begin() + 0x300000);

    ASSERT_TRUE(app_.settings.set("sound.music_volume", "50"));
    GameScreen& screen = start();
    screen.connect_music(&rom);
    const audio::MusicPack* pack = screen.music_pack();
    ASSERT_NE(pack, nullptr);
    EXPECT_TRUE(pack->enabled());
    EXPECT_FLOAT_EQ(pack->music_volume(), 0.5f);
    auto& hook = console_->sound_driver().sequencer().start_hook;
    ASSERT_TRUE(hook);
    // The last argument is the sequence's address. A mirror of the same memory matches, while an
    // address outside main memory or one byte off does not.
    EXPECT_TRUE(hook(0, 1, 0x02300000));
    EXPECT_TRUE(hook(1, 1, 0x02700000));  // a mirror of main memory
    EXPECT_FALSE(hook(2, 1, 0x03300000));
    EXPECT_FALSE(hook(3, 1, 0x02300001));

    ASSERT_TRUE(app_.settings.set("sound.music_volume", "150"));
    // The new volume reaches the pack only at the next frame_end: 150 becomes 1.5.
    ASSERT_TRUE(screen.frame_end());
    EXPECT_FLOAT_EQ(pack->music_volume(), 1.5f);
    ASSERT_TRUE(app_.settings.set("sound.music_pack", "off"));
    ASSERT_TRUE(screen.frame_end());
    EXPECT_FALSE(pack->enabled());
    // With the pack switched off, the hook refuses, and the log records the game's own music on
    // player 0.
    EXPECT_FALSE(hook(0, 2, 0x02300000));
    const std::string log = log_text();
    EXPECT_NE(log.find("INFO  music    SEQ_CART_LOOP (the game's own) on player 0"),
              std::string::npos)
        << log;
}

TEST_F(GameScreenTest, HotkeysChangeTheirSettings) {
    GameScreen& screen = start();
    key(SDL_SCANCODE_TAB);
    // Each key is handled at the following frame_end, and the setting changes with it.
    ASSERT_TRUE(screen.frame_end());
    EXPECT_EQ(setting("display.arrangement"), "side_by_side");
    key(SDL_SCANCODE_F12);
    ASSERT_TRUE(screen.frame_end());
    EXPECT_EQ(setting("display.scaling"), "fill");
    // Bottom screen only, and back to what was in force before.
    key(SDL_SCANCODE_F9);
    ASSERT_TRUE(screen.frame_end());
    EXPECT_EQ(setting("display.arrangement"), "bottom_only");
    key(SDL_SCANCODE_F9);
    ASSERT_TRUE(screen.frame_end());
    EXPECT_EQ(setting("display.arrangement"), "side_by_side");
    // Tab from the bottom screen alone goes to stacked.
    key(SDL_SCANCODE_F9);
    // Both keys are queued for one frame and handled in order: F9 first, then Tab, which gives
    // stacked.
    key(SDL_SCANCODE_TAB);
    ASSERT_TRUE(screen.frame_end());
    EXPECT_EQ(setting("display.arrangement"), "stacked");
    key(SDL_SCANCODE_RETURN, KMOD_LALT);
    ASSERT_TRUE(screen.frame_end());
    EXPECT_EQ(setting("display.fullscreen"), "on");
    key(SDL_SCANCODE_F11);
    ASSERT_TRUE(screen.frame_end());
    EXPECT_EQ(setting("display.fullscreen"), "off");
    // Debug hotkeys do nothing while their settings are off.
    const bool shown = screen.frame_overlay_shown();
    key(SDL_SCANCODE_F3);
    ASSERT_TRUE(screen.frame_end());
    EXPECT_EQ(screen.frame_overlay_shown(), shown);
    ASSERT_TRUE(app_.settings.set("debug.frame_overlay", "on"));
    // A frame_end runs between the setting and F3, so the setting is in force when the key
    // arrives.
    ASSERT_TRUE(screen.frame_end());
    key(SDL_SCANCODE_F3);
    ASSERT_TRUE(screen.frame_end());
    EXPECT_NE(screen.frame_overlay_shown(), shown);
}

TEST_F(GameScreenTest, TheCaptureHotkeyNeverWritesOverAPicture) {
    ASSERT_TRUE(app_.settings.set("debug.capture_hotkey", "on"));
    GameScreen& screen = start();
    ASSERT_TRUE(screen.frame_end());
    // F8 is pressed during the second frame, so the picture is named frame-2.
    key(SDL_SCANCODE_F8);
    ASSERT_TRUE(screen.frame_end());  // frame 2
    const std::filesystem::path captures = app_.user_data / "captures";
    EXPECT_TRUE(std::filesystem::exists(captures / "frame-2.bmp"));
    // With frame-2.bmp taken, the next free path for frame 2 gets a -2 suffix.
    EXPECT_EQ(free_capture_path(captures, 2), captures / "frame-2-2.bmp");
    EXPECT_NE(log_text().find("this frame was written to "), std::string::npos);

    // An empty user data path makes the capture refused with a log line instead of written.
    app_.user_data.clear();
    key(SDL_SCANCODE_F8);
    ASSERT_TRUE(screen.frame_end());
    EXPECT_NE(log_text().find("capture this frame: there is no user data folder to write it to"),
              std::string::npos);
}

TEST_F(GameScreenTest, EscapeOpensTheMenuAndClosesIt) {
    GameScreen& screen = start();
    key(SDL_SCANCODE_ESCAPE);
    // The first Escape opens the menu within this frame_end. The second arrives while the menu
    // waits and closes it, so frame_end returns true and exit_kind stays 0.
    key_later(SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(screen.frame_end());
    std::string log = log_text();
    EXPECT_NE(log.find("paused: the menu is open"), std::string::npos);
    EXPECT_NE(log.find("continued"), std::string::npos);
    EXPECT_EQ(screen.exit_kind(), 0);
}

TEST_F(GameScreenTest, OnlyAGameFromTheLauncherOffersTheWayBack) {
    using Button = GameMenu::MainButton;
    // Without the launcher flag the menu has four buttons; with it, the way back sits just before
    // Quit.
    EXPECT_EQ(GameMenu(app_, false).main_buttons(),
              (std::vector<Button>{Button::kContinue, Button::kSettings, Button::kReport,
                                   Button::kQuit}));
    EXPECT_EQ(GameMenu(app_, true).main_buttons(),
              (std::vector<Button>{Button::kContinue, Button::kSettings, Button::kReport,
                                   Button::kLauncher, Button::kQuit}));
}

TEST_F(GameScreenTest, ClosingTheWindowInTheMenuEndsTheGame) {
    GameScreen& screen = start(true);
    key(SDL_SCANCODE_ESCAPE);
    // The quit is queued right behind the Escape, so it reaches the open menu. frame_end then
    // returns false and exit_kind is 1.
    quit();
    EXPECT_FALSE(screen.frame_end());
    EXPECT_EQ(screen.exit_kind(), 1);
    EXPECT_NE(log_text().find("closed"), std::string::npos);
}

TEST_F(GameScreenTest, PauseHoldsUntilResumed) {
    ASSERT_TRUE(app_.settings.set("debug.pause_step", "on"));
    GameScreen& screen = start();
    // Held after this frame, until the resume comes while it holds.
    ASSERT_TRUE(screen.frame_end());
    // F5 holds the game after frame 2. F7 comes 200 ms later while it holds, and frame_end returns
    // only after that.
    key(SDL_SCANCODE_F5);
    key_later(SDL_SCANCODE_F7);
    ASSERT_TRUE(screen.frame_end());
    std::string log = log_text();
    EXPECT_NE(log.find("frame by frame: held after frame 2"), std::string::npos) << log;
    EXPECT_NE(log.find("frame by frame: runs on"), std::string::npos);
    EXPECT_FALSE(screen.held());
}

TEST_F(GameScreenTest, AnotherDisplayRebuildsTheInterfaceFont) {
    GameScreen& screen = start();
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_DISPLAY_CHANGED;
    // The window id aims the event at the test's own window.
    event.window.windowID = SDL_GetWindowID(app_.window);
    SDL_PushEvent(&event);
    ASSERT_TRUE(screen.frame_end());
    // The offscreen display says no DPI: 96 is taken.
    EXPECT_NE(log_text().find("the interface's font is 18 pixels high"), std::string::npos);
    // The first font is rebuilt at the new size.
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0]->FontSize, 18.0f);
}

TEST_F(GameScreenTest, VirtualControllersConnectAndDisconnect) {
    // The offscreen window never has the focus that controllers' input otherwise needs.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    GameScreen& screen = start();
    SDL_VirtualJoystickDesc pad{};
    pad.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    pad.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    pad.naxes = SDL_CONTROLLER_AXIS_MAX;
    pad.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    // The masks set one bit for every axis and every button counted above.
    pad.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    pad.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
    pad.name = "Virtual pad";
    // Attaching gives a device index. The screen sees the new controller at the next frame_end and
    // logs it as connected.
    int device = SDL_JoystickAttachVirtualEx(&pad);
    ASSERT_GE(device, 0) << SDL_GetError();
    ASSERT_TRUE(screen.frame_end());
    // Its buttons, stick and triggers as the virtual device reports them, by position.
    SDL_Joystick* joystick = SDL_JoystickOpen(device);
    ASSERT_NE(joystick, nullptr) << SDL_GetError();
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_B, 1);  // A, east
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, 32767);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    ASSERT_TRUE(screen.frame_end());
    // Three inputs held together (a button, the stick to the right and the right trigger) give
    // exactly three keypad bits.
    EXPECT_EQ(console_->keypad().pressed(), (1u << 0) | (1u << 4) | (1u << 8));
    // The guide button opens the menu; Escape closes it.
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_GUIDE, 1);
    // The guide button opens the menu within this frame_end, and the delayed Escape closes it.
    key_later(SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(screen.frame_end());
    EXPECT_NE(log_text().find("paused: the menu is open"), std::string::npos);
    SDL_JoystickClose(joystick);
    // A bogus device index cannot be opened.
    SDL_Event added{};
    added.type = SDL_CONTROLLERDEVICEADDED;
    // No device has index 99, so opening it fails and the failure is logged.
    added.cdevice.which = 99;
    SDL_PushEvent(&added);
    ASSERT_TRUE(screen.frame_end());
    // Detaching is noticed at the following frame_end and logged as a disconnection.
    ASSERT_EQ(SDL_JoystickDetachVirtual(device), 0);
    ASSERT_TRUE(screen.frame_end());
    std::string log = log_text();
    EXPECT_NE(log.find("controller connected: Virtual pad"), std::string::npos) << log;
    EXPECT_NE(log.find("a controller could not be opened: "), std::string::npos);
    EXPECT_NE(log.find("controller disconnected: Virtual pad"), std::string::npos);
}

}  // namespace
}  // namespace orvane::app
