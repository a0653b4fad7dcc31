// Compose on the device against the display's reference composition: engine A's flagged
// picture with the 3D scene the Raster pass left on the device, or above 1x with the scene's
// colour target, each DS pixel a block; then master brightness, as the window's texture takes it.
#include "app/gpu/compose_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "app/gpu/gpu_scene.h"
#include "app/gpu/raster_pass.h"
#include "app/screen_composer.h"
#include "gpu/gpu_fixture.h"
#include "nds/video/composition.h"

namespace orvane::app::gpu {
namespace {

using ComposePassTest = testing::GpuTest;

TEST_F(ComposePassTest, ComposesFlaggedPicturesWithTheSceneOnTheDeviceAsTheReferenceDoes) {
    auto raster = RasterPass::create(*context_);
    ASSERT_TRUE(raster.ok()) << raster.error();
    // ComposePass is handed raster->finished(), so its compose() reads the scene the Raster pass
    // drew on the device. The host copy in `scene` only feeds the reference and the failure
    // message, so a mismatch means the device path and the reference disagree.
    auto compose = ComposePass::create(*context_, raster->finished());
    ASSERT_TRUE(compose.ok()) << compose.error();

    // A scene of one translucent and one opaque triangle over a translucent clear plane, so that
    // the 3D alpha takes many values.
    nds::GeometryEngine::Frame frame;
    // Every vertex gets the same z and w, so the triangles differ only in position and colour.
    // Colours are packed 6 bits a channel at bits 0, 6 and 12: 0x3F, 0xFC0 and 0x3F000 each fill
    // one channel, and 0x3FFFF fills all three.
    auto vertex = [](int x, int y, std::uint32_t colour) {
        nds::GeometryEngine::Vertex v;
        v.x = x;
        v.y = y;
        v.z = 0x1000;
        v.w = 0x1000;
        v.color = colour;
        return v;
    };
    frame.vertices = {vertex(10, 10, 0x3F),    vertex(20, 180, 0xFC0),  vertex(250, 100, 0x3F000),
                      vertex(100, 0, 0x3FFFF), vertex(0, 191, 0x15555), vertex(255, 191, 0x2AAAA)};
    nds::GeometryEngine::Polygon opaque;
    opaque.first_vertex = 0;
    opaque.vertex_count = 3;
    // The field at bit 16 holds the polygon's alpha: 31 here for the opaque triangle and 12 below
    // for the translucent one. The values at bit 24 differ between the two polygons.
    opaque.polygon_attr = 31u << 16 | 1u << 24;
    nds::GeometryEngine::Polygon translucent = opaque;
    translucent.first_vertex = 3;
    translucent.polygon_attr = 12u << 16 | 2u << 24;
    frame.polygons = {opaque, translucent};
    nds::Registers3d registers;
    registers.clear_color = 0x00070C63 | 9u << 16;
    registers.disp3dcnt = 1u << 3;  // blending
    nds::TextureMemory memory;
    std::vector<nds::PreparedPolygon> prepared;
    // prepare_polygons fills `prepared` from the frame and the same disp3dcnt the raster pass
    // gets. `order` names both polygons by index, the opaque one first.
    nds::prepare_polygons(frame, registers.disp3dcnt, false, prepared);
    const std::vector<std::uint32_t> order = {0, 1};
    std::vector<std::uint32_t> scene(ComposePass::pixels);
    ASSERT_TRUE(raster->draw({frame, registers, memory, prepared, order, 1}, scene).ok());

    // A fixed seed makes a failing case repeat with the same pictures.
    std::mt19937 random(6);
    std::vector<std::uint32_t> picture(ComposePass::pixels);
    std::vector<std::uint32_t> reference(ComposePass::pixels);
    std::vector<std::uint32_t> got(ComposePass::pixels);
    // Six cases: n 0 to 3 are kind 1 with the scene, in brightness modes 0 to 3; n 4 is kind 1
    // without a scene; n 5 is kind 0. The random words also fill the bits above the 18 colour
    // bits, so the flags that compose_3d_picture reads vary as well.
    for (int n = 0; n < 6; ++n) {
        for (std::uint32_t& p : picture) p = static_cast<std::uint32_t>(random());
        // Mode sits at bits 14 and 15 and the factor is n*7 mod 32. For example, n 3 gives 0xC000
        // | 21, mode 3 with factor 21. For n 4, 4 << 14 does not fit in 16 bits, so the cast
        // leaves mode 0 with factor 28; n 5 leaves mode 1 with factor 3.
        const std::uint8_t kind = n == 5 ? 0 : 1;
        const bool with_scene = n != 4;
        // Brightness modes 0-3 with factors past 16.
        const auto master_bright = static_cast<std::uint16_t>(n << 14 | (n * 7 % 32));
        ASSERT_TRUE(compose->compose(picture, kind, master_bright, with_scene, got).ok());
        if (kind == 1) {
            nds::compose_3d_picture(picture,
                                    with_scene ? std::span<const std::uint32_t>(scene)
                                               : std::span<const std::uint32_t>(),
                                    master_bright, reference);
        } else {
            // For kind 0, the expected output is the picture's 18 colour bits alone, with no 3D
            // and no master brightness, whatever master_bright holds.
            for (std::size_t i = 0; i < picture.size(); ++i) reference[i] = picture[i] & 0x3FFFF;
        }
        for (std::size_t i = 0; i < picture.size(); ++i) {
            // ASSERT stops at the first wrong pixel. The message gives the case, the index and
            // both inputs in hex.
            ASSERT_EQ(got[i], presentation_pixel(reference[i]))
                << "case " << n << ", pixel " << i << ", picture " << std::hex << picture[i]
                << ", 3D " << scene[i];
        }
    }
}

// A colour target of 8-bit channels and alpha, as the scene pipelines leave it: in the general
// layout, holding `words`.
Result<Image> colour_target(VulkanContext& context, unsigned width, unsigned height,
                            std::span<const std::uint32_t> words) {
    // Transfer-destination use lets the staging copy fill the image. The other two uses match a
    // target the scene pipelines render into and Compose reads from.
    auto image =
        context.make_image(width, height, VK_FORMAT_R8G8B8A8_UNORM,
                           VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                               VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    if (!image) return std::move(image).take_error();
    // `words` must hold width * height texels. The copy below reads them tightly packed from
    // offset 0, because bufferRowLength and bufferImageHeight are left at 0.
    auto staging = context.make_buffer(words.size_bytes(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                       MemoryUse::upload);
    if (!staging) return std::move(staging).take_error();
    std::memcpy(staging->data(), words.data(), words.size_bytes());
    // The flush makes the mapped writes visible to the device before the copy is recorded and
    // submitted.
    staging->flush();
    // The old layout is UNDEFINED because the copy overwrites every texel. The image is left in
    // GENERAL, the layout the scene pipelines leave their targets in. submit_and_wait returns only
    // after the copy has finished, so the image can be used at once.
    auto copied = context.submit_and_wait([&](VkCommandBuffer commands) {
        VkImageMemoryBarrier general{};
        general.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        general.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        general.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        general.newLayout = VK_IMAGE_LAYOUT_GENERAL;
        general.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        general.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        general.image = image->handle();
        general.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        context.vk().vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                          VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr,
                                          1, &general);
        VkBufferImageCopy copy{};
        copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        copy.imageExtent = {width, height, 1};
        context.vk().vkCmdCopyBufferToImage(commands, staging->handle(), image->handle(),
                                            VK_IMAGE_LAYOUT_GENERAL, 1, &copy);
    });
    if (!copied) return std::move(copied).take_error();
    return image;
}

// Rounds an 8-bit channel to the nearest 6-bit value. For example, 255 gives 16192 / 255 = 63, 128
// gives 8191 / 255 = 32, 2 gives 0 and 3 gives 1.
std::uint32_t six_bits(std::uint32_t byte) {
    return (byte * 63 + 127) / 255;
}

// At 2x and 3x every target pixel has its own 3D texel but shares its DS pixel's picture and
// flags. The reference therefore composes s*s separate 256 x 192 scenes, one for each position
// inside the block, and each target pixel is checked against the scene for its position.
TEST_F(ComposePassTest, ComposesEachTargetPixelAbove1xWithItsBlocksFlagsAsTheReferenceDoes) {
    for (int scale : {2, 3}) {
        auto compose = ComposePass::create_scaled(*context_, scale);
        ASSERT_TRUE(compose.ok()) << compose.error();
        const auto s = static_cast<std::size_t>(scale);
        const std::size_t width = 256 * s;
        // For example, 256 x 192 DS pixels times 4 at 2x gives 512 x 384 = 196,608 target pixels.
        const std::size_t target_pixels = ComposePass::pixels * s * s;
        ASSERT_EQ(compose->presented_pixels(), target_pixels);

        // Random 3D pixels, a fifth of them with alpha 0 and a fifth opaque.
        std::mt19937 random(static_cast<unsigned>(scale));
        std::vector<std::uint32_t> words(target_pixels);
        for (std::uint32_t& w : words) {
            w = static_cast<std::uint32_t>(random());
            // The low bits of the random word pick the case and are kept, so about a fifth of the
            // pixels get alpha 0, a fifth get alpha 255, and the rest keep a random alpha.
            const unsigned pick = w % 5;
            if (pick == 0) w &= 0x00FFFFFF;
            if (pick == 1) w |= 0xFF000000;
        }
        auto target = colour_target(*context_, static_cast<unsigned>(width),
                                    static_cast<unsigned>(192 * s), words);
        ASSERT_TRUE(target.ok()) << target.error();

        // An outline marking a quarter of the pixels.
        std::vector<std::uint32_t> outline_words(target_pixels);
        for (std::uint32_t& w : outline_words) {
            w = static_cast<std::uint32_t>(random());
            // An unmarked pixel is 0, and a marked one has alpha 0xFF and so is never 0. The
            // reference's `!= 0` test relies on that.
            w = w % 4 == 0 ? w | 0xFF000000 : 0;
        }
        auto outline = colour_target(*context_, static_cast<unsigned>(width),
                                     static_cast<unsigned>(192 * s), outline_words);
        ASSERT_TRUE(outline.ok()) << outline.error();

        // The reference takes one 256 x 192 scene for each place within the blocks, without and
        // with the outline.
        auto from_target = [](std::uint32_t w) {
            // Converts an RGBA8 texel to the reference's packing: R at bit 0, G at bit 6, B at bit
            // 12 and alpha at bit 18, each rounded to 6 bits. For example, 0xFF000080 gives 32 |
            // 63 << 18.
            return six_bits(w & 0xFF) | six_bits(w >> 8 & 0xFF) << 6 |
                   six_bits(w >> 16 & 0xFF) << 12 | six_bits(w >> 24) << 18;
        };
        std::vector<std::vector<std::uint32_t>> scenes(
            s * s, std::vector<std::uint32_t>(ComposePass::pixels));
        auto outlined_scenes = scenes;
        for (std::size_t i = 0; i < target_pixels; ++i) {
            const std::size_t x = i % width, y = i / width;
            // For example, at 2x the target pixel (5, 3) has place (3 % 2) * 2 + 5 % 2 = 3 and DS
            // pixel 1 * 256 + 2 = 258.
            const std::size_t place = (y % s) * s + x % s, ds = (y / s) * 256 + x / s;
            scenes[place][ds] = from_target(words[i]);
            // Where the outline marks a pixel, the reference expects the outline's colour at full
            // alpha 63 in place of the scene's texel. Elsewhere the scene is unchanged.
            outlined_scenes[place][ds] = outline_words[i] != 0
                                             ? (from_target(outline_words[i]) & 0x3FFFF) | 63u << 18
                                             : scenes[place][ds];
        }
        std::vector<std::uint32_t> picture(ComposePass::pixels);
        std::vector<std::uint32_t> got(target_pixels);
        std::vector<std::vector<std::uint32_t>> reference(
            s * s, std::vector<std::uint32_t>(ComposePass::pixels));
        // The four cases: n 0 uses the scene in mode 0; n 1 uses the outlined scene, mode 1,
        // factor 9; n 2 uses the scene, mode 2, factor 18; n 3 has no scene and no outline, mode
        // 3, factor 27. A null image pointer tells compose_scaled there is no scene or no outline.
        for (int n = 0; n < 4; ++n) {
            for (std::uint32_t& p : picture) p = static_cast<std::uint32_t>(random());
            const bool with_scene = n != 3;
            const bool outlined = n == 1;
            const auto master_bright = static_cast<std::uint16_t>(n << 14 | (n * 9 % 32));
            ASSERT_TRUE(compose
                            ->compose_scaled(picture, 1, master_bright,
                                             with_scene ? &*target : nullptr,
                                             outlined ? &*outline : nullptr, got)
                            .ok());
            for (std::size_t place = 0; place < s * s; ++place) {
                const auto& scene = outlined ? outlined_scenes[place] : scenes[place];
                nds::compose_3d_picture(picture,
                                        with_scene ? std::span<const std::uint32_t>(scene)
                                                   : std::span<const std::uint32_t>(),
                                        master_bright, reference[place]);
            }
            for (std::size_t i = 0; i < target_pixels; ++i) {
                const std::size_t x = i % width, y = i / width;
                const std::size_t ds = (y / s) * 256 + x / s;
                ASSERT_EQ(got[i], presentation_pixel(reference[(y % s) * s + x % s][ds]))
                    << scale << "x, case " << n << ", pixel " << x << "," << y << ", picture "
                    << std::hex << picture[ds] << ", 3D " << words[i];
            }
        }
    }
}

// A wide target shows engine A's picture between `left` target columns and the right edge. DS
// columns beyond 0 to 255 come from `sides`, which holds 88 pixels a line: 44 for the left side,
// then 44 for the right. Each target pixel must equal its DS pixel composed with its own 3D texel,
// then brightened.
TEST_F(ComposePassTest, ComposesAWideScreenWithEngineAsSidesAndTheWideScene) {
    for (int scale : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << scale << "x wide");
        auto compose = ComposePass::create_scaled(*context_, scale, true);
        ASSERT_TRUE(compose.ok()) << compose.error();
        const auto s = static_cast<std::size_t>(scale);
        const TargetSize size = target_size(scale, true);
        ASSERT_EQ(compose->width(), size.width);
        ASSERT_EQ(compose->presented_pixels(), std::size_t{size.width} * size.height);
        const int left = static_cast<int>(wide_left_columns(scale));

        std::mt19937 random(static_cast<unsigned>(10 + scale));
        std::vector<std::uint32_t> words(compose->presented_pixels());
        for (std::uint32_t& w : words) {
            w = static_cast<std::uint32_t>(random());
            // Clearing the alpha byte gives the scene texel alpha 0 in the reference, the case the
            // inline comment calls no 3D pixel.
            if (w % 3 == 0) w &= 0x00FFFFFF;  // no 3D pixel here
        }
        auto target = colour_target(*context_, size.width, size.height, words);
        ASSERT_TRUE(target.ok()) << target.error();
        std::vector<std::uint32_t> picture(ComposePass::pixels), sides(ComposePass::side_pixels);
        for (std::uint32_t& p : picture) p = static_cast<std::uint32_t>(random());
        for (std::uint32_t& p : sides) p = static_cast<std::uint32_t>(random());
        std::vector<std::uint32_t> got(compose->presented_pixels());
        // Mode 2 with factor 5.
        const std::uint16_t master_bright = 2u << 14 | 5;
        ASSERT_TRUE(
            compose->compose_scaled(picture, 1, master_bright, &*target, nullptr, got, sides).ok());

        std::size_t from_sides = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const int x = static_cast<int>(i % size.width), y = static_cast<int>(i / size.width);
            // The DS column under the target pixel, rounded down: -44 to -1 and 256 to 299 are
            // the sides, 44 a line each.
            const int dx = x - left;
            // Division rounding toward negative infinity, because C++ truncates toward zero and
            // would put dx = -1 in column 0. For example, at 2x, dx -1 and -2 give column -1, and
            // dx -3 gives -2.
            const int column = dx >= 0 ? dx / scale : -1 - (-dx - 1) / scale;
            const int line = y / scale;
            std::uint32_t pixel = 0;
            if (column < 0) {
                // Column -44 maps to side index 0 and column -1 to index 43. Below, column 256
                // maps to 44 and column 299 to 87.
                pixel = sides[static_cast<std::size_t>(line * 88 + column + 44)];
            } else if (column >= 256) {
                pixel = sides[static_cast<std::size_t>(line * 88 + 44 + column - 256)];
            } else {
                pixel = picture[static_cast<std::size_t>(line * 256 + column)];
            }
            from_sides += column < 0 || column >= 256 ? 1 : 0;
            const std::uint32_t w = words[i];
            const std::uint32_t scene = six_bits(w & 0xFF) | six_bits(w >> 8 & 0xFF) << 6 |
                                        six_bits(w >> 16 & 0xFF) << 12 | six_bits(w >> 24) << 18;
            const std::uint32_t want = presentation_pixel(
                nds::master_brightness(nds::compose_3d_pixel(pixel, scene), master_bright));
            ASSERT_EQ(got[i], want) << "pixel " << x << "," << y << " (DS column " << column << ")";
        }
        // Both sides of every line: 43 (1x) or 42.5 (2x) DS columns each.
        EXPECT_EQ(from_sides, (size.width - 256 * s) * size.height);
    }
}

// A 768 x 576 target is the 3x size, while this Compose is at 2x. compose_scaled must fail with
// this exact message rather than read the target.
TEST_F(ComposePassTest, RefusesATargetOfAnotherScale) {
    auto compose = ComposePass::create_scaled(*context_, 2);
    ASSERT_TRUE(compose.ok()) << compose.error();
    std::vector<std::uint32_t> words(ComposePass::pixels * 9);
    auto target = colour_target(*context_, 768, 576, words);
    ASSERT_TRUE(target.ok()) << target.error();
    std::vector<std::uint32_t> picture(ComposePass::pixels), got(ComposePass::pixels * 4);
    auto composed = compose->compose_scaled(picture, 1, 0, &*target, nullptr, got);
    ASSERT_FALSE(composed.ok());
    EXPECT_EQ(composed.error(), "the 3D scene's target is not the size of the screen at its scale");
}

// Display captures kept at 2x and shown on a screen of kind 2, against a model of the bank:
// capture writes its rows one after the other from its write offset, 5 bits a channel, and a
// bitmap's texel (tx, ty) is bank halfword ((capture_row + ty) mod 256) * 256 + tx. Without a 3D
// scene every capture is flat, so each DS pixel's 2x2 block is the bank's pixel it maps to.
namespace shown_captures {

using Bank = std::vector<std::uint32_t>;  // 65,536 18-bit pixels

// ANDing with this value clears the lowest bit of each 6-bit channel, leaving the 5 bits a capture
// keeps.
constexpr std::uint32_t kKept = 0x3EFBE;  // 5 bits a channel as 18-bit pixels
// Set on a screen pixel that the test expects to show the capture's texel rather than its own
// colour.
constexpr std::uint32_t kMarked = 1u << 23;
// Fills bank halfwords no capture wrote. mapped() also returns it for texels that fall outside 0
// to 255 without wrapping.
constexpr std::uint32_t kUnwritten = ~0u;

// With dispcapcnt 0 a case shows the first capture from slot 0. Otherwise a second capture is kept
// in slot 1 and shown from there.
struct Case {
    const char* name;
    std::uint32_t dispcapcnt;  // of the second capture; the first is 128 x 128 at offset 1
    nds::CaptureLine line;     // every line's mapping, y stepping by 256 a line
    std::uint16_t master_bright;
};

// Returns a fresh bank holding only this capture's writes; `b` is read as source B but not copied
// over. Bits 20 and 21 pick the size, 29 and 30 the source, 18 and 19 the write offset and 26 and
// 27 source B's read offset, each offset in steps of 0x4000 halfwords, with indices wrapping at
// 65,536.
Bank capture_model(const std::vector<std::uint32_t>& picture, std::uint32_t cnt, const Bank& b) {
    static constexpr unsigned sizes[4][2] = {{128, 128}, {256, 64}, {256, 128}, {256, 192}};
    const unsigned width = sizes[(cnt >> 20) & 3][0], height = sizes[(cnt >> 20) & 3][1];
    const unsigned source = (cnt >> 29) & 3;
    Bank bank(65536, kUnwritten);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const std::uint32_t a = picture[y * 256 + x] & kKept;
            // Source B is read at the same running index as the write, shifted by its own read
            // offset.
            const std::uint32_t from_b = (y * width + x + ((cnt >> 26) & 3) * 0x4000) & 0xFFFF;
            std::uint32_t colour = a;
            if (source == 1) colour = b[from_b];
            if (source >= 2) {
                // EVA is bits 0 to 4 and EVB bits 8 to 12, each capped at 16. Each 5-bit channel
                // is (ca*eva + cb*evb) >> 4, capped at 31. For example, ca 20, cb 10, EVA 9 and
                // EVB 11 give 290 >> 4 = 18.
                const unsigned eva = std::min(cnt & 31u, 16u), evb = std::min(cnt >> 8 & 31u, 16u);
                colour = 0;
                for (unsigned shift = 1; shift < 18; shift += 6) {
                    const unsigned ca = a >> shift & 31, cb = b[from_b] >> shift & 31;
                    colour |= std::min(31u, (ca * eva + cb * evb) >> 4) << shift;
                }
            }
            bank[(y * width + x + ((cnt >> 18) & 3) * 0x4000) & 0xFFFF] = colour;
        }
    }
    return bank;
}

}  // namespace shown_captures

TEST_F(ComposePassTest, ShowsCapturesKeptAt2xWhereTheBitmapMapsOntoThem) {
    using namespace shown_captures;
    auto compose = ComposePass::create_scaled(*context_, 2);
    ASSERT_TRUE(compose.ok()) << compose.error();
    std::mt19937 random(7);
    auto random_picture = [&random] {
        std::vector<std::uint32_t> picture(ComposePass::pixels);
        for (std::uint32_t& p : picture) p = random() & 0x3FFFF;
        return picture;
    };
    // The first capture: 128 x 128 into rows 64-127 of the bank (offset 1), two capture lines
    // a bank row.
    const std::uint32_t first_cnt = 1u << 18;
    const auto first_picture = random_picture();
    const Bank first = capture_model(first_picture, first_cnt, Bank(65536, kUnwritten));
    // Slot 0 keeps the first capture for every case. The blended and B-alone cases read it again,
    // through the model, as source B.
    ASSERT_TRUE(
        compose->make_capture(first_picture, first_cnt, 0, 0, nullptr, nullptr, nullptr, {}).ok());

    const nds::CaptureLine straight{1, 0, 64, 0, 0, 256, 0, 0, 256, 0};
    // Mirrored: tx = 255 - X. Scrolled: tx = X - 16, which without wrap is unwritten for X below
    // 16 and with wrap reads 240 + X. The blended case writes rows 128 to 191 and reads from row
    // 128; B alone writes rows 0 to 63 and reads from row 0.
    const Case cases[] = {
        {"the 128-wide capture, straight", 0, straight, 0},
        {"mirrored", 0, {1, 0, 64, 255 << 8, 0, -256, 0, 0, 256, 0}, 0},
        {"scrolled left, not wrapping", 0, {1, 0, 64, -16 << 8, 0, 256, 0, 0, 256, 0}, 0},
        {"scrolled left, wrapping", 0, {1, 1, 64, -16 << 8, 0, 256, 0, 0, 256, 0}, 0},
        {"brightened", 0, straight, 1u << 14 | 8},
        // 128 x 128 at offset 2 from sources A and B (the first capture, read at its offset),
        // EVA 9 and EVB 11.
        {"A and B blended",
         2u << 29 | 2u << 18 | 1u << 26 | 11u << 8 | 9,
         {1, 0, 128, 0, 0, 256, 0, 0, 256, 0},
         0},
        // 256 x 64 from source B alone: the first capture's rows, read at its offset.
        {"B alone", 1u << 29 | 1u << 20 | 1u << 26, {1, 0, 0, 0, 0, 256, 0, 0, 256, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned slot = 0;
        Bank bank = first;
        if (c.dispcapcnt != 0) {
            slot = 1;
            const auto picture = random_picture();
            bank = capture_model(picture, c.dispcapcnt, first);
            ASSERT_TRUE(
                compose->make_capture(picture, c.dispcapcnt, slot, 0, nullptr, nullptr, nullptr, {})
                    .ok());
        }
        std::array<nds::CaptureLine, 192> lines;
        for (unsigned y = 0; y < 192; ++y) {
            lines[y] = c.line;
            lines[y].y = static_cast<std::int32_t>(y) << 8;
        }
        // The bank's pixel each DS pixel maps to, where the capture wrote it.
        auto mapped = [&](unsigned x, unsigned y) -> std::uint32_t {
            const int tx = (c.line.x + c.line.pa * static_cast<int>(x)) >> 8;
            if (!c.line.wrap && (tx < 0 || tx >= 256)) return kUnwritten;
            return bank[((c.line.capture_row + y) & 255) * 256 + static_cast<unsigned>(tx & 255)];
        };
        // The screen's own picture, marked as the capture's where it maps onto what the capture
        // wrote, on its left half only.
        std::vector<std::uint32_t> picture = random_picture();
        for (std::size_t i = 0; i < picture.size(); ++i) {
            const auto x = static_cast<unsigned>(i % 256), y = static_cast<unsigned>(i / 256);
            // Only the left half is marked, so the right half checks that mapped texels are
            // ignored where the screen's flag is not set.
            if (x < 128 && mapped(x, y) != kUnwritten) picture[i] |= kMarked;
        }
        std::vector<std::uint32_t> out(compose->presented_pixels());
        ASSERT_TRUE(compose->compose_capture(picture, c.master_bright, slot, lines, out).ok());

        unsigned wrong = 0;
        for (unsigned y = 0; y < 192; ++y) {
            for (unsigned x = 0; x < 256; ++x) {
                std::uint32_t colour = picture[y * 256 + x] & 0x3FFFF;
                if (picture[y * 256 + x] & kMarked) colour = mapped(x, y);
                const std::uint32_t want =
                    presentation_pixel(nds::master_brightness(colour, c.master_bright));
                // Every pixel of the DS pixel's 2x2 block in the 512-wide output must match.
                for (unsigned sy = 0; sy < 2; ++sy)
                    for (unsigned sx = 0; sx < 2; ++sx)
                        wrong += out[(2 * y + sy) * 512 + 2 * x + sx] != want;
            }
        }
        // Mismatches are counted rather than asserted one by one, so a single case reports all its
        // wrong pixels at once.
        EXPECT_EQ(wrong, 0u);
    }
}

// make_capture must refuse on a wide scaled Compose. On an unwide one it must still refuse slot 4,
// while slots 0 and 1 are accepted in the test above.
TEST_F(ComposePassTest, KeepsCapturesOnlyUnwideAbove1x) {
    auto wide = ComposePass::create_scaled(*context_, 2, true);
    ASSERT_TRUE(wide.ok()) << wide.error();
    const std::vector<std::uint32_t> picture(ComposePass::pixels);
    auto made = wide->make_capture(picture, 0, 0, 0, nullptr, nullptr, nullptr, {});
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), "only the unwide scaled Compose keeps captures");
    auto unwide = ComposePass::create_scaled(*context_, 2);
    ASSERT_TRUE(unwide.ok()) << unwide.error();
    made = unwide->make_capture(picture, 0, 4, 0, nullptr, nullptr, nullptr, {});
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), "there is no capture slot 4");
}

}  // namespace
}  // namespace orvane::app::gpu
