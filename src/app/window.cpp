/*
 * Makes the program's one window and sizes it. create_window first tries SDL's accelerated
 * renderer, then the software one. It gives the window a drawn icon before showing it.
 * game_window_size adds up the screens for the display settings, and launcher_window_size picks a
 * whole-number multiple of one screen that fits the desktop. The rest reads the renderer and
 * display scale for the log and the layout.
 */
#include "app/window.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "app/log.h"
#include "app/screen_composer.h"

namespace orvane::app {
namespace {

// Hidden until create_window has its renderer and icon, then shown.
constexpr Uint32 kWindowFlags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE;
constexpr int kIconSize = 64;

struct Colour {
    std::uint8_t red, green, blue;
};

// A rounded rectangle in icon units, 0 to 1 across and down, with corners of the given radius.
struct Box {
    float left, top, right, bottom, radius;
    Colour colour;

    bool holds(float x, float y) const {
        // Outside the bounding rectangle; this also keeps the corner test below to points inside
        // it.
        if (x < left || x > right || y < top || y > bottom) return false;
        // dx and dy are how far the point lies beyond the rectangle shrunk by the radius. Both are
        // 0 away from the corners, so any inside point with a radius of 0 is held. At the very
        // corner both equal the radius, and r² + r² > r² leaves it out.
        float dx = std::max({left + radius - x, 0.0f, x - (right - radius)});
        float dy = std::max({top + radius - y, 0.0f, y - (bottom - radius)});
        return dx * dx + dy * dy <= radius * radius;
    }
};

// A folded DS seen from the front: the body, the two screens and the hinge between them,
// painted back to front.
constexpr Box kIconShapes[] = {
    {0.16f, 0.03f, 0.84f, 0.97f, 0.10f, {43, 47, 58}},
    {0.16f, 0.49f, 0.84f, 0.51f, 0.00f, {24, 26, 32}},
    {0.24f, 0.11f, 0.76f, 0.45f, 0.03f, {110, 196, 255}},
    {0.24f, 0.55f, 0.76f, 0.89f, 0.03f, {255, 186, 88}},
};

// RGBA pixels of the icon, each averaged over 4 by 4 samples for smooth edges.
std::vector<std::uint8_t> icon_pixels(int size) {
    constexpr int kSamples = 4;
    // Zero-filled, so pixels no shape covers stay fully transparent.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size * size * 4));
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            unsigned red = 0, green = 0, blue = 0, covered = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    // The centre of sample sx, sy in icon units. For x 0, sx 0 and size 64, u is
                    // 0.125 / 64.
                    float u = (static_cast<float>(x) + (sx + 0.5f) / kSamples) / size;
                    float v = (static_cast<float>(y) + (sy + 0.5f) / kSamples) / size;
                    const Box* top = nullptr;
                    // The last shape holding the point wins, since the list is painted back to
                    // front.
                    for (const Box& shape : kIconShapes) {
                        if (shape.holds(u, v)) top = &shape;
                    }
                    if (!top) continue;
                    red += top->colour.red;
                    green += top->colour.green;
                    blue += top->colour.blue;
                    ++covered;
                }
            }
            std::uint8_t* pixel = &pixels[static_cast<std::size_t>((y * size + x) * 4)];
            if (covered == 0) continue;
            // The colour is averaged over covered samples only, so edges fade through alpha rather
            // than darkening.
            pixel[0] = static_cast<std::uint8_t>(red / covered);
            pixel[1] = static_cast<std::uint8_t>(green / covered);
            pixel[2] = static_cast<std::uint8_t>(blue / covered);
            // Coverage as alpha: all 16 samples give 255, and 8 give 127.
            pixel[3] = static_cast<std::uint8_t>(covered * 255 / (kSamples * kSamples));
        }
    }
    return pixels;
}

// SDL 2 takes one icon picture; the window system scales it to the sizes it needs.
void give_icon(SDL_Window* window) {
    std::vector<std::uint8_t> pixels = icon_pixels(kIconSize);
    // The surface reads the vector's pixels in place: 32 bits each, kIconSize * 4 bytes a row. The
    // vector lives until after the surface is freed.
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), kIconSize, kIconSize, 32,
                                                           kIconSize * 4, SDL_PIXELFORMAT_RGBA32);
    if (!icon) {
        log_debug("window", std::string("the window has no icon: ") + SDL_GetError());
        return;
    }
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
}

SDL_Window* new_window(WindowSize size) {
    return SDL_CreateWindow("Orvane", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.width,
                            size.height, kWindowFlags);
}

}  // namespace

WindowSize game_window_size(const SettingsStore& settings, int wide_screen) {
    const double scale = static_cast<double>(settings.number("display.scale"));
    const int gap = static_cast<int>(settings.number("display.gap"));
    const std::string& arrangement = settings.value("display.arrangement");
    auto width = [wide_screen](int screen) {
        // The screen named by wide_screen is kWideColumns wide, and the other one the usual width.
        return screen == wide_screen ? kWideColumns : double{kScreenWidth};
    };
    auto scaled = [scale](double v) { return static_cast<int>(std::lround(v * scale)); };
    // Side by side: the two widths and the gap across, one screen high. All of it is scaled
    // together and rounded.
    if (arrangement == "side_by_side")
        return {scaled(width(0) + width(1) + gap), scaled(kScreenHeight)};
    if (arrangement == "bottom_only") return {scaled(width(1)), scaled(kScreenHeight)};
    // Stacked, the default: as wide as the wider screen, with two heights and the gap down.
    return {scaled(std::max(width(0), width(1))), scaled(2 * kScreenHeight + gap)};
}

WindowSize launcher_window_size(std::optional<WindowSize> usable_area) {
    // The scale without a known area, and the highest allowed.
    int k = 4;
    if (usable_area) {
        // For a usable 1920 by 1080 area: 1080 * 9 / 1920 is 5 and 1920 * 9 / 2560 is 6, so the
        // clamp gives 4. For 1366 by 728: 3 and 4, so 3. Never below 2.
        k = std::clamp(std::min(usable_area->height * 9 / 1920, usable_area->width * 9 / 2560), 2,
                       4);
    }
    return {kScreenWidth * k, kScreenHeight * k};
}

bool create_window(App& app, WindowSize size, bool use_vulkan) {
    // SDL 2 has no GPU-device renderer and no Vulkan 2D renderer: the graphics hardware draws
    // the window through SDL's accelerated renderer, the system's own is its software one.
    if (use_vulkan) {
        app.window = new_window(size);
        if (app.window) app.renderer = SDL_CreateRenderer(app.window, -1, SDL_RENDERER_ACCELERATED);
        // Also reached when the window itself could not be made; the warning and fallback note
        // then carry that error.
        if (!app.renderer) {
            std::string reason = SDL_GetError();
            log_warning("window",
                        "SDL's accelerated renderer cannot be used, so the system's own renderer "
                        "draws instead: " +
                            reason);
            app.start_fallbacks.push_back("SDL's accelerated renderer could not be used (" +
                                          reason + "); the system's own renderer draws instead");
            // The window is remade for the software renderer rather than reused.
            if (app.window) SDL_DestroyWindow(app.window);
            app.window = nullptr;
        }
    }
    if (!app.renderer) {
        app.window = new_window(size);
        if (!app.window) return false;
        app.renderer = SDL_CreateRenderer(app.window, -1, SDL_RENDERER_SOFTWARE);
        if (!app.renderer) {
            // Keep SDL's reason for the caller past the window's destruction.
            std::string reason = SDL_GetError();
            SDL_DestroyWindow(app.window);
            app.window = nullptr;
            // Destroying the window can replace SDL's error text, so the reason is set again for a
            // caller reading SDL_GetError.
            SDL_SetError("%s", reason.c_str());
            return false;
        }
    }
    give_icon(app.window);
    SDL_ShowWindow(app.window);
    return true;
}

std::string renderer_name(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    // "none" for a missing renderer, a failed query or an unnamed driver.
    if (!renderer || SDL_GetRendererInfo(renderer, &info) != 0 || !info.name) return "none";
    return info.name;
}

void log_system_info(SDL_Renderer* renderer) {
    log_printf(LogLevel::kInfo, "system", "%s, %d processors, %d MB of memory", SDL_GetPlatform(),
               SDL_GetCPUCount(), SDL_GetSystemRAM());
    SDL_version version;
    SDL_GetVersion(&version);
    const char* driver = SDL_GetCurrentVideoDriver();
    log_printf(LogLevel::kInfo, "system", "SDL %d.%d.%d, video: %s, renderer: %s", version.major,
               version.minor, version.patch, driver ? driver : "none",
               renderer_name(renderer).c_str());
    for (int display = 0; display < SDL_GetNumVideoDisplays(); ++display) {
        SDL_DisplayMode mode{};
        if (SDL_GetDesktopDisplayMode(display, &mode) != 0) continue;
        // SDL 2 knows no content scale; the display's density against the usual 96 dots an
        // inch stands in for it.
        float dpi = 0;
        double scale =
            SDL_GetDisplayDPI(display, nullptr, &dpi, nullptr) == 0 && dpi > 0 ? dpi / 96.0 : 1.0;
        // Displays are counted from 1 in the log. A density of 144 dots an inch logs as scale
        // 1.50.
        log_printf(LogLevel::kInfo, "system", "display %d: %d by %d at %.2f Hz, scale %.2f",
                   display + 1, mode.w, mode.h, static_cast<double>(mode.refresh_rate), scale);
    }
}

float window_display_scale(SDL_Window* window) {
    float dpi = 0;
    const int display = window ? SDL_GetWindowDisplayIndex(window) : -1;
    // No window, an unknown display or an unknown density all give 1.
    if (display < 0 || SDL_GetDisplayDPI(display, nullptr, &dpi, nullptr) != 0 || dpi <= 0)
        return 1.0f;
    return dpi / 96.0f;
}

void prepare_window_for_launcher(App& app) {
    SDL_Window* window = app.window;
    // Full screen is left and a maximised window restored first, or the new size would not take.
    SDL_SetWindowFullscreen(window, 0);
    SDL_RestoreWindow(window);
    SDL_SetWindowResizable(window, SDL_FALSE);
    // An unknown display index falls back to the first display.
    int display = std::max(SDL_GetWindowDisplayIndex(window), 0);
    SDL_Rect usable{};
    std::optional<WindowSize> area;
    // Usable bounds leave out the desktop's own bars. Without them, the launcher takes its largest
    // size.
    if (SDL_GetDisplayUsableBounds(display, &usable) == 0 && usable.w > 0 && usable.h > 0)
        area = WindowSize{usable.w, usable.h};
    WindowSize size = launcher_window_size(area);
    SDL_SetWindowSize(window, size.width, size.height);
    SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED_DISPLAY(display),
                          SDL_WINDOWPOS_CENTERED_DISPLAY(display));
}

}  // namespace orvane::app
