// The cartridge with its 3D left to the graphics hardware, against a run drawn wholly by the
// processor: for every frame whose main screen is handed over for composition (kind 1), the
// reference composition of the flagged picture with the processor's 3D picture of that frame
// equals, pixel for pixel, the screen the processor draws with the 3D layer in it; and GCAP's
// capture, tracked, is recognised where engine B shows it (kind 2).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "nds/console.h"
#include "nds/headless_runner.h"
#include "nds/video/composition.h"
#include "render_tags.h"
#include "support/cartridge.h"

namespace orvane {
namespace {

constexpr std::uint64_t kFrames = 600;
constexpr std::uint32_t kTagAddress = 0x023F0800;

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

using Picture = std::vector<std::uint32_t>;

struct GraphicsHardwareRun {
    Hashes composed;  // kind 1 screens, composed by the reference
    unsigned frames_with_flags = 0;
    std::uint64_t scenes_built = 0;
    // The top screen of GCAP's tagged frame, and its record.
    Picture capture_shown;
    nds::ScreenRecord capture_record;
    // Each scene's name and status from the results block at the run's end.
    std::map<std::string, std::uint32_t> scene_status;
};

struct ProcessorRun {
    Hashes hashes;
    Picture capture_shown;
};

bool gcap_frame(nds::Console& console) {
    return console.bus().read_main(kTagAddress, 4) == RENDER_TAG_CAPTURE;
}

// The processor draws everything: the hash of each screen of each frame.
ProcessorRun processor_run(const testing::CartridgeProgram& cartridge) {
    ProcessorRun run;
    Hashes& hashes = run.hashes;
    nds::HeadlessRunner runner(cartridge.program, nullptr, cartridge.rom.image());
    EXPECT_TRUE(runner.boot().ok());
    nds::Console& console = runner.console();
    console.frame_hook = [&] {
        for (unsigned screen = 0; screen < 2; ++screen)
            hashes[{console.frames(), screen}] = fnv1a(console.display().picture(screen));
        if (gcap_frame(console)) {
            const auto top = console.display().picture(0);
            run.capture_shown.assign(top.begin(), top.end());
        }
        return true;
    };
    runner.run(kFrames);
    return run;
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
        if (gcap_frame(console)) {
            const auto top = display.picture(0);
            run.capture_shown.assign(top.begin(), top.end());
            run.capture_record = display.screen_record(0);
        }
        return true;
    };
    const testing::CartridgeOutcome outcome = testing::finish_cartridge_run(runner, kFrames);
    run.scenes_built = display.counters().scenes_built;
    const std::vector<std::uint8_t>& results = outcome.results;
    auto word_at = [&](std::size_t at) {
        return std::uint32_t{results[at]} | std::uint32_t{results[at + 1]} << 8 |
               std::uint32_t{results[at + 2]} << 16 | std::uint32_t{results[at + 3]} << 24;
    };
    for (std::size_t at = 16; at + 16 <= results.size(); at += 16) {
        run.scene_status[std::string(results.begin() + static_cast<std::ptrdiff_t>(at),
                                     results.begin() + static_cast<std::ptrdiff_t>(at) + 4)] =
            word_at(at + 4);
    }
    return run;
}

struct Runs {
    ProcessorRun processor;
    GraphicsHardwareRun hardware;
};

const Runs& runs() {
    static const Runs result = [] {
        Runs r;
        auto cartridge = testing::load_cartridge(ORVANE_TEST_CARTRIDGE);
        EXPECT_TRUE(cartridge.ok()) << cartridge.error();
        if (!cartridge) return r;
        r.processor = processor_run(*cartridge);
        r.hardware = graphics_hardware_run(*cartridge);
        return r;
    }();
    return result;
}

TEST(GraphicsHardwareRun, TheReferenceCompositionGivesTheProcessorsScreens) {
    const Hashes& processor = runs().processor.hashes;
    const GraphicsHardwareRun& hardware = runs().hardware;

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

// With the 3D left to the graphics hardware, the display's captures still give what the
// hardware writes: CAPT checks every case, the 3D picture alone among them, against its model.
TEST(GraphicsHardwareRun, EveryCaptureSceneStillPasses) {
    const auto& status = runs().hardware.scene_status;
    for (const char* name : {"CAPT", "GCAP", "BRIT"}) {
        auto found = status.find(name);
        ASSERT_NE(found, status.end()) << name;
        EXPECT_EQ(found->second, 1u) << name;
    }
}

// The top screen of GCAP's tagged frame shows, through engine B, the capture of the frame
// before: marked by that frame in the lowest bit of each 5-bit channel of its 3D pixels, and
// otherwise the processor's picture.
TEST(GraphicsHardwareRun, TheCaptureShownIsRecognisedAndMarked) {
    const Picture& processor = runs().processor.capture_shown;
    const GraphicsHardwareRun& hardware = runs().hardware;
    ASSERT_EQ(processor.size(), std::size_t{256 * 192});
    ASSERT_EQ(hardware.capture_shown.size(), processor.size());
    const nds::ScreenRecord& record = hardware.capture_record;
    EXPECT_EQ(record.kind, nds::ScreenRecord::kCapture);
    EXPECT_GT(record.capture_stamp, 0u);
    EXPECT_EQ(record.lines[0].valid, 1);
    EXPECT_EQ(record.lines[191].y, 191 * 256);
    // The stamp n + 1 of the capturing frame n marks red by its bit 0, green by bit 1 and blue
    // by bit 2: bit 1 of each 6-bit channel.
    const std::uint64_t n = record.capture_stamp;
    const std::uint32_t mark =
        static_cast<std::uint32_t>((n & 1) << 1 | ((n >> 1) & 1) << 7 | ((n >> 2) & 1) << 13);
    ASSERT_NE(mark, 0u) << "a stamp of " << n << " marks nothing";
    unsigned marked = 0, wrong = 0, xored = 0;
    for (std::size_t i = 0; i < processor.size(); ++i) {
        const std::uint32_t pixel = hardware.capture_shown[i];
        marked += (pixel >> 23) & 1;
        const std::uint32_t colour = pixel & nds::composition::colour_bits;
        wrong += colour != processor[i] && colour != (processor[i] ^ mark);
        xored += colour == (processor[i] ^ mark);
    }
    EXPECT_EQ(marked, processor.size()) << "the bitmap covers the screen";
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(xored, processor.size()) << "every pixel came from the 3D";
}

}  // namespace
}  // namespace orvane
