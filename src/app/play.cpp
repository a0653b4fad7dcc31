/*
 * Loads a ROM image or a code directory and chooses the translated code. It then runs the console
 * in a loop that builds a fresh console after each reset the game asks for. One GameScreen lives
 * across all passes and is reset onto each new console. One word is carried from the old console
 * to the new one, and frames are summed against the frame limit. Each pass writes its not-native
 * report, ends its save and logs the console's end-of-run lines. After the loop, the last stop
 * reason and the screen's state are turned into a Played result.
 */
#include "app/play.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "app/app.h"
#include "app/crash_report.h"
#include "app/game_library.h"
#include "app/game_screen.h"
#include "app/log.h"
#include "app/not_native_report.h"
#include "app/save_file.h"
#include "app/show_error.h"
#include "app/watchdog.h"
#include "base/text.h"
#include "nds/console.h"
#include "nds/program.h"
#include "rom/code_directory.h"
#include "rom/game.h"
#include "rom/rom.h"

namespace orvane::app {

namespace {

// The firmware's language number for the setting's value.
std::uint8_t firmware_language(const std::string& language) {
    // The index in this table is the firmware's number, so the order matters: "german" gives 3.
    static const char* const kLanguages[] = {"japanese", "english", "french",
                                             "german",   "italian", "spanish"};
    for (std::uint8_t i = 0; i < 6; ++i) {
        if (language == kLanguages[i]) return i;
    }
    // Any other value, the empty one included, gives 1, English.
    return 1;
}

// The program image and, for a ROM, the image itself and its game code.
struct LoadedGame {
    nds::Program program;
    std::optional<rom::Rom> rom;
};

// A directory is read as code alone, with no ROM. Anything else is loaded, identified and turned
// into a program. Each failure shows its error and gives nullopt.
std::optional<LoadedGame> load_game(App& app, const std::filesystem::path& path) {
    // An error while inspecting the path counts as "not a directory", so Rom::load reports the
    // problem.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        auto program = rom::read_code_directory(path);
        if (!program) {
            show_error(app.window, program.error());
            return std::nullopt;
        }
        return LoadedGame{std::move(program.value()), std::nullopt};
    }
    auto rom = rom::Rom::load(path);
    if (!rom) {
        show_error(app.window, rom.error());
        return std::nullopt;
    }
    auto game = rom::identify_game(*rom);
    if (!game) {
        show_error(app.window, game.error());
        return std::nullopt;
    }
    log_printf(LogLevel::kInfo, "game", "Vellmoor, %s, %.*s, %zu bytes",
               rom::region_name(game->region).c_str(), static_cast<int>(game->game_code.size()),
               game->game_code.data(), rom->image().size());
    auto program = nds::program_from_rom(*rom);
    if (!program) {
        show_error(app.window, program.error());
        return std::nullopt;
    }
    return LoadedGame{std::move(program.value()), std::move(rom.value())};
}

void log_end_of_run(const nds::Console& console) {
    for (const auto& line : console.end_of_run_lines()) {
        log(line.debug ? LogLevel::kDebug : LogLevel::kInfo, line.category, line.text);
    }
}

}  // namespace

Played play(App& app, const std::filesystem::path& path, bool from_launcher) {
    log_info("game", "loading " + path_to_utf8(path));
    auto loaded = load_game(app, path);
    // Kind 1 with status 1: the program ends with a failure, even when started from the launcher.
    if (!loaded) return {1, 1};
    const nds::Program& program = loaded->program;
    // Stays empty for a code directory.
    std::span<const std::uint8_t> rom_image;
    if (loaded->rom) rom_image = loaded->rom->image();

    std::optional<std::filesystem::path> user_data;
    if (!app.user_data.empty()) user_data = app.user_data;
    // The digest is passed as a callable, so the caller of choose_translated_code only computes it
    // if needed.
    TranslatedCode translated =
        choose_translated_code(app.options.interpret_only, app.settings.is_on("game.play_built"),
                               user_data, [&program] { return nds::code_digest(program); });
    bool built_game = translated.count > 0;

    nds::UserSettings firmware;
    firmware.language = firmware_language(app.settings.value("game.language"));

    const std::uint64_t frame_limit = app.options.frames;
    std::uint64_t frames_before = 0;
    std::unique_ptr<nds::Console> console;
    std::unique_ptr<GameScreen> screen;
    std::unique_ptr<RunSave> save;
    std::optional<std::uint32_t> reset_word;
    std::string report_path = path_to_utf8(not_native_report_path());
    nds::StopReason reason;

    while (true) {
        // Each pass gets a new console on the same program, translation table and image.
        console = std::make_unique<nds::Console>(program, translated.table, rom_image);
        console->user_settings = firmware;
        log_info("game", "the console's language: " + app.settings.value("game.language"));

        // A new RunSave per pass, because it wraps this console's save memory. The game code is
        // empty for a code directory.
        save = std::make_unique<RunSave>(
            console->save_memory(), app.user_data,
            loaded->rom ? loaded->rom->game_code() : std::string(), loaded->rom.has_value(),
            [&app](std::string_view text) { show_error(app.window, text); });

        if (auto booted = console->boot(); !booted) {
            show_error(app.window, booted.error());
            return {1, 1};
        }
        // Set only after a reset pass. It is restored after boot so that booting does not
        // overwrite it.
        if (reset_word) {
            nds::restore_word_kept_across_reset(*console, *reset_word);
            log_info("game", "started again, as the game asked for a reset");
        }

        // Created on the first pass only. Later passes move the same screen onto the new console
        // with reset.
        if (!screen) {
            screen = std::make_unique<GameScreen>(app, *console, from_launcher, built_game);
            screen->set_report_facts(loaded->rom ? loaded->rom->game_code() : std::string());
            if (auto started = screen->start(); !started) {
                show_error(app.window, started.error());
                return {1, 1};
            }
            log_info("game", "started");
        } else {
            screen->reset(*console);
        }
        screen->set_run_save(save.get());
        screen->set_not_native_report(report_path);

        {
            Watchdog watchdog(console->runtime().last_entered());
            set_last_entered(console->runtime().last_entered());
            // While the screen handles the frame end, the watchdog is told the console is between
            // frames. It is told a frame started again before control goes back to the console,
            // which gets the screen's answer.
            console->frame_hook = [&] {
                watchdog.between_frames();
                bool go_on = screen->frame_end();
                watchdog.frame_started();
                return go_on;
            };
            // The frames still allowed: with a limit of 1000 and 600 already run, 400. 0 keeps "no
            // limit".
            std::uint64_t limit = frame_limit == 0 ? 0 : frame_limit - frames_before;
            watchdog.frame_started();
            reason = console->run(0, limit);
            watchdog.between_frames();
            console->frame_hook = nullptr;
            // Cleared before the watchdog leaves scope and before this console can be destroyed.
            set_last_entered(nullptr);
        }

        write_final_not_native_report(console->runtime(), three_d_frames(console->display()),
                                      path_from_utf8(report_path));
        save->end_of_run();
        log_end_of_run(*console);

        // Frames accumulate over every pass, so the limit covers the whole play and not one
        // console.
        frames_before += console->frames();
        // Only a reset request with frames left to run starts another pass.
        if (reason.kind != nds::StopReason::kReset ||
            (frame_limit != 0 && frames_before >= frame_limit))
            break;
        reset_word = nds::word_kept_across_reset(*console);
        // Detached before the next pass replaces `save`, so the screen never holds the replaced
        // RunSave.
        screen->set_run_save(nullptr);
        console.reset();
    }

    if (screen) screen->finish();
    std::printf("%llu frames shown\n",
                static_cast<unsigned long long>(screen ? screen->frames() : 0));
    std::fflush(stdout);

    // The screen's exit kind when it set one, else 1. Status 0 unless the stop reason below says
    // otherwise.
    Played played{screen && screen->exit_kind() != 0 ? screen->exit_kind() : 1, 0};
    switch (reason.kind) {
        case nds::StopReason::kProgramEnded:
            show_error(app.window, "The game's program ended.");
            played.status = 2;
            break;
        case nds::StopReason::kStopped:
            show_error(app.window, format("The game stopped at 0x%08X: it needed something Orvane "
                                          "does not do yet.\n\n",
                                          reason.address) +
                                       reason.message);
            played.status = 2;
            break;
        case nds::StopReason::kInstructionLimit:
            log_info("game", "the instructions asked for were run");
            break;
        case nds::StopReason::kFramesDone:
            log_info("game", "the frames asked for were run");
            break;
        default:
            break;
    }
    // Started from the launcher, an ended or stopped program returns to the launcher instead of
    // ending the program.
    if (played.status == 2 && from_launcher) played.kind = 2;
    // A requested capture whose last frame was not captured makes the run fail.
    if (!app.options.capture_file.empty() && !(screen && screen->last_frame_captured()))
        played.status = 1;
    if (screen && screen->scene_dump_failed()) played.status = 1;
    return played;
}

}  // namespace orvane::app
