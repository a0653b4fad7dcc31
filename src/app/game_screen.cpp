/*
 * Runs the game's side of the window, frame by frame: frame_end calls frame_step, then
 * frame_diagnostics, then hold_step for frame-by-frame pauses. frame_step saves, mixes sound,
 * handles GPU failures, events, the menu, changed settings and input, then lets the pacer decide
 * whether to present. 3D scenes and 2D pictures go to the graphics hardware renderer gpu_ when
 * "graphics.drawing_3d" is "hardware". Any failure is recorded in gpu_failure_, and
 * fall_back_from_gpu then drops the renderer for the rest of the run and rewires the display's
 * hooks. show_frame picks, for each screen, the hardware's picture, the processor's composition or
 * a widened picture, and hands it to composer_.
 */
#include "app/game_screen.h"

#include <SDL.h>
#include <backends/imgui_impl_sdl.h>
#include <backends/imgui_impl_sdlrenderer.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/app.h"
#include "app/frame_log.h"
#include "app/gpu/gpu_renderer.h"
#include "app/log.h"
#include "app/music_loading.h"
#include "app/not_native_report.h"
#include "app/performance_report.h"
#include "app/save_file.h"
#include "app/scene_file.h"
#include "app/watchdog.h"
#include "app/window.h"
#include "audio/music_pack.h"
#include "base/profile.h"
#include "base/text.h"
#include "nds/console.h"
#include "nds/video/composition.h"
#include "nds/video/display.h"
#include "orvane_version.h"
#include "platform/platform.h"
#include "platform/system_facts.h"

namespace orvane::app {

namespace {

// Times from monotonic_ns are counted in nanoseconds, as update_title's division by 1e9 shows.
constexpr std::uint64_t kSecond = 1'000'000'000ull;
constexpr std::uint64_t kDropLogInterval = 10 * kSecond;
// About 59.83 console frames per second; count_refreshes divides the display's refresh rate by it.
constexpr double kFramesPerSecond = 33'513'982.0 / 560'190.0;
// Sleep between polls while the game is held or the menu is open and no vsync paces the loop, so
// those loops do not spin a processor core.
constexpr auto kHeldWait = std::chrono::milliseconds(15);

// Words for the log line at start. kStacked, and any value not listed, falls through to the
// stacked wording.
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

// Same pattern as arrangement_words: kSharpSmoothEdges and any value not listed give the last
// wording.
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

// Puts "-<frame>" between stem and extension, in the same folder. For example "shots/a.bmp" at
// frame 120 gives "shots/a-120.bmp", and "a" gives "a-120".
std::string numbered_capture_path(const std::string& file, std::uint64_t frame) {
    std::filesystem::path path = path_from_utf8(file);
    std::filesystem::path numbered =
        path.parent_path() /
        (path_to_utf8(path.stem()) + "-" + std::to_string(frame) + path_to_utf8(path.extension()));
    return path_to_utf8(numbered);
}

// Finds the first name not yet taken: frame-120.bmp, then frame-120-2.bmp, frame-120-3.bmp and so
// on. If exists reports an error through the error_code it returns false, so the loop stops and
// that path is used.
std::filesystem::path free_capture_path(const std::filesystem::path& folder, std::uint64_t frame) {
    std::string stem = "frame-" + std::to_string(frame);
    std::filesystem::path path = folder / (stem + ".bmp");
    std::error_code error;
    for (int n = 2; std::filesystem::exists(path, error); ++n)
        path = folder / (stem + "-" + std::to_string(n) + ".bmp");
    return path;
}

// Adapter through which the input code reads and sets the console's keys and touch. It holds a
// reference, so reset builds a new one for each new console.
GameScreen::ConsoleInput::ConsoleInput(nds::Console& console)
    : console_(console), memory_(console.bus(), console.runtime()) {}

// The keys the console's keypad holds now, not the host's keys.
std::uint32_t GameScreen::ConsoleInput::keys() {
    return console_.keypad().pressed();
}

void GameScreen::ConsoleInput::set_keys(std::uint32_t pressed) {
    console_.set_keys(pressed);
}

void GameScreen::ConsoleInput::set_touch(bool down, std::uint32_t x, std::uint32_t y) {
    console_.set_touch(down, x, y);
}

// console_ is a pointer so reset can point it at a new console. The title prefix is built once;
// update_title appends the rates to it.
GameScreen::GameScreen(App& app, nds::Console& console, bool from_launcher, bool built_game)
    : app_(app),
      console_(&console),
      input_host_(app.window, app.renderer),
      input_(input_host_),
      console_input_(std::make_unique<ConsoleInput>(console)),
      from_launcher_(from_launcher),
      built_game_(built_game),
      menu_(app, from_launcher) {
    // For example "Orvane <version> (interpreted)" when the code is not a built game.
    title_prefix_ = std::string("Orvane ") + ORVANE_VERSION +
                    (built_game_ ? " (built game)" : " (interpreted)");
}

// The scene drawer set in connect_gpu captures this, so it is cleared before the screen goes away.
GameScreen::~GameScreen() {
    if (console_) console_->polygon_renderer().set_scene_drawer({});
}

// Does nothing when accounting is already on. ticks_per_us is called for its effect before
// accounting starts, and the ARM9 zone's profile begins at once.
void GameScreen::switch_accounting_on_now() {
    if (accounting_on()) return;
    ticks_per_us();
    switch_accounting_on();
    begin_frame_profile(kZoneArm9);
}

// Creates the diagnostics and decides where the performance report and frame log go. Files named
// by settings go beside the program; when the program's path is unknown, beside stays empty and
// the file names are relative.
void GameScreen::start_diagnostics() {
    diagnostics_ = std::make_unique<FrameDiagnostics>();
    const SettingsStore& settings = app_.settings;
    std::filesystem::path beside;
    if (auto program = platform::program_path()) beside = program->parent_path();

    gpu_facts_ = {};
#ifdef _WIN32
    gpu_facts_.platform = "windows";
#else
    gpu_facts_.platform = "linux";
#endif

    // Drops any report from an earlier start, so a report exists only when this call finds a path.
    perf_report_.reset();
    perf_report_path_ = app_.options.perf_report_file;
    // A report file given in the options wins; the Debug setting only supplies a default path.
    if (perf_report_path_.empty() && settings.is_on("debug.perf_report"))
        perf_report_path_ = beside / "orvane-performance.json";
    // The graphics device's facts, with the SDL GPU device when one is there (its backend
    // names it); without one they stay empty and the report says so.
    std::vector<const KnownGpuIssue*> matches;
    // Known GPU issues are matched and logged only when gpu_facts_ names a backend; otherwise
    // matches stays empty.
    if (!gpu_facts_.backend.empty()) {
        if (gpu_facts_.backend == "vulkan" &&
            (!perf_report_path_.empty() || settings.is_on("debug.frame_overlay") ||
             !known_gpu_issues().empty()))
            query_vulkan(gpu_facts_);
        log_info("window", graphics_card_line(gpu_facts_));
        matches = matching_issues(known_gpu_issues(), gpu_facts_);
        for (const KnownGpuIssue* issue : matches) {
            log_warning("window", "known GPU issue: " + issue->text +
                                      "; workaround: " + workaround_text(issue->workarounds) +
                                      (settings.is_on("debug.gpu_workarounds")
                                           ? ""
                                           : " (switched off on the Debug page)"));
        }
    }
    // Start fallbacks and matched GPU issues are recorded as problems of frame 0. Accounting is
    // switched on because the report is built from the frame profile.
    if (!perf_report_path_.empty()) {
        perf_report_ = std::make_unique<PerformanceReport>();
        for (const std::string& fallback : app_.start_fallbacks)
            perf_report_->add_problem(0, "fallback", fallback);
        for (const KnownGpuIssue* issue : matches)
            perf_report_->add_problem(0, "known_gpu_issue", issue->text);
        log_info("frames", "the performance report is written at the end, to " +
                               path_to_utf8(perf_report_path_));
        diagnostics_->set_report(perf_report_.get());
        profile_state.sync_mode = settings.is_on("debug.frame_log_sync");
        switch_accounting_on_now();
    }

    // A frame log that cannot be opened only warns; the run goes on without it.
    if (settings.is_on("debug.frame_log")) {
        const std::filesystem::path path = beside / "orvane-frames.csv";
        const bool sync = settings.is_on("debug.frame_log_sync");
        if (diagnostics_->open_frame_log(path, sync)) {
            log_info("frames", "the frame log is written to " + path_to_utf8(path) +
                                   (sync ? " (sync mode)" : " (normal mode)"));
            switch_accounting_on_now();
        } else {
            log_warning("frames", "the frame log cannot be written to " + path_to_utf8(path));
        }
    }
    // Takes the console's current cycle and instruction counts as the baseline, so the diagnostics
    // count from here; reset does the same for a new console.
    diagnostics_->begin_run(console_->runtime().cycles(),
                            console_->runtime().counters().instructions_interpreted);
}

std::string GameScreen::window_title() const {
    // SDL may return null here, which becomes an empty string.
    const char* title = SDL_GetWindowTitle(app_.window);
    return title ? title : "";
}

// Records, for each console frame, whether 3D was shown on each screen. A screen counts when its
// record's kind is 1 or 2, or when engine A is on it and its DISPCNT has bits 3 and 8 set and bits
// 16 to 17 equal to 1.
void GameScreen::frame_diagnostics() {
    if (!accounting_on()) return;
    const nds::Display& display = console_->display();
    const std::uint16_t powcnt1 = display.powcnt1();
    const bool a_on_top = (powcnt1 & nds::Display::engine_a_on_top) != 0;
    const std::uint32_t dispcnt = display.engine(0).registers().dispcnt;
    const bool a_shows_3d =
        (dispcnt & (1u << 3)) && (dispcnt & (1u << 8)) && ((dispcnt >> 16) & 3) == 1;
    auto record_3d = [&display](unsigned screen) {
        const std::uint8_t kind = display.screen_record(screen).kind;
        return kind == 1 || kind == 2;
    };
    FrameFacts facts;
    facts.frame = frame_;
    // frame_step increments this counter once for each picture it presents.
    facts.shown = profile_state.counters.pictures > 0;
    facts.top_3d = record_3d(0) || (a_on_top && a_shows_3d);
    facts.bottom_3d = record_3d(1) || (!a_on_top && a_shows_3d);
    facts.capture_shown = display.screen_record(0).kind == 2 || display.screen_record(1).kind == 2;
    // Without the hardware renderer the processor's pictures are at scale 1.
    facts.scale = gpu_ ? gpu_->presented_scale() : 1;
    facts.main_on_top = a_on_top;
    // write_capture sets this flag; it is cleared here so that each frame reports only its own
    // read-back.
    facts.window_read_back = read_back_this_frame_;
    read_back_this_frame_ = false;
    const runtime::Runtime& runtime = console_->runtime();
    // The header is handed over as a callback, so the window size, settings and device facts are
    // read at the moment the diagnostics call it.
    diagnostics_->frame_end(
        facts, runtime.cycles(), runtime.counters().instructions_interpreted, [this] {
            FrameLogHeader header;
            SDL_GetRendererOutputSize(app_.renderer, &header.window_width, &header.window_height);
            header.resolution_3d_setting = app_.settings.value("graphics.resolution_3d");
            if (gpu_) {
                // The renderer's own Vulkan device draws the 3D (the window's renderer does not).
                const gpu::DeviceFacts& device = gpu_->context().facts();
                header.gpu_driver = device.driver_name;
                header.gpu_driver_version = "Vulkan " + api_version_text(device.api_version);
                header.gpu_device = device.name;
                header.gpu_3d = true;
                header.resolution_3d = gpu_->presented_scale();
            }
            header.filter = filter_words(arrangement_.filter);
            header.renderer = app_.renderer_name;
            header.sync = profile_state.sync_mode;
            header.vsync = vsync_in_effect_;
            header.title = window_title();
            return header;
        });
}

// The rows go beside the picture with a .csv extension, for example frame-120.bmp and
// frame-120.csv. Without diagnostics nothing is asked for.
void GameScreen::write_capture_row_file(const std::filesystem::path& picture, std::uint64_t frame) {
    if (!diagnostics_) return;
    std::filesystem::path rows = picture;
    rows.replace_extension(".csv");
    diagnostics_->request_row_file(rows, frame);
}

// Problems are kept only while a performance report is being collected.
void GameScreen::report_gpu_problem(const std::string& kind, const std::string& text) {
    if (perf_report_) perf_report_->add_problem(frame_, kind, text);
}

// Closes the frame log and writes the performance report, with system, build, device and settings
// facts, to the path chosen in start_diagnostics. The diagnostics are then dropped, so a second
// call returns at once.
void GameScreen::finish() {
    if (!diagnostics_) return;
    diagnostics_->close_frame_log();
    if (perf_report_) {
        ReportContext context;
        const platform::SystemFacts system = platform::system_facts();
        context.system = {system.os, system.cpu, system.cpu_cores, system.cpu_threads,
                          system.ram_mb};
        context.platform = app_.platform_name;
        context.version = ORVANE_VERSION;
        context.build_type = ORVANE_BUILD_TYPE;
        context.commit = ORVANE_COMMIT;
        SDL_version sdl{};
        SDL_GetVersion(&sdl);
        context.sdl_version = format("%u.%u.%u", sdl.major, sdl.minor, sdl.patch);
        context.has_gpu_device = !gpu_facts_.backend.empty();
        context.gpu = gpu_facts_;
        context.renderer = app_.renderer_name;
        context.start_fallbacks = app_.start_fallbacks;
        context.workarounds_on = app_.settings.is_on("debug.gpu_workarounds");
        for (const KnownGpuIssue* issue : matching_issues(known_gpu_issues(), gpu_facts_))
            context.matched_issues.push_back(*issue);
        const SettingsStore& settings = app_.settings;
        ReportSettings& r = context.settings;
        r.scale = settings.number("display.scale");
        r.resolution_3d_setting = settings.value("graphics.resolution_3d");
        r.resolution_3d = 1;
        r.widescreen = settings.is_on("graphics.widescreen");
        r.widescreen_hud = settings.value("graphics.widescreen_hud");
        // Whether the graphics hardware drew each screen's 2D picture in the last frame drawn.
        r.gpu_2d_top = drawn_2d_[0];
        r.gpu_2d_bottom = drawn_2d_[1];
        r.filter = settings.value("display.filter");
        r.textures = settings.value("graphics.textures");
        r.arrangement = settings.value("display.arrangement");
        SDL_GetRendererOutputSize(app_.renderer, &r.window_width, &r.window_height);
        r.fullscreen = (SDL_GetWindowFlags(app_.window) & SDL_WINDOW_FULLSCREEN) != 0;
        r.vsync = vsync_in_effect_;
        r.present_mode = vsync_in_effect_ ? "adaptive" : "off";
        r.unthrottled = app_.options.unthrottled;
        r.frame_log_sync = settings.is_on("debug.frame_log_sync");
        r.code = built_game_ ? "built game" : "interpreted";
        context.sync_mode = profile_state.sync_mode;
        perf_report_->write(perf_report_path_, context);
        perf_report_.reset();
    }
    diagnostics_.reset();
}

// A composer that cannot be created is returned as an error before the window is touched.
// apply_settings(true) leaves sound to connect_sound, which applies the sound settings itself.
Result<> GameScreen::start() {
    if (auto created = composer_.create(app_.renderer); !created) return created;
    SDL_SetWindowTitle(app_.window, title_prefix_.c_str());
    // The launcher keeps its window at one size; the game's follows the user.
    SDL_SetWindowResizable(app_.window, SDL_TRUE);
    apply_settings(true);
    connect_sound(true);
    start_diagnostics();
    // Controllers plugged in before the start are registered here; later ones arrive through
    // handle_events.
    for (int device = 0; device < SDL_NumJoysticks(); ++device) {
        if (SDL_IsGameController(device)) input_.controller_added(device);
    }
    title_time_ = monotonic_ns();
    return {};
}

// Without a pack nothing changes. music_on_ takes the current setting first, so
// apply_music_settings sees no switch from on to off and does not stop players.
void GameScreen::connect_music(const rom::Rom* rom) {
    music_ = load_music_pack(app_.user_data, rom);
    if (!music_) return;
    music_on_ = app_.settings.is_on("sound.music_pack");
    apply_music_settings();
}

// Points the screen at a new console and reconnects every hook to it: input, 3D settings, the
// hardware renderer and sound. apply_3d_settings(false) keeps an existing renderer unless the 3D
// drawing setting changed.
void GameScreen::reset(nds::Console& console) {
    // The old console's players are gone; their replacements fade out.
    if (music_) music_->stop_all();
    console_ = &console;
    console_input_ = std::make_unique<ConsoleInput>(console);
    apply_3d_settings(false);
    connect_gpu();
    connect_sound(false);
    report_countdown_.restart();
    if (diagnostics_)
        diagnostics_->begin_run(console_->runtime().cycles(),
                                console_->runtime().counters().instructions_interpreted);
    // Building the new console is no time the game owes.
    pacer_.restart(monotonic_ns());
}

// Turning vsync off always works here; turning it on may fail, in which case vsync_in_effect_
// stays false and the frame loop paces by sleeping.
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

// For example, a 60 Hz display gives ceil(60 / 59.83) = 2, so 3; a 144 Hz display gives ceil(2.41)
// = 3, so 4. A rate SDL cannot tell counts as 60.
void GameScreen::count_refreshes() {
    SDL_DisplayMode mode{};
    int hz = SDL_GetWindowDisplayMode(app_.window, &mode) == 0 && mode.refresh_rate > 0
                 ? mode.refresh_rate
                 : 60;
    // One more than the display's refreshes in a console frame: a frame shown more often than
    // that was not held back by vsync, whatever the driver said.
    most_shows_under_vsync_ = static_cast<std::uint32_t>(std::ceil(hz / kFramesPerSecond)) + 1;
}

// settings_seen_ is taken first, so the frame loop sees this change count as applied. Each part
// acts at start, or only when its value differs from applied_.
void GameScreen::apply_settings(bool at_start) {
    const SettingsStore& settings = app_.settings;
    settings_seen_ = settings.change_count();
    if (settings.is_on("debug.frame_overlay") || settings.is_on("debug.capture_hotkey"))
        switch_accounting_on_now();
    ScreenArrangement arrangement = screen_arrangement(settings);
    if (arrangement.filter != arrangement_.filter) composer_.filter_changed();
    // The wide screen is chosen by update_wide_screen from the console's state, not from the
    // settings, so it carries over.
    arrangement.wide_screen = arrangement_.wide_screen;
    arrangement_ = arrangement;

    // Waiting for the display's refresh would hold an unthrottled run to the display's rate.
    bool vsync = settings.is_on("display.vsync") && !app_.options.unthrottled;
    if (at_start || vsync != applied_.vsync) set_vsync(vsync);
    applied_.vsync = vsync;

    bool fullscreen = settings.is_on("display.fullscreen");
    // At start only a full-screen setting acts; afterwards any change does. applied_ takes the new
    // value even when SDL refuses, so a refused switch is not tried again until the setting
    // changes.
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
    // A full-screen or maximized window keeps its size; only a plain window is resized to fit the
    // scale and arrangement.
    if (at_start || scale != applied_.scale || arrangement_name != applied_.arrangement) {
        Uint32 flags = SDL_GetWindowFlags(app_.window);
        if ((flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED)) == 0) {
            WindowSize size = game_window_size(settings, arrangement_.wide_screen);
            SDL_SetWindowSize(app_.window, size.width, size.height);
        }
    }
    applied_.scale = scale;
    applied_.arrangement = arrangement_name;

    // At start connect_sound applies the sound settings right after this call.
    if (!at_start) apply_sound_settings();
    // The pause and step hotkeys are bound when the Debug setting asks for them or a pause frame
    // was given in the options.
    input_.apply_bindings(settings, settings.is_on("debug.pause_step") || app_.options.pause_at);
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

// Edge marking maps "off" to 0, "pixel" to 2 and any other value to 1. The scene is kept only when
// a 3D dump file was asked for, so dump_scene has one to write.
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

    apply_gpu(at_start);
}

// Any value but "hardware" drops the renderer and lets the processor draw. A renderer is made only
// when the setting is new or this is the start, none exists, and fall_back_from_gpu has not given
// up for this run.
void GameScreen::apply_gpu(bool at_start) {
    const std::string& drawing = app_.settings.value("graphics.drawing_3d");
    const bool changed = at_start || drawing != drawing_3d_;
    drawing_3d_ = drawing;
    if (drawing != "hardware") {
        if (gpu_) log_info("3d", "the processor draws 3D scenes");
        gpu_.reset();
        gpu_given_up_ = false;
        connect_gpu();
        return;
    }
    if (changed && !gpu_ && !gpu_failed_for_run_) {
        // The argument is true unless "display.renderer" is "system".
        auto made = gpu::GpuRenderer::create(app_.settings.value("display.renderer") != "system");
        if (!made) {
            log_warning(
                "3d", "the graphics hardware cannot draw 3D scenes, so the processor draws them: " +
                          made.error());
            gpu_given_up_ = true;
        } else {
            gpu_ = std::move(*made);
            gpu_given_up_ = false;
            log_info("3d", gpu_->ready_line());
            // These variables name a frame at which one hardware submission is made to fail. A
            // value strtoull cannot read gives 0, which means never.
            if (const char* at = std::getenv("ORVANE_GPU_FAIL_AT_FRAME"))
                gpu_fail_at_frame_ = std::strtoull(at, nullptr, 10);
            if (const char* at = std::getenv("ORVANE_GPU_FAIL_2D_AT_FRAME"))
                gpu_fail_2d_at_frame_ = std::strtoull(at, nullptr, 10);
        }
    }
    connect_gpu();
    set_gpu_scale();
}

// Without a renderer every hook into the display is cleared, 2D stays on the processor and
// widescreen is switched off. With one, 2D goes to the hardware unless the Debug page keeps it on
// the processor.
void GameScreen::connect_gpu() {
    nds::Display& display = console_->display();
    if (!gpu_) {
        console_->polygon_renderer().set_scene_drawer({});
        display.connect_graphics_hardware_3d({});
        display.set_graphics_hardware_3d(false);
        display.set_graphics_hardware_2d(false, false);
        drawn_2d_ = {false, false};
        apply_widescreen();
        return;
    }
    display.set_graphics_hardware_2d(!app_.settings.is_on("debug.processor_2d"),
                                     app_.options.check_2d);
    // The display asks for each new scene at a frame's start; the polygon renderer prepares it
    // and hands it to the graphics hardware, whose picture Compose blends into engine A's.
    display.connect_graphics_hardware_3d({[this](const nds::GeometryEngine::Frame& frame) {
        // The failure text is set before the draw, so a failure inside it is described as a 3D
        // scene. building_scene_ tells the scene drawer that the call comes from here.
        gpu_failed_to_ = "draw a 3D scene";
        // Drawn by the processor where the graphics hardware failed, then composed by it too.
        building_scene_ = true;
        console_->polygon_renderer().draw(frame, console_->bus().video_memory());
        building_scene_ = false;
        return true;
    }});
    // Returns whether the hardware drew the scene; false leaves the scene to the processor.
    console_->polygon_renderer().set_scene_drawer(
        [this](const nds::PolygonRenderer::SceneToDraw& scene, std::span<std::uint32_t> picture) {
            // After a failure is recorded, nothing more goes to the hardware until
            // fall_back_from_gpu has dropped it at the frame's end.
            if (!gpu_ || !gpu_failure_.empty()) return false;
            // Wide, the hardware's scene is the wide frame; the DS's own frame, which a display
            // capture takes, is the processor's.
            if (gpu_->targets().wide && !building_scene_) return false;
            // The frame the console is drawing is the one after the last that ended.
            if (gpu_fail_at_frame_ != 0 && frame_ + 1 >= gpu_fail_at_frame_) {
                gpu_fail_at_frame_ = 0;
                gpu_->fail_next_submission();
            }
            auto drawn = gpu_->draw_scene(scene, picture);
            if (!drawn) {
                gpu_failed_to_ = "draw a 3D scene";
                gpu_failure_ = drawn.error();
                // The wide frame is no DS picture: the processor keeps the last one for this
                // frame and draws the DS's frames from the next one on.
                return gpu_->targets().wide;
            }
            return *drawn;
        });
}

// Called every frame. The 3D scale follows the larger of the two screens' heights in the window's
// current layout, so resizing the window or changing the arrangement changes it. A refused scale
// drops the renderer at once.
void GameScreen::set_gpu_scale() {
    if (!gpu_) return;
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(app_.renderer, &width, &height);
    const ScreenLayout layout = layout_screens(width, height, arrangement_);
    const int larger = std::max(layout.top.height, layout.bottom.height);
    const int scale = gpu::scale_for_setting(app_.settings.value("graphics.resolution_3d"), larger);
    auto set = gpu_->set_scale(scale, app_.settings.is_on("graphics.widescreen"));
    if (!set) {
        gpu_failure_ = set.error();
        fall_back_from_gpu();
        return;
    }
    // set reports true when the targets changed; their sizes are logged only the first time.
    if (*set && !gpu_->targets_line_logged()) log_info("3d", gpu_->targets_line());
    gpu_->set_fine_coordinates(app_.settings.is_on("graphics.fine_coordinates"));
    console_->display().set_graphics_hardware_3d(true);
    apply_widescreen();
}

// Wide only when the hardware renderer's targets are wide. The HUD shift is used only with the
// "wide" HUD setting and grows with the targets' scale.
void GameScreen::apply_widescreen() {
    const bool wide = gpu_ && gpu_->targets().wide;
    const bool hud = wide && app_.settings.value("graphics.widescreen_hud") == "wide";
    nds::Display& display = console_->display();
    display.set_widescreen(wide);
    display.set_hud_shift(hud ? gpu::wide_hud_shift(gpu_->targets().scale) : 0);
    console_->geometry().set_widescreen(wide, hud);
}

// The wide screen follows engine A's screen only after the swap bit has held still for 30 frames;
// a flip sets the count to 0 and takes the wide screen away at once. For example, if engine A
// moves to the bottom screen at frame 500, the bottom screen is shown wide from frame 530.
void GameScreen::update_wide_screen() {
    const bool on_top = (console_->display().powcnt1() & nds::Display::engine_a_on_top) != 0;
    if (on_top != engine_a_on_top_) {
        engine_a_on_top_ = on_top;
        swap_bit_held_ = 0;
    } else if (swap_bit_held_ < 30) {
        ++swap_bit_held_;
    }
    int wide = -1;
    if (gpu_ && gpu_->targets().wide && swap_bit_held_ >= 30) wide = on_top ? 0 : 1;
    if (wide == arrangement_.wide_screen) return;
    arrangement_.wide_screen = wide;
    log_printf(LogLevel::kDebug, "window", "frame %llu: %s",
               static_cast<unsigned long long>(frame_),
               wide < 0    ? "no screen is shown wide"
               : wide == 0 ? "the main screen is shown wide"
                           : "the touch screen is shown wide");
    // Only a plain window is resized; full screen and maximized windows keep their size.
    if ((SDL_GetWindowFlags(app_.window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED)) == 0) {
        const WindowSize size = game_window_size(app_.settings, wide);
        SDL_SetWindowSize(app_.window, size.width, size.height);
    }
}

// Builds the wide picture at scale 1 from presented_, which show_frame has just filled with the
// DS's 256 by 192 picture. Columns left of it take side entries below index 44 (column -1 takes
// entry 43); columns right of it take entries from 44 on (column 256 takes entry 44).
void GameScreen::widen_on_processor() {
    const gpu::TargetSize size = gpu::target_size(1, true);
    const int left = static_cast<int>(gpu::wide_left_columns(1));
    const nds::DisplayEngine& engine = console_->display().engine(0);
    widened_.resize(std::size_t{size.width} * nds::Display::height);
    for (unsigned y = 0; y < nds::Display::height; ++y) {
        const auto sides = engine.side_line(y, true);
        std::uint32_t* row = widened_.data() + std::size_t{y} * size.width;
        for (int x = 0; x < static_cast<int>(size.width); ++x) {
            const int column = x - left;
            std::uint32_t pixel = 0;
            if (column < 0) {
                pixel = presentation_pixel(sides[static_cast<std::size_t>(column + 44)]);
            } else if (column >= 256) {
                pixel = presentation_pixel(sides[static_cast<std::size_t>(column - 256 + 44)]);
            } else {
                pixel = presented_[std::size_t{y} * nds::Display::width +
                                   static_cast<std::size_t>(column)];
            }
            row[x] = pixel;
        }
    }
}

// Draws each screen's 2D picture on the graphics hardware and records which screens it drew. Only
// the first picture of the frame is flagged as a new frame. A screen whose engine's package is
// unused stays with the processor's picture.
void GameScreen::draw_2d_pictures() {
    drawn_2d_ = {false, false};
    if (!gpu_) return;
    const nds::Display& display = console_->display();
    bool new_frame = true;
    for (unsigned screen = 0; screen < 2; ++screen) {
        const unsigned engine = display.screen_engine(screen);
        const nds::Graphics2dPackage& package = display.package_2d(engine);
        if (!package.used) continue;
        std::vector<std::uint32_t>& picture = pictures_2d_[screen];
        picture.resize(std::size_t{nds::Display::width} * nds::Display::height);
        // A screen that composes 3D gets its picture before master brightness, which show_frame
        // applies when composing.
        const bool before_brightness =
            display.screen_record(screen).kind == nds::ScreenRecord::kCompose3d;
        // Same one-time test failure as in the scene drawer, for 2D pictures.
        if (gpu_fail_2d_at_frame_ != 0 && frame_ >= gpu_fail_2d_at_frame_) {
            gpu_fail_2d_at_frame_ = 0;
            gpu_->fail_next_submission();
        }
        auto drawn = gpu_->draw_2d(engine, package, display.vram_mirror(), new_frame,
                                   before_brightness, picture);
        new_frame = false;
        if (!drawn) {
            // The frame keeps the pictures it has; the processor draws from the next frame on.
            gpu_failure_ = drawn.error();
            gpu_failed_to_ = "draw a 2D picture";
            fall_back_from_gpu();
            return;
        }
        drawn_2d_[screen] = true;
        // With the check option each hardware picture is compared with the processor's, and any
        // difference is logged.
        if (app_.options.check_2d) {
            if (auto line = check_2d_.compare(engine, frame_, picture, display.picture(screen)))
                log_warning("2d", *line);
        }
    }
}

// screen & 1 keeps the index at 0 or 1. The hardware's picture is used when it drew that screen
// this frame; otherwise the display's own.
std::span<const std::uint32_t> GameScreen::screen_picture(unsigned screen) const {
    if (drawn_2d_[screen & 1]) return pictures_2d_[screen & 1];
    return console_->display().picture(screen);
}

// For each screen that is composed here, three ways are tried in order: a capture the hardware
// kept, the hardware's 3D composition, then the processor. A hardware failure in either of the
// first two drops the renderer, and the same screen is then drawn by the processor in this frame.
void GameScreen::show_frame() {
    draw_2d_pictures();
    const nds::Display& display = console_->display();
    // The wide screen shows engine A with its sides, whatever its record.
    auto shown_wide = [&](unsigned screen) {
        return static_cast<int>(screen) == arrangement_.wide_screen && display.widescreen() &&
               display.engine(0).wide();
    };
    // A kind 2 screen whose capture the graphics hardware kept at its scale, when the picture
    // is the processor's (before master brightness, its capture's pixels marked).
    auto capture_kept = [&](unsigned screen) {
        const nds::ScreenRecord& record = display.screen_record(screen);
        return record.kind == nds::ScreenRecord::kCapture && gpu_ && !drawn_2d_[screen] &&
               gpu_->capture_slot(record.capture_stamp).has_value();
    };
    auto composed_here = [&](unsigned screen) {
        // Kind 2's picture is before master brightness, which is applied here.
        const std::uint8_t kind = display.screen_record(screen).kind;
        return kind == nds::ScreenRecord::kCompose3d || kind == nds::ScreenRecord::kCapture ||
               shown_wide(screen);
    };
    // The mask tells the composer which screens' pictures follow from this loop: bit 0 for the top
    // screen, bit 1 for the bottom. For example, only a top screen that composes 3D gives 1.
    composer_.show(frame_pictures(), (composed_here(0) ? 1u : 0u) | (composed_here(1) ? 2u : 0u));
    for (unsigned screen = 0; screen < 2; ++screen) {
        const nds::ScreenRecord& record = display.screen_record(screen);
        const bool wide = shown_wide(screen);
        if (!composed_here(screen)) continue;
        if (capture_kept(screen)) {
            presented_.resize(gpu_->presented_pixels());
            auto composed =
                gpu_->compose_capture(screen, screen_picture(screen), record, presented_);
            if (composed) {
                composer_.show_presented(static_cast<int>(screen), presented_,
                                         gpu_->presented_scale(), gpu_->presented_width());
                continue;
            }
            gpu_failure_ = composed.error();
            gpu_failed_to_ = "draw a 2D picture";
            fall_back_from_gpu();
        }
        // gpu_ is tested again because a failure just above may have dropped it.
        if (record.kind == nds::ScreenRecord::kCompose3d && gpu_ && gpu_->scene_drawn()) {
            // The wide scene is composed wide, with engine A's flagged sides.
            sides_.clear();
            if (gpu_->targets().wide) {
                for (unsigned y = 0; y < nds::Display::height; ++y) {
                    const auto line = display.engine(0).side_line(y, false);
                    sides_.insert(sides_.end(), line.begin(), line.end());
                }
            }
            presented_.resize(gpu_->presented_pixels());
            auto composed = gpu_->compose_screen(screen, screen_picture(screen), record.kind,
                                                 record.master_bright, presented_, sides_);
            if (composed) {
                composer_.show_presented(static_cast<int>(screen), presented_,
                                         gpu_->presented_scale(), gpu_->presented_width());
                continue;
            }
            gpu_failure_ = composed.error();
            gpu_failed_to_ = "draw a 2D picture";
            fall_back_from_gpu();
        }
        // Back to the DS's own size, since the processor's pictures are 256 by 192 whatever scale
        // the hardware used.
        presented_.resize(std::size_t{nds::Display::width} * nds::Display::height);
        if (record.kind == nds::ScreenRecord::kCompose3d) {
            // The processor drew this frame's scene after the graphics hardware failed.
            nds::compose_3d_picture(screen_picture(screen), console_->polygon_renderer().picture(),
                                    record.master_bright, presented_);
            std::transform(presented_.begin(), presented_.end(), presented_.begin(),
                           presentation_pixel);
        } else {
            const auto picture = screen_picture(screen);
            // A picture shorter than the screen is shown black instead of read past its end.
            if (picture.size() < presented_.size()) {
                std::fill(presented_.begin(), presented_.end(), 0u);
                composer_.show_presented(static_cast<int>(screen), presented_);
                continue;
            }
            // Master brightness is applied here only to a capture screen whose 2D picture the
            // processor drew; other pictures already have it.
            const std::uint16_t bright =
                record.kind == nds::ScreenRecord::kCapture && !drawn_2d_[screen]
                    ? record.master_bright
                    : 0;
            std::transform(picture.begin(), picture.begin() + std::ssize(presented_),
                           presented_.begin(), [bright](std::uint32_t pixel) {
                               return presentation_pixel(nds::master_brightness(pixel, bright));
                           });
        }
        if (wide) {
            widen_on_processor();
            composer_.show_presented(static_cast<int>(screen), widened_, 1,
                                     gpu::target_size(1, true).width);
        } else {
            composer_.show_presented(static_cast<int>(screen), presented_);
        }
    }
}

// Hands the hardware the display capture that ran to its last line this frame, so later frames can
// show it at the hardware's scale. It is skipped when no capture is tracked, when no slot holds
// its stamp, or when the composed picture is smaller than 256 by 192.
void GameScreen::keep_gpu_capture() {
    if (!gpu_) return;
    const nds::Display& display = console_->display();
    const nds::TrackedCapture& tracked = display.tracked_capture();
    if (!tracked.active) return;
    // Only a capture that ran to its last line this frame is kept.
    bool finished = false;
    for (unsigned slot = 0; slot < nds::Display::capture_slots; ++slot)
        finished |= display.capture_slot(slot).stamp == tracked.stamp;
    const auto composed = display.tracked_composed();
    if (!finished || composed.size() < std::size_t{nds::Display::width} * nds::Display::height)
        return;
    auto made = gpu_->make_capture(tracked, composed);
    if (made) return;
    gpu_failure_ = made.error();
    gpu_failed_to_ = "make a display capture";
    fall_back_from_gpu();
}

// Does nothing when no failure is recorded, so frame_step can call it every frame; failures
// recorded inside the scene drawer are handled there. Once it acts, the processor draws for the
// rest of the run, since apply_gpu makes no new renderer after gpu_failed_for_run_.
void GameScreen::fall_back_from_gpu() {
    if (gpu_failure_.empty()) return;
    log_warning("3d", gpu_failure_);
    log_warning("3d", std::string("the graphics hardware failed to ") + gpu_failed_to_ +
                          ", so the processor draws the 3D pictures from now on");
    report_gpu_problem("gpu_error", gpu_failure_);
    gpu_failure_.clear();
    gpu_.reset();
    gpu_failed_for_run_ = true;
    connect_gpu();
}

// Writes the kept 3D scene and tells both the log and standard output. scene_dump_failed_ records
// a missing scene or a file that cannot be written.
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

// The sound hardware's output feeds the mixer, and the sequencer's start hook lets the music pack
// claim a starting sequence. Recording starts only at start and only when a file was given, so
// reset does not open it again.
void GameScreen::connect_sound(bool at_start) {
    console_->sound_hardware().set_output([this](const nds::SoundHardware::Output& out) {
        mixer_.add(out.left_level, out.right_level);
    });
    console_->sound_driver().sequencer().start_hook =
        [this](std::uint32_t player, std::uint32_t serial, std::uint32_t sequence) {
            // Only sequences in main memory can be recognised.
            if (!music_ || sequence < 0x02000000 || sequence > 0x02FFFFFF) return false;
            // The address becomes an offset into main memory: 0x02123456 & 0x3FFFFF gives
            // 0x123456.
            return music_->on_sequence_start(player, serial, console_->bus().main_memory(),
                                             sequence & 0x3FFFFF);
        };
    apply_sound_settings();
    const std::string& file = app_.options.record_sound_file;
    if (!at_start || file.empty()) return;
    if (auto started = mixer_.start_recording(path_from_utf8(file)); started) {
        log_info("sound", "the game's sound is kept in " + file);
    } else {
        log_warning("sound", started.error());
    }
}

// Enhanced sound is on for any quality but "original". The music settings follow only when a pack
// is loaded.
void GameScreen::apply_sound_settings() {
    const SettingsStore& settings = app_.settings;
    audio_.apply(settings.is_on("sound.enabled"), settings.number("sound.volume"));
    nds::SoundHardware& hardware = console_->sound_hardware();
    hardware.set_enhanced(settings.value("sound.quality") != "original");
    hardware.set_interpolation(
        nds::SoundHardware::interpolation_named(settings.value("sound.interpolation")));
    if (music_) apply_music_settings();
}

// Callers make sure music_ is loaded. When the pack goes from on to off, its players stop and
// every sequencer player is unsilenced, so the game's music plays again. The volume is a
// percentage: 80 gives 0.8.
void GameScreen::apply_music_settings() {
    const SettingsStore& settings = app_.settings;
    const bool on = settings.is_on("sound.music_pack");
    if (music_on_ && !on) {
        // The game's own music comes back at once, on every player.
        music_->stop_all();
        nds::Sequencer& sequencer = console_->sound_driver().sequencer();
        for (std::uint32_t p = 0; p < nds::Sequencer::players; ++p)
            sequencer.set_silenced(p, false);
    }
    music_on_ = on;
    music_->set_enabled(on);
    music_->set_music_volume(static_cast<float>(settings.number("sound.music_volume")) / 100.0f);
}

// Gives the pack a snapshot of every sequencer player each frame. The master level is soundcnt's
// low 7 bits over 127, so 127 gives 1.0 and 64 about 0.5. Players whose bit is set in the
// unsilence mask play again.
void GameScreen::music_step() {
    nds::Sequencer& sequencer = console_->sound_driver().sequencer();
    std::array<audio::PlayerState, audio::MusicPack::players> states;
    for (std::uint32_t p = 0; p < audio::MusicPack::players; ++p) {
        const nds::Sequencer::PlayerInfo info = sequencer.player_info(p);
        states[p] = {info.prepared,     info.playing,  info.paused,
                     info.start_serial, info.finished, info.volume_db10};
    }
    const float master = static_cast<float>(console_->sound_hardware().soundcnt() & 0x7F) / 127.0f;
    music_->update(states, master, mixer_);
    const std::uint32_t unsilence = music_->take_unsilence_mask();
    for (std::uint32_t p = 0; p < audio::MusicPack::players; ++p)
        if (unsilence & (1u << p)) sequencer.set_silenced(p, false);
}

// Once per console frame: the music pack steps first so its sound is in the mix, then one frame of
// samples is mixed and queued.
void GameScreen::sound_step() {
    if (music_ && console_) music_step();
    const std::vector<float>& samples = mixer_.mix_frame();
    if (mixer_.take_recording_failure())
        log_warning("sound", "cannot write " + app_.options.record_sound_file);
    audio_.queue(samples);
}

// Returns false only when the window is closed, with exit_kind_ set to 1. Key repeats are ignored,
// and the Guide button opens the menu instead of reaching the bindings.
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
                if (event.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED) {
                    // SDL 2 has no event of its own for a display's scale.
                    count_refreshes();
                    rebuild_interface_font(app_.window);
                }
                break;
            case SDL_KEYDOWN:
                if (!event.key.repeat) handle_key(event);
                break;
            case SDL_CONTROLLERBUTTONDOWN:
                if (event.cbutton.button == SDL_CONTROLLER_BUTTON_GUIDE)
                    menu_open_ = true;
                else
                    handle_controller_button(event.cbutton.button);
                break;
            case SDL_CONTROLLERDEVICEADDED:
                input_.controller_added(event.cdevice.which);
                break;
            case SDL_CONTROLLERDEVICEREMOVED:
                input_.controller_removed(event.cdevice.which);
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

// Escape opens the menu before any binding is looked at, so no hotkey can take it. Bindings come
// before the fixed keys, so a hotkey bound to F11, Tab or F12 wins.
void GameScreen::handle_key(const SDL_Event& event) {
    const SDL_Scancode key = event.key.keysym.scancode;
    if (key == SDL_SCANCODE_ESCAPE) {
        menu_open_ = true;
        return;
    }
    if (std::optional<Hotkey> hotkey = input_.hotkey_for_key(key)) {
        run_hotkey(*hotkey);
        return;
    }
    const bool alt = (event.key.keysym.mod & KMOD_ALT) != 0;
    if (key == SDL_SCANCODE_F11 || (alt && key == SDL_SCANCODE_RETURN)) {
        change_setting("display.fullscreen",
                       app_.settings.is_on("display.fullscreen") ? "off" : "on");
    } else if (key == SDL_SCANCODE_TAB) {
        // Any arrangement but "stacked", such as "bottom_only", goes to "stacked".
        toggle_setting("display.arrangement", "stacked", "side_by_side");
    } else if (key == SDL_SCANCODE_F12) {
        toggle_setting("display.scaling", "whole", "fill");
    }
}

void GameScreen::handle_controller_button(int pad_button) {
    if (std::optional<Hotkey> hotkey = input_.hotkey_for_button(pad_button)) run_hotkey(*hotkey);
}

void GameScreen::change_setting(const char* key, const std::string& value) {
    // The App logs a refusal; the hotkey has nothing to add.
    (void)app_.change_setting(key, value);
}

// Flips between from and to; any other current value becomes from.
void GameScreen::toggle_setting(const char* key, const char* from, const char* to) {
    change_setting(key, app_.settings.value(key) == from ? to : from);
}

// Pause is taken only while running, Step only while held, and Resume clears every queued and
// scripted step.
void GameScreen::run_hotkey(Hotkey hotkey) {
    switch (hotkey) {
        // The arrangement before the touch screen alone is remembered, so the same hotkey goes
        // back to it.
        case Hotkey::kBottomScreenOnly: {
            const std::string current = app_.settings.value("display.arrangement");
            if (current == "bottom_only") {
                change_setting("display.arrangement",
                               app_.settings.value("display.previous_arrangement"));
            } else {
                change_setting("display.previous_arrangement", current);
                change_setting("display.arrangement", "bottom_only");
            }
            break;
        }
        case Hotkey::kPause:
            if (!held_) pause_requested_ = true;
            break;
        case Hotkey::kStep:
            if (held_) ++steps_queued_;
            break;
        case Hotkey::kResume:
            if (!held_) break;
            log_info("game", "frame by frame: runs on");
            held_ = false;
            steps_left_ = 0;
            steps_queued_ = 0;
            stepping_script_ = false;
            break;
        case Hotkey::kOverlay:
            toggle_frame_overlay();
            break;
        case Hotkey::kCapture:
            capture_requested_ = true;
            break;
    }
}

// Builds the input step's frame: the options' input script, the touch screen's place in the
// window's current layout, and whether the touch screen is the wide one.
void GameScreen::input_step() {
    InputFrame frame;
    frame.frame = frame_;
    frame.script = &app_.options.input;
    const SettingsStore& settings = app_.settings;
    frame.analog_walking = settings.is_on("controls.analog_walking");
    frame.skip_opening = settings.is_on("quality_of_life.skip_opening");
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(app_.renderer, &width, &height);
    ScreenPlacement bottom = layout_screens(width, height, arrangement_).bottom;
    frame.touch_screen = {static_cast<double>(bottom.x), static_cast<double>(bottom.y),
                          static_cast<double>(bottom.width), static_cast<double>(bottom.height),
                          arrangement_.wide_screen == 1};
    const nds::Display& display = console_->display();
    // The main screen's HUD moved outward, where a wide touch screen shows engine A.
    if (settings.is_on("graphics.widescreen") &&
        settings.value("graphics.widescreen_hud") == "wide" && (display.powcnt1() & 0x8000) == 0) {
        for (const nds::HudArea& area : display.hud_plan().areas) {
            frame.hud_areas.push_back({area.rect.x0 + area.dx, area.rect.y0, area.rect.x1 + area.dx,
                                       area.rect.y1, area.dx});
        }
    }
    input_.input_step(frame, *console_input_);
}

// Shows the last pictures again while the game is held, and handles a capture hotkey pressed
// meanwhile.
void GameScreen::present_still() {
    composer_.compose(arrangement_);
    write_hotkey_capture();
    SDL_RenderPresent(app_.renderer);
}

// The request is one-shot and is cleared even when nothing can be written. An error from
// create_directories is not reported here; the write then fails and warns.
void GameScreen::write_hotkey_capture() {
    if (!capture_requested_) return;
    capture_requested_ = false;
    if (app_.user_data.empty()) {
        log_warning("window", "capture this frame: there is no user data folder to write it to");
        return;
    }
    std::filesystem::path folder = app_.user_data / "captures";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::filesystem::path file = free_capture_path(folder, frame_);
    const std::string path = path_to_utf8(file);
    if (write_capture(path, false)) {
        log_info("window", "this frame was written to " + path);
        write_capture_row_file(file, frame_);
    } else {
        log_warning("window", "capture this frame: cannot write " + path);
    }
}

// Returns false when the run should stop. A step granted by the last hold ends first, and a
// scripted run with no steps left or queued goes on freely. For example, pause_at 100 with 3 steps
// makes frames 101 to 103 run as steps, and the run goes on after frame 103.
bool GameScreen::hold_step() {
    if (step_pending_) {
        step_pending_ = false;
        if (stepping_script_ && steps_left_ == 0 && steps_queued_ == 0) {
            held_ = false;
            stepping_script_ = false;
        }
    }
    const RunOptions& options = app_.options;
    if (options.pause_at != 0 && frame_ == options.pause_at) {
        held_ = true;
        steps_left_ = options.step_count;
        stepping_script_ = options.step_count != 0;
    }
    if (pause_requested_) {
        pause_requested_ = false;
        held_ = true;
    }
    if (!held_) return true;

    log_printf(LogLevel::kDebug, "game", "frame by frame: held after frame %llu",
               static_cast<unsigned long long>(frame_));
    for (;;) {
        if (!handle_events()) return false;
        if (menu_open_ && !run_menu()) return false;
        if (app_.settings.change_count() != settings_seen_) apply_settings(false);
        present_still();
        if (!held_) break;
        // One step at a time: the events after a granted step wait for the next hold.
        if (steps_queued_ != 0 || steps_left_ != 0) {
            if (steps_queued_ != 0)
                --steps_queued_;
            else
                --steps_left_;
            step_pending_ = true;
            break;
        }
        if (!vsync_in_effect_) std::this_thread::sleep_for(kHeldWait);
    }
    // The held time is no time the game owes, so the pacer and the title's counts start again.
    restart_counting();
    return true;
}

void GameScreen::restart_counting() {
    pacer_.restart(monotonic_ns());
    title_time_ = monotonic_ns();
    title_frames_ = 0;
    title_pictures_ = 0;
}

// The game's screens are composed first and the menu is drawn over them in the same picture.
void GameScreen::draw_menu() {
    composer_.compose(arrangement_);
    ImGui_ImplSDLRenderer_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    menu_.draw();
    ImGui::Render();
    ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
    SDL_RenderPresent(app_.renderer);
}

// Pauses the game until Continue, Quit, Back to the launcher or a closed window; returns false
// when the run should stop. The console's keys are released first, so keys held when the menu
// opened do not stay pressed.
bool GameScreen::run_menu() {
    log_info("game", "paused: the menu is open");
    input_.release(*console_input_);
    menu_.open();
    for (;;) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) {
                log_info("window", "closed");
                exit_kind_ = 1;
                menu_open_ = false;
                return false;
            }
            // The Guide button closes the menu, as it opens it in handle_events.
            if (event.type == SDL_CONTROLLERBUTTONDOWN &&
                event.cbutton.button == SDL_CONTROLLER_BUTTON_GUIDE) {
                menu_open_ = false;
                continue;
            }
            if (menu_.handle_event(event)) continue;
            // Escape is left out here because handle_key would only open the menu again; keys also
            // stay away from the game while the menu wants the keyboard.
            if (event.type == SDL_KEYDOWN && !event.key.repeat && !menu_.wants_keyboard() &&
                event.key.keysym.scancode != SDL_SCANCODE_ESCAPE)
                handle_key(event);
            else if (event.type == SDL_CONTROLLERDEVICEADDED)
                input_.controller_added(event.cdevice.which);
            else if (event.type == SDL_CONTROLLERDEVICEREMOVED)
                input_.controller_removed(event.cdevice.which);
            else if (event.type == SDL_RENDER_TARGETS_RESET)
                composer_.targets_reset();
        }
        // exit_kind_ 1 means quit and 2 means back to the launcher; frame_step's caller sees false
        // either way.
        switch (menu_.take_choice()) {
            case GameMenu::Choice::kContinue:
                menu_open_ = false;
                break;
            case GameMenu::Choice::kQuit:
                exit_kind_ = 1;
                break;
            case GameMenu::Choice::kLauncher:
                exit_kind_ = 2;
                break;
            case GameMenu::Choice::kNone:
                break;
        }
        if (exit_kind_ != 0) {
            menu_open_ = false;
            return false;
        }
        if (!menu_open_) break;
        if (app_.settings.change_count() != settings_seen_) apply_settings(false);
        draw_menu();
        if (!vsync_in_effect_) std::this_thread::sleep_for(kHeldWait);
    }
    log_info("game", "continued");
    restart_counting();
    return true;
}

ScreenPictures GameScreen::frame_pictures() const {
    return {{screen_picture(0), screen_picture(1)}};
}

// Reads the renderer's current output back into an ARGB8888 surface and saves it as a BMP;
// read-back errors go to the log and standard output. The surface is freed on every path after it
// was made. last marks the final capture of a run, which sets last_captured_.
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
    read_back_this_frame_ = true;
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

// Logs only when the pacer dropped time since the last log. For example, drops at 0 s log at once,
// drops at 4 s are not logged, and drops at 10 s log again with the total.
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

// At most once a second. The rates are counts over the time that passed: 60 frames in 1.02 s show
// 58.8 frames/s. Every 60th update, about once a minute, goes to the log at info level, the others
// at debug.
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

// The diagnostics record the frame even when the run is stopping; the hold is skipped then, since
// && stops at false.
bool GameScreen::frame_end() {
    ZoneScope host(kZoneHost);
    const bool go_on = frame_step();
    frame_diagnostics();
    return go_on && hold_step();
}

// Returns false when the run should stop. After ++frame_, frame_ counts ended frames, which the
// capture and dump tests below compare with the options. GPU failures from the frame just drawn
// are handled before events and settings can change the renderer.
bool GameScreen::frame_step() {
    if (save_) save_->end_of_frame();
    ++frame_;
    sound_step();
    fall_back_from_gpu();
    keep_gpu_capture();
    // The report is written only when its countdown says so and a report path is set.
    if (report_countdown_.frame_ended() && !report_path_.empty())
        write_not_native_report(console_->runtime(), three_d_frames(console_->display()),
                                path_from_utf8(report_path_));

    if (!handle_events()) return false;
    if (menu_open_ && !run_menu()) return false;
    if (app_.settings.change_count() != settings_seen_) apply_settings(false);
    input_step();
    // Called every frame so the 3D scale follows a window resized by the user.
    set_gpu_scale();
    update_wide_screen();

    const RunOptions& options = app_.options;
    const bool capturing = !options.capture_file.empty();
    const bool capture_last = capturing && frame_ == options.frames;
    // For example, capture_every 30 with capture_from 60 writes numbered pictures at frames 60,
    // 90, 120 and on.
    const bool capture_numbered = capturing && options.capture_every != 0 &&
                                  frame_ >= options.capture_from &&
                                  frame_ % options.capture_every == 0;
    const bool unthrottled = options.unthrottled;
    std::uint64_t now = monotonic_ns();
    // Unthrottled runs present every frame; otherwise the pacer decides, and a frame it skips is
    // still counted in the title's rate.
    const bool present = unthrottled || pacer_.pace(now);
    log_behind_real_time(now);
    if (!options.dump_3d_file.empty() && frame_ == options.frames) dump_scene();

    ++title_frames_;
    // A frame that must be captured is presented even when the pacer would skip it.
    if (!present && !capture_last && !capture_numbered) {
        update_title(now);
        return true;
    }

    show_frame();
    for (std::uint32_t shown = 0;; ++shown) {
        composer_.compose(arrangement_);
        // Captures are written only on the first showing, so a frame shown again is not written
        // twice.
        if (shown == 0) {
            if (capture_numbered)
                write_capture(numbered_capture_path(options.capture_file, frame_), false);
            if (capture_last) write_capture(options.capture_file, true);
            write_hotkey_capture();
        }
        if (overlay_shown_ && diagnostics_ && app_.settings.is_on("debug.frame_overlay"))
            draw_frame_overlay(app_.renderer, overlay_lines(frame_, held_, diagnostics_->last_row(),
                                                            gpu_facts_.name));
        {
            ZoneScope zone(vsync_in_effect_ ? kZoneVsyncWait : kZonePresent);
            SDL_RenderPresent(app_.renderer);
        }
        ++profile_state.counters.pictures;
        ++title_pictures_;
        update_title(monotonic_ns());
        if (unthrottled) return true;
        // With vsync the presentation itself keeps the pace, unless it plainly does not: some
        // drivers accept vsync and return at once, and showing the frame again and again would
        // only burn the processor the game needs.
        if (!vsync_in_effect_ || shown + 1 >= most_shows_under_vsync_) {
            if (std::uint64_t wait = pacer_.wait_time()) {
                ZoneScope zone(kZonePaceWait);
                std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
            }
        }
        pacer_.advance(monotonic_ns());
        // When the pacer is due for the next console frame the loop ends; otherwise the same frame
        // is shown again.
        if (pacer_.frame_owed()) return true;
        // A display faster than the console shows the same frame again.
        if (!handle_events()) return false;
        // An open menu is left to the next frame_step, which runs it before anything else.
        if (menu_open_) return true;
    }
}

}  // namespace orvane::app
