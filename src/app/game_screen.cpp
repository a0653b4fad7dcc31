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
#include "app/watchdog.h"
#include "base/text.h"
#include "nds/console.h"
#include "orvane_version.h"

namespace orvane::app {

namespace {

constexpr int kScreenWidth = 256;
constexpr int kScreenHeight = 192;
constexpr std::uint64_t kReportEvery = 3600;
constexpr std::uint64_t kDropLogInterval = 10'000'000'000ull;

}  // namespace

ScreenLayout layout_screens(int width, int height, const std::string& arrangement, bool whole,
                            int gap, bool touch_screen_first) {
    ScreenLayout layout;
    bool stacked = arrangement != "side_by_side" && arrangement != "bottom_only";
    bool bottom_only = arrangement == "bottom_only";
    int group_width = bottom_only ? kScreenWidth : stacked ? kScreenWidth : 2 * kScreenWidth + gap;
    int group_height = bottom_only ? kScreenHeight : stacked ? 2 * kScreenHeight + gap : kScreenHeight;

    double scale = std::min(static_cast<double>(width) / group_width,
                            static_cast<double>(height) / group_height);
    if (whole && scale >= 1) scale = std::floor(scale + 0.5 / std::max(group_width, group_height));
    if (scale <= 0) return layout;

    auto scaled = [&](double v) { return static_cast<int>(std::lround(v * scale)); };
    int x0 = (width - scaled(group_width)) / 2;
    int y0 = (height - scaled(group_height)) / 2;
    ScreenPlacement first{x0, y0, scaled(kScreenWidth), scaled(kScreenHeight)};
    if (bottom_only) {
        layout.bottom = first;
        return layout;
    }
    ScreenPlacement second = first;
    if (stacked) {
        second.y = y0 + scaled(kScreenHeight + gap);
    } else {
        second.x = x0 + scaled(kScreenWidth + gap);
    }
    layout.top = touch_screen_first ? second : first;
    layout.bottom = touch_screen_first ? first : second;
    return layout;
}

std::string numbered_capture_path(const std::string& file, std::uint64_t frame) {
    std::filesystem::path path = path_from_utf8(file);
    std::filesystem::path numbered = path.parent_path() /
                                     (path_to_utf8(path.stem()) + "-" + std::to_string(frame) +
                                      path_to_utf8(path.extension()));
    return path_to_utf8(numbered);
}

GameScreen::GameScreen(App& app, nds::Console& console, bool from_launcher, bool built_game)
    : app_(app), console_(&console), from_launcher_(from_launcher), built_game_(built_game) {
    title_prefix_ = std::string("Orvane ") + ORVANE_VERSION +
                    (built_game_ ? " (built game)" : " (interpreted)");
}

GameScreen::~GameScreen() {
    if (screens_) SDL_DestroyTexture(screens_);
}

Result<> GameScreen::start() {
    // Both screens in one picture, the main screen above the touch screen.
    screens_ = SDL_CreateTexture(app_.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 kScreenWidth, 2 * kScreenHeight);
    if (!screens_) return error(std::string("Cannot make a texture for the screens: ") + SDL_GetError());
    pixels_.assign(static_cast<std::size_t>(kScreenWidth) * 2 * kScreenHeight, 0xFF000000u);
    const std::string& filter = app_.settings.value("display.filter");
    SDL_SetTextureScaleMode(screens_, filter == "smooth" ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    SDL_SetWindowTitle(app_.window, title_prefix_.c_str());

    const std::string& arrangement = app_.settings.value("display.arrangement");
    log_printf(LogLevel::kInfo, "game", "screens %s%s, %s, filter %s, gap %d; 3D textures %s",
               arrangement == "side_by_side"  ? "side by side"
               : arrangement == "bottom_only" ? "the touch screen alone"
                                              : "one above the other",
               app_.settings.is_on("display.touch_screen_first") ? ", touch screen first" : "",
               app_.settings.value("display.scaling") == "fill" ? "filling the window"
                                                                : "whole-number scaling",
               filter == "smooth"   ? "smooth"
               : filter == "sharp" ? "sharp"
                                   : "sharp pixels, smooth edges",
               static_cast<int>(app_.settings.number("display.gap")),
               app_.settings.value("graphics.textures").c_str());
    title_time_ = monotonic_ns();
    return {};
}

void GameScreen::reset(nds::Console& console) { console_ = &console; }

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
                break;
            case SDL_RENDER_DEVICE_RESET:
                log_warning("window", "the graphics device was reset");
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
        int x = touch->wide ? touch->x : touch->x;
        console_->set_touch(x >= 0 && x < 256, static_cast<std::uint32_t>(std::clamp(x, 0, 255)),
                            static_cast<std::uint32_t>(touch->y));
    } else {
        console_->set_touch(false, 0, 0);
    }
}

void GameScreen::compose() {
    SDL_Renderer* renderer = app_.renderer;
    SDL_UpdateTexture(screens_, nullptr, pixels_.data(), kScreenWidth * 4);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer, &width, &height);
    ScreenLayout layout = layout_screens(
        width, height, app_.settings.value("display.arrangement"),
        app_.settings.value("display.scaling") != "fill",
        static_cast<int>(app_.settings.number("display.gap")),
        app_.settings.is_on("display.touch_screen_first"));
    auto draw = [&](const ScreenPlacement& place, int source_y) {
        if (place.width <= 0) return;
        SDL_Rect source{0, source_y, kScreenWidth, kScreenHeight};
        SDL_Rect target{place.x, place.y, place.width, place.height};
        SDL_RenderCopy(renderer, screens_, &source, &target);
    };
    draw(layout.top, 0);
    draw(layout.bottom, kScreenHeight);
}

bool GameScreen::write_capture(const std::string& path, bool last) {
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(app_.renderer, &width, &height);
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) {
        log_warning("window", std::string("cannot read the window back: ") + SDL_GetError());
        std::printf("error: cannot read the window back: %s\n", SDL_GetError());
        return false;
    }
    if (SDL_RenderReadPixels(app_.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, surface->pixels,
                             surface->pitch) != 0) {
        std::string reason = SDL_GetError();
        SDL_FreeSurface(surface);
        log_warning("window", "cannot read the window back: " + reason);
        std::printf("error: cannot read the window back: %s\n", reason.c_str());
        return false;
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

void GameScreen::update_title(bool presented) {
    ++title_frames_;
    if (presented) ++title_pictures_;
    std::uint64_t now = monotonic_ns();
    if (now - title_time_ < 1'000'000'000ull) return;
    double seconds = static_cast<double>(now - title_time_) / 1e9;
    double frame_rate = static_cast<double>(title_frames_) / seconds;
    double picture_rate = static_cast<double>(title_pictures_) / seconds;
    std::string title = title_prefix_ +
                        format(" - game %.1f frames/s, %.1f pictures/s", frame_rate, picture_rate);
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
    if (frame_ % kReportEvery == 0 && !report_path_.empty())
        write_not_native_report(console_->runtime(), {}, path_from_utf8(report_path_));

    if (!handle_events()) return false;
    apply_scripted_input();

    const RunOptions& options = app_.options;
    bool capture_last = !options.capture_file.empty() && frame_ == options.frames;
    bool capture_numbered = !options.capture_file.empty() && options.capture_every != 0 &&
                            frame_ >= options.capture_from && frame_ % options.capture_every == 0;
    bool unthrottled = options.unthrottled;
    bool present = unthrottled || pacer_.pace(monotonic_ns());

    if (pacer_.drops() != drops_logged_) {
        std::uint64_t now = monotonic_ns();
        if (drops_logged_ == 0 || now - drop_logged_at_ >= kDropLogInterval) {
            log_printf(LogLevel::kInfo, "game",
                       "behind real time: the game runs slower than the console would (time "
                       "dropped %llu times so far)",
                       static_cast<unsigned long long>(pacer_.drops()));
            drops_logged_ = pacer_.drops();
            drop_logged_at_ = now;
        }
    }

    if (!present && !capture_last && !capture_numbered) {
        update_title(false);
        return true;
    }
    bool first = true;
    while (true) {
        compose();
        if (first) {
            if (capture_numbered) write_capture(numbered_capture_path(options.capture_file, frame_), false);
            if (capture_last) write_capture(options.capture_file, true);
            first = false;
        }
        SDL_RenderPresent(app_.renderer);
        update_title(true);
        if (unthrottled) return true;
        std::uint64_t wait = pacer_.wait_time();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
        pacer_.advance(monotonic_ns());
        if (pacer_.frame_owed()) return true;
        if (!handle_events()) return false;
    }
}

}  // namespace orvane::app
