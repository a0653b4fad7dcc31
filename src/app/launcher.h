#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/build_runner.h"
#include "app/launcher_facts.h"
#include "app/launcher_file_dialog.h"
#include "app/launcher_fonts.h"
#include "app/launcher_look.h"
#include "app/settings.h"
#include "app/update_check.h"

union SDL_Event;

namespace orvane::app {

class App;

// The settings pages of the launcher and the game's menu: every setting by page, and the
// controls table whose bindings take the next key or controller button pressed.
class SettingsPages {
public:
    explicit SettingsPages(App& app) : app_(app) {}

    void draw();
    void draw_setting(const SettingDefinition& definition);
    // Takes the key or button a binding waits for. True when the event was used up.
    bool handle_event(const SDL_Event& event);
    // Whether a binding waits for its key or button.
    bool waiting() const { return capture_.has_value(); }
    // The interface's scale, for widths.
    void set_scale(float scale) { scale_ = scale; }
    // Whether the places of the settings' controls are logged (in the launcher only).
    void set_noting_places(bool on) { noting_places_ = on; }

private:
    // A binding waiting for its key or button.
    struct Capture {
        std::string key;  // the setting
        bool controller = false;
        std::string action;
    };
    void draw_controls();

    App& app_;
    float scale_ = 1.0f;
    bool noting_places_ = false;
    std::optional<Capture> capture_;
};

// The first screen without a ROM, and where the game goes back to: choose the ROM, build the
// game, change the settings, check for a newer release, find the log, and play.
class Launcher {
public:
    // How the launcher ended: quit, or play the path.
    struct Answer {
        bool play = false;
        std::filesystem::path path;
    };
    using DialogAnswer = RomFileDialog::Answer;

    explicit Launcher(App& app, BuildTiming build_timing = BuildTiming());
    ~Launcher();
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    // The launcher's own frame loop, until the window is closed or the user asks to play.
    Answer run();
    // Follows the build; checks the game library again after the build's end.
    void poll_build();

private:
    enum class Page { kFirst, kSetup, kBuild, kSettings, kUpdates, kLog, kDebug };

    void handle_event(const SDL_Event& event);
    void draw();
    void draw_tabs();
    void draw_first_page();
    void draw_setup_page();
    void draw_rom_row();
    void draw_build_section();
    void draw_build_needs();
    void draw_updates_page();
    void draw_log_page();
    void draw_debug_page();
    void draw_status_line();
    // The dressed look's pictures behind the pages; returns how many colours it pushed.
    int draw_look();
    // The first page's and the setup's title, on the look's title plate when it is worn.
    void draw_title();
    // The first page's summary of the save, in the dressed look's frame when it is worn.
    void draw_save_summary();
    // A page's heading: in the game's font at the headings' size while the look is worn.
    void heading(const std::string& text);
    // Makes the interface's font match the look and the display scale before a frame.
    void update_fonts();

    void use_rom(const std::string& typed);
    void read_save();
    void check_library();
    void start_build();
    void open_address(const std::string& address, const char* category, const char* failure);
    void open_folder(const std::filesystem::path& folder, const char* category);
    void report_problem();
    bool can_play() const;

    App& app_;
    float scale_ = 1.0f;
    float old_font_scale_ = 1.0f;
    float display_scale_ = 1.0f;
    Page page_ = Page::kFirst;
    bool setup_shown_ = false;
    std::optional<Answer> answer_;

    char typed_rom_[4096] = {};
    std::optional<Result<RomFacts>> rom_;
    // The look taken from the chosen ROM's menus, when all of it could be read.
    std::optional<LauncherLook> look_;
    std::unique_ptr<LookTextures> look_textures_;
    LauncherFonts fonts_;
    // Where the look's title plate is drawn this frame (min and max), when it is.
    std::optional<std::pair<ImVec2, ImVec2>> plate_;
    // The scale of the look's pictures this frame: 1 draws them at four times their pixels.
    float look_scale_ = 1.0f;
    // Where a page goes on after a title drawn on the plate.
    std::optional<ImVec2> below_title_;
    std::optional<SaveSummary> save_;
    BuiltGame built_;
    BuildRunner build_;
    UpdateCheck update_;
    RomFileDialog file_dialog_;
    SettingsPages settings_pages_{app_};
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// Opens the new-issue form filled in with this computer, version, game and code, then the log
// folder; a browser that cannot be opened is said in a message box. Also used by the game.
void report_problem(App& app, const std::string& game_code, bool built_game);

}  // namespace orvane::app
