// Engine A with its 3D layer left to the graphics hardware: for every frame of the cartridge
// whose main screen is handed over for composition (kind 1), the reference composition of the
// flagged picture with the processor's 3D picture of that frame equals, pixel for pixel, the
// screen the processor draws with the 3D layer in it.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "nds/console.h"
#include "nds/headless_runner.h"
#include "nds/video/composition.h"
#include "support/cartridge.h"

namespace orvane {
namespace {

constexpr std::uint64_t kFrames = 600;

std::uint64_t fnv1a(std::span<const std::uint32_t> pixels) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (std::uint32_t pixel : pixels) {
        for (unsigned b = 0; b < 4; ++b) {
            hash ^= (pixel >> (8 * b)) & 0xFF;
            hash *= 0x100000001B3ull;
        }
    }
    return hash;
}

// Frame and screen -> the hash of the screen's picture.
using Hashes = std::map<std::pair<std::uint64_t, unsigned>, std::uint64_t>;

struct GraphicsHardwareRun {
    Hashes composed;  // kind 1 screens, composed by the reference
    unsigned frames_with_flags = 0;
    std::uint64_t scenes_built = 0;
};

// The processor draws everything: the hash of each screen of each frame.
Hashes processor_run(const testing::CartridgeProgram& cartridge) {
    Hashes hashes;
    nds::HeadlessRunner runner(cartridge.program, nullptr, cartridge.rom.image());
    EXPECT_TRUE(runner.boot().ok());
    nds::Console& console = runner.console();
    console.frame_hook = [&] {
        for (unsigned screen = 0; screen < 2; ++screen)
            hashes[{console.frames(), screen}] = fnv1a(console.display().picture(screen));
        return true;
    };
    runner.run(kFrames);
    return hashes;
}

// The 3D is asked of the graphics hardware; its scene is "built" by drawing it on the processor,
// which the display itself then leaves alone.
GraphicsHardwareRun graphics_hardware_run(const testing::CartridgeProgram& cartridge) {
    GraphicsHardwareRun run;
    nds::HeadlessRunner runner(cartridge.program, nullptr, cartridge.rom.image());
    EXPECT_TRUE(runner.boot().ok());
    nds::Console& console = runner.console();
    nds::Display& display = console.display();
    display.set_graphics_hardware_3d(true);
    display.connect_graphics_hardware_3d({[&](const nds::GeometryEngine::Frame& frame) {
        console.polygon_renderer().draw(frame, console.bus().video_memory());
        return true;
    }});
    std::vector<std::uint32_t> composed(nds::Display::width * nds::Display::height);
    console.frame_hook = [&] {
        for (unsigned screen = 0; screen < 2; ++screen) {
            const nds::ScreenRecord& record = display.screen_record(screen);
            if (record.kind != nds::ScreenRecord::kCompose3d) continue;
            const auto picture = display.picture(screen);
            bool flagged = false;
            for (std::uint32_t pixel : picture) flagged |= (pixel & 0xFF7C0000) != 0;
            run.frames_with_flags += flagged;
            nds::compose_3d_picture(picture, console.polygon_renderer().picture(),
                                    record.master_bright, composed);
            run.composed[{console.frames(), screen}] = fnv1a(composed);
        }
        return true;
    };
    runner.run(kFrames);
    run.scenes_built = display.counters().scenes_built;
    return run;
}

TEST(CompositionFlags, TheReferenceCompositionGivesTheProcessorsScreens) {
    auto cartridge = testing::load_cartridge(ORVANE_TEST_CARTRIDGE);
    ASSERT_TRUE(cartridge.ok()) << cartridge.error();
    const Hashes processor = processor_run(*cartridge);
    const GraphicsHardwareRun hardware = graphics_hardware_run(*cartridge);

    // The polygon renderer's scenes each show a frame of 3D on the main screen.
    EXPECT_GE(hardware.composed.size(), 7u);
    EXPECT_GE(hardware.frames_with_flags, 7u);
    EXPECT_GE(hardware.scenes_built, 7u);
    std::string differing;
    for (const auto& [at, hash] : hardware.composed) {
        auto found = processor.find(at);
        ASSERT_NE(found, processor.end()) << "frame " << at.first;
        if (found->second != hash)
            differing += " " + std::to_string(at.first) + "/" + std::to_string(at.second);
    }
    EXPECT_EQ(differing, "") << "frames/screens whose composition differs";
}

}  // namespace
}  // namespace orvane
