/*
 * Tests layout_screens, enlargement_factor, presentation_pixel and ScreenComposer. The layout test
 * drives a table of window sizes and arrangements, with the expected placement and scale of each
 * DS screen. The composer tests draw into an ARGB8888 surface through SDL's software renderer and
 * read the picture back with alpha masked off. They check where the pictures land and count how
 * many top-screen pixels each filter blends away from pure black or white. A composer must be made
 * with create on a renderer before show, compose or device_reset.
 */
#include "app/screen_composer.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace orvane::app {
namespace {

// Defaults are no gap, the main screen first and sharp pixels; wide_screen is left at its default
// unless widened sets it.
ScreenArrangement arranged(Arrangement arrangement, bool whole, int gap = 0,
                           bool touch_first = false, ScreenFilter filter = ScreenFilter::kSharp) {
    ScreenArrangement out;
    out.arrangement = arrangement;
    out.whole = whole;
    out.gap = gap;
    out.touch_screen_first = touch_first;
    out.filter = filter;
    return out;
}

// In the cases below, 0 widens the top screen and 1 the bottom, the touch screen.
ScreenArrangement widened(ScreenArrangement arrangement, int wide_screen) {
    arrangement.wide_screen = wide_screen;
    return arrangement;
}

// Compares position and size only; the scale is checked on its own.
bool same_place(const ScreenPlacement& a, const ScreenPlacement& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

TEST(LayoutScreens, PlacesBothScreensForEachArrangement) {
    constexpr auto kStacked = Arrangement::kStacked;
    constexpr auto kSide = Arrangement::kSideBySide;
    constexpr auto kBottom = Arrangement::kBottomOnly;
    struct Case {
        const char* what;
        int width, height;
        ScreenArrangement arrangement;
        ScreenPlacement top, bottom;
        // Window pixels per DS pixel, or 0 when there is no window.
        double scale;
    };
    // Traces: 600x800 whole gives floor(min(600/256, 800/384)) = 2, so screens are 512x384 at
    // x=(600-512)/2=44 and y=(800-768)/2=16. Filling gives 800/384, about 2.083, so the width is
    // 533 and x is 33. 511x767 is just short of twice, so it drops to 1 and centres at 127,191.
    // 128x192 yields 0.5, since whole scaling does not apply below one.
    const Case cases[] = {
        {"stacked, exact fit",
         512,
         768,
         arranged(kStacked, true),
         {0, 0, 512, 384},
         {0, 384, 512, 384},
         2},
        {"stacked, whole, centred",
         600,
         800,
         arranged(kStacked, true),
         {44, 16, 512, 384},
         {44, 400, 512, 384},
         2},
        {"stacked, filling",
         600,
         800,
         arranged(kStacked, false),
         {33, 0, 533, 400},
         {33, 400, 533, 400},
         800.0 / 384},
        {"stacked, a pixel short of twice",
         511,
         767,
         arranged(kStacked, true),
         {127, 191, 256, 192},
         {127, 383, 256, 192},
         1},
        {"stacked, smaller than the DS",
         128,
         192,
         arranged(kStacked, true),
         {0, 0, 128, 96},
         {0, 96, 128, 96},
         0.5},
        {"stacked, gap, touch screen first",
         256,
         400,
         arranged(kStacked, true, 16, true),
         {0, 208, 256, 192},
         {0, 0, 256, 192},
         1},
        {"side by side, gap",
         1040,
         384,
         arranged(kSide, true, 8),
         {0, 0, 512, 384},
         {528, 0, 512, 384},
         2},
        {"side by side, gap, touch screen first",
         1040,
         384,
         arranged(kSide, true, 8, true),
         {528, 0, 512, 384},
         {0, 0, 512, 384},
         2},
        {"side by side, whole, wide window",
         1600,
         400,
         arranged(kSide, true),
         {288, 8, 512, 384},
         {800, 8, 512, 384},
         2},
        {"bottom only, whole", 1000, 600, arranged(kBottom, true), {}, {116, 12, 768, 576}, 3},
        {"bottom only, filling, gap ignored",
         1000,
         600,
         arranged(kBottom, false, 40),
         {},
         {100, 0, 800, 600},
         3.125},
        {"no window", 0, 0, arranged(kStacked, true), {}, {}, 0},
        // The wide screen spans 341 1/3 DS columns; the other is centred under or over it.
        {"stacked, main screen wide",
         1024,
         1152,
         widened(arranged(kStacked, true), 0),
         {0, 0, 1024, 576},
         {128, 576, 768, 576},
         3},
        {"stacked, touch screen wide and first",
         1024,
         1152,
         widened(arranged(kStacked, true, 0, true), 1),
         {128, 576, 768, 576},
         {0, 0, 1024, 576},
         3},
        {"side by side, touch screen wide",
         1195,
         384,
         widened(arranged(kSide, true), 1),
         {0, 0, 512, 384},
         {512, 0, 683, 384},
         2},
        {"bottom only, touch screen wide, filling",
         1000,
         600,
         widened(arranged(kBottom, false), 1),
         {},
         {0, 18, 1000, 563},
         1000.0 * 3 / 1024},
    };
    // More traces: 400 high is 192+16+192, so with the touch screen first the top sits at y=208.
    // Side by side, 1040 is 512+8+512. Bottom only at 1000x600 is 3 when whole (768x576 at 116,12)
    // and 600/192=3.125 when filling. A wide screen spans 1024 at scale 3. Filling 1000 wide gives
    // 1000*3/1024, a height of 563 and y=18.
    for (const Case& test : cases) {
        ScreenLayout layout = layout_screens(test.width, test.height, test.arrangement);
        EXPECT_TRUE(same_place(layout.top, test.top))
            << test.what << ": top at " << layout.top.x << "," << layout.top.y << " "
            << layout.top.width << "x" << layout.top.height;
        EXPECT_TRUE(same_place(layout.bottom, test.bottom))
            << test.what << ": bottom at " << layout.bottom.x << "," << layout.bottom.y << " "
            << layout.bottom.width << "x" << layout.bottom.height;
        EXPECT_DOUBLE_EQ(layout.scale, test.scale) << test.what;
    }
}

// The rows show the factor rounds the window scale up to a whole multiple of the source scale
// (1.01 gives 2; 2.5 or 3.0 with source 2 give 4). It is never below 1 or the source scale, and a
// source of 0 acts as 1. A limit of 0 sets no limit; 1024 cuts 5 to 4 and 512 cuts 4 to 2, but 256
// leaves source 4 at 4.
TEST(EnlargementFactor, IsAWholeMultipleOfTheSourceScaleWithinTheTextureLimit) {
    struct Case {
        int source_scale;
        double window_scale;
        int max_texture;
        int factor;
    };
    const Case cases[] = {
        {1, 0.5, 0, 1},    {1, 1.0, 0, 1},     {1, 1.01, 0, 2}, {1, 2.5, 0, 3}, {1, 3.0, 0, 3},
        {1, 4.2, 1024, 4}, {1, 6.0, 16384, 6}, {2, 3.0, 0, 4},  {2, 2.5, 0, 4}, {4, 2.0, 0, 4},
        {2, 3.0, 512, 2},  {4, 1.0, 256, 4},   {0, 2.0, 0, 2},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(enlargement_factor(test.source_scale, test.window_scale, test.max_texture),
                  test.factor)
            << "source x" << test.source_scale << ", window x" << test.window_scale << ", limit "
            << test.max_texture;
    }
}

// Bits 0-5 land in the low byte and bits 12-17 in bits 16-23; bits from 18 up are dropped. Every
// row fits v*4 plus v/16, so 0x21 gives 0x84+0x02=0x86 and 0x3F gives 0xFF.
TEST(PresentationPixel, WidensEachSixBitChannelAndDropsTheFlags) {
    EXPECT_EQ(presentation_pixel(0), 0u);
    EXPECT_EQ(presentation_pixel(0x3FFFF), 0x00FFFFFFu);
    EXPECT_EQ(presentation_pixel(0x3F), 0x000000FFu);
    EXPECT_EQ(presentation_pixel(1u << 6), 0x00000400u);
    EXPECT_EQ(presentation_pixel(0x20u << 12), 0x00820000u);
    EXPECT_EQ(presentation_pixel(0xFFFC0000u | 0x21), 0x00000086u);
}

// A composer drawing into a picture of the given size through SDL's software renderer.
class ComposeTest : public ::testing::Test {
protected:
    void open(int width, int height) {
        surface_ = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
        ASSERT_NE(surface_, nullptr) << SDL_GetError();
        renderer_ = SDL_CreateSoftwareRenderer(surface_);
        ASSERT_NE(renderer_, nullptr) << SDL_GetError();
        composer_ = std::make_unique<ScreenComposer>();
        ASSERT_TRUE(composer_->create(renderer_)) << SDL_GetError();
    }
    // The composer goes first, before the renderer it was created on, then the surface under that
    // renderer.
    void TearDown() override {
        composer_.reset();
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (surface_) SDL_FreeSurface(surface_);
    }

    // Reads the whole surface row by row (pitch = width * 4) and clears alpha, so comparisons see
    // colour alone.
    std::vector<std::uint32_t> compose(const ScreenArrangement& arrangement) {
        composer_->compose(arrangement);
        std::vector<std::uint32_t> out(static_cast<std::size_t>(surface_->w * surface_->h));
        EXPECT_EQ(SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, out.data(),
                                       surface_->w * 4),
                  0)
            << SDL_GetError();
        for (std::uint32_t& pixel : out) pixel &= 0x00FFFFFF;
        return out;
    }
    std::uint32_t at(const std::vector<std::uint32_t>& picture, int x, int y) const {
        return picture[static_cast<std::size_t>(y * surface_->w + x)];
    }

    SDL_Surface* surface_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    std::unique_ptr<ScreenComposer> composer_;
};

// Every six-bit channel is full in white; red has only bits 0-5 set, and the composed picture
// shows it as 0xFF0000.
constexpr std::uint32_t kWhite18 = 0x3FFFF;
constexpr std::uint32_t kRed18 = 0x3F;

// The top screen a checkerboard of single pixels, the bottom one red.
ScreenPictures checkerboard_over_red(std::vector<std::uint32_t>& top,
                                     std::vector<std::uint32_t>& bottom) {
    // A pixel is white when x+y is odd, so DS pixel (0,0) is black and (1,0) is white.
    top.assign(256 * 192, 0);
    bottom.assign(256 * 192, kRed18);
    for (int y = 0; y < 192; ++y) {
        for (int x = 0; x < 256; ++x)
            top[static_cast<std::size_t>(y * 256 + x)] = (x + y) % 2 ? kWhite18 : 0;
    }
    return ScreenPictures{{top, bottom}};
}

// Only untouched checkerboard pixels are pure; any blend of black and white lands between them.
bool pure(std::uint32_t pixel) {
    return pixel == 0 || pixel == 0xFFFFFF;
}

// Counts impure pixels in the top-left width x height block; `width` is also the row stride, so it
// must equal the picture's width.
int impure_in_top(const std::vector<std::uint32_t>& picture, int width, int height) {
    int count = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            count += !pure(picture[static_cast<std::size_t>(y * width + x)]);
    }
    return count;
}

TEST_F(ComposeTest, BlankScreensAreBlackAndPicturesLandInTheirPlaces) {
    // 512x768 fits two screens at scale 2 exactly: DS pixel 1 covers window x 2-3, and the bottom
    // screen starts at y=384.
    open(512, 768);
    auto arrangement = arranged(Arrangement::kStacked, true);
    // Before any show, both screens are black.
    for (std::uint32_t pixel : compose(arrangement)) ASSERT_EQ(pixel, 0u);

    std::vector<std::uint32_t> top, bottom;
    composer_->show(checkerboard_over_red(top, bottom));
    auto shown = compose(arrangement);
    EXPECT_EQ(at(shown, 0, 0), 0u);
    EXPECT_EQ(at(shown, 2, 0), 0xFFFFFFu);  // DS pixel 1 at twice the size
    EXPECT_EQ(at(shown, 100, 500), 0xFF0000u);
    arrangement.touch_screen_first = true;
    shown = compose(arrangement);
    // With the touch screen first, the red bottom screen moves to the top half and the
    // checkerboard to y=384.
    EXPECT_EQ(at(shown, 100, 100), 0xFF0000u);
    EXPECT_EQ(at(shown, 2, 384), 0xFFFFFFu);

    // A frame without pictures blanks the screens again.
    composer_->show({});
    for (std::uint32_t pixel : compose(arrangement)) ASSERT_EQ(pixel, 0u);
}

TEST_F(ComposeTest, SharpPixelsWithSmoothEdgesMatchSharpAtWholeScales) {
    // 768x1152 is exactly three times the stacked DS size (768/256, 1152/384), so no DS pixel edge
    // falls inside a window pixel and smooth edges add nothing.
    open(768, 1152);
    std::vector<std::uint32_t> top, bottom;
    composer_->show(checkerboard_over_red(top, bottom));
    auto sharp = compose(arranged(Arrangement::kStacked, true, 0, false, ScreenFilter::kSharp));
    auto edges =
        compose(arranged(Arrangement::kStacked, true, 0, false, ScreenFilter::kSharpSmoothEdges));
    EXPECT_EQ(impure_in_top(sharp, 768, 576), 0);
    EXPECT_TRUE(sharp == edges);
}

TEST_F(ComposeTest, FiltersAtAFractionalScale) {
    // Filling 640 x 960: two and a half times the DS's size.
    open(640, 960);
    std::vector<std::uint32_t> top, bottom;
    composer_->show(checkerboard_over_red(top, bottom));
    auto filtered = [&](ScreenFilter filter) {
        return impure_in_top(compose(arranged(Arrangement::kStacked, false, 0, false, filter)), 640,
                             480);
    };
    int sharp = filtered(ScreenFilter::kSharp);
    int edges = filtered(ScreenFilter::kSharpSmoothEdges);
    int smooth = filtered(ScreenFilter::kSmooth);
    EXPECT_EQ(sharp, 0);
    // Smoothing the enlarged screen blends only the edges between the DS's pixels; smoothing
    // the screen itself blends nearly everything.
    EXPECT_GT(edges, 0);
    EXPECT_LT(edges, smooth);
    // More than half of the top screen is blended, the most of the three filters.
    EXPECT_GT(smooth, 640 * 480 / 2);

    // The textures survive a lost device with the pictures they showed.
    ASSERT_TRUE(composer_->device_reset());
    EXPECT_EQ(filtered(ScreenFilter::kSharpSmoothEdges), edges);
}

}  // namespace
}  // namespace orvane::app
