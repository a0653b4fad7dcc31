#pragma once

#include <cstdint>
#include <string>

#include "app/audio_output.h"
#include "app/not_native_report.h"
#include "app/pacer.h"
#include "app/screen_composer.h"
#include "audio/sound_mixer.h"
#include "base/result.h"

namespace orvane::nds {
class Console;
}

namespace orvane::app {

class App;
class RunSave;

// "FILE-N.ext" for the frame N capture of "FILE.ext".
std::string numbered_capture_path(const std::string& file, std::uint64_t frame);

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
    // Continues on a new console after the game asked for a reset.
    void reset(nds::Console& console);
    // The console's frame hook: true while the game goes on.
    bool frame_end();

    void set_run_save(RunSave* save) { save_ = save; }
    void set_not_native_report(std::string path) { report_path_ = std::move(path); }

    // 0 none, 1 quit, 2 back to the launcher.
    int exit_kind() const { return exit_kind_; }
    std::uint64_t frames() const { return frame_; }
    // With --capture: whether the last frame was written.
    bool last_frame_captured() const { return last_captured_; }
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

    void apply_settings(bool at_start);
    // The polygon renderer's settings, and whether it keeps its scenes for --dump-3d.
    void apply_3d_settings(bool at_start);
    void dump_scene();
    // Sends the console's samples into the mixer with the sound settings; at start also
    // begins the recording.
    void connect_sound(bool at_start);
    void apply_sound_settings();
    // The frame's sound into the mixer, the recording and the audio device.
    void sound_step();
    void set_vsync(bool on);
    void count_refreshes();
    bool handle_events();
    void apply_scripted_input();
    // The pictures of the frame that just ended, as the display hands them over.
    ScreenPictures frame_pictures() const;
    bool write_capture(const std::string& path, bool last);
    void log_behind_real_time(std::uint64_t now);
    void update_title(std::uint64_t now);

    App& app_;
    nds::Console* console_;
    bool from_launcher_;
    bool built_game_;
    RunSave* save_ = nullptr;
    std::string report_path_;
    NotNativeReportCountdown report_countdown_;
    Pacer pacer_;
    AudioOutput audio_;
    audio::SoundMixer mixer_;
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
    std::string title_prefix_;
    std::uint64_t title_time_ = 0;
    std::uint64_t title_frames_ = 0;
    std::uint64_t title_pictures_ = 0;
    std::uint64_t title_updates_ = 0;
    std::uint64_t drops_logged_ = 0;
    std::uint64_t drop_logged_at_ = 0;
};

}  // namespace orvane::app
