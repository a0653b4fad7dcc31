/*
 * Runs the program from start to end. It finds user data and settings, applies the command line's
 * overrides, opens the log and writes the start lines, including the notes gathered before the log
 * was open. It then starts SDL, the window and Dear ImGui, recording each step in Started. It
 * alternates between the launcher and play until one of them ends the program. Shut-down undoes
 * exactly what Started records, in reverse, and the log is closed last.
 */
#include <SDL.h>
#include <backends/imgui_impl_sdl.h>
#include <backends/imgui_impl_sdlrenderer.h>
#include <imgui.h>

#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/crash_report.h"
#include "app/launcher.h"
#include "app/log.h"
#include "app/play.h"
#include "app/show_error.h"
#include "app/usage.h"
#include "app/window.h"
#include "base/text.h"
#include "orvane_version.h"

namespace orvane::app {
namespace {

// How far the start-up got, so that the shut-down undoes exactly that, in reverse.
struct Started {
    bool sdl = false;
    bool interface_context = false;
    bool interface_platform = false;
    bool interface_renderer = false;
};

// What the start-up learnt before the log was open, written once it is.
struct StartNotes {
    std::string user_data_problem;
    std::string log_problem;
    std::vector<std::string> settings_messages;
};

// Without a folder, no settings file is read: settings stay at their defaults and settings_path
// stays empty. no_settings has the same effect, and log_start_lines reports it as "not kept".
void find_user_data_and_settings(App& app, StartNotes& notes) {
    auto folder = user_data_folder();
    if (!folder) {
        notes.user_data_problem = folder.error();
        return;
    }
    app.user_data = *folder;
    if (app.options.no_settings) return;
    app.settings_path = app.user_data / "settings.txt";
    // A successful read can still bring messages; a failed one adds its single error.
    auto messages = app.settings.read_file(app.settings_path);
    if (messages) {
        notes.settings_messages = std::move(*messages);
    } else {
        notes.settings_messages.push_back(messages.error());
    }
}

void open_log(const App& app, StartNotes& notes) {
    // An unknown level name falls back to info. Level and mirror are set even without user data.
    set_log_level(log_level_named(app.settings.value("log.level")).value_or(LogLevel::kInfo));
    set_log_mirror(app.options.log_to_stderr);
    if (app.user_data.empty()) return;

    std::filesystem::path logs = app.user_data / "logs";
    std::error_code ignored;
    // A failure here is ignored; open_run_log then reports it as the log problem.
    std::filesystem::create_directories(logs, ignored);
    auto opened = use_log_file(open_run_log(logs, "orvane-"));
    if (!opened) notes.log_problem = opened.error();
    std::int64_t kept = app.settings.number("log.kept");
    // Both kinds of run log are pruned to the same kept count.
    prune_logs(logs, "orvane-", kept);
    prune_logs(logs, "not-native-", kept);
    // Reached only when a logs folder exists, so without user data no crash handlers are
    // installed.
    install_crash_handlers();
}

void log_start_lines(const App& app, const StartNotes& notes, int argc, char** argv) {
    log_info("start", "Orvane " ORVANE_VERSION);
    std::string command_line = "command line:";
    // Arguments are joined with single spaces, without quoting.
    for (int i = 0; i < argc; ++i) command_line += std::string(" ") + argv[i];
    log_info("start", command_line);
    if (app.user_data.empty()) {
        log_warning("start", "no user data directory: " + notes.user_data_problem);
    } else {
        log_info("start", "user data: " + path_to_utf8(app.user_data));
    }
    if (!notes.log_problem.empty()) log_warning("start", notes.log_problem);

    if (app.settings_path.empty()) {
        log_info("settings", "the defaults, not kept");
    } else {
        log_info("settings", "from " + path_to_utf8(app.settings_path));
        for (const std::string& message : notes.settings_messages) log_warning("settings", message);
    }
    // Only settings changed from their defaults are listed, with the ones set for this run marked.
    for (const SettingDefinition& definition : app.settings.definitions()) {
        if (app.settings.is_default(definition.key)) continue;
        log_info("settings",
                 definition.key + " = " + app.settings.value(definition.key) +
                     (app.settings.is_for_run(definition.key) ? " (for this run)" : ""));
    }
}

// Dear ImGui for the window and its renderer: keyboard and gamepad navigation, and no layout
// or log file left behind.
bool set_up_user_interface(App& app, Started& started) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // Each flag is set right after its step succeeds, so shut_down undoes only what was done.
    started.interface_context = true;
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    // No file names, so Dear ImGui writes no layout or log file.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui::StyleColorsDark();

    if (!ImGui_ImplSDL2_InitForSDLRenderer(app.window)) {
        show_error(app.window, "Cannot set up the program's screens for the window");
        return false;
    }
    started.interface_platform = true;
    if (!ImGui_ImplSDLRenderer_Init(app.renderer)) {
        show_error(app.window, "Cannot set up the program's screens for drawing");
        return false;
    }
    started.interface_renderer = true;
    return true;
}

// Steps 8 to 13 of the start-up and the loop; the caller shuts down whatever was started.
int start_window_and_run(App& app, Started& started) {
    SDL_SetHint(SDL_HINT_APP_NAME, "Orvane");
    // On failure started.sdl stays false and shut_down skips SDL_Quit.
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        show_error(nullptr, std::string("Cannot start SDL: ") + SDL_GetError());
        return 1;
    }
    started.sdl = true;

    // Without a ROM, the launcher's fixed 1024 by 768 window.
    WindowSize size = app.options.has_rom ? game_window_size(app.settings) : WindowSize{1024, 768};
    if (!create_window(app, size, app.settings.value("display.renderer") == "vulkan")) {
        show_error(nullptr, std::string("Cannot open a window: ") + SDL_GetError());
        return 1;
    }
    SDL_SetWindowMinimumSize(app.window, 128, 96);

    log_system_info(app.renderer);
    app.platform_name = SDL_GetPlatform();
    app.renderer_name = renderer_name(app.renderer);

    if (!set_up_user_interface(app, started)) return 1;

    // The launcher/play loop: a game that goes back to the launcher leaves its path behind.
    std::optional<std::filesystem::path> path;
    if (app.options.has_rom) path = app.options.rom_path;
    bool from_launcher = false;
    // A ROM from the command line is played first. A play of kind 2 clears the path, so the next
    // pass shows the launcher.
    while (true) {
        if (!path) {
            prepare_window_for_launcher(app);
            Launcher::Answer answer = Launcher(app).run();
            // Closing the launcher without choosing a game ends with status 0.
            if (!answer.play) return 0;
            path = answer.path;
            from_launcher = true;
            SDL_SetWindowResizable(app.window, SDL_TRUE);
        }
        Played played = play(app, *path, from_launcher);
        // Any kind other than 2 ends the program with that play's status.
        if (played.kind != 2) return played.status;
        path.reset();
    }
}

// The reverse of the start-up order. The pointers are cleared after destruction so they are not
// used again.
void shut_down(App& app, const Started& started) {
    if (started.interface_renderer) ImGui_ImplSDLRenderer_Shutdown();
    if (started.interface_platform) ImGui_ImplSDL2_Shutdown();
    if (started.interface_context) ImGui::DestroyContext();
    if (app.renderer) SDL_DestroyRenderer(app.renderer);
    app.renderer = nullptr;
    if (app.window) SDL_DestroyWindow(app.window);
    app.window = nullptr;
    if (started.sdl) SDL_Quit();
}

}  // namespace

int run_app(App& app, int argc, char** argv) {
    StartNotes notes;
    find_user_data_and_settings(app, notes);
    // Overrides go in before the log opens, so one for log.level takes effect. A bad override
    // fails with usage before anything is started.
    for (const auto& [key, value] : app.options.overrides) {
        auto applied = app.settings.set_for_run(key, value);
        if (!applied) {
            show_error(nullptr, with_usage(applied.error()));
            return 1;
        }
    }
    open_log(app, notes);
    log_start_lines(app, notes, argc, argv);

    Started started;
    int status = start_window_and_run(app, started);
    // Runs whatever the status, also after a failed step, since Started holds only what succeeded.
    shut_down(app, started);
    log_printf(LogLevel::kInfo, "start", "the end, with status %d", status);
    close_log();
    return status;
}

}  // namespace orvane::app
