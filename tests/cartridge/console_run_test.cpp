// The cartridge on the console: 600 frames, as `./play` runs it without a display, leave every
// scene passed in memory and in the save memory, and a run is repeatable byte for byte.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "cpu_work.h"
#include "nds/headless_runner.h"
#include "pictures.h"
#include "rom/rom.h"
#include "support/cartridge.h"
#include "support/cartridge_scenes.h"

namespace orvane {
namespace {

constexpr u64 kFrames = 600;
constexpr u32 kParameters = 8;   // in the ARM9 program: "OVTP", version, rounds, checksum
constexpr u32 kLightRounds = 2;  // the CPU workload where a test is about something else

// Sets the rounds of the CPU workload in the parameter block, with their checksum.
void set_cpu_rounds(std::vector<u8>& arm9, u32 rounds) {
    write_le32(arm9.data() + kParameters + 8, rounds);
    write_le32(arm9.data() + kParameters + 12, cpu_work(rounds));
}

// Which scenes run: bit i for scene i of the results block.
void set_scene_mask(std::vector<u8>& arm9, u64 mask) {
    write_le32(arm9.data() + kParameters + 20, static_cast<u32>(mask));
    write_le32(arm9.data() + kParameters + 24, static_cast<u32>(mask >> 32));
}

using Outcome = testing::CartridgeOutcome;

// Every scene ran, and ended as the console's hardware lets it (see cartridge_scenes.h).
void expect_every_scene_done(const std::vector<u8>& block) {
    ASSERT_GE(block.size(), 16u);
    EXPECT_EQ(std::string(block.begin(), block.begin() + 4), "OVTC");
    EXPECT_EQ(read_le32(&block[4]), 1u);
    ASSERT_EQ(read_le32(&block[12]), testing::kCartridgeScenes);
    for (u32 i = 0; i < testing::kCartridgeScenes; ++i) {
        const u8* record = &block[16 + 16 * i];
        std::string name(record, record + 4);
        EXPECT_EQ(read_le32(record + 4), testing::expected_scene_status(name))
            << "scene " << name << " failed at case " << read_le32(record + 12);
    }
}

class CartridgeOnTheConsole : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto loaded = testing::load_cartridge(ORVANE_TEST_CARTRIDGE);
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        cartridge_ = std::make_unique<testing::CartridgeProgram>(std::move(*loaded));
        light_ = std::make_unique<nds::Program>(testing::copy_program(cartridge_->program));
        set_cpu_rounds(light_->arm9, kLightRounds);
    }
    static void TearDownTestSuite() {
        light_.reset();
        cartridge_.reset();
    }
    void SetUp() override {
        if (!cartridge_) GTEST_SKIP() << "the cartridge could not be loaded";
    }

    // Runs the cartridge for 600 frames, starting from the given save (erased when empty).
    static Outcome play(const nds::Program& program, const std::vector<u8>& save = {}) {
        return testing::run_cartridge(program, cartridge_->rom.image(), nullptr, kFrames, save);
    }

    static inline std::unique_ptr<testing::CartridgeProgram> cartridge_;
    static inline std::unique_ptr<nds::Program> light_;  // with a short CPU workload
};

TEST_F(CartridgeOnTheConsole, SixHundredFramesPassEveryScene) {
    Outcome run = play(cartridge_->program);
    EXPECT_EQ(run.reason.kind, nds::StopReason::kFramesDone)
        << "stopped at " << std::hex << run.reason.address << ": " << run.reason.message;

    expect_every_scene_done(run.results);
    const std::vector<u8>& block = run.results;

    // The save memory holds the block as the last periodic write left it.
    EXPECT_EQ(read_le32(&block[8]), 540u);
    ASSERT_GE(run.save.size(), block.size());
    EXPECT_TRUE(std::equal(block.begin(), block.end(), run.save.begin()));
}

// The console places the program decompressed; placed as the image stores it, with its marker,
// the start-up decompresses it in guest code first.
TEST_F(CartridgeOnTheConsole, DecompressesItselfWhenPlacedCompressed) {
    const rom::Rom& rom = cartridge_->rom;
    const rom::ProgramDescriptor& arm9 = rom.arm9();
    nds::Program stored = testing::copy_program(*light_);
    auto bytes = rom.image().subspan(arm9.rom_offset, arm9.size);
    stored.arm9.assign(bytes.begin(), bytes.end());
    set_cpu_rounds(stored.arm9, kLightRounds);  // the block lies in the part stored plain
    ASSERT_TRUE(rom.startup_parameters().has_value());
    const rom::StartupParameters& parameters = *rom.startup_parameters();
    ASSERT_EQ(parameters.compressed_static_end, arm9.load + arm9.size);

    nds::HeadlessRunner runner(stored, nullptr, rom.image());
    ASSERT_TRUE(runner.boot().ok());
    u32 marker =
        arm9.load + static_cast<u32>(parameters.offset + rom::startup_compression_marker_offset);
    ASSERT_EQ(runner.console().bus().read_main(marker, 4), 0u);
    runner.console().bus().write_main(marker, 4, parameters.compressed_static_end);
    Outcome run = testing::finish_cartridge_run(runner, kFrames);
    EXPECT_EQ(run.reason.kind, nds::StopReason::kFramesDone) << run.reason.message;
    expect_every_scene_done(run.results);
}

TEST_F(CartridgeOnTheConsole, ARunFromAnEarlierRunsSaveEndsTheSame) {
    Outcome first = play(*light_);
    Outcome resumed = play(*light_, first.save);
    EXPECT_EQ(resumed.results, first.results);
    EXPECT_EQ(resumed.save, first.save);
}

// Waiting loops that jump ahead to the next event end exactly as if every pass had run: the
// same results, save and main memory, the same instruction count (the processor's clock) and
// the same interrupts, with the skipping seen to happen.
TEST_F(CartridgeOnTheConsole, WaitsThatSpinEndAsIfEveryPassHadRun) {
    Outcome skipping = play(*light_);
    nds::HeadlessRunner runner(*light_, nullptr, cartridge_->rom.image());
    ASSERT_TRUE(runner.boot().ok());
    runner.console().runtime().set_spin_skipping(false);
    Outcome stepping = testing::finish_cartridge_run(runner, kFrames);

    EXPECT_GT(skipping.counters.spins_skipped, 0u);
    EXPECT_EQ(stepping.counters.spins_skipped, 0u);
    expect_every_scene_done(skipping.results);
    EXPECT_EQ(skipping.results, stepping.results);
    EXPECT_EQ(skipping.save, stepping.save);
    EXPECT_TRUE(skipping.main_memory == stepping.main_memory);
    EXPECT_EQ(skipping.counters.instructions_interpreted,
              stepping.counters.instructions_interpreted);
    EXPECT_EQ(skipping.counters.interrupts, stepping.counters.interrupts);
}

// Left out of the mask, a scene stays "not run"; the save memory still takes the results, and
// mask bits beyond the scenes change nothing.
TEST_F(CartridgeOnTheConsole, TheMaskLeavesScenesNotRun) {
    nds::Program masked = testing::copy_program(*light_);
    constexpr u32 kBoot = 0, kBusy = 23;
    set_scene_mask(masked.arm9, 1ull << kBoot | 1ull << kBusy | ~0ull << testing::kCartridgeScenes);
    Outcome run = play(masked);
    ASSERT_EQ(run.results.size(), 16u + 16u * testing::kCartridgeScenes);
    for (u32 i = 0; i < testing::kCartridgeScenes; ++i) {
        const u8* record = &run.results[16 + 16 * i];
        std::string name(record, record + 4);
        u32 want = i == kBoot || i == kBusy ? testing::expected_scene_status(name) : 0;
        EXPECT_EQ(read_le32(record + 4), want) << name;
    }
    EXPECT_TRUE(std::equal(run.results.begin(), run.results.end(), run.save.begin()));
}

// A second processor that serves nothing (the cartridge's own ARM7 program on a console that
// runs it) leaves the scenes that need its services "not run"; the others end as usual.
TEST_F(CartridgeOnTheConsole, ScenesWhoseServicesAreMissingStayNotRun) {
    nds::HeadlessRunner runner(*light_, nullptr, cartridge_->rom.image());
    ASSERT_TRUE(runner.boot().ok());
    nds::Arm9Bus& bus = runner.console().bus();
    constexpr u32 kServices = 0x027FFF8C;
    runner.console().frame_hook = [&] {
        bus.write_main(kServices, 4, 0);
        return true;
    };
    Outcome run = testing::finish_cartridge_run(runner, kFrames);
    ASSERT_EQ(run.results.size(), 16u + 16u * testing::kCartridgeScenes);
    for (u32 i = 0; i < testing::kCartridgeScenes; ++i) {
        const u8* record = &run.results[16 + 16 * i];
        std::string name(record, record + 4);
        bool served = name == "SAVE" || name == "TUCH" || name.rfind("SND", 0) == 0 ||
                      name.rfind("SEQ", 0) == 0 || name == "MUSC";
        u32 want = served ? 0 : testing::expected_scene_status(name);
        EXPECT_EQ(read_le32(record + 4), want) << name;
    }
}

// While a picture scene holds its picture, the record names it and says from which frame on the
// pictures are wholly its own: the host sees each of the frames the parameter block asks for.
TEST_F(CartridgeOnTheConsole, PictureScenesNameTheFramesTheyHold) {
    nds::Program program = testing::copy_program(*light_);
    constexpr u32 kHold = 3;
    write_le32(program.arm9.data() + kParameters + 28, kHold);
    nds::HeadlessRunner runner(program, nullptr, cartridge_->rom.image());
    ASSERT_TRUE(runner.boot().ok());
    nds::Console& console = runner.console();
    const nds::Arm9Bus& bus = console.bus();
    u32 record = bus.read_main(0x02000000 + kParameters + 32, 4);
    std::vector<std::pair<u32, u32>> seen;  // scene, held frame
    console.frame_hook = [&] {
        u32 scene = bus.read_main(record, 4), first = bus.read_main(record + 4, 4);
        u32 frames = bus.read_main(record + 8, 4);
        if (scene != 0xFFFFFFFFu && frames + 1 >= first)
            seen.emplace_back(scene, frames + 1 - first);
        return true;
    };
    runner.run(kFrames);
    std::vector<std::pair<u32, u32>> want;
    // The picture scenes follow VRAM, in the order of their pictures.
    for (u32 scene = 18; scene < 18 + PICTURE_COUNT; ++scene) {
        for (u32 frame = 0; frame < kHold; ++frame) want.emplace_back(scene, frame);
    }
    EXPECT_EQ(seen, want);
}

}  // namespace
}  // namespace orvane
