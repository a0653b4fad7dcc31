/*
 * Checks the texture atlas, which gives each image of a scene a place in one square texture and
 * lists the uploads needed to fill those places. Each test builds GpuTexture entries with `image`,
 * passes them to `place` along with an upload list, and reads back the placed flag and the atlas
 * position written into each entry. The atlas keeps state between calls, so the tests place scene
 * after scene on one atlas to check that resident images keep their places, a full atlas is packed
 * again, and what cannot fit is left out.
 */
#include "app/gpu/atlas.h"

#include <gtest/gtest.h>

#include <string>

#include "app/log.h"
#include "support/run_program.h"

namespace orvane::app::gpu {
namespace {

// Splits the 64-bit key into two 32-bit halves; key 1 gives key_low 1 and key_high 0. Flags start
// without `placed`, so only `place` can set it.
GpuTexture image(std::uint64_t key, std::uint32_t width, std::uint32_t height,
                 std::uint32_t flags = 0) {
    GpuTexture t;
    t.key_low = static_cast<std::uint32_t>(key);
    t.key_high = static_cast<std::uint32_t>(key >> 32);
    t.width = width;
    t.height = height;
    t.flags = flags;
    return t;
}

// No two placed images share a texel, and all lie inside the atlas.
void expect_apart(const std::vector<GpuTexture>& textures) {
    for (std::size_t i = 0; i < textures.size(); ++i) {
        const GpuTexture& a = textures[i];
        // Unplaced entries have no atlas position to check.
        if (!(a.flags & GpuTexture::placed)) continue;
        EXPECT_LE(a.atlas_x + a.width, TextureAtlas::size);
        EXPECT_LE(a.atlas_y + a.height, TextureAtlas::size);
        for (std::size_t j = i + 1; j < textures.size(); ++j) {
            const GpuTexture& b = textures[j];
            // Entries with one key are one image sampled two ways and share a place, so they are
            // not compared with each other.
            if (!(b.flags & GpuTexture::placed) || a.key() == b.key()) continue;
            // Two rectangles are apart when one ends at or before the other begins on either axis,
            // so rectangles that only touch count as apart.
            const bool apart =
                a.atlas_x + a.width <= b.atlas_x || b.atlas_x + b.width <= a.atlas_x ||
                a.atlas_y + a.height <= b.atlas_y || b.atlas_y + b.height <= a.atlas_y;
            EXPECT_TRUE(apart) << i << " and " << j;
        }
    }
}

TEST(TextureAtlas, ImagesStayPutAndOnlyNewOnesAreUploaded) {
    TextureAtlas atlas;
    std::vector<TextureAtlas::Upload> uploads;
    // Image 1 appears twice, the second time with repeat_s, to show that different sampling flags
    // still share one upload.
    std::vector<GpuTexture> scene = {image(1, 64, 64), image(2, 8, 1024), image(3, 128, 32),
                                     image(1, 64, 64, GpuTexture::repeat_s)};
    EXPECT_TRUE(atlas.place(scene, uploads));
    EXPECT_EQ(uploads.size(), 3u);  // image 1 once, for both of its samplings
    expect_apart(scene);
    EXPECT_EQ(scene[0].atlas_x, scene[3].atlas_x);
    EXPECT_EQ(scene[0].atlas_y, scene[3].atlas_y);
    // `place` keeps the sampling flags and adds `placed`.
    EXPECT_EQ(scene[3].flags, GpuTexture::repeat_s | GpuTexture::placed);

    std::vector<GpuTexture> next = {image(3, 128, 32), image(4, 256, 256)};
    EXPECT_TRUE(atlas.place(next, uploads));
    // The count covers this call alone: image 3 is already resident, so only image 4 needs an
    // upload.
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].key, 4u);
    EXPECT_EQ(next[0].atlas_x, scene[2].atlas_x);
    EXPECT_EQ(next[0].atlas_y, scene[2].atlas_y);
    EXPECT_EQ(atlas.repacks(), 0u);
}

TEST(TextureAtlas, AFullAtlasIsPackedAgainWithTheScenesImagesAlone) {
    TextureAtlas atlas;
    std::vector<TextureAtlas::Upload> uploads;
    std::vector<GpuTexture> first;
    // The test relies on four 1024x1024 images leaving no room for the second scene's new 1024x512
    // image.
    for (std::uint64_t k = 1; k <= 4; ++k) first.push_back(image(k, 1024, 1024));
    EXPECT_TRUE(atlas.place(first, uploads));
    std::vector<GpuTexture> second = {image(4, 1024, 1024), image(5, 1024, 512), image(6, 16, 16)};
    EXPECT_TRUE(atlas.place(second, uploads));
    EXPECT_EQ(atlas.repacks(), 1u);
    EXPECT_EQ(uploads.size(), 3u);  // every place is new after packing again
    // After packing again, only the second scene's three images hold places; images 1 to 3 are
    // dropped.
    EXPECT_EQ(atlas.placed(), 3u);
    expect_apart(second);
}

TEST(TextureAtlas, WhatDoesNotFitIsLeftOutAndLoggedOnce) {
    testing::ScratchFolder folder("atlas");
    const auto log_file = folder.path() / "orvane-atlas.log";
    // The log goes to a scratch file so the test can read back what was written.
    ASSERT_TRUE(use_log_file(log_file));

    TextureAtlas atlas;
    std::vector<TextureAtlas::Upload> uploads;
    // Placing the same scene twice checks that the left-out line is written once across calls, not
    // once per call.
    for (int scene = 0; scene < 2; ++scene) {
        std::vector<GpuTexture> five;
        for (std::uint64_t k = 1; k <= 5; ++k) five.push_back(image(k, 1024, 1024));
        five.push_back(image(9, 4096, 8));  // wider than the atlas
        // `place` returns false when anything is left out, yet it still places the rest.
        EXPECT_FALSE(atlas.place(five, uploads));
        unsigned placed = 0;
        for (const GpuTexture& t : five) placed += (t.flags & GpuTexture::placed) != 0;
        EXPECT_EQ(placed, 4u);
        EXPECT_FALSE(five[5].flags & GpuTexture::placed);
        expect_apart(five);
    }
    close_log();
    const std::string text = testing::read_whole_file(log_file);
    const std::string line = TextureAtlas::left_out_line;
    const auto at = text.find(line);
    ASSERT_NE(at, std::string::npos);
    // A second search that starts after the first hit finds no repeat of the line.
    EXPECT_EQ(text.find(line, at + 1), std::string::npos);
}

TEST(TextureAtlas, MixedSizesPackWithoutOverlap) {
    TextureAtlas atlas;
    std::vector<TextureAtlas::Upload> uploads;
    std::vector<GpuTexture> scene;
    std::uint64_t key = 1;
    // Seven widths (8 to 512) times six heights (8 to 256) give 42 images of mixed shapes.
    for (std::uint32_t w = 8; w <= 512; w *= 2)
        for (std::uint32_t h = 8; h <= 256; h *= 2) scene.push_back(image(key++, w, h));
    EXPECT_TRUE(atlas.place(scene, uploads));
    EXPECT_EQ(uploads.size(), scene.size());
    expect_apart(scene);
}

}  // namespace
}  // namespace orvane::app::gpu
