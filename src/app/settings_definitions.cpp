// Every setting of the program, in the order of the settings file and the settings pages.
#include "app/settings.h"

namespace orvane::app {
namespace {

// Fills the fields every kind of setting shares; minimum, maximum and choices keep their zero or
// empty values. The default is copied as given and is never passed through check_setting_value, so
// it has to be written already in stored form: value() returns it as it stands, and is_on and
// is_default compare it as text.
SettingDefinition define(std::string key, const char* page, std::string label, SettingType type,
                         const char* default_value, const char* description,
                         const char* requires_key = "") {
    SettingDefinition definition;
    definition.key = std::move(key);
    // An empty page keeps the setting off every settings page, since SettingsStore::pages skips
    // it, while file_text still writes it to the settings file.
    definition.page = page;
    definition.label = std::move(label);
    definition.description = description;
    definition.type = type;
    definition.default_value = default_value;
    // Empty means the setting depends on no other; otherwise it names the on/off setting that must
    // be on for this one to matter.
    definition.requires_key = requires_key;
    return definition;
}

// The default has to be exactly "on" or "off": check_setting_value turns "yes", "true" or "1" into
// "on" only for values that are set, and is_on compares the raw text with "on".
SettingDefinition on_off(const char* key, const char* page, const char* label,
                         const char* default_value, const char* description) {
    return define(key, page, label, SettingType::kOnOff, default_value, description);
}

// The range runs from minimum to maximum inclusive, as check_setting_value tests it, and
// expected_form shows it as "1 to 8" for display.scale. The default is decimal text such as "2",
// which must lie within the range.
SettingDefinition whole_number(const char* key, const char* page, const char* label,
                               std::int64_t minimum, std::int64_t maximum,
                               const char* default_value, const char* description,
                               const char* requires_key = "") {
    SettingDefinition definition = define(key, page, label, SettingType::kWholeNumber,
                                          default_value, description, requires_key);
    definition.minimum = minimum;
    definition.maximum = maximum;
    return definition;
}

// check_setting_value lowers the input before comparing it with each choice's value, so only a
// choice value written in lower case can ever match, and the default has to be one of them. The
// list's order is the order expected_form names them in, as "one of stacked, side_by_side,
// bottom_only" for display.arrangement.
SettingDefinition one_of(const char* key, const char* page, const char* label,
                         std::vector<SettingChoice> choices, const char* default_value,
                         const char* description, const char* requires_key = "") {
    SettingDefinition definition =
        define(key, page, label, SettingType::kChoice, default_value, description, requires_key);
    definition.choices = std::move(choices);
    return definition;
}

// Any single line is accepted, the empty one included, so an empty default such as game.rom's
// means nothing is set. The key and label are taken as strings so that the control bindings can
// build theirs.
SettingDefinition text(std::string key, const char* page, std::string label,
                       const char* default_value, const char* description) {
    return define(std::move(key), page, std::move(label), SettingType::kText, default_value,
                  description);
}

// One action that can be bound, with its default key and controller button; each becomes two text
// settings in setting_definitions.
struct ControlAction {
    // The last part of both settings' keys, as in controls.keyboard.a.
    const char* action;
    // Follows "Key for " or "Controller button for " in the settings' labels.
    const char* label;
    const char* keyboard;
    // Empty leaves the action without a default controller button, as for each debug action.
    const char* controller;
};

// The controller's face buttons are bound by position, as on the DS: A east, B south, X north,
// Y west.
constexpr ControlAction kControlActions[] = {
    {"a", "A", "X", "b"},
    {"b", "B", "Z", "a"},
    {"x", "X", "S", "y"},
    {"y", "Y", "A", "x"},
    {"l", "L", "Q", "leftshoulder"},
    {"r", "R", "W", "rightshoulder"},
    {"start", "Start", "Return", "start"},
    {"select", "Select", "Right Shift", "back"},
    {"up", "Up", "Up", "dpup"},
    {"down", "Down", "Down", "dpdown"},
    {"left", "Left", "Left", "dpleft"},
    {"right", "Right", "Right", "dpright"},
    {"bottom_screen_only", "Bottom screen only", "F9", "rightstick"},
    {"debug_pause", "Debug: pause", "F5", ""},
    {"debug_step", "Debug: step one frame", "F6", ""},
    {"debug_resume", "Debug: resume", "F7", ""},
    {"debug_overlay", "Debug: frame overlay", "F3", ""},
    {"debug_capture", "Debug: capture this frame", "F8", ""},
};

}  // namespace

// Builds a new list on each call; the default SettingsStore constructor takes it. Its order is the
// order of the settings file and of pages(), which gives Display, Graphics, Sound, Game, Controls,
// Quality of life, Builder and Log, each at its first setting.
std::vector<SettingDefinition> setting_definitions() {
    // Keys are lower case because read_text lowers each line's key before looking it up: a key
    // with a capital letter here could never be read back. Settings with an empty page, such as
    // display.previous_arrangement, game.rom, updates.check and the debug ones, are written to the
    // file but shown on no page. graphics.widescreen_hud depends on graphics.widescreen, and
    // sound.music_volume on sound.music_pack.
    std::vector<SettingDefinition> all = {
        whole_number("display.scale", "Display", "Window size", 1, 8, "2",
                     "Sets the window's size, in times the DS's size."),
        one_of("display.arrangement", "Display", "The two screens",
               {{"stacked", "One above the other"},
                {"side_by_side", "Side by side"},
                {"bottom_only", "Bottom screen only"}},
               "stacked", "Sets where the DS's two screens are placed."),
        one_of("display.previous_arrangement", "", "Screens before the bottom screen only",
               {{"stacked", "One above the other"}, {"side_by_side", "Side by side"}}, "stacked",
               "Sets where the Bottom screen only hotkey goes back to."),
        on_off("display.touch_screen_first", "Display", "Touch screen first", "off",
               "Puts the touch screen above or left of the other."),
        whole_number("display.gap", "Display", "Gap between the screens", 0, 96, "0",
                     "Sets the space between the screens, in DS pixels."),
        one_of("display.scaling", "Display", "Scaling",
               {{"whole", "Whole numbers"}, {"fill", "Fill the window"}}, "whole",
               "Scales the screens by whole numbers, or to fill the window."),
        one_of("display.filter", "Display", "Screen filtering",
               {{"sharp_smooth_edges", "Sharp pixels, smooth edges"},
                {"smooth", "Smooth (bilinear)"},
                {"sharp", "Sharp (nearest)"}},
               "sharp_smooth_edges", "Sets how the screens' pixels are smoothed when scaled."),
        on_off("display.fullscreen", "Display", "Full screen", "off",
               "Starts full screen; F11 switches it."),
        on_off("display.vsync", "Display", "Wait for the screen's refresh", "on",
               "Shows each picture when the screen refreshes, without tearing."),
        one_of("display.renderer", "Display", "Drawing",
               {{"vulkan", "Vulkan"}, {"system", "The system's own"}}, "vulkan",
               "Sets what draws the window, from the next start."),
        one_of("graphics.drawing_3d", "Graphics", "3D drawing",
               {{"hardware", "Graphics hardware"}, {"processor", "Processor"}}, "hardware",
               "Sets what draws 3D scenes: the graphics hardware (fast, sharper) or the "
               "processor (exact)."),
        one_of("graphics.resolution_3d", "Graphics", "3D resolution",
               {{"auto", "To fit the window"},
                {"1", "1x (256 by 192)"},
                {"2", "2x"},
                {"3", "3x"},
                {"4", "4x"},
                {"5", "5x"},
                {"6", "6x"},
                {"7", "7x"},
                {"8", "8x (2048 by 1536)"}},
               "auto",
               "Sets how many times the DS's resolution the graphics hardware draws 3D scenes "
               "at."),
        on_off("graphics.fine_coordinates", "Graphics", "High-resolution coordinates", "on",
               "Above 1x, places 3D models between the DS's pixels, so that they move smoothly."),
        one_of("graphics.edge_marking", "Graphics", "Outlines",
               {{"original", "Original thickness"}, {"pixel", "1 pixel"}, {"off", "Off"}},
               "original",
               "Sets the outlines the game draws around 3D models (edge marking): as wide as a "
               "DS pixel at any resolution, one pixel wide, or none."),
        on_off("graphics.widescreen", "Graphics", "Widescreen (3D)", "off",
               "With the graphics hardware, shows the 3D scene on the main screen a third wider "
               "(16:9). The 2D pictures stay 4:3, but for the HUD (Widescreen HUD)."),
        one_of("graphics.widescreen_hud", "Graphics", "Widescreen HUD",
               {{"wide", "Wide"}, {"centred", "Centred"}}, "wide",
               "In widescreen, draws the boxes, icons and bars of the menus and the field at the "
               "wide screen's edges (Wide), or where the game puts them, in the middle "
               "(Centred).",
               "graphics.widescreen"),
        one_of("graphics.textures", "Graphics", "Textures in 3D scenes",
               {{"sharp", "Sharp (nearest)"}, {"smooth", "Smooth (bilinear)"}}, "sharp",
               "Sets whether 3D textures are drawn sharp, as on the DS, or smoothed."),
        on_off("sound.enabled", "Sound", "Sound", "on", "Plays the game's sound and music."),
        whole_number("sound.volume", "Sound", "Volume", 0, 100, "100",
                     "Sets how loud the game's sound is, in percent."),
        one_of("sound.quality", "Sound", "Sound quality",
               {{"enhanced", "Enhanced"}, {"original", "Original (as the DS)"}}, "enhanced",
               "Enhanced plays the mix of the game's sound at full precision. Original rounds it "
               "to 10 bits, as the DS does."),
        one_of("sound.interpolation", "Sound", "Interpolation",
               {{"none", "None (as the DS)"},
                {"linear", "Linear"},
                {"cosine", "Cosine"},
                {"cubic", "Cubic"},
                {"gaussian", "Gaussian (as the SNES)"}},
               "cubic",
               "Makes the game's sampled sounds go smoothly from one sample to the next, for "
               "less hiss. None holds each sample until the next, as the DS does."),
        on_off("sound.music_pack", "Sound", "Replacement music", "on",
               "Plays Ogg Vorbis files from the \"music\" folder in the user data folder in "
               "place of the game's music: a file named after a piece of the game's music "
               "(SEQ_MAP1.ogg), or as music.ini there says, with a loop of its own. From the "
               "next piece of music."),
        whole_number("sound.music_volume", "Sound", "Replacement music volume", 0, 200, "100",
                     "Sets how loud the replacement music is, in percent of its usual level.",
                     "sound.music_pack"),
        on_off("game.play_built", "Game", "Play the built game", "on",
               "Plays the game built from your ROM, when there is one."),
        one_of("game.language", "Game", "Language",
               {{"english", "English"},
                {"french", "French (Fran\u00e7ais)"},
                {"german", "German (Deutsch)"},
                {"italian", "Italian (Italiano)"},
                {"spanish", "Spanish (Espa\u00f1ol)"},
                {"japanese", "Japanese"}},
               "english", "Sets the language of the game's text, from the next start of the game."),
        on_off("controls.analog_walking", "Controls", "Left stick: analog walking", "on",
               "On the field, a controller's left stick walks in any direction, from a walk to a "
               "run by how far it is pushed. Off: the stick is the d-pad, as everywhere else."),
        on_off("quality_of_life.skip_opening", "Quality of life", "Skip the opening with Start",
               "on",
               "In a new game, Start skips the long story at the start, up to the game's "
               "title."),
        text("game.rom", "", "ROM", "", "Holds the ROM last chosen."),
        whole_number("builder.jobs", "Builder", "Parallel jobs", 0, 256, "0",
                     "Sets how many files the builder compiles at once; 0 for one for each "
                     "processor."),
        text("builder.compiler", "Builder", "Compiler", "",
             "Names a C++ compiler for the builder to use, such as g++ or clang++; empty for "
             "Zig."),
        one_of("log.level", "Log", "Detail",
               {{"error", "Errors"},
                {"warning", "Warnings"},
                {"info", "What happens (normal)"},
                {"debug", "In detail"}},
               "info", "Sets how much the log records."),
        whole_number("log.kept", "Log", "Logs kept", 1, 100, "10",
                     "Sets how many runs' logs are kept."),
        on_off("updates.check", "", "Check for updates", "on",
               "When the launcher starts, asks GitHub whether a newer version of Orvane is out. "
               "Only the list of releases is fetched; nothing about you or your game is sent."),
        on_off("debug.frame_log", "", "Frame log", "off",
               "Writes what each frame costs to orvane-frames.csv, next to the program, from the "
               "next start of the game."),
        on_off("debug.frame_log_sync", "", "Sync mode", "off",
               "With the frame log: waits for the graphics hardware after each of its passes, so "
               "that the log has each pass's real time. The game runs slower."),
        on_off("debug.processor_2d", "", "2D by the processor", "off",
               "Draws the 2D pictures (backgrounds, sprites, text) with the processor, in place "
               "of the graphics hardware, to compare the two. The game runs slower."),
        on_off("debug.pause_step", "", "Pause and step", "off",
               "Hotkeys hold the game after the current frame (F5), run exactly one frame (F6) "
               "and run on (F7). While held, nothing of the game runs; only the window is "
               "drawn."),
        on_off("debug.frame_overlay", "", "Frame overlay", "off",
               "Shows the frame number, the frame's time, its three costliest parts and the "
               "graphics card in a corner of the window, over the game's screens. F3 shows or "
               "hides it."),
        on_off("debug.capture_hotkey", "", "Capture this frame", "off",
               "F8 writes the picture shown and the frame's row of the frame log to the captures "
               "folder in the user data folder."),
        on_off("debug.perf_report", "", "Performance report", "off",
               "At the end of each game, writes orvane-performance.json next to the program: the "
               "system, the graphics card and its driver, the settings and what each frame cost. "
               "No pictures, game text, names or paths."),
        on_off("debug.gpu_workarounds", "", "Known GPU issue workarounds", "on",
               "Applies the workarounds for the graphics card and driver in use where they are "
               "known to have a problem. Switch off to check whether they are still needed."),
    };

    // Shared by every binding; since text settings accept an empty line, clearing a binding is a
    // valid value.
    constexpr const char* kBindingDescription = "Binds a control to it; empty for none.";
    // Appended after the list above, so the bindings come last in the file: for each of the 18
    // actions a keyboard setting and then a controller one, 36 settings in all, each with an empty
    // page so that no settings page lists them.
    for (const ControlAction& control : kControlActions) {
        // For the action "a" this gives the key controls.keyboard.a, the label "Key for A" and the
        // default "X".
        all.push_back(text(std::string("controls.keyboard.") + control.action, "",
                           std::string("Key for ") + control.label, control.keyboard,
                           kBindingDescription));
        // For the action "a" this gives controls.controller.a, the label "Controller button for A"
        // and the default "b".
        all.push_back(text(std::string("controls.controller.") + control.action, "",
                           std::string("Controller button for ") + control.label,
                           control.controller, kBindingDescription));
    }
    return all;
}

}  // namespace orvane::app
