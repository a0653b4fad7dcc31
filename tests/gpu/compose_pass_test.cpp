// Compose on the device against the display's reference composition: engine A's flagged
// picture with the 3D scene the Raster pass left on the device, then master brightness, as the
// window's texture takes it.
#include "app/gpu/compose_pass.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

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
    auto compose = ComposePass::create(*context_, raster->finished());
    ASSERT_TRUE(compose.ok()) << compose.error();

    // A scene of one translucent and one opaque triangle over a translucent clear plane, so that
    // the 3D alpha takes many values.
    nds::GeometryEngine::Frame frame;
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
    nds::prepare_polygons(frame, registers.disp3dcnt, false, prepared);
    const std::vector<std::uint32_t> order = {0, 1};
    std::vector<std::uint32_t> scene(ComposePass::pixels);
    ASSERT_TRUE(raster->draw({frame, registers, memory, prepared, order, 1}, scene).ok());

    std::mt19937 random(6);
    std::vector<std::uint32_t> picture(ComposePass::pixels);
    std::vector<std::uint32_t> reference(ComposePass::pixels);
    std::vector<std::uint32_t> got(ComposePass::pixels);
    for (int n = 0; n < 6; ++n) {
        for (std::uint32_t& p : picture) p = static_cast<std::uint32_t>(random());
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
            for (std::size_t i = 0; i < picture.size(); ++i) reference[i] = picture[i] & 0x3FFFF;
        }
        for (std::size_t i = 0; i < picture.size(); ++i) {
            ASSERT_EQ(got[i], presentation_pixel(reference[i]))
                << "case " << n << ", pixel " << i << ", picture " << std::hex << picture[i]
                << ", 3D " << scene[i];
        }
    }
}

}  // namespace
}  // namespace orvane::app::gpu
