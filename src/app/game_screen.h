#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/audio_output.h"
#include "app/console_memory.h"
#include "app/game_menu.h"
#include "app/gpu_facts.h"
#include "app/input.h"
#include "app/not_native_report.h"
#include "app/pacer.h"
#include "app/picture_check.h"
#include "app/screen_composer.h"
#include "audio/sound_mixer.h"
#include "base/result.h"

union SDL_Event;

namespace orvane::nds {
class Console;
}
namespace orvane::audio {
class MusicPack;
}
namespace orvane::rom {
class Rom;
}

namespace orvane::app {

namespace gpu {
class GpuRenderer;
}
class App;
class RunSave;
class FrameDiagnostics;
class PerformanceReport;

// "FILE-N.ext" for the frame N capture of "FILE.ext".
std::string numbered_capture_path(const std::string& file, std::uint64_t frame);

// The file name for the capture hotkey's picture of frame N in `folder`: "frame-N.bmp", or
// "frame-N-2.bmp" and on when that is taken.
std::filesystem::path free_capture_path(const std::filesystem::path& folder, std::uint64_t frame);

// The window's contents while the game runs: after every console frame it keeps the run at the
// console's rate, presents both screens, handles window events and captures, and says whether
// the game goes on.
class GameScreen {
public:
    GameScreen(App& app, nds::Console& console, bool from_launcher, bool built_game);
    ~GameScreen();
    GameScreen(const GameScreen&) = delete;
    GameScreen& operator=(const GameScreen&) = delete;

    // Creates the screen textures. Error: the message to show.
    Result<> start();
    // Loads the replacement music for the game's sequences in the ROM (none without one) and
    // gives it the sound settings; called once, after the first start.
    void connect_music(const rom::Rom* rom);
    // Continues on a new console after the game asked for a reset.
    void reset(nds::Console& console);
    // The console's frame hook: true while the game goes on.
    bool frame_end();
    // At the end of the game: the frame log's summary and the performance report.
    void finish();

    // The frame overlay, shown or hidden (F3) while `debug.frame_overlay` is on.
    void toggle_frame_overlay() { overlay_shown_ = !overlay_shown_; }
    bool frame_overlay_shown() const { return overlay_shown_; }
    // A problem of the graphics hardware ("gpu_error", "device_lost") for the performance
    // report, at this frame.
    void report_gpu_problem(const std::string& kind, const std::string& text);
    // The capture hotkey's row file beside its picture "frame-N.bmp": "frame-N.csv".
    void write_capture_row_file(const std::filesystem::path& picture, std::uint64_t frame);

    void set_run_save(RunSave* save) { save_ = save; }
    void set_not_native_report(std::string path) { report_path_ = std::move(path); }
    // What a problem report from the menu says of the game.
    void set_report_facts(std::string game_code) {
        menu_.set_report_facts(std::move(game_code), built_game_);
    }

    // The replacement music, once connected; none when the game has no named sequence.
    const audio::MusicPack* music_pack() const { return music_.get(); }
    // 0 none, 1 quit, 2 back to the launcher.
    int exit_kind() const { return exit_kind_; }
    std::uint64_t frames() const { return frame_; }
    // With --capture: whether the last frame was written.
    bool last_frame_captured() const { return last_captured_; }
    bool held() const { return held_; }
    // With --dump-3d: whether writing the scene failed.
    bool scene_dump_failed() const { return scene_dump_failed_; }

private:
    // The display settings as last applied.
    struct Applied {
        bool vsync = false;
        bool fullscreen = false;
        std::int64_t scale = 0;
        std::string arrangement;
    };

    // Steps 3 to 12 of a frame's end: sound, events, input, captures and presentation.
    bool frame_step();
    void apply_settings(bool at_start);
    // The polygon renderer's settings, and whether it keeps its scenes for --dump-3d.
    void apply_3d_settings(bool at_start);
    // The graphics hardware's renderer: set up when 3D drawing asks for it, its scale kept up
    // to date, and dropped for the rest of the run after a failure.
    void apply_gpu(bool at_start);
    void connect_gpu();
    void set_gpu_scale();
    // Widescreen for the console: engine A's sides and the wide frame while the graphics
    // hardware draws the wide scene, else neither.
    void apply_widescreen();
    // Which screen is shown wide: the one engine A is on, once the display-swap bit has held
    // for 30 frames, while the wide scene is drawn; the window follows.
    void update_wide_screen();
    // Screen `screen`'s picture `presented_` (256 x 192, as presented) widened on the processor
    // with engine A's side pixels (after master brightness).
    void widen_on_processor();
    // After a frame whose drawing on the graphics hardware failed: the processor takes over.
    // Keeps this frame's display capture at the graphics hardware's scale, for the screens
    // that show it later.
    void keep_gpu_capture();
    void fall_back_from_gpu();
    // The frame's pictures into the screens' textures, composing the screens whose 3D scene
    // the graphics hardware drew.
    void show_frame();
    void dump_scene();
    // Sends the console's samples into the mixer with the sound settings; at start also
    // begins the recording.
    void connect_sound(bool at_start);
    void apply_sound_settings();
    void apply_music_settings();
    // The replacement music follows the game's sequence players.
    void music_step();
    // The frame's sound into the mixer, the recording and the audio device.
    void sound_step();
    void set_vsync(bool on);
    void count_refreshes();
    // Window events, hotkeys and controllers. False when the window was closed.
    bool handle_events();
    void handle_key(const SDL_Event& event);
    void handle_controller_button(int pad_button);
    void run_hotkey(Hotkey hotkey);
    void change_setting(const char* key, const std::string& value);
    // `from` goes to `to`; any other value to `from`.
    void toggle_setting(const char* key, const char* from, const char* to);
    void input_step();
    // Keeps the game held after a frame while paused or stepping. False when the window was
    // closed.
    bool hold_step();
    // The menu until it closes. False when it ended the game.
    bool run_menu();
    void draw_menu();
    void restart_counting();
    void present_still();
    void write_hotkey_capture();
    // The pictures of the frame that just ended, as the display hands them over.
    ScreenPictures frame_pictures() const;
    // The 2D pictures of the engines the display left to the graphics hardware.
    void draw_2d_pictures();
    std::span<const std::uint32_t> screen_picture(unsigned screen) const;
    bool write_capture(const std::string& path, bool last);
    void log_behind_real_time(std::uint64_t now);
    void start_diagnostics();
    void switch_accounting_on_now();
    void frame_diagnostics();
    std::string window_title() const;
    void update_title(std::uint64_t now);

    // The console's keypad, stylus and memory as the input sees them.
    class ConsoleInput final : public InputConsole {
    public:
        explicit ConsoleInput(nds::Console& console);
        std::uint32_t keys() override;
        void set_keys(std::uint32_t pressed) override;
        void set_touch(bool down, std::uint32_t x, std::uint32_t y) override;
        game::GuestMemory& memory() override { return memory_; }

    private:
        nds::Console& console_;
        ConsoleMemory memory_;
    };

    App& app_;
    nds::Console* console_;
    SdlInputHost input_host_;
    Input input_;
    std::unique_ptr<ConsoleInput> console_input_;
    bool from_launcher_;
    bool built_game_;
    RunSave* save_ = nullptr;
    std::string report_path_;
    NotNativeReportCountdown report_countdown_;
    Pacer pacer_;
    AudioOutput audio_;
    audio::SoundMixer mixer_;
    std::unique_ptr<audio::MusicPack> music_;
    bool music_on_ = false;
    ScreenComposer composer_;
    ScreenArrangement arrangement_;
    Applied applied_;
    std::uint64_t settings_seen_ = 0;
    bool vsync_in_effect_ = false;
    // Presentations of one frame beyond which vsync is not holding them back.
    std::uint32_t most_shows_under_vsync_ = 3;
    std::uint64_t frame_ = 0;
    int exit_kind_ = 0;
    bool last_captured_ = false;
    bool scene_dump_failed_ = false;
    std::string drawing_3d_;
    std::unique_ptr<gpu::GpuRenderer> gpu_;
    // The graphics hardware is not tried again: it failed to set up for this setting, or failed
    // while drawing (then for the rest of the run).
    bool gpu_given_up_ = false;
    bool gpu_failed_for_run_ = false;
    std::string gpu_failure_;  // the failure of this frame's drawing, until handled
    const char* gpu_failed_to_ = "draw a 3D scene";
    std::vector<std::uint32_t> presented_;    // a screen composed by the graphics hardware
    std::uint64_t gpu_fail_at_frame_ = 0;     // the injected failure's frame (0: none)
    std::uint64_t gpu_fail_2d_at_frame_ = 0;  // and the one of the 2D pictures
    bool building_scene_ = false;             // the display is building the hardware's scene
    std::vector<std::uint32_t> sides_;        // engine A's side pixels, 88 a line
    std::vector<std::uint32_t> widened_;
    bool engine_a_on_top_ = false;  // the display-swap bit as last seen
    unsigned swap_bit_held_ = 0;    // frames it has kept that value
    // The screens' 2D pictures drawn by the graphics hardware this frame, and whether each is.
    std::array<std::vector<std::uint32_t>, 2> pictures_2d_;
    std::array<bool, 2> drawn_2d_{};
    PictureCheck check_2d_;
    std::string title_prefix_;
    std::uint64_t title_time_ = 0;
    std::uint64_t title_frames_ = 0;
    std::uint64_t title_pictures_ = 0;
    std::uint64_t title_updates_ = 0;
    std::uint64_t drops_logged_ = 0;
    std::uint64_t drop_logged_at_ = 0;

    std::unique_ptr<FrameDiagnostics> diagnostics_;
    std::unique_ptr<PerformanceReport> perf_report_;
    std::filesystem::path perf_report_path_;
    GpuFacts gpu_facts_;
    bool overlay_shown_ = true;
    bool read_back_this_frame_ = false;
    // Frame by frame.
    bool held_ = false;
    bool step_pending_ = false;
    bool pause_requested_ = false;
    bool stepping_script_ = false;  // the steps of --step-count
    std::uint64_t steps_left_ = 0;
    std::uint64_t steps_queued_ = 0;
    bool capture_requested_ = false;
    GameMenu menu_;
    bool menu_open_ = false;
};

}  // namespace orvane::app
