// The test cartridge run interpreted and run through the game library the builder made of it:
// after 600 frames both leave the same results block, the same save memory and the same main
// memory, and translated code runs nearly every instruction.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "orvane_version.h"
#include "platform/platform.h"
#include "support/cartridge.h"
#include "support/cartridge_scenes.h"
#include "support/game_library.h"

#ifdef ORVANE_CARTRIDGE_GAME_LIBRARY
namespace orvane {
namespace {

// Both runs take the same number of frames, so their memories can be compared byte for byte.
constexpr u64 kFrames = 600;

using Outcome = testing::CartridgeOutcome;

// The cartridge runs twice per suite, not once per test. SetUpTestSuite makes both runs, and each
// test only inspects the stored outcomes.
class CartridgeTranslated : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto loaded = testing::load_cartridge(ORVANE_TEST_CARTRIDGE);
        // An ASSERT failure returns from this static setup early and leaves translated_ null,
        // which makes SetUp skip every test.
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        cartridge_ = std::make_unique<testing::CartridgeProgram>(std::move(*loaded));

        testing::OpenedGameLibrary opened =
            testing::open_game_library(ORVANE_CARTRIDGE_GAME_LIBRARY);
        ASSERT_TRUE(opened.table) << opened.error;
        library_ = std::move(opened.library);
        table_ = opened.table;

        // A null table runs the cartridge interpreted. The library's table lets the run use
        // translated code.
        interpreted_ = std::make_unique<Outcome>(play(nullptr));
        translated_ = std::make_unique<Outcome>(play(table_));
    }
    static void TearDownTestSuite() {
        // The outcomes are released first, then the library, then the cartridge.
        interpreted_.reset();
        translated_.reset();
        library_.reset();
        cartridge_.reset();
    }
    void SetUp() override {
        if (!translated_) GTEST_SKIP() << "the cartridge or its game library is missing";
    }

    static Outcome play(const game::TranslatedEntry* table) {
        return testing::run_cartridge(cartridge_->program, cartridge_->rom.image(), table, kFrames);
    }

    static inline std::unique_ptr<testing::CartridgeProgram> cartridge_;
    static inline std::unique_ptr<platform::DynamicLibrary> library_;
    static inline const game::TranslatedEntry* table_ = nullptr;
    static inline std::unique_ptr<Outcome> interpreted_;
    static inline std::unique_ptr<Outcome> translated_;
};

TEST_F(CartridgeTranslated, TheLibraryNamesTheCodeItWasMadeFrom) {
    auto symbol = library_->symbol("orvane_game_code_digest");
    ASSERT_TRUE(symbol.ok()) << symbol.error();
    std::string digest = reinterpret_cast<const char* (*)()>(*symbol)();
    // 7 is the length of the "sha256:" prefix, and 64 is the number of hex digits in a SHA-256
    // digest.
    EXPECT_EQ(digest.size(), 7u + 64u);
    // rfind from position 0 can only match at the start, so this checks for a prefix.
    EXPECT_EQ(digest.rfind("sha256:", 0), 0u) << digest;
    // The program names the cartridge's code the same way, so the library is used on it.
    EXPECT_EQ(nds::code_digest(cartridge_->program), digest);
}

TEST_F(CartridgeTranslated, BothRunTheirFrames) {
    EXPECT_EQ(interpreted_->reason.kind, nds::StopReason::kFramesDone)
        << std::hex << interpreted_->reason.address << ": " << interpreted_->reason.message;
    EXPECT_EQ(translated_->reason.kind, nds::StopReason::kFramesDone)
        << std::hex << translated_->reason.address << ": " << translated_->reason.message;
}

TEST_F(CartridgeTranslated, LeaveTheSameResultsBlockAndSaveMemory) {
    // A record of 16 bytes follows the first 16. Each record holds a 4-byte scene name at offset
    // 0, its status at 4 and the failing case at 12.
    ASSERT_GE(interpreted_->results.size(), 16u);
    EXPECT_EQ(translated_->results, interpreted_->results);
    // The condition i + 16 <= size stops before a partial record at the end.
    for (std::size_t i = 16; i + 16 <= translated_->results.size(); i += 16) {
        std::string name(&translated_->results[i], &translated_->results[i] + 4);
        EXPECT_EQ(read_le32(&translated_->results[i + 4]), testing::expected_scene_status(name))
            << "scene " << name << " failed at case " << read_le32(&translated_->results[i + 12]);
    }
    // The comparison goes through EXPECT_TRUE, so a failure does not print both whole buffers.
    EXPECT_TRUE(translated_->save == interpreted_->save);
}

TEST_F(CartridgeTranslated, LeaveTheSameMainMemory) {
    ASSERT_EQ(translated_->main_memory.size(), interpreted_->main_memory.size());
    std::size_t differences = 0;
    for (std::size_t i = 0; i < translated_->main_memory.size(); ++i) {
        if (translated_->main_memory[i] == interpreted_->main_memory[i]) continue;
        // Only the first 16 differing bytes are reported, but every difference is counted.
        if (++differences <= 16) {
            // Each difference is shown at its guest address, which is the offset added to
            // 0x02000000.
            ADD_FAILURE() << std::hex << "main memory differs at 0x" << 0x02000000 + i << ": 0x"
                          << int(translated_->main_memory[i]) << " translated, 0x"
                          << int(interpreted_->main_memory[i]) << " interpreted";
        }
    }
    EXPECT_EQ(differences, 0u);
}

// Waiting loops of translated code jump ahead to the next event as interpreted ones do, and
// end exactly as if every pass had run: the same results, memory, clock and interrupts.
TEST_F(CartridgeTranslated, WaitsThatSpinEndAsIfEveryPassHadRun) {
    // A fresh run on the same program and table, with spin skipping turned off before any frame
    // runs, so every pass of each waiting loop executes.
    nds::HeadlessRunner runner(cartridge_->program, table_, cartridge_->rom.image());
    ASSERT_TRUE(runner.boot().ok());
    runner.console().runtime().set_spin_skipping(false);
    Outcome stepping = testing::finish_cartridge_run(runner, kFrames);

    // The shared translated run must really have skipped some waits, or matching the stepping run
    // would prove nothing.
    EXPECT_GT(translated_->counters.spins_skipped, 0u);
    EXPECT_EQ(stepping.counters.spins_skipped, 0u);
    EXPECT_EQ(translated_->results, stepping.results);
    EXPECT_TRUE(translated_->save == stepping.save);
    EXPECT_TRUE(translated_->main_memory == stepping.main_memory);
    EXPECT_EQ(translated_->counters.translated_instructions,
              stepping.counters.translated_instructions);
    EXPECT_EQ(translated_->counters.instructions_interpreted,
              stepping.counters.instructions_interpreted);
    EXPECT_EQ(translated_->counters.interrupts, stepping.counters.interrupts);
}

TEST_F(CartridgeTranslated, TranslatedCodeRunsNearlyEveryInstruction) {
    const runtime::RuntimeCounters& counters = translated_->counters;
    u64 all = counters.translated_instructions + counters.instructions_interpreted;
    ASSERT_GT(all, 0u);
    // This is translated/all >= 95% in integers. For example, 950 translated out of 1000 passes,
    // and 949 fails.
    EXPECT_GE(counters.translated_instructions * 100, all * 95)
        << counters.translated_instructions << " translated, " << counters.instructions_interpreted
        << " interpreted";
}

}  // namespace
}  // namespace orvane
#endif  // ORVANE_CARTRIDGE_GAME_LIBRARY
