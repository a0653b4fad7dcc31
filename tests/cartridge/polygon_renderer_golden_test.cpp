// The cartridge's polygon renderer scenes on the console: at each scene's tag the 3D picture
// (the composed top screen for the layers, capture and wide scenes) equals, word for word, its
// golden picture in tests/golden/3d, and the probe pixels the host model works out from the
// rendering rules. The same scene drawn again with and without worker threads, and after a trip
// through the scene file, gives the same picture. Run with ORVANE_UPDATE_GOLDENS=1 to write the
// goldens again (then look at every one before committing it).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "nds/console.h"
#include "nds/gpu3d/polygon_renderer.h"
#include "nds/gpu3d/scene_dump.h"
#include "nds/headless_runner.h"
#include "render_expect.h"
#include "render_tags.h"
#include "support/cartridge.h"

namespace orvane {
namespace {

// The cartridge writes the tag of the scene it is showing to this word; it is read once per frame.
constexpr std::uint32_t kTagAddress = 0x023F0800;
constexpr std::uint64_t kFrames = 600;
constexpr unsigned kWidth = nds::PolygonRenderer::width;
constexpr unsigned kHeight = nds::PolygonRenderer::height;

using Picture = std::vector<std::uint32_t>;

// A scene's name, which also names its golden file, and the tag that marks its frame.
struct Tagged {
    const char* name;
    std::uint32_t tag;
    bool composed = false;  // the composed top screen rather than the 3D picture
};
// Three of the eleven scenes, RLAY, GCAP and GWID, are checked on the composed top screen.
constexpr std::array<Tagged, 11> kScenes{{{"RFIL", RENDER_TAG_FILL},
                                          {"RDEP", RENDER_TAG_DEPTH},
                                          {"RTEX", RENDER_TAG_TEXTURE},
                                          {"RBLN", RENDER_TAG_BLEND},
                                          {"RSHD", RENDER_TAG_SHADOW},
                                          {"RPST", RENDER_TAG_POST},
                                          {"RLAY", RENDER_TAG_LAYERS, true},
                                          {"GMRG", RENDER_TAG_MERGE},
                                          {"GATL", RENDER_TAG_ATLAS},
                                          {"GCAP", RENDER_TAG_CAPTURE, true},
                                          {"GWID", RENDER_TAG_WIDE, true}}};

// `scene` stays default-constructed if the renderer kept no scene for that frame.
struct Captured {
    Picture picture;  // the 3D picture, or the composed top screen
    nds::Scene3d scene;
};

// One run of the cartridge, keeping each tagged frame's picture and scene.
const std::map<std::uint32_t, Captured>& captured() {
    // The cartridge runs once, on the first call, and every test shares the frames it caught.
    static const std::map<std::uint32_t, Captured> result = [] {
        std::map<std::uint32_t, Captured> out;
        auto cartridge = testing::load_cartridge(ORVANE_TEST_CARTRIDGE);
        EXPECT_TRUE(cartridge.ok()) << cartridge.error();
        if (!cartridge) return out;
        nds::HeadlessRunner runner(cartridge->program, nullptr, cartridge->rom.image());
        auto booted = runner.boot();
        EXPECT_TRUE(booted.ok()) << booted.error();
        if (!booted) return out;
        nds::Console& console = runner.console();
        nds::PolygonRenderer::Settings settings;
        // Without keep_scene the renderer keeps no scene, and the redraw tests would have nothing
        // to draw.
        settings.keep_scene = true;
        console.polygon_renderer().set_settings(settings);
        console.frame_hook = [&] {
            const std::uint32_t tag = console.bus().read_main(kTagAddress, 4);
            for (const Tagged& scene : kScenes) {
                // Only the first frame showing a tag is captured; later frames with the same tag
                // are skipped.
                if (scene.tag != tag || out.count(tag)) continue;
                Captured& c = out[tag];
                auto picture = scene.composed ? console.display().picture(0)
                                              : console.polygon_renderer().picture();
                c.picture.assign(picture.begin(), picture.end());
                if (const nds::Scene3d* kept = console.polygon_renderer().scene()) c.scene = *kept;
            }
            // Returning false stops the run once all eleven scenes are caught, so it can end
            // before kFrames.
            return out.size() < kScenes.size();
        };
        // A scene whose tag never appears within kFrames is missing from the map, and the tests
        // then fail on it by name.
        runner.run(kFrames);
        return out;
    }();
    return result;
}

std::filesystem::path golden_path(const std::string& name) {
    return std::filesystem::path(ORVANE_SOURCE_DIR) / "tests" / "golden" / "3d" / (name + ".png");
}

// 6-bit channels and alpha as 8-bit RGBA (v << 2 | v >> 4); the composed screen has no alpha.
std::vector<std::uint8_t> to_rgba(const Picture& picture, bool has_alpha) {
    // Channel c comes from bits 6c to 6c + 5 and alpha from bits 18 to 23. For example, 63 becomes
    // 252 | 3 = 255 and 32 becomes 128 | 2 = 130.
    std::vector<std::uint8_t> rgba;
    rgba.reserve(picture.size() * 4);
    for (std::uint32_t p : picture) {
        for (unsigned c = 0; c < 4; ++c) {
            const std::uint32_t v = c < 3 ? (p >> (6 * c)) & 63 : has_alpha ? (p >> 18) & 63 : 63;
            rgba.push_back(static_cast<std::uint8_t>(v << 2 | v >> 4));
        }
    }
    return rgba;
}

bool write_png(const std::filesystem::path& path, const std::vector<std::uint8_t>& rgba) {
    // The row stride is kWidth * 4 bytes, with rows stored top to bottom.
    return stbi_write_png(path.string().c_str(), kWidth, kHeight, 4, rgba.data(), kWidth * 4) != 0;
}

void expect_golden(const std::string& name, const Picture& picture, bool has_alpha) {
    ASSERT_EQ(picture.size(), std::size_t{kWidth} * kHeight) << name;
    const std::vector<std::uint8_t> actual = to_rgba(picture, has_alpha);
    const std::filesystem::path path = golden_path(name);
    // With the variable set to exactly "1", the golden is written and returns before any
    // comparison, so the test passes whatever was drawn.
    const char* update = std::getenv("ORVANE_UPDATE_GOLDENS");
    if (update && std::string(update) == "1") {
        ASSERT_TRUE(write_png(path, actual)) << path;
        return;
    }
    int width = 0, height = 0, channels = 0;
    // The last argument forces four channels, so the loaded golden has the same byte layout as
    // `actual`.
    stbi_uc* golden = stbi_load(path.string().c_str(), &width, &height, &channels, 4);
    ASSERT_NE(golden, nullptr) << "no golden picture " << path;
    std::vector<std::uint8_t> want(golden, golden + std::size_t{kWidth} * kHeight * 4);
    stbi_image_free(golden);
    ASSERT_EQ(width, static_cast<int>(kWidth));
    ASSERT_EQ(height, static_cast<int>(kHeight));
    if (want == actual) return;

    std::size_t differ = 0, first = 0;
    std::vector<std::uint8_t> difference(actual.size(), 0);
    // In the difference picture, equal pixels are opaque black and differing pixels are opaque
    // red.
    for (std::size_t i = 0; i < actual.size(); i += 4) {
        if (std::equal(&actual[i], &actual[i] + 4, &want[i])) {
            difference[i + 3] = 255;
            continue;
        }
        if (differ++ == 0) first = i / 4;
        difference[i] = 255;
        difference[i + 3] = 255;
    }
    // Both pictures go into the test's temporary directory, not next to the golden.
    const std::filesystem::path out = std::filesystem::path(::testing::TempDir());
    write_png(out / (name + "-actual.png"), actual);
    write_png(out / (name + "-difference.png"), difference);
    ADD_FAILURE() << name << ": " << differ << " pixels differ from " << path << ", the first at ("
                  << first % kWidth << ", " << first / kWidth << "); the picture and the "
                  << "difference are in " << out;
}

TEST(PolygonRendererGoldens, EveryTaggedPictureIsItsGolden) {
    const auto& frames = captured();
    for (const Tagged& scene : kScenes) {
        SCOPED_TRACE(scene.name);
        auto found = frames.find(scene.tag);
        ASSERT_NE(found, frames.end()) << scene.name << " never showed its picture";
        // Alpha is part of the comparison only for the 3D pictures.
        expect_golden(scene.name, found->second.picture, !scene.composed);
    }
}

TEST(PolygonRendererGoldens, ProbePixelsMatchTheHostModel) {
    const auto& frames = captured();
    for (const Tagged& scene : kScenes) {
        auto found = frames.find(scene.tag);
        ASSERT_NE(found, frames.end()) << scene.name;
        RenderProbe probes[8];
        // At most eight probes are asked for; `count` says how many the host model gives for this
        // tag.
        const u32 count = render_expect_probes(scene.tag, probes, 8);
        for (u32 i = 0; i < count; ++i) {
            const RenderProbe& p = probes[i];
            // Probe pixels are compared raw, as packed words, not as the RGBA written to files.
            EXPECT_EQ(found->second.picture[p.y * kWidth + p.x], p.pixel)
                << scene.name << ": " << p.what << " at (" << p.x << ", " << p.y << ")";
        }
    }
}

// A fresh renderer, so nothing carries over from the console's renderer except the scene.
Picture redraw(const nds::Scene3d& scene, unsigned workers, bool smoothed = false) {
    nds::PolygonRenderer renderer;
    renderer.set_workers(workers);
    nds::PolygonRenderer::Settings settings;
    settings.smoothed_textures = smoothed;
    renderer.set_settings(settings);
    auto picture = renderer.draw(scene);
    return {picture.begin(), picture.end()};
}

TEST(PolygonRendererGoldens, ScenesDrawTheSameWithWorkersAndFromTheSceneFile) {
    const auto& frames = captured();
    for (const Tagged& scene : kScenes) {
        // Composed scenes are skipped because their picture is the top screen, which a redraw of
        // the 3D scene does not give.
        if (scene.composed) continue;
        auto found = frames.find(scene.tag);
        ASSERT_NE(found, frames.end()) << scene.name;
        const Captured& c = found->second;
        EXPECT_EQ(redraw(c.scene, 0), c.picture) << scene.name << " without workers";
        EXPECT_EQ(redraw(c.scene, 7), c.picture) << scene.name << " with 7 workers";

        nds::SceneDump dump;
        dump.scene = c.scene;
        // The scene goes through the scene-file encoding and back, so anything lost on the way
        // shows up as a changed picture.
        auto read = nds::read_scene_dump(nds::write_scene_dump(dump));
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(redraw(read->scene, 2), c.picture) << scene.name << " from the scene file";
    }
}

TEST(PolygonRendererGoldens, SmoothedTexturesHaveTheirOwnGolden) {
    const auto& frames = captured();
    auto found = frames.find(RENDER_TAG_TEXTURE);
    ASSERT_NE(found, frames.end());
    // Smoothed textures change the picture, so RTEX is compared against its own RTEX-smooth
    // golden, alpha included.
    expect_golden("RTEX-smooth", redraw(found->second.scene, 0, true), true);
}

}  // namespace
}  // namespace orvane
