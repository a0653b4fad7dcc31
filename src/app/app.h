#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_options.h"
#include "app/settings.h"
#include "base/result.h"

struct SDL_Window;
struct SDL_Renderer;

namespace orvane::app {

// The application object handed to every screen: the run options, the settings store and,
// once started, the window and its renderer.
class App {
public:
    RunOptions options;
    SettingsStore settings;
    // The settings file in use; empty without one (no user data folder, or --no-settings).
    std::filesystem::path settings_path;
    // The user data folder; empty when it could not be found.
    std::filesystem::path user_data;

    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;

    // What the start-up fell back to, for the performance report.
    std::vector<std::string> start_fallbacks;
    // For problem reports.
    std::string platform_name;
    std::string renderer_name;

    // Changes one setting for good: logs the change (or why it was refused) and keeps it in
    // the settings file when one is in use.
    Result<void> change_setting(std::string_view key, std::string_view value);
    // Puts the settings back to their defaults, with the same logging and keeping.
    void reset_settings(const std::vector<std::string>& keys);

private:
    void keep_settings();
};

// Start-up, the launcher/play loop and shut-down. Returns the exit status.
int run_app(App& app, int argc, char** argv);

}  // namespace orvane::app
