// Which translation may run where: overlays sharing an address, code the game rewrote, code
// that reaches fast code memory only through its autoload copy.
#include "runtime/game_library.h"
#include "runtime_fixture.h"

namespace orvane::runtime::testing {
namespace {

using namespace test_program;

const std::uint8_t* bytes_of(const std::uint32_t* words) {
    return reinterpret_cast<const std::uint8_t*>(words);
}

TEST(RuntimeTranslations, TwoOverlaysAtOneAddressRunWhicheverIsLoaded) {
    TestGame& game = TestGame::get();
    Machine m(game.table());
    Runtime& runtime = *m.runtime;
    runtime.add_overlay(3, kOverlayAddress, bytes_of(kOverlay3Words), 8);
    runtime.add_overlay(4, kOverlayAddress, bytes_of(kOverlay4Words), 8);
    auto load = [&](const std::uint32_t* words) {
        m.bus.poke(kOverlayAddress, words, 8);
        runtime.note_code_loaded(kOverlayAddress, 8);
    };
    game::TranslatedFunction overlay3 = game.entry(kOverlayAddress, 3).function;
    game::TranslatedFunction overlay4 = game.entry(kOverlayAddress, 4).function;

    load(kOverlay3Words);
    RuntimeCounters before = runtime.counters();
    EXPECT_EQ(runtime.find_translated(kOverlayAddress), overlay3);
    EXPECT_EQ(runtime.counters().overlay_checks, before.overlay_checks + 1);
    std::uint64_t runs3 = game.runs(kOverlayAddress, 3);
    m.call(kOverlayAddress);
    EXPECT_EQ(m.reg(0), 3u);
    EXPECT_EQ(game.runs(kOverlayAddress, 3), runs3 + 1);

    // After the game loads overlay 4 over it, the first look checks both candidates once.
    load(kOverlay4Words);
    before = runtime.counters();
    EXPECT_EQ(runtime.find_translated(kOverlayAddress), overlay4);
    EXPECT_EQ(runtime.counters().overlay_checks, before.overlay_checks + 2);
    EXPECT_EQ(runtime.counters().overlay_rejections, before.overlay_rejections + 1);
    std::uint64_t runs4 = game.runs(kOverlayAddress, 4);
    m.call(kOverlayAddress);
    EXPECT_EQ(m.reg(0), 4u);
    EXPECT_EQ(game.runs(kOverlayAddress, 4), runs4 + 1);

    // Nothing changed since: the cached answers stand without comparing again.
    before = runtime.counters();
    EXPECT_EQ(runtime.find_translated(kOverlayAddress), overlay4);
    EXPECT_EQ(runtime.counters().overlay_checks, before.overlay_checks);

    // Overlay 3 again: it is the first candidate and is accepted at once.
    load(kOverlay3Words);
    before = runtime.counters();
    EXPECT_EQ(runtime.find_translated(kOverlayAddress), overlay3);
    EXPECT_EQ(runtime.counters().overlay_checks, before.overlay_checks + 1);
    EXPECT_EQ(runtime.counters().overlay_rejections, before.overlay_rejections);
}

TEST(RuntimeTranslations, AOneByteWriteMarksTheTranslationStaleAndItsBytesAreComparedAgain) {
    TestGame& game = TestGame::get();
    Machine m(game.table());
    Runtime& runtime = *m.runtime;
    const std::uint8_t* stale = game.entry(kCaller.address).stale;
    game::TranslatedFunction caller = game.entry(kCaller.address).function;
    ASSERT_EQ(runtime.find_translated(kCaller.address), caller);
    EXPECT_EQ(*stale, 0);

    auto store_byte = [&](std::uint32_t address, std::uint8_t value) {
        Runtime::host_interface().write8(&runtime.model(), address, value);
    };
    std::uint32_t target = kCaller.address + 5;
    std::uint8_t original = static_cast<std::uint8_t>(m.bus.read8(target));

    // The same byte again: stale until the comparison finds the bytes unchanged.
    store_byte(target, original);
    EXPECT_EQ(*stale, 1);
    RuntimeCounters before = runtime.counters();
    EXPECT_EQ(runtime.find_translated(kCaller.address), caller);
    EXPECT_EQ(runtime.counters().overlay_checks, before.overlay_checks + 1);
    EXPECT_EQ(*stale, 0);

    // Another byte: refused until the original is back.
    store_byte(target, original ^ 0xFF);
    EXPECT_EQ(*stale, 1);
    EXPECT_EQ(runtime.find_translated(kCaller.address), nullptr);
    EXPECT_EQ(runtime.counters().overlay_rejections, before.overlay_rejections + 1);
    EXPECT_EQ(*stale, 1);
    store_byte(target, original);
    EXPECT_EQ(runtime.find_translated(kCaller.address), caller);
    EXPECT_EQ(*stale, 0);

    // A byte just after the range does not mark it, but its page changed, so the bytes are
    // compared again.
    store_byte(kCaller.address + kCaller.size(), 0);
    EXPECT_EQ(*stale, 0);
    before = runtime.counters();
    EXPECT_EQ(runtime.find_translated(kCaller.address), caller);
    EXPECT_EQ(runtime.counters().overlay_checks, before.overlay_checks + 1);

    // The other translations were not touched.
    EXPECT_EQ(*game.entry(kA.address).stale, 0);
}

TEST(RuntimeTranslations, CodeRewrittenThroughAMirrorRunsItsNewBytesTranslatedAsInterpreted) {
    // kCaller's "add r5, r0, #1" becomes "add r5, r0, #2", stored 4 MiB higher.
    const std::uint32_t mirror = kCaller.address + 0x400000 + 8;
    for (bool translated : {true, false}) {
        Machine m(translated ? TestGame::get().table() : empty_table());
        m.call(kCaller.address);
        EXPECT_EQ(m.reg(5), 43u);
        Runtime::host_interface().write32(&m.runtime->model(), mirror, 0xE2805002);
        ASSERT_EQ(m.bus.read32(kCaller.address + 8), 0xE2805002u);
        m.call(kCaller.address);
        EXPECT_EQ(m.reg(5), 44u) << (translated ? "translated" : "interpreted");
    }
    EXPECT_EQ(*TestGame::get().entry(kCaller.address).stale, 1);
}

TEST(RuntimeTranslations, FastCodeRunsNativelyOnlyAfterTheGameCopiedItsAutoloadBlock) {
    TestGame& game = TestGame::get();
    Machine m(game.table());
    Runtime& runtime = *m.runtime;
    RuntimeCounters before = runtime.counters();
    EXPECT_EQ(runtime.find_translated(kFastCode), nullptr);
    EXPECT_EQ(runtime.counters().overlay_checks, before.overlay_checks + 1);
    EXPECT_EQ(runtime.counters().overlay_rejections, before.overlay_rejections + 1);

    // The program copies the block with interpreted stores, then calls it.
    std::uint64_t runs = game.runs(kFastCode);
    m.call(kAutoloadMain.address);
    EXPECT_TRUE(m.system.reports.empty());
    EXPECT_EQ(m.reg(4), 8u);
    EXPECT_EQ(game.runs(kFastCode), runs + 1);
    EXPECT_EQ(runtime.counters().interpreter_calls, 1u);
    EXPECT_EQ(runtime.find_translated(kFastCode), game.entry(kFastCode).function);

    Machine interpreted(empty_table());
    interpreted.call(kAutoloadMain.address);
    EXPECT_EQ(interpreted.reg(4), 8u);
    EXPECT_EQ(interpreted.runtime->cycles(), runtime.cycles());
}

TEST(RuntimeTranslations, StaticCodeOutsideTheRegisteredProgramRunsWithoutChecks) {
    TestGame& game = TestGame::get();
    TestBus bus;
    TestSystem system;
    Runtime runtime(bus, system, game.table());
    game::TranslatedFunction fast = game.entry(kFastCode).function;

    // Nothing registered: static translations are taken as they are; overlays have no bytes
    // to be checked against and are refused without counting.
    EXPECT_EQ(runtime.find_translated(kFastCode), fast);
    EXPECT_EQ(runtime.find_translated(kOverlayAddress), nullptr);
    EXPECT_EQ(runtime.counters().overlay_checks, 0u);

    std::vector<std::uint8_t> image(kImageSize);
    runtime.add_static_region(kImageAddress, image.data(), image.size());
    EXPECT_EQ(runtime.find_translated(kFastCode), fast);
    EXPECT_EQ(runtime.counters().overlay_checks, 0u);

    // Once the fast code's own bytes are registered it is checked, and memory there is empty.
    runtime.add_static_region(kFastCode, bytes_of(kFastCodeWords), 8);
    EXPECT_EQ(runtime.find_translated(kFastCode), nullptr);
    EXPECT_EQ(runtime.counters().overlay_checks, 1u);
    EXPECT_EQ(runtime.find_translated(0x02000004), nullptr) << "no entry starts there";
}

TEST(RuntimeTranslations, AStaticEntryWhoseOnlyRangeIsEmptyRunsWithoutChecks) {
    // An empty range inside the registered program covers none of its bytes.
    const game::CodeRange empty{kCaller.address + 4, 0};
    std::uint8_t stale = 1;
    game::TranslatedEntry table[2] = {};
    table[0] = game::TranslatedEntry{kCaller.address,
                                     {},
                                     TestGame::get().entry(kCaller.address).function,
                                     game::ORVANE_STATIC_PROGRAM,
                                     {},
                                     &empty,
                                     1,
                                     {},
                                     &stale};
    Machine m(table);
    EXPECT_EQ(m.runtime->find_translated(kCaller.address), table[0].function);
    EXPECT_EQ(m.runtime->counters().overlay_checks, 0u);
    EXPECT_EQ(stale, 0);
}

TEST(RuntimeTranslations, NoticesAnywhereInTheAddressSpaceAreSafe) {
    TestBus bus;
    TestSystem system;
    Runtime runtime(bus, system, TestGame::get().table());
    // Before anything is watched, and around a region that reaches the end of the address space.
    runtime.note_write(0x02000000);
    runtime.note_code_loaded(0x02000000, 0x1000);
    std::vector<std::uint8_t> bytes(0x2000);
    runtime.add_overlay(9, 0xFFFFF000, bytes.data(), bytes.size());
    runtime.add_static_region(kFastCode, bytes_of(kFastCodeWords), 8);
    for (std::uint32_t address : {0u, 0x01FF7FFFu, kFastCode, 0xFFFFFFFCu, 0xFFFFFFFFu})
        runtime.note_write(address);
    runtime.note_code_loaded(0xFFFFFFFF, 0xFFFFFFFF);
    runtime.note_code_loaded(0, 0xFFFFFFFF);
    runtime.note_code_loaded(0x01FF0000, 0);
    EXPECT_EQ(*TestGame::get().entry(kFastCode).stale, 1);
    EXPECT_EQ(runtime.find_translated(kFastCode), nullptr);
}

TEST(RuntimeTranslations, TranslatedCodeHandsInItsCyclesAtEveryCallback) {
    Machine m(TestGame::get().table());
    Runtime& runtime = *m.runtime;
    std::uint64_t start = runtime.cycles();
    runtime.set_deadline(start + 50);
    runtime.model().pending_cycles = 40;
    EXPECT_EQ(runtime.cycles(), start + 40);
    Runtime::host_interface().read32(&runtime.model(), kImageAddress);
    EXPECT_EQ(runtime.model().pending_cycles, 0u);
    EXPECT_EQ(runtime.counters().translated_instructions, 40u);
    EXPECT_EQ(m.system.catch_ups, 0u);

    runtime.model().pending_cycles = 10;
    Runtime::host_interface().coprocessor_read(&runtime.model(), 15, 0, 0, 0, 0);
    EXPECT_EQ(m.system.catch_ups, 1u);
    EXPECT_EQ(runtime.deadline(), UINT64_MAX);
    EXPECT_EQ(runtime.cycles(), start + 50);
}

}  // namespace
}  // namespace orvane::runtime::testing
