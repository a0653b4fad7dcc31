#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/pacer.h"
#include "base/result.h"

struct SDL_Texture;

namespace orvane::nds {
class Console;
}

namespace orvane::app {

class App;
class RunSave;

// Where the two screens go in the window, in window pixels.
struct ScreenPlacement {
    int x = 0, y = 0, width = 0, height = 0;
};
struct ScreenLayout {
    ScreenPlacement top;     // the main screen; empty when not shown
    ScreenPlacement bottom;  // the touch screen
};

// The screens' places for a window of `width` x `height`: the arrangement ("stacked",
// "side_by_side" or "bottom_only"), whole-number scaling or filling, the gap in DS pixels, and
// whether the touch screen comes first.
ScreenLayout layout_screens(int width, int height, const std::string& arrangement, bool whole,
                            int gap, bool touch_screen_first);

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

private:
    bool handle_events();
    void apply_scripted_input();
    void compose();
    bool write_capture(const std::string& path, bool last);
    void update_title(bool presented);

    App& app_;
    nds::Console* console_;
    bool from_launcher_;
    bool built_game_;
    RunSave* save_ = nullptr;
    std::string report_path_;
    Pacer pacer_;
    SDL_Texture* screens_ = nullptr;
    std::vector<std::uint32_t> pixels_;
    std::uint64_t frame_ = 0;
    int exit_kind_ = 0;
    bool last_captured_ = false;
    std::string title_prefix_;
    std::uint64_t title_time_ = 0;
    std::uint64_t title_frames_ = 0;
    std::uint64_t title_pictures_ = 0;
    std::uint64_t title_updates_ = 0;
    std::uint64_t drops_logged_ = 0;
    std::uint64_t drop_logged_at_ = 0;
};

}  // namespace orvane::app
