/*
 * Turns the program's arguments into a decision and acts on it. scan_arguments walks argv once
 * from left to right. A run mode (version, help, video drivers, code extraction) ends the scan at
 * once. Setting options become key and value overrides. Flags, frame counts, output files and
 * scripted input fill RunOptions, and the first bare word is taken as the ROM. After the loop it
 * refuses combinations of options that cannot work together, and parse_command_line prints,
 * extracts, reports the error or hands the options to run_app.
 */
#include "app/command_line.h"

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "app/app.h"
#include "app/code_extraction.h"
#include "app/show_error.h"
#include "app/usage.h"
#include "base/text.h"
#include "orvane_version.h"

namespace orvane::app {

// A name's index is its bit in held_buttons' mask, so the order matters: "A" is bit 0 and "Y" is
// bit 11.
const char* const kButtonNames[12] = {"A",  "B",    "Select", "Start", "Right", "Left",
                                      "Up", "Down", "R",      "L",     "X",     "Y"};

std::uint32_t ScriptedInput::held_buttons(std::uint64_t frame) const {
    std::uint32_t mask = 0;
    for (const Hold& hold : holds) {
        // Holds are ORed together: A and Start both held on frame 5 give 1 | 8 = 9, and two
        // overlapping holds of one button set the same bit.
        if (hold.frames.contains(frame)) mask |= 1u << hold.button;
    }
    return mask;
}

std::optional<Touch> ScriptedInput::touch_at(std::uint64_t frame) const {
    for (const Touch& touch : touches) {
        // The first listed touch whose frames cover this frame wins, and later overlapping ones
        // are ignored.
        if (touch.frames.contains(frame)) return touch;
    }
    return std::nullopt;
}

std::optional<StickPush> ScriptedInput::stick_at(std::uint64_t frame) const {
    for (const StickPush& stick : sticks) {
        // As with touches, the first matching stick push wins.
        if (stick.frames.contains(frame)) return stick;
    }
    return std::nullopt;
}

namespace {

// The largest frame count accepted, 2^40.
constexpr std::uint64_t kMaxFrames = std::uint64_t{1} << 40;

// A number as the C library reads it, with the whole text consumed and the result in range.
std::optional<long long> checked_number(const char* text, long long low, long long high) {
    if (*text == '\0') return std::nullopt;
    // errno is cleared first because strtoll sets it only on failure, such as ERANGE for a value
    // past the range of long long.
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    // end == text catches text with no digits, and *end != '\0' catches trailing characters such
    // as "3x"; strtoll itself still takes leading blanks and a "+".
    if (errno != 0 || end == text || *end != '\0') return std::nullopt;
    if (value < low || value > high) return std::nullopt;
    return value;
}

// A signed decimal number of at most `limit` in size (negative) or `high` (non-negative);
// digits only after an optional "-".
std::optional<int> signed_coordinate(std::string_view text, bool allow_sign, std::uint64_t low_size,
                                     std::uint64_t high) {
    bool negative = false;
    if (allow_sign && !text.empty() && text[0] == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    auto size = parse_decimal(text);
    if (!size) return std::nullopt;
    if (negative) {
        // A negative value is bounded by its size: with low_size 64, "-64" gives -64 and "-65" is
        // refused; "-0" gives 0.
        if (*size > low_size) return std::nullopt;
        return -static_cast<int>(*size);
    }
    if (*size > high) return std::nullopt;
    return static_cast<int>(*size);
}

// "F" or "F-L", both >= 1, L >= F.
std::optional<FrameRange> frame_range(std::string_view text) {
    auto dash = text.find('-');
    auto first = parse_decimal(text.substr(0, dash));
    if (!first || *first < 1) return std::nullopt;
    // With no dash, dash is npos and substr(0, npos) takes the whole text, so "7" gives frames 7
    // through 7.
    if (dash == std::string_view::npos) return FrameRange{*first, *first};
    auto last = parse_decimal(text.substr(dash + 1));
    // "10-20" gives 10 through 20; "20-10" and "0-5" are refused.
    if (!last || *last < 1 || *last < *first) return std::nullopt;
    return FrameRange{*first, *last};
}

std::optional<Hold> parse_hold(std::string_view text) {
    auto at = text.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    auto name = text.substr(0, at);
    auto frames = frame_range(text.substr(at + 1));
    if (!frames) return std::nullopt;
    // Names match in any ASCII case, so "start@1-60" holds Start (bit 3) for frames 1 through 60.
    for (int i = 0; i < 12; ++i) {
        if (equals_ignoring_ascii_case(name, kButtonNames[i])) return Hold{i, *frames};
    }
    return std::nullopt;
}

std::optional<Touch> parse_touch(std::string_view text, bool wide) {
    auto at = text.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    auto point = text.substr(0, at);
    auto comma = point.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    // A wide touch takes x from -64 to 319, with a sign; a plain one takes 0 to 255. y is 0 to 191
    // either way.
    auto x = wide ? signed_coordinate(point.substr(0, comma), true, 64, 319)
                  : signed_coordinate(point.substr(0, comma), false, 0, 255);
    auto y = signed_coordinate(point.substr(comma + 1), false, 0, 191);
    auto frames = frame_range(text.substr(at + 1));
    // All three parts are parsed first, and a failure in any one refuses the whole value.
    if (!x || !y || !frames) return std::nullopt;
    return Touch{*x, *y, wide, *frames};
}

std::optional<StickPush> parse_stick(std::string_view text) {
    auto at = text.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    auto point = text.substr(0, at);
    auto comma = point.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    // Each axis ranges from -100 to 100.
    auto x = signed_coordinate(point.substr(0, comma), true, 100, 100);
    auto y = signed_coordinate(point.substr(comma + 1), true, 100, 100);
    auto frames = frame_range(text.substr(at + 1));
    if (!x || !y || !frames) return std::nullopt;
    return StickPush{*x, *y, *frames};
}

// Options that change a setting for this run. A range means the value is checked here.
struct SettingOption {
    const char* name;
    const char* key;
    const char* fixed_value;  // null: the option takes a value
    // The defaults 0 and -1 make an empty range, which tells scan_arguments not to check the value
    // as a number.
    long long low = 0, high = -1;
};

// Each option found appends an override, so an option given twice adds two overrides for its key.
const SettingOption kSettingOptions[] = {
    {"--scale", "display.scale", nullptr, 1, 8},
    {"--side-by-side", "display.arrangement", "side_by_side"},
    {"--bottom-only", "display.arrangement", "bottom_only"},
    {"--gap", "display.gap", nullptr, 0, 96},
    {"--touch-screen-first", "display.touch_screen_first", "on"},
    {"--fit", "display.scaling", "fill"},
    {"--fullscreen", "display.fullscreen", "on"},
    {"--no-vsync", "display.vsync", "off"},
    {"--screen-filter", "display.filter", nullptr},
    {"--textures", "graphics.textures", nullptr},
    {"--3d", "graphics.drawing_3d", nullptr},
    {"--3d-resolution", "graphics.resolution_3d", nullptr},
    {"--edge-marking", "graphics.edge_marking", nullptr},
    {"--widescreen", "graphics.widescreen", "on"},
    {"--mute", "sound.enabled", "off"},
    {"--sound-quality", "sound.quality", nullptr},
    {"--interpolation", "sound.interpolation", nullptr},
    {"--no-music-pack", "sound.music_pack", "off"},
    {"--language", "game.language", nullptr},
    {"--renderer", "display.renderer", nullptr},
    {"--log-level", "log.level", nullptr},
    {"--frame-log", "debug.frame_log", "on"},
    {"--processor-2d", "debug.processor_2d", "on"},
};

}  // namespace

ParsedCommandLine scan_arguments(int argc, const char* const* argv) {
    ParsedCommandLine parsed;
    RunOptions& options = parsed.options;
    // Returns parsed by value with action kError, so each return fail(...) ends the scan with the
    // usage text attached.
    auto fail = [&](std::string message) {
        parsed.action = ParsedCommandLine::Action::kError;
        parsed.error = with_usage(message);
        return parsed;
    };

    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        // The next argument, or null after the last one; options that use it step i past it.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto not_understood = [&] { return fail("Not understood: " + std::string(argument)); };

        // Run modes return at once: later arguments are never looked at and the combination checks
        // below are skipped.
        if (argument == "--version") {
            parsed.action = ParsedCommandLine::Action::kVersion;
            return parsed;
        }
        if (argument == "--help" || argument == "-h") {
            parsed.action = ParsedCommandLine::Action::kHelp;
            return parsed;
        }
        if (argument == "--video-drivers") {
            parsed.action = ParsedCommandLine::Action::kVideoDrivers;
            return parsed;
        }
        if (argument == "--extract-code") {
            // Needs two more arguments; with fewer it becomes kExtractMissing, whose fixed message
            // carries no usage text.
            if (i + 2 < argc) {
                parsed.action = ParsedCommandLine::Action::kExtractCode;
                parsed.extract_rom = argv[i + 1];
                parsed.extract_dir = argv[i + 2];
            } else {
                parsed.action = ParsedCommandLine::Action::kExtractMissing;
            }
            return parsed;
        }

        bool matched_setting = false;
        for (const SettingOption& option : kSettingOptions) {
            if (argument != option.name) continue;
            matched_setting = true;
            if (option.fixed_value) {
                options.overrides.emplace_back(option.key, option.fixed_value);
            } else {
                if (!value) return not_understood();
                // The value is checked as a number only when the option has a range: "--scale 9"
                // is refused, while "--language" takes any text.
                if (option.high >= option.low && !checked_number(value, option.low, option.high))
                    return not_understood();
                options.overrides.emplace_back(option.key, value);
                // Skips the value that was just used.
                ++i;
            }
            break;
        }
        if (matched_setting) continue;
        // Turns the frame log on as well, through two overrides.
        if (argument == "--frame-log-sync") {
            options.overrides.emplace_back("debug.frame_log", "on");
            options.overrides.emplace_back("debug.frame_log_sync", "on");
            continue;
        }

        // Options without a value.
        bool* flag = nullptr;
        if (argument == "--no-settings") flag = &options.no_settings;
        if (argument == "--log-to-stderr") flag = &options.log_to_stderr;
        if (argument == "--unthrottled") flag = &options.unthrottled;
        if (argument == "--interpret-only") flag = &options.interpret_only;
        if (argument == "--check-2d") flag = &options.check_2d;
        if (flag) {
            *flag = true;
            continue;
        }

        // Counts of frames.
        std::uint64_t* count = nullptr;
        if (argument == "--frames") count = &options.frames;
        if (argument == "--capture-every") count = &options.capture_every;
        if (argument == "--capture-from") count = &options.capture_from;
        if (argument == "--pause-at") count = &options.pause_at;
        if (argument == "--step-count") count = &options.step_count;
        if (count) {
            if (!value) return not_understood();
            // A count must be 1 or more, so 0 left in options means the option was not given,
            // which the checks after the loop rely on.
            auto number = checked_number(value, 1, static_cast<long long>(kMaxFrames));
            if (!number) return not_understood();
            *count = static_cast<std::uint64_t>(*number);
            ++i;
            continue;
        }

        // Files.
        if (argument == "--capture" || argument == "--record-sound" || argument == "--dump-3d" ||
            argument == "--perf-report") {
            if (!value) return not_understood();
            // --capture and --record-sound keep the text as given, while --dump-3d and
            // --perf-report turn it into a path.
            if (argument == "--capture") options.capture_file = value;
            if (argument == "--record-sound") options.record_sound_file = value;
            if (argument == "--dump-3d") options.dump_3d_file = path_from_utf8(value);
            if (argument == "--perf-report") options.perf_report_file = path_from_utf8(value);
            ++i;
            continue;
        }

        // Scripted input.
        if (argument == "--hold") {
            if (!value) return not_understood();
            auto hold = parse_hold(value);
            if (!hold) return fail(std::string("Not a button and frames: ") + value);
            options.input.holds.push_back(*hold);
            ++i;
            continue;
        }
        if (argument == "--touch" || argument == "--touch-wide") {
            if (!value) return not_understood();
            auto touch = parse_touch(value, argument == "--touch-wide");
            if (!touch) return fail(std::string("Not a point and frames: ") + value);
            options.input.touches.push_back(*touch);
            ++i;
            continue;
        }
        if (argument == "--stick") {
            if (!value) return not_understood();
            auto stick = parse_stick(value);
            if (!stick) return fail(std::string("Not a stick position and frames: ") + value);
            options.input.sticks.push_back(*stick);
            ++i;
            continue;
        }

        // Only the first bare word becomes the ROM; a second one, an empty argument or an unknown
        // word starting with '-' falls through to not_understood.
        if (!argument.empty() && argument[0] != '-' && !options.has_rom) {
            options.rom_path = path_from_utf8(argument);
            options.has_rom = true;
            continue;
        }
        return not_understood();
    }

    // These are combinations, not malformed arguments: their message stands alone.
    auto refuse = [&](const char* message) {
        parsed.action = ParsedCommandLine::Action::kError;
        parsed.error = message;
        return parsed;
    };
    // Checked in this order, so when --dump-3d and --capture both lack --frames, the --dump-3d
    // message is the one shown.
    if (!options.dump_3d_file.empty() && options.frames == 0)
        return refuse("--dump-3d needs --frames: it writes the last of them.");
    if (!options.capture_file.empty() && options.frames == 0)
        return refuse("--capture needs --frames: it writes the last of them.");
    // frames is nonzero only when --frames was given, since its value must be at least 1.
    if (options.frames != 0 && !options.has_rom)
        return refuse("--frames needs a ROM: it is for playing one at once.");
    return parsed;
}

int parse_command_line(int argc, char** argv) {
    ParsedCommandLine parsed = scan_arguments(argc, argv);
    switch (parsed.action) {
        case ParsedCommandLine::Action::kVersion:
            std::printf("orvane %s\n", ORVANE_VERSION);
            return 0;
        case ParsedCommandLine::Action::kHelp:
            std::fputs(kUsageText, stdout);
            return 0;
        case ParsedCommandLine::Action::kVideoDrivers:
            // Lists the video drivers built into SDL, one per line.
            for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
                std::printf("%s\n", SDL_GetVideoDriver(i));
            }
            return 0;
        case ParsedCommandLine::Action::kExtractCode:
            return run_code_extraction(parsed.extract_rom, parsed.extract_dir);
        case ParsedCommandLine::Action::kExtractMissing:
            std::fputs("error: --extract-code needs a ROM and a folder\n", stderr);
            return 1;
        case ParsedCommandLine::Action::kError:
            // No window is passed; for malformed arguments the message already holds the usage
            // text.
            show_error(nullptr, parsed.error);
            return 1;
        case ParsedCommandLine::Action::kRun:
            break;
    }
    App app;
    app.options = std::move(parsed.options);
    // run_app gets argc and argv along with the scanned options.
    return run_app(app, argc, argv);
}

}  // namespace orvane::app
