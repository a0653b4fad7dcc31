#include "app/game_screen.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/app.h"
#include "app/log.h"
#include "app/not_native_report.h"
#include "app/save_file.h"
#include "app/scene_file.h"
#include "app/watchdog.h"
#include "app/window.h"
#include "base/text.h"
#include "nds/console.h"
#include "orvane_version.h"

namespace orvane::app {

namespace {

constexpr std::uint64_t kSecond = 1'000'000'000ull;
constexpr std::uint64_t kDropLogInterval = 10 * kSecond;
constexpr double kFramesPerSecond = 33'513'982.0 / 560'190.0;

const char* arrangement_words(Arrangement arrangement) {
    switch (arrangement) {
        case Arrangement::kSideBySide:
            return "side by side";
        case Arrangement::kBottomOnly:
            return "the touch screen alone";
        case Arrangement::kStacked:
            break;
    }
    return "one above the other";
}

const char* filter_words(ScreenFilter filter) {
    switch (filter) {
        case ScreenFilter::kSharp:
            return "sharp";
        case ScreenFilter::kSmooth:
            return "smooth";
        case ScreenFilter::kSharpSmoothEdges:
            break;
    }
    return "sharp pixels, smooth edges";
}

}  // namespace

std::string numbered_capture_path(const std::string& file, std::uint64_t frame) {
    std::filesystem::path path = path_from_utf8(file);
    std::filesystem::path numbered =
        path.parent_path() /
        (path_to_utf8(path.stem()) + "-" + std::to_string(frame) + path_to_utf8(path.extension()));
    return path_to_utf8(numbered);
}

GameScreen::GameScreen(App& app, nds::Console& console, bool from_launcher, bool built_game)
    : app_(app), console_(&console), from_launcher_(from_launcher), built_game_(built_game) {
    title_prefix_ = std::string("Orvane ") + ORVANE_VERSION +
                    (built_game_ ? " (built game)" : " (interpreted)");
}

GameScreen::~GameScreen() = default;

Result<> GameScreen::start() {
    if (auto created = composer_.create(app_.renderer); !created) return created;
    SDL_SetWindowTitle(app_.window, title_prefix_.c_str());
    // The launcher keeps its window at one size; the game's follows the user.
    SDL_SetWindowResizable(app_.window, SDL_TRUE);
    apply_settings(true);
    connect_sound(true);
    title_time_ = monotonic_ns();
    return {};
}

void GameScreen::reset(nds::Console& console) {
    console_ = &console;
    apply_3d_settings(false);
    connect_sound(false);
    report_countdown_.restart();
    // Building the new console is no time the game owes.
    pacer_.restart(monotonic_ns());
}

void GameScreen::set_vsync(bool on) {
    SDL_Renderer* renderer = app_.renderer;
    if (!on) {
        SDL_RenderSetVSync(renderer, 0);
        vsync_in_effect_ = false;
        log_info("window", "vsync off");
        return;
    }
    // Adaptive first: a late picture is shown at once instead of waiting a whole refresh.
    vsync_in_effect_ =
        SDL_RenderSetVSync(renderer, -1) == 0 || SDL_RenderSetVSync(renderer, 1) == 0;
    log_info("window", vsync_in_effect_ ? "vsync on" : "vsync asked for, but not available");
    count_refreshes();
}

void GameScreen::count_refreshes() {
    SDL_DisplayMode mode{};
    int hz = SDL_GetWindowDisplayMode(app_.window, &mode) == 0 && mode.refresh_rate > 0
                 ? mode.refresh_rate
                 : 60;
    // One more than the display's refreshes in a console frame: a frame shown more often than
    // that was not held back by vsync, whatever the driver said.
    most_shows_under_vsync_ = static_cast<std::uint32_t>(std::ceil(hz / kFramesPerSecond)) + 1;
}

void GameScreen::apply_settings(bool at_start) {
    const SettingsStore& settings = app_.settings;
    settings_seen_ = settings.change_count();
    ScreenArrangement arrangement = screen_arrangement(settings);
    if (arrangement.filter != arrangement_.filter) composer_.filter_changed();
    arrangement_ = arrangement;

    // Waiting for the display's refresh would hold an unthrottled run to the display's rate.
    bool vsync = settings.is_on("display.vsync") && !app_.options.unthrottled;
    if (at_start || vsync != applied_.vsync) set_vsync(vsync);
    applied_.vsync = vsync;

    bool fullscreen = settings.is_on("display.fullscreen");
    if (at_start ? fullscreen : fullscreen != applied_.fullscreen) {
        if (SDL_SetWindowFullscreen(app_.window, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) ==
            0) {
            log_info("window", fullscreen ? "full screen" : "in a window");
        } else {
            log_warning("window", std::string(fullscreen ? "cannot switch to full screen: "
                                                         : "cannot leave full screen: ") +
                                      SDL_GetError());
        }
    }
    applied_.fullscreen = fullscreen;

    std::int64_t scale = settings.number("display.scale");
    const std::string& arrangement_name = settings.value("display.arrangement");
    if (at_start || scale != applied_.scale || arrangement_name != applied_.arrangement) {
        Uint32 flags = SDL_GetWindowFlags(app_.window);
        if ((flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED)) == 0) {
            WindowSize size = game_window_size(settings);
            SDL_SetWindowSize(app_.window, size.width, size.height);
        }
    }
    applied_.scale = scale;
    applied_.arrangement = arrangement_name;

    if (!at_start) apply_sound_settings();
    apply_3d_settings(at_start);

    if (at_start) {
        log_printf(LogLevel::kInfo, "game", "screens %s%s, %s, filter %s, gap %d; 3D textures %s",
                   arrangement_words(arrangement_.arrangement),
                   arrangement_.touch_screen_first ? ", touch screen first" : "",
                   arrangement_.whole ? "whole-number scaling" : "filling the window",
                   filter_words(arrangement_.filter), arrangement_.gap,
                   settings.value("graphics.textures").c_str());
    }
}

void GameScreen::apply_3d_settings(bool at_start) {
    const SettingsStore& settings = app_.settings;
    nds::PolygonRenderer::Settings renderer;
    renderer.smoothed_textures = settings.value("graphics.textures") == "smooth";
    const std::string& edges = settings.value("graphics.edge_marking");
    renderer.edge_marking = edges == "off" ? 0 : edges == "pixel" ? 2 : 1;
    // The processor draws at the DS's own resolution, where coordinates are whole pixels.
    renderer.fine_coordinates = false;
    renderer.keep_scene = !app_.options.dump_3d_file.empty();
    console_->polygon_renderer().set_settings(renderer);

    const std::string& drawing = settings.value("graphics.drawing_3d");
    if ((at_start || drawing != drawing_3d_) && drawing == "hardware") {
        log_warning("3d",
                    "the graphics hardware cannot draw 3D scenes, so the processor draws them: "
                    "this build has no renderer for the graphics hardware");
    }
    drawing_3d_ = drawing;
}

void GameScreen::dump_scene() {
    const std::filesystem::path& path = app_.options.dump_3d_file;
    const std::string name = path_to_utf8(path);
    switch (write_scene_file(path, *console_)) {
        case SceneFileOutcome::kWritten:
            log_info("3d", "the 3D scene was written to " + name);
            std::printf("The 3D scene was written to %s\n", name.c_str());
            break;
        case SceneFileOutcome::kNoScene:
            log_warning("3d", "no 3D scene to write to " + name);
            std::printf("error: no 3D scene to write to %s\n", name.c_str());
            scene_dump_failed_ = true;
            break;
        case SceneFileOutcome::kCannotWrite:
            log_warning("3d", "cannot write " + name);
            std::printf("error: cannot write %s\n", name.c_str());
            scene_dump_failed_ = true;
            break;
    }
    std::fflush(stdout);
}

void GameScreen::connect_sound(bool at_start) {
    console_->sound_hardware().set_output([this](const nds::SoundHardware::Output& out) {
        mixer_.add(out.left_level, out.right_level);
    });
    apply_sound_settings();
    const std::string& file = app_.options.record_sound_file;
    if (!at_start || file.empty()) return;
    if (auto started = mixer_.start_recording(path_from_utf8(file)); started) {
        log_info("sound", "the game's sound is kept in " + file);
    } else {
        log_warning("sound", started.error());
    }
}

void GameScreen::apply_sound_settings() {
    const SettingsStore& settings = app_.settings;
    audio_.apply(settings.is_on("sound.enabled"), settings.number("sound.volume"));
    nds::SoundHardware& hardware = console_->sound_hardware();
    hardware.set_enhanced(settings.value("sound.quality") != "original");
    hardware.set_interpolation(
        nds::SoundHardware::interpolation_named(settings.value("sound.interpolation")));
}

void GameScreen::sound_step() {
    const std::vector<float>& samples = mixer_.mix_frame();
    if (mixer_.take_recording_failure())
        log_warning("sound", "cannot write " + app_.options.record_sound_file);
    audio_.queue(samples);
}

bool GameScreen::handle_events() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
            case SDL_QUIT:
                log_info("window", "closed");
                exit_kind_ = 1;
                return false;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    log_printf(LogLevel::kDebug, "window", "%d by %d", event.window.data1,
                               event.window.data2);
                if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED)
                    log_debug("window", "has the keyboard");
                if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
                    log_debug("window", "lost the keyboard");
                if (event.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED) count_refreshes();
                break;
            case SDL_RENDER_TARGETS_RESET:
                composer_.targets_reset();
                break;
            case SDL_RENDER_DEVICE_RESET:
                log_warning("window", "the graphics device was reset");
                if (auto made = composer_.device_reset(); !made)
                    log_warning("window", made.error());
                break;
            default:
                break;
        }
    }
    return true;
}

void GameScreen::apply_scripted_input() {
    const ScriptedInput& input = app_.options.input;
    if (input.holds.empty() && input.touches.empty()) return;
    console_->set_keys(input.held_buttons(frame_ + 1));
    if (auto touch = input.touch_at(frame_ + 1)) {
        console_->set_touch(touch->x >= 0 && touch->x < kScreenWidth,
                            static_cast<std::uint32_t>(std::clamp(touch->x, 0, kScreenWidth - 1)),
                            static_cast<std::uint32_t>(touch->y));
    } else {
        console_->set_touch(false, 0, 0);
    }
}

ScreenPictures GameScreen::frame_pictures() const {
    const nds::Display& display = console_->display();
    return {{display.picture(0), display.picture(1)}};
}

bool GameScreen::write_capture(const std::string& path, bool last) {
    auto cannot_read_back = [](const std::string& reason) {
        log_warning("window", "cannot read the window back: " + reason);
        std::printf("error: cannot read the window back: %s\n", reason.c_str());
        std::fflush(stdout);
        return false;
    };
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(app_.renderer, &width, &height);
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return cannot_read_back(SDL_GetError());
    if (SDL_RenderReadPixels(app_.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, surface->pixels,
                             surface->pitch) != 0) {
        std::string reason = SDL_GetError();
        SDL_FreeSurface(surface);
        return cannot_read_back(reason);
    }
    bool written = SDL_SaveBMP(surface, path.c_str()) == 0;
    std::string reason = written ? "" : SDL_GetError();
    SDL_FreeSurface(surface);
    if (!written) {
        std::printf("error: cannot write %s: %s\n", path.c_str(), reason.c_str());
        std::fflush(stdout);
        return false;
    }
    if (last) {
        log_info("window", "the last frame was written to " + path);
        std::printf("The last frame was written to %s\n", path.c_str());
        std::fflush(stdout);
        last_captured_ = true;
    }
    return true;
}

void GameScreen::log_behind_real_time(std::uint64_t now) {
    if (pacer_.drops() == drops_logged_) return;
    // The first time at once; while it keeps happening, once every 10 seconds.
    if (drops_logged_ != 0 && now - drop_logged_at_ < kDropLogInterval) return;
    log_printf(LogLevel::kInfo, "game",
               "behind real time: the game runs slower than the console would (time dropped %llu "
               "times so far)",
               static_cast<unsigned long long>(pacer_.drops()));
    drops_logged_ = pacer_.drops();
    drop_logged_at_ = now;
}

void GameScreen::update_title(std::uint64_t now) {
    if (now - title_time_ < kSecond) return;
    double seconds = static_cast<double>(now - title_time_) / 1e9;
    double frame_rate = static_cast<double>(title_frames_) / seconds;
    double picture_rate = static_cast<double>(title_pictures_) / seconds;
    std::string title =
        title_prefix_ + format(" - game %.1f frames/s, %.1f pictures/s", frame_rate, picture_rate);
    SDL_SetWindowTitle(app_.window, title.c_str());
    ++title_updates_;
    log_printf(title_updates_ % 60 == 0 ? LogLevel::kInfo : LogLevel::kDebug, "game",
               "frame %llu: %.1f frames/s, %.1f pictures/s",
               static_cast<unsigned long long>(frame_), frame_rate, picture_rate);
    title_time_ = now;
    title_frames_ = 0;
    title_pictures_ = 0;
}

bool GameScreen::frame_end() {
    if (save_) save_->end_of_frame();
    ++frame_;
    sound_step();
    if (report_countdown_.frame_ended() && !report_path_.empty())
        write_not_native_report(console_->runtime(), {}, path_from_utf8(report_path_));

    if (!handle_events()) return false;
    if (app_.settings.change_count() != settings_seen_) apply_settings(false);
    apply_scripted_input();

    const RunOptions& options = app_.options;
    const bool capturing = !options.capture_file.empty();
    const bool capture_last = capturing && frame_ == options.frames;
    const bool capture_numbered = capturing && options.capture_every != 0 &&
                                  frame_ >= options.capture_from &&
                                  frame_ % options.capture_every == 0;
    const bool unthrottled = options.unthrottled;
    std::uint64_t now = monotonic_ns();
    const bool present = unthrottled || pacer_.pace(now);
    log_behind_real_time(now);
    if (!options.dump_3d_file.empty() && frame_ == options.frames) dump_scene();

    ++title_frames_;
    if (!present && !capture_last && !capture_numbered) {
        update_title(now);
        return true;
    }

    composer_.show(frame_pictures());
    for (std::uint32_t shown = 0;; ++shown) {
        composer_.compose(arrangement_);
        if (shown == 0) {
            if (capture_numbered)
                write_capture(numbered_capture_path(options.capture_file, frame_), false);
            if (capture_last) write_capture(options.capture_file, true);
        }
        SDL_RenderPresent(app_.renderer);
        ++title_pictures_;
        update_title(monotonic_ns());
        if (unthrottled) return true;
        // With vsync the presentation itself keeps the pace, unless it plainly does not: some
        // drivers accept vsync and return at once, and showing the frame again and again would
        // only burn the processor the game needs.
        if (!vsync_in_effect_ || shown + 1 >= most_shows_under_vsync_) {
            if (std::uint64_t wait = pacer_.wait_time())
                std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
        }
        pacer_.advance(monotonic_ns());
        if (pacer_.frame_owed()) return true;
        // A display faster than the console shows the same frame again.
        if (!handle_events()) return false;
    }
}

}  // namespace orvane::app
