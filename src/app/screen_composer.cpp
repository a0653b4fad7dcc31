/*
 * Turns the settings into a screen arrangement, places the two screens in the window and draws
 * them through SDL. Each screen keeps a pixel buffer and a streaming texture made from it. For the
 * sharp-with-smooth-edges filter it also keeps an enlarged render-target copy, drawn from the
 * picture with nearest sampling and then shown with linear sampling. show and show_presented fill
 * the buffers and upload them, which marks the enlarged copy stale; compose lays out the screens,
 * prepares each source, then clears and draws. create must run with a renderer before anything is
 * drawn, and again through device_reset.
 */
#include "app/screen_composer.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/log.h"
#include "app/settings.h"

namespace orvane::app {

namespace {

// Pixels in one screen at the DS's own size; a picture shorter than this is shown black.
constexpr std::size_t kScreenPixels = static_cast<std::size_t>(kScreenWidth) * kScreenHeight;

}  // namespace

// Unknown arrangement text falls back to stacked and unknown filter text to sharp with smooth
// edges; scaling is whole unless the value is exactly "fill".
ScreenArrangement screen_arrangement(const SettingsStore& settings) {
    ScreenArrangement out;
    const std::string& arrangement = settings.value("display.arrangement");
    out.arrangement = arrangement == "side_by_side"  ? Arrangement::kSideBySide
                      : arrangement == "bottom_only" ? Arrangement::kBottomOnly
                                                     : Arrangement::kStacked;
    out.whole = settings.value("display.scaling") != "fill";
    out.gap = static_cast<int>(settings.number("display.gap"));
    out.touch_screen_first = settings.is_on("display.touch_screen_first");
    const std::string& filter = settings.value("display.filter");
    out.filter = filter == "sharp"    ? ScreenFilter::kSharp
                 : filter == "smooth" ? ScreenFilter::kSmooth
                                      : ScreenFilter::kSharpSmoothEdges;
    return out;
}

ScreenLayout layout_screens(int width, int height, const ScreenArrangement& arrangement) {
    ScreenLayout layout;
    const double gap = arrangement.gap;
    // Widths at scale 1 of the screens in their order in the group (touch screen first or not).
    const bool bottom_only = arrangement.arrangement == Arrangement::kBottomOnly;
    // Index of the screen placed first in the group: screen 1 when the touch screen leads or is
    // the only one shown, else screen 0.
    const int first_screen = bottom_only || arrangement.touch_screen_first ? 1 : 0;
    auto screen_width = [&arrangement](int screen) {
        return screen == arrangement.wide_screen ? kWideColumns : double{kScreenWidth};
    };
    const double widths[2] = {screen_width(first_screen), screen_width(1 - first_screen)};
    double group_width = widths[0];
    double group_height = kScreenHeight;
    if (arrangement.arrangement == Arrangement::kStacked) {
        group_width = std::max(widths[0], widths[1]);
        group_height = 2.0 * kScreenHeight + gap;
    }
    if (arrangement.arrangement == Arrangement::kSideBySide)
        group_width = widths[0] + widths[1] + gap;

    // The largest scale at which the whole group fits both ways. Example: a 512 by 384 window with
    // stacked 256 by 192 screens and no gap gives min(2, 1) = 1.
    double scale = std::min(width / group_width, height / group_height);
    // Half a pixel of slack, so that a window of exactly k times the size scales by k.
    if (arrangement.whole && scale >= 1)
        scale = std::floor(scale + 0.5 / std::max(group_width, group_height));
    // A zero-sized window gives scale 0 and an empty layout, whose zero widths make compose skip
    // both screens.
    if (scale <= 0) return layout;
    // From 1 up, whole scaling has already rounded down to an integer; below 1 the fractional
    // scale is kept so the group still fits.
    layout.scale = scale;

    auto scaled = [scale](double v) { return static_cast<int>(std::lround(v * scale)); };
    // Offsets centre the scaled group in the window; integer division drops an odd leftover pixel.
    const int x0 = (width - scaled(group_width)) / 2;
    const int y0 = (height - scaled(group_height)) / 2;
    ScreenPlacement first{x0, y0, scaled(widths[0]), scaled(kScreenHeight)};
    // With only the bottom screen shown, the single placement goes to bottom and top stays empty,
    // so compose draws one screen.
    if (bottom_only) {
        layout.bottom = first;
        return layout;
    }
    ScreenPlacement second{x0, y0, scaled(widths[1]), scaled(kScreenHeight)};
    if (arrangement.arrangement == Arrangement::kStacked) {
        // Each centred within the group.
        first.x = x0 + (scaled(group_width) - first.width) / 2;
        second.x = x0 + (scaled(group_width) - second.width) / 2;
        second.y = y0 + scaled(kScreenHeight + gap);
    } else {
        // Side by side: the second starts at the first's width plus the gap, scaled as one sum;
        // both keep the group's top edge.
        second.x = x0 + scaled(widths[0] + gap);
    }
    // first and second are in group order; mapping them back to top and bottom undoes the
    // touch-screen-first swap.
    layout.top = arrangement.touch_screen_first ? second : first;
    layout.bottom = arrangement.touch_screen_first ? first : second;
    return layout;
}

// Enlargement before smooth scaling is the window scale rounded up (at least 1) plus the source
// scale less one, cut to the DS widths that fit the largest texture. It is then rounded down to a
// multiple of the source scale, since enlarged divides the factor by it, but never below it.
// Example: source 1 at window 2.5 gives 3; source 2 at 2.5 gives limit 4, factor 4.
int enlargement_factor(int source_scale, double window_scale, int max_texture_size) {
    const int b = std::max(source_scale, 1);
    const int c = window_scale <= 1 ? 1 : static_cast<int>(std::ceil(window_scale));
    int limit = b + c - 1;
    if (max_texture_size > 0) limit = std::min(limit, max_texture_size / kScreenWidth);
    return std::max(limit / b * b, b);
}

ScreenComposer::~ScreenComposer() {
    release();
}

// Destroys both textures of each screen and resets factor, sampling and the stale flag; the pixel
// buffers stay, so create can upload them again.
void ScreenComposer::release() {
    for (Screen& screen : screens_) {
        if (screen.enlarged) SDL_DestroyTexture(screen.enlarged);
        if (screen.picture) SDL_DestroyTexture(screen.picture);
        screen.enlarged = nullptr;
        screen.picture = nullptr;
        screen.factor = 1;
        screen.sampling = -1;
        screen.enlarged_current = false;
    }
}

// Starts over with the given renderer. The smaller positive texture side is kept for
// enlargement_factor, then each screen gets a picture at its current scale, an all-zero buffer if
// it has none, and an upload. Any texture failure releases everything and returns SDL's reason.
Result<> ScreenComposer::create(SDL_Renderer* renderer) {
    release();
    renderer_ = renderer;
    SDL_RendererInfo info{};
    // Zero stands for no known limit, which enlargement_factor leaves uncut.
    max_texture_size_ = 0;
    if (SDL_GetRendererInfo(renderer, &info) == 0) {
        int sides[] = {info.max_texture_width, info.max_texture_height};
        for (int side : sides) {
            if (side > 0)
                max_texture_size_ = max_texture_size_ ? std::min(max_texture_size_, side) : side;
        }
    }
    for (Screen& screen : screens_) {
        if (!make_picture(screen, screen.scale)) {
            std::string reason = SDL_GetError();
            release();
            return error("Cannot make a texture for the screens: " + reason);
        }
        if (screen.pixels.empty())
            screen.pixels.assign(std::size_t{static_cast<unsigned>(screen.width)} * kScreenHeight *
                                     static_cast<unsigned>(screen.scale),
                                 0);
        upload(screen);
    }
    return {};
}

// Reallocates the buffer as black for the new size and marks it blank; a failed texture is only
// logged, leaving the picture null, which upload and compose then skip.
void ScreenComposer::resize(Screen& screen, int scale, int width) {
    screen.width = width;
    screen.pixels.assign(
        std::size_t{static_cast<unsigned>(width)} * kScreenHeight * static_cast<unsigned>(scale),
        0);
    screen.blank = true;
    if (!make_picture(screen, scale))
        log_warning("window", std::string("cannot make a texture for a screen at ") +
                                  std::to_string(scale) + " times: " + SDL_GetError());
    upload(screen);
}

// The new texture is the screen's width by scale times the DS height; its scale mode is unrecorded
// (sampling -1) and the enlarged copy is stale.
bool ScreenComposer::make_picture(Screen& screen, int scale) {
    if (screen.picture) SDL_DestroyTexture(screen.picture);
    screen.picture =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_XBGR8888, SDL_TEXTUREACCESS_STREAMING,
                          screen.width, kScreenHeight * scale);
    screen.scale = scale;
    screen.sampling = -1;
    screen.enlarged_current = false;
    return screen.picture != nullptr;
}

// Rebuilds every texture on the same renderer and uploads the kept pixels again.
Result<> ScreenComposer::device_reset() {
    return create(renderer_);
}

// Only marks the enlarged copies stale, so the next enlarged call redraws them from the pictures.
void ScreenComposer::targets_reset() {
    for (Screen& screen : screens_) screen.enlarged_current = false;
}

// Pitch is the width times four bytes per pixel; every upload makes the enlarged copy stale.
void ScreenComposer::upload(Screen& screen) {
    if (screen.picture)
        SDL_UpdateTexture(screen.picture, nullptr, screen.pixels.data(), screen.width * 4);
    screen.enlarged_current = false;
}

// Bits set in composed_elsewhere skip the screens filled by show_presented. The rest go back to
// the DS size. A picture that is too short shows black, cleared only once while the screen stays
// blank, and a full one is converted with presentation_pixel.
void ScreenComposer::show(const ScreenPictures& pictures, unsigned composed_elsewhere) {
    for (std::size_t i = 0; i < screens_.size(); ++i) {
        if ((composed_elsewhere >> i) & 1) continue;
        Screen& screen = screens_[i];
        std::span<const std::uint32_t> picture = pictures.screens[i];
        if (screen.scale != 1 || screen.width != kScreenWidth) resize(screen, 1, kScreenWidth);
        if (picture.size() < kScreenPixels) {
            if (screen.blank) continue;
            std::fill(screen.pixels.begin(), screen.pixels.end(), 0u);
            screen.blank = true;
        } else {
            std::transform(picture.begin(), picture.begin() + kScreenPixels, screen.pixels.begin(),
                           presentation_pixel);
            screen.blank = false;
        }
        upload(screen);
    }
}

// index & 1 keeps the screen at 0 or 1. Width 0 means the DS width at the clamped scale, so scale
// 2 needs 512 x 192 x 2 pixels; a shorter buffer is ignored and the old picture stays.
void ScreenComposer::show_presented(int index, std::span<const std::uint32_t> presented, int scale,
                                    unsigned width) {
    Screen& screen = screens_[static_cast<std::size_t>(index & 1)];
    scale = std::clamp(scale, 1, 8);
    // No wider than a wide screen at the scale, and never narrower than the DS's.
    const int w = std::clamp(width == 0 ? kScreenWidth * scale : static_cast<int>(width),
                             kScreenWidth * scale, 342 * scale);
    const std::size_t pixels =
        std::size_t{static_cast<unsigned>(w)} * kScreenHeight * static_cast<std::size_t>(scale);
    if (presented.size() < pixels) return;
    if (screen.scale != scale || screen.width != w) resize(screen, scale, w);
    std::copy(presented.begin(), presented.begin() + static_cast<std::ptrdiff_t>(pixels),
              screen.pixels.begin());
    screen.blank = false;
    upload(screen);
}

// The SDL mode is cached so the texture is changed only when it differs; -1 forces the first set.
void ScreenComposer::set_sampling(Screen& screen, bool smooth) {
    int mode = smooth ? SDL_ScaleModeLinear : SDL_ScaleModeNearest;
    if (screen.sampling == mode) return;
    SDL_SetTextureScaleMode(screen.picture, static_cast<SDL_ScaleMode>(mode));
    screen.sampling = mode;
}

// The enlarged copy is factor times the DS height, and the picture width times factor over the
// source scale. It is recreated only when the factor changes and redrawn from the picture with
// nearest sampling when stale. Any failure returns nullptr with SDL's error set.
SDL_Texture* ScreenComposer::enlarged(int index, int factor) {
    Screen& screen = screens_[static_cast<std::size_t>(index)];
    if (!screen.enlarged || screen.factor != factor) {
        if (screen.enlarged) SDL_DestroyTexture(screen.enlarged);
        screen.enlarged = nullptr;
        if (!SDL_RenderTargetSupported(renderer_)) {
            SDL_SetError("the renderer cannot draw into textures");
            return nullptr;
        }
        screen.enlarged =
            SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                              screen.width * (factor / screen.scale), kScreenHeight * factor);
        if (!screen.enlarged) return nullptr;
        SDL_SetTextureScaleMode(screen.enlarged, SDL_ScaleModeLinear);
        screen.factor = factor;
        screen.enlarged_current = false;
        log_printf(LogLevel::kDebug, "window", "screen %d enlarged %d times before smoothing",
                   index + 1, factor);
    }
    if (!screen.enlarged_current) {
        set_sampling(screen, false);
        SDL_Texture* previous = SDL_GetRenderTarget(renderer_);
        // A target that cannot be set leaves the previous one current, so there is nothing to
        // restore.
        if (SDL_SetRenderTarget(renderer_, screen.enlarged) != 0) return nullptr;
        bool drawn = SDL_RenderCopy(renderer_, screen.picture, nullptr, nullptr) == 0;
        SDL_SetRenderTarget(renderer_, previous);
        if (!drawn) return nullptr;
        screen.enlarged_current = true;
    }
    return screen.enlarged;
}

// When the factor equals the source scale there is nothing to enlarge, so the picture itself is
// smoothed. After one failure, enlarging_failed_ is not cleared by create or release, and this
// filter falls to the nearest sampling below.
SDL_Texture* ScreenComposer::source_for(int index, double scale, ScreenFilter filter) {
    Screen& screen = screens_[static_cast<std::size_t>(index)];
    if (filter == ScreenFilter::kSharpSmoothEdges && !enlarging_failed_) {
        int factor = enlargement_factor(screen.scale, scale, max_texture_size_);
        if (factor == screen.scale) {
            set_sampling(screen, true);
            return screen.picture;
        }
        if (SDL_Texture* texture = enlarged(index, factor)) return texture;
        enlarging_failed_ = true;
        log_warning("window",
                    std::string("cannot make the enlarged screens, so they are shown sharp: ") +
                        SDL_GetError());
    }
    set_sampling(screen, filter == ScreenFilter::kSmooth);
    return screen.picture;
}

// Sources are prepared first, then the target is cleared black and each placed screen drawn. A
// picture whose columns match its slot fills the slot; any other picture keeps its proportion,
// centred on the slot and clipped to it.
void ScreenComposer::compose(const ScreenArrangement& arrangement) {
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer_, &width, &height);
    ScreenLayout layout = layout_screens(width, height, arrangement);
    const ScreenPlacement places[2] = {layout.top, layout.bottom};
    // Enlarging draws into other targets, so it comes before anything is drawn in this one.
    SDL_Texture* sources[2] = {};
    for (int i = 0; i < 2; ++i) {
        if (places[i].width > 0 && screens_[static_cast<std::size_t>(i)].picture)
            sources[i] = source_for(i, layout.scale, arrangement.filter);
    }
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    for (int i = 0; i < 2; ++i) {
        if (!sources[i]) continue;
        const ScreenPlacement& place = places[i];
        const Screen& screen = screens_[static_cast<std::size_t>(i)];
        // The DS's columns keep their place and size: a wide picture spreads out to both sides,
        // cut at the screen's edges.
        const double columns = i == arrangement.wide_screen ? kWideColumns : double{kScreenWidth};
        const double picture_columns = static_cast<double>(screen.width) / screen.scale;
        if (picture_columns == columns) {
            SDL_Rect target{place.x, place.y, place.width, place.height};
            SDL_RenderCopy(renderer_, sources[i], nullptr, &target);
            continue;
        }
        // Example: a slot 512 wide for 256 columns and a picture of 320 columns gives 640,
        // starting 64 left of the slot.
        const double width = place.width * picture_columns / columns;
        SDL_FRect target{static_cast<float>(place.x + (place.width - width) / 2),
                         static_cast<float>(place.y), static_cast<float>(width),
                         static_cast<float>(place.height)};
        SDL_Rect clip{place.x, place.y, place.width, place.height};
        SDL_RenderSetClipRect(renderer_, &clip);
        SDL_RenderCopyF(renderer_, sources[i], nullptr, &target);
        SDL_RenderSetClipRect(renderer_, nullptr);
    }
}

}  // namespace orvane::app
