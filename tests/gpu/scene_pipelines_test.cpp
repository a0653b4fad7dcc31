// The high-resolution 3D path on lavapipe: targets for each scale, and scenes drawn at 2x and 4x
// against the processor's picture of the same scene.
#include "app/gpu/scene_pipelines.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/gpu/compose_pass.h"
#include "app/log.h"
#include "support/run_program.h"
#include "support/vulkan_display.h"

namespace orvane::app::gpu {
namespace {

using nds::GeometryEngine;
using nds::PolygonRenderer;
using nds::PreparedPolygon;
using nds::TextureMemory;

// Each test gets SDL's video system, a new VulkanContext and a ScenePipelines made from it. The
// display is shared by the whole suite, and a test is skipped when that display cannot be used.
class ScenePipelinesTest : public ::testing::Test {
protected:
    // The display is made once for the suite with a raw new and freed in TearDownTestSuite, so
    // every test reads the same instance through the static pointer.
    static void SetUpTestSuite() { display_ = new testing::VulkanDisplay(); }
    static void TearDownTestSuite() {
        delete display_;
        // Setting the pointer back to null after the delete leaves no dangling pointer if the
        // suite is set up again.
        display_ = nullptr;
    }
    void SetUp() override {
        // A missing or unusable display skips the test with the display's reason instead of
        // failing it.
        if (!display_->ok()) GTEST_SKIP() << display_->reason();
        // SDL_Init returns 0 on success. SDL_Quit in TearDown pairs with this call.
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        auto made = VulkanContext::create();
        ASSERT_TRUE(made.ok()) << made.error();
        context_ = std::move(*made);
        // The pipelines are built on the context just made, so the context has to outlive them.
        auto pipelines = ScenePipelines::create(*context_);
        ASSERT_TRUE(pipelines.ok()) << pipelines.error();
        pipelines_ = std::move(*pipelines);
    }
    void TearDown() override {
        // The pipelines are reset before the context because they were created from it. Reversing
        // these two lines would destroy the context while the pipelines still hold it.
        pipelines_.reset();
        context_.reset();
        SDL_Quit();
    }

    static testing::VulkanDisplay* display_;
    std::unique_ptr<VulkanContext> context_;
    std::unique_ptr<ScenePipelines> pipelines_;
};
testing::VulkanDisplay* ScenePipelinesTest::display_ = nullptr;

// Three requests give two builds of the targets: 2x wide, then the clamped 12. The repeated 2x
// wide request builds nothing.
TEST_F(ScenePipelinesTest, TargetsAreMadeOnceForEachScaleAndWidescreen) {
    testing::ScratchFolder folder("scene-targets");
    const auto log_file = folder.path() / "orvane-targets.log";
    // Logging goes to a scratch file, so the lines written when the targets are built can be
    // searched after the log is closed.
    ASSERT_TRUE(use_log_file(log_file));
    ASSERT_TRUE(pipelines_->set_scale(2, true).ok());
    // This is the same scale and width as the call before it. The rebuild count checked below
    // shows that it leaves the targets as they are.
    ASSERT_TRUE(pipelines_->set_scale(2, true).ok());
    EXPECT_EQ(pipelines_->colour().width(), 682u);
    EXPECT_EQ(pipelines_->colour().height(), 384u);
    EXPECT_EQ(pipelines_->outline().width(), 682u);
    // 12 is asked for, but the log line below reads 8 times at 2048 by 1536, so the scale is held
    // at 8.
    ASSERT_TRUE(pipelines_->set_scale(12, false).ok());
    EXPECT_EQ(pipelines_->colour().width(), 2048u);
    EXPECT_EQ(pipelines_->plan().rebuilds(), 2u);
    // The log is closed before the file is read whole.
    close_log();
    const std::string text = testing::read_whole_file(log_file);
    EXPECT_NE(text.find("3D scenes drawn at 2 times the DS's resolution (682 by 384, wide)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("3D scenes drawn at 8 times the DS's resolution (2048 by 1536)"),
              std::string::npos)
        << text;
}

// A scene of the kinds games draw, with flat areas large enough to compare: Gouraud-shaded and
// textured quads (16-colour with repeat and flip, A3I5), a translucent quad and a triangle.
struct TestScene {
    // The constructor builds a five-polygon scene here. Tests may clear or change the frame and
    // registers before drawing, and the texture and palette memory stays in place.
    nds::Scene3d scene;
    std::vector<std::uint8_t> bytes;

    // Appends one vertex at whole-pixel position (x, y). It also stores 16 times those coordinates
    // and fixes w at 0x1000 for every vertex.
    void vertex(int x, int y, std::int32_t z, std::int16_t s, std::int16_t t,
                std::uint32_t colour) {
        GeometryEngine::Vertex v;
        v.x = x;
        v.y = y;
        v.x16 = x * 16;
        v.y16 = y * 16;
        v.z = z;
        v.w = 0x1000;
        v.s = s;
        v.t = t;
        v.color = colour;
        scene.frame.vertices.push_back(v);
    }
    // Makes a polygon of the last `count` vertices appended. At least that many must already be in
    // the list, or the unsigned first_vertex wraps. Every polygon is marked orthographic.
    void polygon(unsigned count, std::uint32_t attr, std::uint32_t teximage = 0,
                 std::uint32_t palette = 0) {
        GeometryEngine::Polygon p;
        p.first_vertex = static_cast<std::uint16_t>(scene.frame.vertices.size() - count);
        p.vertex_count = static_cast<std::uint8_t>(count);
        p.polygon_attr = attr;
        p.teximage_param = teximage;
        p.pltt_base = palette;
        p.orthographic = 1;
        scene.frame.polygons.push_back(p);
    }
    // A quad anticlockwise on the screen, texture coordinates (s0, t0) to (s1, t1) in texels.
    void quad(int x0, int y0, int x1, int y1, std::int32_t z, std::uint32_t attr,
              std::uint32_t teximage = 0, std::uint32_t palette = 0, int s1 = 0, int t1 = 0,
              std::uint32_t c0 = 0x3FFFF, std::uint32_t c1 = 0x3FFFF) {
        // The corners go (x0,y0), (x0,y1), (x1,y1), (x1,y0), with s and t scaled by 16 per texel.
        // c0 colours the left edge and c1 the right one, which gives a shade across x. For
        // example, s1 = 64 puts s = 1024 on the right edge.
        vertex(x0, y0, z, 0, 0, c0);
        vertex(x0, y1, z, 0, static_cast<std::int16_t>(t1 * 16), c0);
        vertex(x1, y1, z, static_cast<std::int16_t>(s1 * 16), static_cast<std::int16_t>(t1 * 16),
               c1);
        vertex(x1, y0, z, static_cast<std::int16_t>(s1 * 16), 0, c1);
        polygon(4, attr, teximage, palette);
    }

    // All texture and palette memory starts at 0, so any entry not written below reads as zero.
    TestScene() {
        scene.textures.assign(TextureMemory::texture_size, 0);
        scene.palettes.assign(TextureMemory::palette_size, 0);
        // A 16-colour 32 x 32 texture at 0 in blocks of 4 texels, and an A3I5 one at 0x1000.
        for (std::uint32_t t = 0; t < 32; ++t)
            for (std::uint32_t s = 0; s < 32; s += 2) {
                // Each entry holds two 4-bit texels, the lower s in the low nibble. The index is
                // the sum of the 4 x 4 block's column and row, mod 16. For example, s = 2, t = 5
                // gives a = (0 + 1) % 16 = 1.
                const std::uint32_t a = ((s / 4) + (t / 4)) % 16, b = ((s + 1) / 4 + t / 4) % 16;
                scene.textures[(t * 32 + s) / 2] = static_cast<std::uint16_t>(a | b << 4);
            }
        for (std::uint32_t i = 0; i < 16 * 16; ++i) {
            // One texel per entry, 16 wide: i / 4 is the block column and i / 64 is the block row.
            // Index 0 to 3 is stored in the low 5 bits and alpha index * 2 + 1 in the top 3. Index
            // 3, for example, gets alpha 7.
            const std::uint32_t index = (i / 4 + i / 64) % 4;
            scene.textures[0x1000 + i] = static_cast<std::uint16_t>(index | (index * 2 + 1) << 5);
        }
        // 32 colours of 15 bits from byte 0x100, each written as a low byte and then a high byte.
        for (std::uint32_t i = 0; i < 32; ++i) {
            const std::uint32_t colour = (i * 2) | (31 - i) << 5 | ((i * 7) % 32) << 10;
            scene.palettes[0x100 + 2 * i] = colour & 0xFF;
            scene.palettes[0x100 + 2 * i + 1] = static_cast<std::uint16_t>(colour >> 8);
        }
        // Later tests clear bit 3 to turn blending off and set bits 5 and 7 for edge marking and
        // fog.
        scene.registers.disp3dcnt = 1 | 1u << 3;  // textures, blending
        // Following the layout noted in the raster test (colour, then alpha at bit 16 and ID at
        // bit 24), the clear plane has alpha 31 and ID 63.
        scene.registers.clear_color = 0x2108 | 31u << 16 | 63u << 24;
        // 0x7FFF is the largest 15-bit clear depth.
        scene.registers.clear_depth = 0x7FFF;

        // Each polygon below adds its own ID at bit 24, from 1 to 5. The edge-marking test relies
        // on the background quad being ID 1.
        const std::uint32_t opaque = 31u << 16 | 0xC0;  // both faces
        // Gouraud-shaded background: red to blue across.
        quad(8, 8, 248, 184, 0x700000, opaque | 1u << 24, 0, 0, 0, 0, 0x3F, 0x3F000);
        // 16-colour texture, 1 texel to 2 pixels, repeating and flipping in s.
        quad(20, 20, 148, 84, 0x600000, opaque | 2u << 24,
             3u << 26 | 2u << 20 | 2u << 23 | 1u << 16 | 1u << 18, 0x10, 64, 32);
        // A3I5 at full polygon alpha, 1 texel to 4 pixels.
        quad(160, 20, 224, 84, 0x600000, opaque | 3u << 24,
             1u << 26 | 1u << 20 | 1u << 23 | 0x1000 / 8, 0x10, 16, 16);
        // Translucent over the background and the textured quad.
        quad(100, 60, 200, 140, 0x500000, 15u << 16 | 0xC0 | 4u << 24);
        // A triangle.
        vertex(30, 110, 0x400000, 0, 0, 0x3F << 6);
        vertex(40, 170, 0x400000, 0, 0, 0x3F << 6);
        vertex(90, 170, 0x400000, 0, 0, 0x3F << 6);
        // The triangle is ID 5, with one flat colour on all three vertices.
        polygon(3, opaque | 5u << 24);
    }
};

// The share of the DS pixels with a one-colour 3 x 3 neighbourhood in the processor's picture
// whose s x s block on the GPU is within 2 of it in every channel.
double matching_share(std::span<const std::uint32_t> processor, std::span<const std::uint32_t> gpu,
                      int s, unsigned gpu_width, unsigned left, std::size_t& flat) {
    std::size_t matching = 0;
    flat = 0;
    // The outermost row and column are skipped, so each 3 x 3 neighbourhood stays inside the 256 x
    // 192 picture.
    for (int y = 1; y < 191; ++y) {
        for (int x = 1; x < 255; ++x) {
            const std::uint32_t c = processor[static_cast<std::size_t>(y * 256 + x)];
            bool uniform = true;
            for (int dy = -1; dy <= 1 && uniform; ++dy)
                for (int dx = -1; dx <= 1 && uniform; ++dx)
                    uniform = processor[static_cast<std::size_t>((y + dy) * 256 + x + dx)] == c;
            // Pixels on edges between colours are left out. Only flat areas count, where the two
            // renderers' differences in edge placement cannot show.
            if (!uniform) continue;
            ++flat;
            bool close = true;
            for (int by = 0; by < s && close; ++by) {
                for (int bx = 0; bx < s && close; ++bx) {
                    // Pixel (x, y) covers rows y*s to y*s+s-1 of the GPU picture. Its columns are
                    // offset by `left`, the columns to the left of the DS area in a wide target.
                    const std::uint32_t g = gpu[static_cast<std::size_t>(y * s + by) * gpu_width +
                                                left + static_cast<std::size_t>(x * s + bx)];
                    // Four 6-bit fields are compared, bits 0 to 23, so alpha counts as well as
                    // colour.
                    for (unsigned k = 0; k < 4; ++k) {
                        const int a = static_cast<int>((c >> (6 * k)) & 63);
                        const int b = static_cast<int>((g >> (6 * k)) & 63);
                        close = close && std::abs(a - b) <= 2;
                    }
                }
            }
            matching += close;
        }
    }
    // With no flat pixels the share is 0 instead of a division by zero. For example, 19850 close
    // out of 20000 flat gives 0.9925, which passes a 0.99 bar.
    return flat ? static_cast<double>(matching) / static_cast<double>(flat) : 0.0;
}

TEST_F(ScenePipelinesTest, ScenesAt2xAnd4xMatchTheProcessorsPictureBlockForBlock) {
    TestScene test;
    PolygonRenderer renderer;
    // The processor's picture is drawn once and reused for every scale below.
    renderer.set_workers(0);
    const auto picture = renderer.draw(test.scene);
    const std::vector<std::uint32_t> processor(picture.begin(), picture.end());
    std::vector<PreparedPolygon> prepared;
    nds::prepare_polygons(test.scene.frame, test.scene.registers.disp3dcnt, false, prepared);
    std::vector<std::uint8_t> bytes;
    // The mapped memory is built from `bytes`, which is kept in scope for every draw that uses
    // `memory`.
    const TextureMemory memory = nds::map_texture_memory(test.scene, bytes);

    // One pipelines object draws all three, so each set_scale builds new targets of that size.
    for (const auto& [s, wide] : {std::pair{2, false}, std::pair{4, false}, std::pair{2, true}}) {
        SCOPED_TRACE(::testing::Message() << s << "x" << (wide ? " wide" : ""));
        ASSERT_TRUE(pipelines_->set_scale(s, wide).ok());
        auto drawn =
            pipelines_->draw(test.scene.frame, prepared, test.scene.registers, memory, false, 1);
        ASSERT_TRUE(drawn.ok()) << drawn.error();
        std::vector<std::uint32_t> gpu;
        ASSERT_TRUE(pipelines_->read_back(gpu, nullptr).ok());
        std::size_t flat = 0;
        const double share = matching_share(processor, gpu, s, pipelines_->size().width,
                                            wide ? wide_left_columns(s) : 0, flat);
        // More than 20000 flat pixels ensures the share is taken over most of the screen and not a
        // few edges.
        EXPECT_GT(flat, 20000u);
        EXPECT_GE(share, 0.99) << flat << " flat pixels";
    }
    // The textures were decoded once and stayed in the atlas.
    EXPECT_EQ(pipelines_->cache().decoded(), 2u);
    // No uploads are counted here, though the textures reached the atlas in an earlier pass. These
    // counters therefore do not span all three passes, while the cache's decode count does.
    EXPECT_EQ(pipelines_->counters().textures_uploaded, 0u);
    EXPECT_EQ(pipelines_->counters().textures, 2u);
}

TEST_F(ScenePipelinesTest, MergedTextureTranslucentQuadsKeepTheTopColoursInFewerDraws) {
    TestScene test;
    // Only the polygons are dropped. The constructor's textures, palettes and registers stay.
    test.scene.frame = {};
    // 48 A3I5 and A5I3 quads at full alpha with equal settings: 24 apart, and 8 stacks of 3
    // overlapping, each quad a palette of its own (one flat colour).
    const std::uint32_t attr = 31u << 16 | 0xC0;
    // The texture offsets are given in units of 8 entries: 0x1000 / 8 points at entry 0x1000,
    // where the texels are written below.
    const std::uint32_t a3i5 = 1u << 26 | 0x1000 / 8, a5i3 = 6u << 26 | 0x2000 / 8;
    for (std::uint32_t i = 0; i < 0x100; ++i) {
        // Every texel is index 0 at the format's full alpha, so each quad is the single colour of
        // its palette's first entry.
        test.scene.textures[0x1000 + i] = 7u << 5;     // index 0, alpha 7 of 7
        test.scene.textures[0x2000 + i] = 0x1Fu << 3;  // index 0, alpha 31
    }
    for (std::uint32_t p = 0; p < 48; ++p) {
        const std::uint32_t colour = (p * 5 % 32) | (31 - p % 32) << 5 | (p * 11 % 32) << 10;
        // Quad i passes palette 0x40 + i, and these entries sit at 0x400 + 16 * p. The palette
        // number therefore steps 16 entries, and 0x40 * 16 = 0x400. Only the first colour of each
        // palette is written.
        test.scene.palettes[0x400 + 16 * p] = colour & 0xFF;
        test.scene.palettes[0x400 + 16 * p + 1] = static_cast<std::uint16_t>(colour >> 8);
    }
    for (int i = 0; i < 24; ++i) {
        // Eight across and three down at 30-pixel steps, 24 pixels wide, so neighbouring quads
        // have 6-pixel gaps and never overlap.
        const int x = 8 + (i % 8) * 30, y = 8 + (i / 8) * 30;
        test.quad(x, y, x + 24, y + 24, 0x400000, attr, (i % 2 ? a5i3 : a3i5) | 1u << 20 | 1u << 23,
                  0x40 + static_cast<std::uint32_t>(i), 16, 16);
    }
    for (int i = 0; i < 24; ++i) {
        const int stack = i / 3, level = i % 3;
        // Each level of a stack moves 4 right and 6 down and changes depth by 0x1000, so the three
        // quads of a stack overlap.
        const int x = 8 + stack * 30 + level * 4, y = 110 + level * 6;
        // Palettes 0x40 + 24 onwards follow the first group's, so the 48 quads use the 48 palettes
        // written above.
        test.quad(x, y, x + 22, y + 40, 0x400000 - level * 0x1000, attr,
                  (i % 2 ? a5i3 : a3i5) | 1u << 20 | 1u << 23,
                  0x40 + 24 + static_cast<std::uint32_t>(i), 16, 16);
    }
    PolygonRenderer renderer;
    renderer.set_workers(0);
    const auto picture = renderer.draw(test.scene);
    const std::vector<std::uint32_t> processor(picture.begin(), picture.end());
    std::vector<PreparedPolygon> prepared;
    nds::prepare_polygons(test.scene.frame, test.scene.registers.disp3dcnt, false, prepared);
    std::vector<std::uint8_t> bytes;
    const TextureMemory memory = nds::map_texture_memory(test.scene, bytes);

    ASSERT_TRUE(pipelines_->set_scale(2, false).ok());
    ASSERT_TRUE(
        pipelines_->draw(test.scene.frame, prepared, test.scene.registers, memory, false, 1).ok());
    std::vector<std::uint32_t> gpu;
    ASSERT_TRUE(pipelines_->read_back(gpu, nullptr).ok());
    std::size_t flat = 0;
    EXPECT_GE(matching_share(processor, gpu, 2, pipelines_->size().width, 0, flat), 0.99);
    EXPECT_GT(flat, 10000u);
    EXPECT_LT(pipelines_->counters().draws, 48u);
    // Fewer than 48 draws shows quads with equal settings were merged. More than one shows the
    // overlapping stacks kept them apart.
    EXPECT_GT(pipelines_->counters().draws, 1u);  // the stacks split them
}

TEST_F(ScenePipelinesTest, AFailedSubmissionIsReportedAndNothingIsDrawnAfterIt) {
    TestScene test;
    std::vector<PreparedPolygon> prepared;
    nds::prepare_polygons(test.scene.frame, test.scene.registers.disp3dcnt, false, prepared);
    std::vector<std::uint8_t> bytes;
    const TextureMemory memory = nds::map_texture_memory(test.scene, bytes);
    auto before =
        pipelines_->draw(test.scene.frame, prepared, test.scene.registers, memory, false, 1);
    // Drawing before any set_scale fails, because there are no targets to draw into yet.
    EXPECT_FALSE(before.ok());  // no targets yet
    ASSERT_TRUE(pipelines_->set_scale(3, false).ok());
    // The context fails the next submission it is asked for, and the draw must pass that failure
    // on with the prefix checked below.
    context_->fail_next_submission();
    auto failed =
        pipelines_->draw(test.scene.frame, prepared, test.scene.registers, memory, false, 1);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().rfind("cannot hand a 3D scene to the graphics hardware: ", 0), 0u)
        << failed.error();
    // After the failed submission, later draws and read-backs keep failing.
    EXPECT_FALSE(
        pipelines_->draw(test.scene.frame, prepared, test.scene.registers, memory, false, 1).ok());
    std::vector<std::uint32_t> colour;
    EXPECT_FALSE(pipelines_->read_back(colour, nullptr).ok());
}

// Draws a scene on the processor and at 2x here, and gives the share of the processor's flat
// pixels that the 2x blocks match.
double share_at_2x(ScenePipelines& pipelines, const nds::Scene3d& scene) {
    // Failures use EXPECT instead of ASSERT, since gtest's ASSERT macros return from the function
    // and can only be used in functions returning void.
    PolygonRenderer renderer;
    renderer.set_workers(0);
    const auto picture = renderer.draw(scene);
    const std::vector<std::uint32_t> processor(picture.begin(), picture.end());
    std::vector<PreparedPolygon> prepared;
    nds::prepare_polygons(scene.frame, scene.registers.disp3dcnt, false, prepared);
    std::vector<std::uint8_t> bytes;
    const TextureMemory memory = nds::map_texture_memory(scene, bytes);
    EXPECT_TRUE(pipelines.set_scale(2, false).ok());
    auto drawn = pipelines.draw(scene.frame, prepared, scene.registers, memory, false, 1);
    EXPECT_TRUE(drawn.ok()) << drawn.error();
    std::vector<std::uint32_t> gpu;
    EXPECT_TRUE(pipelines.read_back(gpu, nullptr).ok());
    std::size_t flat = 0;
    const double share = matching_share(processor, gpu, 2, pipelines.size().width, 0, flat);
    EXPECT_GT(flat, 20000u);
    return share;
}

// Translucent pixels replace a clear plane of alpha 0 (and everything with blending off); a
// shadow falls where its group's masks marked, on other IDs than its own.
TEST_F(ScenePipelinesTest, TranslucencyAndShadowsFollowTheDsRules) {
    const std::uint32_t both_faces = 0xC0;
    const std::uint32_t opaque = 31u << 16 | both_faces;
    // This is the flag set the shadow quads below take. Alpha at bit 16 and an ID at bit 24 are
    // added per quad.
    const std::uint32_t shadow = 3u << 4 | both_faces;
    struct Case {
        const char* name;
        // A plain function pointer takes only capture-free lambdas, so opaque and shadow are
        // passed in as arguments.
        void (*make)(TestScene& test, std::uint32_t opaque, std::uint32_t shadow);
    };
    const Case cases[] = {
        {"translucent over a clear plane of alpha 0",
         [](TestScene& test, std::uint32_t, std::uint32_t) {
             // Clearing bits 16 to 20 leaves the clear plane at alpha 0, where translucent pixels
             // must replace it outright.
             test.scene.registers.clear_color &= ~(31u << 16);
             // Partly over the background quad, partly over the clear plane only.
             test.quad(180, 120, 255, 191, 0x300000, 12u << 16 | 0xC0 | 6u << 24, 0, 0, 0, 0,
                       0x3F << 12, 0x3F << 12);
             test.quad(150, 150, 230, 191, 0x200000, 20u << 16 | 0xC0 | 7u << 24);
         }},
        {"translucent with blending off",
         [](TestScene& test, std::uint32_t, std::uint32_t) {
             // With blending off, the TestScene's translucent quad must replace what lies under
             // it.
             test.scene.registers.disp3dcnt &= static_cast<std::uint16_t>(~(1u << 3));
         }},
        {"a shadow on another ID only",
         [](TestScene& test, std::uint32_t opaque, std::uint32_t shadow) {
             // The frame is emptied so that only this case's polygons are drawn, on the
             // TestScene's clear plane.
             test.scene.frame = {};
             test.quad(8, 8, 248, 184, 0x600000, opaque | 1u << 24);
             test.quad(150, 40, 230, 120, 0x500000, opaque | 2u << 24, 0, 0, 0, 0, 0x3F << 6,
                       0x3F << 6);
             // The volume's back behind the ground and the box, its front before them.
             test.quad(100, 60, 200, 160, 0x680000, shadow | 15u << 16);
             test.quad(100, 60, 200, 160, 0x400000, shadow | 20u << 16 | 2u << 24, 0, 0, 0, 0, 0,
                       0);
         }},
        {"two shadow groups, the second not over the first's marks",
         [](TestScene& test, std::uint32_t opaque, std::uint32_t shadow) {
             test.scene.frame = {};
             test.quad(8, 8, 248, 184, 0x600000, opaque | 1u << 24);
             // The first group masks and shadows 120 to 200 with ID 2.
             test.quad(120, 60, 200, 160, 0x680000, shadow | 15u << 16);
             test.quad(120, 60, 200, 160, 0x400000, shadow | 20u << 16 | 2u << 24, 0, 0, 0, 0, 0,
                       0);
             // The second group's mask covers only 20 to 90 while its shadow quad runs to 220,
             // across the first group's marked area. It must show only over its own marks.
             test.quad(20, 60, 90, 160, 0x680000, shadow | 15u << 16);
             test.quad(20, 60, 220, 160, 0x400000, shadow | 10u << 16 | 3u << 24, 0, 0, 0, 0, 0x3F,
                       0x3F);
         }},
    };
    // Each case starts from a new TestScene, so no case's changes carry into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestScene test;
        c.make(test, opaque, shadow);
        EXPECT_GE(share_at_2x(*pipelines_, test.scene), 0.99);
    }
}

// Compose fogs the scene drawn at 2x and 4x by its fog marks and depth as the processor fogs its
// own: the fogged polygons and clear plane, not the others, colour and alpha towards the fog
// colour.
TEST_F(ScenePipelinesTest, ComposeFogsTheSceneAsTheProcessorDoes) {
    TestScene test;
    auto& frame = test.scene.frame;
    frame.polygons[0].polygon_attr |= 1u << 15;  // the background, behind the fog's offset
    frame.polygons[3].polygon_attr |= 1u << 15;  // the translucent quad, over the background
    auto& r = test.scene.registers;
    // Bit 7 turns fog on, and the shift in bits 8 to 9 is 2, which the comment gives as a depth
    // step of 256.
    r.disp3dcnt |= 1u << 7 | 2u << 8;  // fog, a step of 256
    r.clear_color |= 1u << 15;
    r.fog_color = 0x7C1F | 20u << 16;
    r.fog_offset = 0x2400;
    // The densities run 3, 7, ... 127, which is i = 31 * 4 + 3, inside the 7-bit range.
    for (unsigned i = 0; i < 32; ++i) r.fog_table[i] = static_cast<std::uint8_t>(i * 4 + 3);

    PolygonRenderer renderer;
    renderer.set_workers(0);
    const auto picture = renderer.draw(test.scene);
    std::vector<std::uint32_t> processor(picture.begin(), picture.end());
    // The composed output carries no alpha, so alpha is forced to 63 on both sides before
    // matching_share compares all four fields.
    for (std::uint32_t& p : processor) p = (p & 0x3FFFF) | 63u << 18;
    std::vector<PreparedPolygon> prepared;
    nds::prepare_polygons(frame, r.disp3dcnt, false, prepared);
    std::vector<std::uint8_t> bytes;
    const TextureMemory memory = nds::map_texture_memory(test.scene, bytes);
    // Engine A's picture: the 3D layer in front everywhere.
    const std::vector<std::uint32_t> layer(ComposePass::pixels, 1u << 31);
    for (const auto& [s, fogged] : {std::pair{2, false}, std::pair{2, true}, std::pair{4, true}}) {
        SCOPED_TRACE(::testing::Message() << s << "x" << (fogged ? "" : " without the fog marks"));
        ASSERT_TRUE(pipelines_->set_scale(s, false).ok());
        ASSERT_TRUE(pipelines_->draw(frame, prepared, r, memory, false, 1).ok());
        // A compose pass is made for each scale, and its output is presented_pixels() long.
        auto compose = ComposePass::create_scaled(*context_, s);
        ASSERT_TRUE(compose.ok()) << compose.error();
        std::vector<std::uint32_t> out(compose->presented_pixels());
        ASSERT_TRUE(compose
                        ->compose_scaled(layer, 1, 0, &pipelines_->colour(), nullptr, out, {},
                                         fogged ? &pipelines_->fog_marks() : nullptr,
                                         pipelines_->fog())
                        .ok());
        std::vector<std::uint32_t> gpu(out.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            gpu[i] = (out[i] & 0xFF) >> 2 | ((out[i] >> 8) & 0xFF) >> 2 << 6 |
                     ((out[i] >> 16) & 0xFF) >> 2 << 12 | 63u << 18;
        std::size_t flat = 0;
        const double share =
            matching_share(processor, gpu, s, 256 * static_cast<unsigned>(s), 0, flat);
        if (fogged)
            EXPECT_GE(share, 0.99);
        else
            EXPECT_LT(share, 0.5);  // the scene is mostly fogged
    }
}

TEST_F(ScenePipelinesTest, EdgeMarkingOutlinesWhatTheProcessorOutlines) {
    TestScene test;
    // Bit 5 turns on edge marking.
    test.scene.registers.disp3dcnt |= 1u << 5;
    // Eight edge colours, one per group of IDs. The background quad's ID 1 takes the first.
    test.scene.registers.edge_color = {0x7C00, 0x03E0, 0x001F, 0x7FFF, 0, 0, 0, 0};
    std::vector<PreparedPolygon> prepared;
    nds::prepare_polygons(test.scene.frame, test.scene.registers.disp3dcnt, false, prepared);
    std::vector<std::uint8_t> bytes;
    const TextureMemory memory = nds::map_texture_memory(test.scene, bytes);

    for (const auto& [s, setting] : {std::pair{2, 1u}, std::pair{4, 2u}, std::pair{2, 0u}}) {
        SCOPED_TRACE(::testing::Message() << s << "x, setting " << setting);
        ASSERT_TRUE(pipelines_->set_scale(s, false).ok());
        ASSERT_TRUE(
            pipelines_
                ->draw(test.scene.frame, prepared, test.scene.registers, memory, false, setting)
                .ok());
        std::vector<std::uint32_t> colour, outline;
        ASSERT_TRUE(pipelines_->read_back(colour, &outline).ok());
        std::size_t marked = 0;
        // Only the bits from 18 up are tested, and any of them set counts as a mark. The low 18
        // bits hold the edge colour.
        for (std::uint32_t o : outline) marked += (o >> 18) != 0;
        if (setting == 0) {
            EXPECT_EQ(marked, 0u);
            continue;
        }
        EXPECT_GT(marked, 0u);
        // The marks lie along the quads' edges: around the background quad's left edge, a band
        // as wide as the outline of the edge colour of ID 1's group (0).
        const unsigned width = outline_width(setting, s);
        const TargetSize size = pipelines_->size();
        // Row 100 crosses the background quad's left edge at x = 8 with no other polygon near it.
        // The triangle starts at row 110 and the textured quads end at 84.
        const std::size_t row = static_cast<std::size_t>(100 * s) * size.width;
        // The scan starts two pixels before the band and runs two past it, so marks must start
        // exactly at 8 * s and stop after `width`. At 2x, for example, the band starts at column
        // 16.
        for (unsigned x = 8u * s - 2; x < 8u * s + width + 2; ++x) {
            const bool inside = x >= 8u * s && x < 8u * s + width;
            EXPECT_EQ((outline[row + x] >> 18) != 0, inside) << x;
            if (inside) {
                // The marks carry the first edge colour, 0x7C00, in the 18-bit form expand_color
                // gives.
                EXPECT_EQ(outline[row + x] & 0x3FFFF, nds::expand_color(0x7C00)) << x;
            }
        }
    }
}

}  // namespace
}  // namespace orvane::app::gpu
