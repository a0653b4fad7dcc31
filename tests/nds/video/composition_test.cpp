// Engine A's composition flags for a 3D scene drawn elsewhere: under each arrangement of BG0
// among the layers, blending, brightness and windows, the reference composition of the flagged
// picture with the 3D picture gives what the engine draws with the 3D layer in it, and the flags
// themselves are the hand-worked words.
#include "nds/video/composition.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nds/video/engine_fixture.h"

namespace orvane::nds {
namespace {

using testing::rgb6;

constexpr std::uint32_t kBg0Is3d = 1u << 3 | 1u << 8;
constexpr std::uint32_t kBg1 = 1u << 9;
constexpr std::uint32_t kSprites = 1u << 12 | 1u << 4;  // 1D sprite tiles

struct Arrangement {
    const char* name;
    std::uint32_t dispcnt;
    std::uint16_t bg0cnt, bg1cnt;
    std::uint16_t bldcnt, bldalpha, bldy;
    std::uint16_t master_bright;
    bool semi_transparent_sprite;
    // The flag word expected at column 10, line 4.
    std::uint32_t flags;
};

const Arrangement kArrangements[] = {
    {"3D in front, BG1 a second target", kBg0Is3d | kBg1, 1, 2, 0x0200 | 1 << 6, 0x0808, 0, 0,
     false, 0x81000000},
    {"3D in front, brightened", kBg0Is3d | kBg1, 1, 2, 0x0001 | 2 << 6, 0, 9, 0, false,
     0x80000000 | 2u << 24 | 9u << 26},
    {"3D in front, darkened, master brightness up", kBg0Is3d | kBg1, 0, 0, 0x0001 | 3 << 6, 0, 16,
     0x4000 | 7, false, 0x80000000 | 3u << 24 | 16u << 26},
    {"3D in front, no effect", kBg0Is3d | kBg1, 0, 3, 0, 0, 0, 0x8000 | 20, false, 0x80000000},
    {"BG1 in front alpha-blends with the 3D", kBg0Is3d | kBg1, 2, 1, 0x0102 | 1 << 6, 0x0A05, 0,
     0x8000 | 5, false, 0x01000000 | 10u << 18 | 5u << 26},
    {"BG1 in front, BLDALPHA past 16", kBg0Is3d | kBg1, 2, 1, 0x0102 | 1 << 6, 0x1F1F, 0, 0, false,
     0x01000000 | 16u << 18 | 16u << 26},
    {"BG1 in front, BG0 no second target", kBg0Is3d | kBg1, 2, 1, 0x0002 | 1 << 6, 0x0A05, 0, 0,
     false, 0},
    {"a semi-transparent sprite over the 3D", kBg0Is3d | kSprites, 1, 0, 0x0100, 0x0604, 0, 0, true,
     0x01000000 | 6u << 18 | 4u << 26},
    {"window 0 without BG0", kBg0Is3d | kBg1 | 1u << 13, 0, 2, 0, 0, 0, 0, false, 0},
    {"display mode 1 with BG0 off", kBg1, 0, 2, 0x0200 | 1 << 6, 0x0808, 0, 0, false, 0},
};

struct CompositionTest : testing::EngineFixture {
    CompositionTest() {
        vramcnt(0, 0x81);             // bank A: engine A's backgrounds
        vramcnt(1, 0x82);             // bank B: engine A's sprites
        fill(0x06000000, 32, 0x11);   // tile 0: colour 1; the map at 0x800 is all tile 0
        fill(0x06400000, 128, 0x22);  // sprite tiles 0-3: colour 2
        colour(0, 0, 0x1234);
        colour(0, 1, 0x4A52);
        colour(0, 256 + 2, 0x03FF);
        hide_sprites(0);
        for (std::size_t i = 0; i < scene.size(); ++i) {
            // Alpha 0, 20 and 63 in turn along a line; colours from the place.
            static constexpr std::uint32_t alphas[3] = {0, 20, 63};
            const auto x = static_cast<std::uint32_t>(i % 256),
                       y = static_cast<std::uint32_t>(i / 256);
            scene[i] = rgb6(x & 63, y & 63, (x + y) & 63) | alphas[(x + 2) % 3] << 18;
        }
    }

    void arrange(const Arrangement& a) {
        reg(0, 0x00, 4, display_layers | a.dispcnt);
        reg(0, 0x08, 2, a.bg0cnt);
        reg(0, 0x0A, 2, a.bg1cnt | 1u << 8);
        reg(0, 0x50, 2, a.bldcnt);
        reg(0, 0x52, 2, a.bldalpha);
        reg(0, 0x54, 2, a.bldy);
        reg(0, 0x6C, 2, a.master_bright);
        reg(0, 0x40, 2, 0x0080);  // window 0: columns 0-127, every line
        reg(0, 0x44, 2, 0x00C0);
        reg(0, 0x48, 2, 0x003E);  // inside: all but BG0
        reg(0, 0x4A, 2, 0x003F);
        if (a.semi_transparent_sprite) sprite(0, 0, 0x0400 | 0, 0x4000 | 0, 0x0000 | 1u << 10);
    }

    std::vector<std::uint32_t> scene = std::vector<std::uint32_t>(256 * 192);
};

TEST_F(CompositionTest, TheReferenceComposesWhatTheEngineDrawsWithThe3dLayer) {
    for (const Arrangement& a : kArrangements) {
        SCOPED_TRACE(a.name);
        hide_sprites(0);
        arrange(a);
        engine(0).set_3d_picture(scene);
        engine(0).set_3d_left_to_graphics_hardware(false);
        frame(0);
        const auto drawn = engine(0).picture();
        const std::vector<std::uint32_t> processor(drawn.begin(), drawn.end());

        engine(0).set_3d_left_to_graphics_hardware(true);
        frame(0);
        const auto flagged = engine(0).pre_brightness_picture();
        EXPECT_EQ(flagged[4 * 256 + 10] & composition::flag_bits, a.flags);
        std::vector<std::uint32_t> composed(processor.size());
        compose_3d_picture(flagged, scene, a.master_bright, composed);
        unsigned differing = 0, first = 0;
        for (std::size_t i = 0; i < composed.size(); ++i) {
            if (composed[i] == processor[i]) continue;
            if (differing++ == 0) first = static_cast<unsigned>(i);
        }
        EXPECT_EQ(differing, 0u) << "first at x " << first % 256 << ", line " << first / 256 << ": "
                                 << std::hex << composed[first] << " for " << processor[first];
    }
}

TEST_F(CompositionTest, PixelsWaitingForThe3dSkipTheEffectsAndMasterBrightness) {
    Arrangement a = kArrangements[4];  // BG1 in front alpha-blends with the 3D
    a.dispcnt |= 1u << 13;
    arrange(a);
    engine(0).set_3d_left_to_graphics_hardware(true);
    frame(0);
    const std::uint32_t bg1 = pixel_from_colour(0x4A52);
    // Left half: window 0 keeps BG0 out, so BG1 has no flag and master brightness darkens it;
    // right half: BG1 as it is, waiting for the 3D.
    EXPECT_EQ(engine(0).pre_brightness_picture()[200] & composition::colour_bits, bg1);
    EXPECT_EQ(engine(0).picture()[200] & composition::colour_bits, bg1);
    EXPECT_NE(engine(0).picture()[20] & composition::colour_bits, bg1);
    EXPECT_TRUE(engine(0).composition_flags_present());
}

TEST(Composition, PixelRulesAgainstHandWorkedValues) {
    const std::uint32_t grey = rgb6(40, 40, 40);
    const std::uint32_t red_3d = rgb6(63, 0, 0) | 31u << 18;
    // (40 * 32 + 63 * 32) >> 6 = 51 and (40 * 32) >> 6 = 20.
    EXPECT_EQ(compose_3d_pixel(grey | 0x81000000, red_3d), rgb6(51, 20, 20));
    EXPECT_EQ(compose_3d_pixel(grey | 0x81000000, rgb6(63, 0, 0) | 63u << 18), rgb6(63, 0, 0));
    EXPECT_EQ(compose_3d_pixel(grey | 0x80000000, red_3d), rgb6(63, 0, 0));
    EXPECT_EQ(compose_3d_pixel(grey | 0x80000000, rgb6(63, 0, 0)), grey) << "alpha 0";
    // Darkened by 8: 63 - (63 * 8 >> 4) = 32.
    EXPECT_EQ(compose_3d_pixel(grey | composition::fade_flags(3, 8), red_3d), rgb6(32, 0, 0));
    // (40 * 4 + 63 * 12) >> 4 = 57, (40 * 4) >> 4 = 10.
    EXPECT_EQ(compose_3d_pixel(grey | composition::blend_under_flags(4, 12), red_3d),
              rgb6(57, 10, 10));
    EXPECT_EQ(compose_3d_pixel(grey | 1u << 23, red_3d), grey) << "the capture marker is no flag";
}

}  // namespace
}  // namespace orvane::nds
