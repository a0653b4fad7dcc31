/*
 * Holds the command-line help and joins it to an error message. kUsageText is one raw string
 * literal ending in a line feed. Its first part is the options that change a setting for this run
 * only. Next come the other options: testing, capture, logging and the ones that stop at once.
 * Last is the default keyboard, controller and mouse layout. with_usage puts a message above that
 * text for show_error.
 */
#include "app/usage.h"

namespace orvane::app {

// Printed by --help and after every command-line error.
const char* const kUsageText =
    R"USAGE(Usage: orvane [options] [ROM file, or a directory extracted from it]

Without a ROM, the launcher is shown: choose the ROM, build the game, change the
settings. With one, it is played at once.

These change a setting for this run only (the settings themselves are kept in
the user data directory, and changed in the launcher or the game's menu):
  --scale N             start with the screens N times their size (1 to 8)
  --side-by-side        the screens side by side instead of one above the other
  --bottom-only         the touch screen alone
  --gap N               N DS pixels between the screens (0 to 96)
  --touch-screen-first  the touch screen above (or left of) the other
  --fit                 fill the window instead of scaling by whole numbers
  --fullscreen          start full screen
  --no-vsync            do not wait for the screen's refresh to show a picture
  --screen-filter MODE  scaling the screens: sharp_smooth_edges (sharp pixels,
                        smooth edges; the default), smooth (bilinear) or
                        sharp (nearest)
  --textures MODE       3D scenes' textures: sharp (nearest, as on the DS) or
                        smooth (bilinear)
  --3d WAY              drawing 3D scenes: hardware (the graphics hardware; the
                        default) or processor (exact, slower)
  --3d-resolution N     the graphics hardware's 3D at N times the DS's
                        resolution (1 to 8), or auto (to fit the window)
  --edge-marking MODE   outlines the game draws around 3D models: original (as
                        wide as a DS pixel; the default), pixel (one pixel of
                        the 3D resolution) or off
  --widescreen          the 3D scene on the main screen a third wider (16:9),
                        with the graphics hardware
  --mute                no sound
  --sound-quality MODE  the game's sound mixed at full precision: enhanced (the
                        default) or original (rounded to 10 bits, as the DS)
  --interpolation MODE  sampled sounds between their samples:
                        none (as the DS), linear, cosine, cubic (the default)
                        or gaussian
  --no-music-pack       the game's own music, not the replacement music
  --language LANGUAGE   the console's language, which the game shows its text in:
                        english, french, german, italian, spanish or japanese
  --renderer WAY        drawing the window: vulkan (the default; the system's own
                        where Vulkan cannot be used) or system
  --log-level LEVEL     error, warning, info or debug
  --frame-log           write what each frame costs to orvane-frames.csv,
                        next to the program
  --frame-log-sync      the same, waiting for the graphics hardware after each
                        pass, so that the log has each pass's real time
  --processor-2d        draw the 2D pictures with the processor, not the
                        graphics hardware (to compare the two)

Other options:
  --no-settings         use the default settings, and do not keep any changes
  --log-to-stderr       also write the log to the standard error stream
  --unthrottled         run as fast as possible instead of at the console's rate
  --frames N            stop after N frames
  --hold BUTTON@F[-L]   hold a DS button from frame F to frame L (counting from 1),
                        as if pressed; may be given more than once
  --touch X,Y@F[-L]     touch the touch screen at pixel X,Y from frame F to frame L;
                        may be given more than once
  --touch-wide X,Y@F[-L]  the same on a wide touch screen (widescreen): X from -64
                        to 319, the DS's columns 0 to 255 in the middle
  --stick X,Y@F[-L]     push a controller's left stick to X,Y (percent of its reach,
                        -100 to 100, down positive) from frame F to frame L
  --capture FILE        with --frames, write the window's last frame to FILE (BMP)
  --capture-every N     with --capture, also write every Nth frame, to FILE-N.bmp
  --capture-from F      with --capture-every, from frame F on
  --dump-3d FILE        with --frames, write the 3D scene of the last frame to FILE,
                        to find faults in its drawing (it holds the game's textures)
  --pause-at N          hold the game after frame N (as the Pause and step hotkeys)
  --step-count M        with --pause-at, then run M frames one at a time, each
                        shown (and captured with --capture-every 1), and run on
  --perf-report FILE    at the end, write the performance report (JSON) to FILE
  --check-2d            draw the 2D pictures with the processor too, and log where
                        the graphics hardware's differ
  --record-sound FILE   keep the program's sound in FILE (WAV, 16-bit stereo,
                        48,000 samples a second)
  --interpret-only      do not use the translated code (orvane-game only)
  --video-drivers       list the window systems this build can use, and stop
  --extract-code ROM DIR  check the ROM, write its program code to DIR (for the
                        game builder), and stop
  --version             print the version, and stop

Keyboard, unless changed in Settings, Controls: arrows, X = A, Z = B, S = X,
A = Y, Q = L, W = R, Enter = Start, Right Shift = Select. Controllers: by
position, as on the DS. The left mouse
button on the touch screen is the stylus. Escape (or a controller's guide
button): the menu. F11 or Alt+Enter: full screen. Tab: stacked or side by side.
F12: whole-number scaling or fill. F9: the touch screen alone, or back.
)USAGE";

// A message "bad --scale" comes out as "bad --scale", a blank line, then the usage text.
std::string with_usage(std::string_view message) {
    std::string text = std::string(message) + "\n\n" + kUsageText;
    // Drops the line feed that ends kUsageText, since show_error writes one of its own. Without
    // this, standard error would end in an empty line.
    text.pop_back();
    return text;
}

}  // namespace orvane::app
