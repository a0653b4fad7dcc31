#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::app {

// A first and a last frame, both counted from 1, last >= first.
struct FrameRange {
    std::uint64_t first = 1;
    std::uint64_t last = 1;
    bool contains(std::uint64_t frame) const { return frame >= first && frame <= last; }
};

struct Hold {
    int button = 0;  // 0..11 in the DS key register's bit order
    FrameRange frames;
};

struct Touch {
    int x = 0;  // 0..255, or -64..319 when wide
    int y = 0;  // 0..191
    bool wide = false;
    FrameRange frames;
};

struct StickPush {
    int x = 0;  // percent of the stick's reach, -100..100
    int y = 0;  // down positive
    FrameRange frames;
};

// Buttons, touches and stick pushes given on the command line, kept in command-line order.
struct ScriptedInput {
    std::vector<Hold> holds;
    std::vector<Touch> touches;
    std::vector<StickPush> sticks;

    // The OR of every hold whose range holds the frame (bit = button index).
    std::uint32_t held_buttons(std::uint64_t frame) const;
    // The first touch, in command-line order, whose range holds the frame.
    std::optional<Touch> touch_at(std::uint64_t frame) const;
    // The first stick push whose range holds the frame.
    std::optional<StickPush> stick_at(std::uint64_t frame) const;
};

// One setting changed for this run only: (key, value text), checked when applied.
using RunOverride = std::pair<std::string, std::string>;

// Everything the command line asks for this run. Never written to the settings file.
struct RunOptions {
    std::filesystem::path rom_path;
    bool has_rom = false;
    bool unthrottled = false;
    bool interpret_only = false;
    std::uint64_t frames = 0;  // 0: no limit
    std::string capture_file;
    std::uint64_t capture_every = 0;
    std::uint64_t capture_from = 0;
    std::filesystem::path dump_3d_file;
    bool check_2d = false;
    std::uint64_t pause_at = 0;
    std::uint64_t step_count = 0;
    std::filesystem::path perf_report_file;
    std::string record_sound_file;
    ScriptedInput input;
    bool no_settings = false;
    bool log_to_stderr = false;
    std::vector<RunOverride> overrides;
};

// The names of the twelve DS buttons in the key register's bit order.
extern const char* const kButtonNames[12];

}  // namespace orvane::app
