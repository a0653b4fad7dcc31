/*
 * Boots the built test cartridge in HeadlessRunner and runs it interpreted for 600 frames. It then
 * reads the results block that the cartridge leaves in save memory and checks each scene's status
 * against the expected one. Finally it checks that the sound scenes' commands appear as a debug
 * line in the "sound" category among the end-of-run lines.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/bytes.h"
#include "nds/headless_runner.h"
#include "support/cartridge.h"
#include "support/cartridge_scenes.h"

namespace orvane::nds {
namespace {

const char* const kImage = ORVANE_BINARY_DIR "/cartridge/testcart.nds";

// One 16-byte record of the results block.
struct SceneResult {
    std::string name;
    u32 status = 0;
    u32 checksum = 0;
    u32 detail = 0;
};

// The block starts with a 16-byte header beginning "OVTC", with the scene count as a little-endian
// word at offset 12. After it come 16-byte records: a 4-byte name, then status, checksum and
// detail. Reading stops at the count or at the first record that would run past the end, so a
// 48-byte save yields at most two scenes. A short save or a wrong tag yields nothing, which then
// fails the scene count assertion.
std::vector<SceneResult> results_in(std::span<const u8> save) {
    std::vector<SceneResult> scenes;
    if (save.size() < 16 || std::string(save.begin(), save.begin() + 4) != "OVTC") return scenes;
    u32 count = le32_at(save, 12);
    for (u32 i = 0; i < count && 16 + 16 * (i + 1) <= save.size(); ++i) {
        std::size_t at = 16 + 16 * i;
        scenes.push_back({std::string(save.begin() + at, save.begin() + at + 4),
                          le32_at(save, at + 4), le32_at(save, at + 8), le32_at(save, at + 12)});
    }
    return scenes;
}

TEST(TestCartridge, EveryScenePassesInterpreted) {
    ASSERT_TRUE(std::filesystem::exists(kImage)) << kImage;
    auto cartridge = testing::load_cartridge(kImage);
    ASSERT_TRUE(cartridge.ok()) << cartridge.error();

    HeadlessRunner runner(cartridge->program, nullptr, cartridge->rom.image());
    ASSERT_TRUE(runner.boot().ok());
    // The run must end because all frames are done; any other stop prints its address and message.
    StopReason reason = runner.run(600);
    EXPECT_EQ(reason.kind, StopReason::kFramesDone)
        << std::hex << reason.address << ": " << reason.message;

    auto scenes = results_in(runner.console().save_memory().contents());
    ASSERT_EQ(scenes.size(), testing::kCartridgeScenes) << "no whole results block in save memory";
    for (const SceneResult& scene : scenes) {
        EXPECT_EQ(scene.status, testing::expected_scene_status(scene.name))
            << scene.name << " detail " << scene.detail;
    }
    EXPECT_EQ(runner.frames_shown(), 600u);

    // The sound scenes' commands are counted for the end of the run, under "sound".
    bool counted = false;
    // Every matching line overwrites counted, so the last such line decides the result.
    for (const auto& line : runner.console().end_of_run_lines()) {
        if (line.text.rfind("\"start channels, capture units and alarms\": ", 0) != 0) continue;
        counted = line.debug && std::string(line.category) == "sound";
    }
    EXPECT_TRUE(counted);
}

}  // namespace
}  // namespace orvane::nds
