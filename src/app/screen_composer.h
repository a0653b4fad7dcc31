#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/result.h"
#include "nds/screen_pictures.h"

struct SDL_Renderer;
struct SDL_Texture;

namespace orvane::app {

class SettingsStore;

using nds::kScreenHeight;
using nds::kScreenWidth;
using nds::ScreenPictures;

enum class Arrangement { kStacked, kSideBySide, kBottomOnly };
enum class ScreenFilter { kSharp, kSmooth, kSharpSmoothEdges };

// How the two screens are placed and drawn in the window.
struct ScreenArrangement {
    Arrangement arrangement = Arrangement::kStacked;
    bool whole = true;  // whole-number scaling, else filling the window
    int gap = 0;        // DS pixels between the screens
    bool touch_screen_first = false;
    ScreenFilter filter = ScreenFilter::kSharpSmoothEdges;
    // The screen shown 4/3 as wide (0 the main screen's place, 1 the touch screen's), or -1.
    int wide_screen = -1;
};

// DS columns a wide screen spans: 256 x 4/3, the 256 real ones in the middle.
constexpr double kWideColumns = 1024.0 / 3.0;

// The display settings as they stand.
ScreenArrangement screen_arrangement(const SettingsStore& settings);

// Where the two screens go in the window, in window pixels.
struct ScreenPlacement {
    int x = 0, y = 0, width = 0, height = 0;
};
struct ScreenLayout {
    ScreenPlacement top;     // the main screen; empty when not shown
    ScreenPlacement bottom;  // the touch screen
    double scale = 0;        // window pixels per DS pixel
};

// The screens' places in a window of `width` x `height`.
ScreenLayout layout_screens(int width, int height, const ScreenArrangement& arrangement);

// How many times a screen is enlarged with sharp pixels before it is smoothed to its place:
// `source_scale` is the picture's own scale, `window_scale` the scale it is drawn at and
// `max_texture_size` the renderer's limit (0 when it has none).
int enlargement_factor(int source_scale, double window_scale, int max_texture_size);

// One pixel of the console's pictures (nds::ScreenPictures) as presented: 8 bits a channel,
// 0x00BBGGRR.
constexpr std::uint32_t presentation_pixel(std::uint32_t pixel) {
    std::uint32_t out = 0;
    for (int channel = 0; channel < 3; ++channel) {
        std::uint32_t c6 = (pixel >> (6 * channel)) & 0x3F;
        out |= ((c6 << 2) | (c6 >> 4)) << (8 * channel);
    }
    return out;
}

// Keeps the two screens' pictures in textures of the renderer and composes them into its
// current target with the arrangement's placement and filter.
class ScreenComposer {
public:
    ScreenComposer() = default;
    ~ScreenComposer();
    ScreenComposer(const ScreenComposer&) = delete;
    ScreenComposer& operator=(const ScreenComposer&) = delete;

    // Makes the screens' textures. Error: "Cannot make a texture for the screens: " + why.
    Result<> create(SDL_Renderer* renderer);
    // Takes the frame's pictures, but for the screens in `composed_elsewhere` (bit 0 the top
    // one), which `show_presented` is given.
    void show(const ScreenPictures& pictures, unsigned composed_elsewhere = 0);
    // Takes one screen's picture composed elsewhere, already as presented (0x00BBGGRR), at
    // `scale` times the DS's resolution: `width` (256 scale when 0) x (192 scale) pixels. A
    // picture wider than 256 scale is a wide one, the DS's columns in its middle.
    void show_presented(int index, std::span<const std::uint32_t> presented, int scale = 1,
                        unsigned width = 0);
    // Clears the target to black and draws both screens.
    void compose(const ScreenArrangement& arrangement);
    // The filter changed: a failed enlargement may be tried again.
    void filter_changed() { enlarging_failed_ = false; }
    // The renderer's targets lost their contents.
    void targets_reset();
    // The renderer lost every texture: makes them again, with the pictures they showed.
    Result<> device_reset();

private:
    struct Screen {
        SDL_Texture* picture = nullptr;     // the display's picture, `width` x 192 `scale`
        int scale = 1;                      // of `picture` and `pixels`
        int width = kScreenWidth;           // of `picture` and `pixels`
        SDL_Texture* enlarged = nullptr;    // the picture enlarged with sharp pixels
        int factor = 1;                     // of `enlarged`
        bool enlarged_current = false;      // whether `enlarged` shows `picture`
        int sampling = -1;                  // of `picture`, as last set
        std::vector<std::uint32_t> pixels;  // `picture`'s contents, kept for a device reset
        bool blank = true;
    };

    void release();
    void upload(Screen& screen);
    // Makes the screen's picture texture at `scale`; false when SDL cannot.
    bool make_picture(Screen& screen, int scale);
    // Takes pictures at `scale` and `width` from now on: the texture made again, the pixels
    // cleared.
    void resize(Screen& screen, int scale, int width);
    // The picture to draw for a screen at `scale` with the filter, enlarged first when the
    // filter asks for it; sets the picture's sampling.
    SDL_Texture* source_for(int index, double scale, ScreenFilter filter);
    SDL_Texture* enlarged(int index, int factor);
    void set_sampling(Screen& screen, bool smooth);

    SDL_Renderer* renderer_ = nullptr;
    std::array<Screen, 2> screens_;
    int max_texture_size_ = 0;
    bool enlarging_failed_ = false;
};

}  // namespace orvane::app
