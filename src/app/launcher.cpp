/*
 * Runs the launcher's own SDL and Dear ImGui loop before a game starts. The constructor sizes the
 * interface from the window, loads the ROM named in the settings, reads its save summary and
 * launcher look, and checks whether the built game library matches that ROM, switching to the
 * setup page when it does not. run waits for events, hands them to the settings pages, the page
 * keys and ImGui, polls the build and the update check, and draws a frame, until answer_ is set,
 * as closing the window does. The destructor restores the ImGui font scale the constructor
 * changed.
 */
#include "app/launcher.h"

#include <SDL.h>
#include <backends/imgui_impl_sdl.h>
#include <backends/imgui_impl_sdlrenderer.h>
#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "app/app.h"
#include "app/log.h"
#include "app/window.h"
#include "base/text.h"
#include "orvane_version.h"
#include "platform/platform.h"
#include "rom/rom.h"

namespace orvane::app {
namespace {

// Falls back to the bare name "orvane" when the program's own path is unknown.
BuilderPlaces places_for(const App& app) {
    auto program = platform::program_path();
    return builder_places(program ? *program : std::filesystem::path("orvane"), app.user_data);
}

}  // namespace

// The interface scale is the window width over 512, never below 1: 1024 gives 2, 800 gives 1.5,
// 400 gives 1; the previous font scale is kept for the destructor.
Launcher::Launcher(App& app, BuildTiming build_timing)
    : app_(app), build_(places_for(app), python_download(), python_candidates(), build_timing) {
    int width = 1024;
    int height = 768;
    if (app_.window) SDL_GetWindowSize(app_.window, &width, &height);
    // The window is 256k by 192k; the interface grows with it.
    scale_ = std::max(1.0f, static_cast<float>(width) / 512.0f);
    settings_pages_.set_scale(scale_);
    settings_pages_.set_noting_places(true);
    display_scale_ = window_display_scale(app_.window);
    old_font_scale_ = ImGui::GetIO().FontGlobalScale;
    ImGui::GetIO().FontGlobalScale = scale_;

    build_.check();
    const std::string& rom = app_.settings.value("game.rom");
    // snprintf copies the ROM setting into the fixed text buffer, cutting it to fit and always
    // ending it.
    std::snprintf(typed_rom_, sizeof typed_rom_, "%s", rom.c_str());
    // use_rom runs before check_library so the library is checked against this ROM's code digest.
    if (!rom.empty()) use_rom(rom);
    check_library();

    if (built_.state != BuiltGame::State::kReady) {
        setup_shown_ = true;
        page_ = Page::kSetup;
        log_info("launcher", built_.state == BuiltGame::State::kMissing
                                 ? "the setup: the game is not built yet"
                                 : "the setup: the game built before cannot be used");
    }
    if (app_.settings.is_on("updates.check")) update_.start();
}

// Passing no game font returns fonts_ to its plain faces; the texture is remade only when that
// changed the atlas.
Launcher::~Launcher() {
    build_.close();
    if (fonts_.update(*ImGui::GetIO().Fonts, nullptr, display_scale_)) {
        ImGui_ImplSDLRenderer_DestroyFontsTexture();
        ImGui_ImplSDLRenderer_CreateFontsTexture();
    }
    ImGui::GetIO().FontGlobalScale = old_font_scale_;
}

// Rebuilds the ImGui font texture only when fonts_ reports a changed atlas, following the look's
// font and the display scale.
void Launcher::update_fonts() {
    ImGuiIO& io = ImGui::GetIO();
    if (fonts_.update(*io.Fonts, look_ ? look_->font : nullptr, display_scale_)) {
        ImGui_ImplSDLRenderer_DestroyFontsTexture();
        ImGui_ImplSDLRenderer_CreateFontsTexture();
    }
    // The game's font is made at the size it is drawn, in whole font pixels.
    io.FontGlobalScale = fonts_.faces() ? 1.0f : scale_;
}

// Each attempt first drops the old save, look and look textures, so a bad path leaves none of
// them. A valid ROM is stored in the settings only when the path differs, then its save and
// launcher look are read; the look stays empty when the image cannot be loaded or holds none.
void Launcher::use_rom(const std::string& typed) {
    std::string path = typed_rom_path(typed.c_str());
    rom_ = check_rom(path_from_utf8(path));
    save_.reset();
    look_textures_.reset();
    look_.reset();
    if (!*rom_) {
        log_printf(LogLevel::kWarning, "launcher", "ROM %s: %s", path.c_str(),
                   rom_->error().c_str());
        return;
    }
    log_printf(LogLevel::kInfo, "launcher", "ROM %s: %s", path.c_str(),
               ("Vellmoor (" + (*rom_)->region + ", " + (*rom_)->game_code + ")").c_str());
    if (app_.settings.value("game.rom") != path) (void)app_.change_setting("game.rom", path);
    read_save();
    if (auto image = rom::Rom::load(path_from_utf8(path))) {
        if (auto look = read_launcher_look(*image)) {
            look_ = std::move(*look);
            look_textures_ = std::make_unique<LookTextures>(app_.renderer);
        }
    }
}

// Reads the game code's save file whole; a missing file reads as no bytes, and save_ stays empty
// when read_save_summary finds no saved game.
void Launcher::read_save() {
    if (!rom_ || !*rom_ || app_.user_data.empty()) return;
    std::ifstream in(app_.user_data / "saves" / ((*rom_)->game_code + ".sav"), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    save_ = read_save_summary(bytes);
    if (save_)
        log_info("launcher", "the save: " + save_->name + ", level " +
                                 std::to_string(save_->level) + ", " + save_->time_text() +
                                 " played");
    else
        log_info("launcher", "the save file holds no saved game yet");
}

// Without a valid ROM, or with an empty digest, the library is checked with no digest to compare.
void Launcher::check_library() {
    std::optional<std::string> digest;
    if (rom_ && *rom_ && !(*rom_)->code_digest.empty()) digest = (*rom_)->code_digest;
    built_ = check_built_game(build_.places().library, digest);
    if (built_.state == BuiltGame::State::kReady)
        log_info("launcher", "game library: ready, " + built_.text);
    else if (built_.state == BuiltGame::State::kNotUsable)
        log_info("launcher", "game library: not usable: " + built_.text);
    else
        log_info("launcher", "game library: missing");
}

bool Launcher::can_play() const {
    return rom_ && rom_->ok();
}

// Uses the stored game.rom path, not the text being typed; a build that ends at once is rechecked
// here, others through poll_build.
void Launcher::start_build() {
    if (!can_play() || build_.running()) return;
    build_.start(typed_rom_path(app_.settings.value("game.rom").c_str()),
                 {app_.settings.number("builder.jobs"), app_.settings.value("builder.compiler")});
    if (build_.phase() == BuildRunner::Phase::kEnded) check_library();
}

void Launcher::poll_build() {
    if (build_.poll()) check_library();
}

void Launcher::open_address(const std::string& address, const char* category, const char* failure) {
    if (SDL_OpenURL(address.c_str()) != 0)
        log_warning(category, std::string(failure) + SDL_GetError());
}

// Creating the folder first lets an absent folder open; a creation error is ignored.
void Launcher::open_folder(const std::filesystem::path& folder, const char* category) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    open_address(folder_address(folder), category, "cannot open the folder: ");
}

// Opens the problem form with version, platform, renderer, game code and which code ran filled in;
// if the browser fails, the address is shown in a message box. The logs folder is opened whenever
// user data is set, whether or not the browser opened.
void report_problem(App& app, const std::string& game_code, bool built_game) {
    std::string address = problem_report_address(
        issue_form_address(), {{"version", ORVANE_VERSION},
                               {"os", app.platform_name},
                               {"renderer", app.renderer_name},
                               {"game-code", game_code},
                               {"code", built_game ? "The built game" : "The interpreter"}});
    if (SDL_OpenURL(address.c_str()) != 0) {
        std::string why = SDL_GetError();
        log_warning("launcher", "report a problem: cannot open the browser: " + why);
        std::string shown = "The browser could not be opened. Please report the problem at\n" +
                            address + "\nand attach the log.";
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, "Orvane", shown.c_str(), app.window);
    }
    if (!app.user_data.empty()) {
        std::string folder = folder_address(app.user_data / "logs");
        if (SDL_OpenURL(folder.c_str()) != 0)
            log_warning("launcher", std::string("cannot open the folder: ") + SDL_GetError());
    }
}

// An empty game code stands for no valid ROM; the built game counts only when the library is
// ready.
void Launcher::report_problem() {
    std::string code = rom_ && *rom_ ? (*rom_)->game_code : "";
    app::report_problem(app_, code, built_.state == BuiltGame::State::kReady);
}

// Acts only while a binding is captured; Escape cancels it. A key binds only for a keyboard
// binding and a controller button only for a controller one, then the name is stored and capture
// ends. Every key event is reported handled during capture, so none reaches the page keys or
// ImGui, while other events go on.
bool SettingsPages::handle_event(const SDL_Event& event) {
    if (!capture_) return false;
    // A binding waits for its key or button; Escape stops waiting.
    std::optional<std::string> bound;
    if (event.type == SDL_KEYDOWN) {
        if (event.key.keysym.sym == SDLK_ESCAPE) {
            capture_.reset();
            return true;
        }
        if (!capture_->controller) bound = SDL_GetKeyName(event.key.keysym.sym);
    } else if (event.type == SDL_CONTROLLERBUTTONDOWN && capture_->controller) {
        const char* name = SDL_GameControllerGetStringForButton(
            static_cast<SDL_GameControllerButton>(event.cbutton.button));
        if (name) bound = name;
    }
    if (bound && !bound->empty()) {
        (void)app_.change_setting(capture_->key, *bound);
        capture_.reset();
    }
    return event.type == SDL_KEYDOWN || event.type == SDL_KEYUP;
}

// Closing ends the loop with a default Answer before anything else sees the event. Escape, when no
// text field takes typing, goes from the first page to the build page and from other pages back to
// the first, but never leaves the setup page.
void Launcher::handle_event(const SDL_Event& event) {
    if (event.type == SDL_QUIT ||
        (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
         event.window.windowID == SDL_GetWindowID(app_.window))) {
        log_info("window", "closed");
        answer_ = Answer{};
        return;
    }
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED) {
        // SDL 2 has no event of its own for a display's scale; the fonts follow it.
        display_scale_ = window_display_scale(app_.window);
    }
    if (settings_pages_.handle_event(event)) return;
    if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE &&
        !ImGui::GetIO().WantTextInput) {
        if (page_ == Page::kFirst)
            page_ = Page::kBuild;
        else if (page_ != Page::kSetup)
            page_ = Page::kFirst;
    }
    // ImGui still sees Escape and every event the settings pages did not take.
    ImGui_ImplSDL2_ProcessEvent(&event);
}

// Only the first controller added is opened, since SDL sends controller button events only for
// opened controllers, so bindings can capture its buttons; it is closed on return.
Launcher::Answer Launcher::run() {
    SDL_GameController* controller = nullptr;
    while (!answer_) {
        SDL_Event event;
        // Children are polled a few times a second even when nothing else moves.
        int wait = build_.running() || update_.state() == UpdateCheck::State::kAsking ||
                           file_dialog_.is_open()
                       ? 30
                       : 100;
        // Once the wait returns, all queued events are handled together, stopping as soon as one
        // sets answer_.
        if (SDL_WaitEventTimeout(&event, wait)) {
            do {
                if (event.type == SDL_CONTROLLERDEVICEADDED && !controller)
                    controller = SDL_GameControllerOpen(event.cdevice.which);
                handle_event(event);
            } while (!answer_ && SDL_PollEvent(&event));
        }
        // No frame is drawn once the answer is known.
        if (answer_) break;
        poll_build();
        update_.poll();

        // Fonts are updated before ImGui's NewFrame so a rebuilt atlas is used in this very frame.
        update_fonts();
        ImGui_ImplSDLRenderer_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        draw();
        ImGui::Render();
        // Cleared to black before ImGui's draw data is rendered over it.
        SDL_SetRenderDrawColor(app_.renderer, 0, 0, 0, 255);
        SDL_RenderClear(app_.renderer);
        ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
        SDL_RenderPresent(app_.renderer);
    }
    if (controller) SDL_GameControllerClose(controller);
    return *answer_;
}

}  // namespace orvane::app
