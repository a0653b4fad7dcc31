// The --dump-3d file from a console that ran the test cartridge until its 3D scenes drew
// polygons: written in the scene file's layout and read back whole, refused for a scene
// without polygons, and "cannot write" for a path that cannot be written.
#include "app/scene_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "nds/console.h"
#include "nds/gpu3d/scene_dump.h"
#include "nds/headless_runner.h"
#include "support/cartridge.h"
#include "support/run_program.h"

namespace orvane::app {
namespace {

TEST(SceneFile, WritesTheLastDrawnSceneAndRefusesWhatItCannot) {
    auto cartridge = testing::load_cartridge(ORVANE_BINARY_DIR "/cartridge/testcart.nds");
    ASSERT_TRUE(cartridge) << cartridge.error();
    nds::HeadlessRunner runner(cartridge->program, nullptr, cartridge->rom.image());
    ASSERT_TRUE(runner.boot());
    nds::Console& console = runner.console();
    nds::PolygonRenderer::Settings settings;
    settings.keep_scene = true;
    console.polygon_renderer().set_settings(settings);
    testing::ScratchFolder folder("scene-file");
    const std::filesystem::path path = folder.path() / "scene.bin";

    EXPECT_EQ(write_scene_file(path, console), SceneFileOutcome::kNoScene);
    EXPECT_FALSE(std::filesystem::exists(path));

    // Run until a drawn scene has polygons.
    console.frame_hook = [&] {
        const nds::Scene3d* scene = console.polygon_renderer().scene();
        return !(scene && !scene->frame.polygons.empty());
    };
    runner.run(600);
    ASSERT_NE(console.polygon_renderer().scene(), nullptr);
    const std::size_t polygons = console.polygon_renderer().scene()->frame.polygons.size();
    ASSERT_GT(polygons, 0u);

    ASSERT_EQ(write_scene_file(path, console), SceneFileOutcome::kWritten);
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "OVSCENE1");
    auto read = nds::read_scene_dump(bytes);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->scene.frame.polygons.size(), polygons);
    EXPECT_EQ(read->edge_marking, 1u);
    EXPECT_EQ(read->scale, 1u);
    EXPECT_EQ(read->screens[0].pixels.size(), 256u * 192u);
    EXPECT_EQ(read->screens[1].pixels.size(), 256u * 192u);

    EXPECT_EQ(write_scene_file(folder.path() / "no-such-folder" / "scene.bin", console),
              SceneFileOutcome::kCannotWrite);
}

}  // namespace
}  // namespace orvane::app
