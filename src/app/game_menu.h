#pragma once

#include <string>
#include <vector>

#include "app/launcher.h"

union SDL_Event;
struct SDL_Window;

namespace orvane::app {

class App;

// Makes the interface's font again at 18 pixels for 96 dots per inch of the window's display.
void rebuild_interface_font(SDL_Window* window);

// The in-game menu: "Paused" with Continue, Settings, Report a problem, Back to the launcher
// (for a game started from it) and Quit, and the settings page. The game does not run while
// it is open.
class GameMenu {
public:
    enum class Choice { kNone, kContinue, kQuit, kLauncher };
    enum class MainButton { kContinue, kSettings, kReport, kLauncher, kQuit };

    GameMenu(App& app, bool from_launcher)
        : app_(app), from_launcher_(from_launcher), pages_(app) {}

    void set_report_facts(std::string game_code, bool built_game) {
        game_code_ = std::move(game_code);
        built_game_ = built_game;
    }

    // Opens on the main page.
    void open();
    // Escape: leaves the settings page, or closes the menu from the main page (a binding
    // waiting for its key takes Escape itself). True when the event was used up.
    bool handle_event(const SDL_Event& event);
    // Draws the menu over the screens, inside the interface's frame.
    void draw();
    // What was chosen since the last call.
    Choice take_choice();
    bool wants_keyboard() const;
    // The main page's buttons, top to bottom.
    std::vector<MainButton> main_buttons() const;

private:
    void draw_main_page();
    void draw_settings_page();

    App& app_;
    bool from_launcher_;
    SettingsPages pages_;
    bool settings_page_ = false;
    Choice choice_ = Choice::kNone;
    std::string game_code_;
    bool built_game_ = false;
};

}  // namespace orvane::app
