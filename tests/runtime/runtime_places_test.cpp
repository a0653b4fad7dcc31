// The report of places not run natively: how it is made from a run and how it reads.
#include "runtime/game_library.h"
#include "runtime/places_report.h"
#include "runtime_fixture.h"

namespace orvane::runtime::testing {
namespace {

using namespace test_program;

constexpr const char* kHeader =
    "# Orvane: where the game's code ran in the interpreter, not natively.\n"
    "# Each line is a place to look at: the most instructions interpreted first.\n"
    "# The instruction is what memory holds there as this is written.\n";
// The column names are tab-separated, in the order of the fields on each line.
constexpr const char* kColumns = "address\tset\tentries\tinstructions\tinstruction\tmemory\twhy\n";

TEST(PlacesReport, WithoutPlacesItHasTheHeaderAndTheCounts) {
    // With no places, the totals line still appears with zeros.
    EXPECT_EQ(format_places({}), std::string(kHeader) +
                                     "# 0 places, entered 0 times, 0 instructions interpreted.\n" +
                                     kColumns);
}

TEST(PlacesReport, LinesShowTheSetTheInstructionTheMemoryAndWhy) {
    // The fields are address, entries, instructions, why, readable and instruction. An odd address
    // prints as Thumb with bit 0 cleared and a 4-digit instruction, while ARM instructions print
    // with 8 digits. An unreadable place prints "-". Why values 0 to 3 print their reasons; 7
    // leaves the column empty.
    std::vector<Place> places = {
        {0x02001001, 4, 30, 1, true, 0x4770}, {0x01FF8000, 2, 10, 0, true, 0xE12FFF1E},
        {0x04000000, 1, 0, 2, false, 0},      {0xFFFF0018, 1, 6, 3, true, 0xE92D4001},
        {0x03000000, 1, 1, 7, true, 0},
    };
    // The totals are 4+2+1+1+1 = 9 entries and 30+10+0+6+1 = 47 instructions. Lines keep the given
    // order, because format_places does not sort.
    EXPECT_EQ(format_places(places),
              std::string(kHeader) + "# 5 places, entered 9 times, 47 instructions interpreted.\n" +
                  kColumns +
                  "0x02001000\tThumb\t4\t30\t0x4770\tmain memory\t"
                  "translated for an overlay that was not in memory\n"
                  "0x01FF8000\tARM\t2\t10\t0xE12FFF1E\tfast code memory\t"
                  "no translated code starts here\n"
                  "0x04000000\tARM\t1\t0\t-\telsewhere\t"
                  "translated, but the program has changed this code since\n"
                  "0xFFFF0018\tARM\t1\t6\t0xE92D4001\tBIOS (Orvane's own)\t"
                  "translated, but not usable when entered\n"
                  "0x03000000\tARM\t1\t1\t0x00000000\tshared memory\t\n");
}

TEST(PlacesReport, MostInstructionsFirstThenMostEntriesThenAddressOrder) {
    // The initializers give address, entries and instructions. Tracing the order: 0x40 comes first
    // with 8 instructions. The three with 5 follow, 0x10 first with 3 entries, then 0x00 and 0x20
    // by address. Last is 0x30 with 2.
    std::vector<Place> places = {
        {0x02000000, 1, 5}, {0x02000010, 3, 5}, {0x02000020, 1, 5},
        {0x02000030, 9, 2}, {0x02000040, 1, 8},
    };
    sort_places(places);
    std::vector<std::uint32_t> order;
    for (const Place& place : places) order.push_back(place.address);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{0x02000040, 0x02000010, 0x02000000, 0x02000020,
                                                 0x02000030}));
}

TEST(PlacesReport, MemoryNames) {
    // The edges are checked: 0x02FFFFFF is still main memory, 0xFFFEFFFF is elsewhere and
    // 0xFFFF0001 is BIOS.
    EXPECT_STREQ(memory_name(0x01FF8000), "fast code memory");
    EXPECT_STREQ(memory_name(0x02000000), "main memory");
    EXPECT_STREQ(memory_name(0x02FFFFFF), "main memory");
    EXPECT_STREQ(memory_name(0x03000000), "shared memory");
    EXPECT_STREQ(memory_name(0x04000000), "elsewhere");
    EXPECT_STREQ(memory_name(0xFFFEFFFF), "elsewhere");
    EXPECT_STREQ(memory_name(0xFFFF0001), "BIOS (Orvane's own)");
}

// Returns null when no place has the address.
const Place* place_at(const std::vector<Place>& places, std::uint32_t address) {
    for (const Place& place : places)
        if (place.address == address) return &place;
    return nullptr;
}

TEST(PlacesReport, WhyIsDecidedFromTheTranslationsAsTheyAreWhenTheReportIsMade) {
    Machine m(TestGame::get().table());
    Runtime& runtime = *m.runtime;

    // The game changed the static caller's code (add r5, r0, #2): its translation is refused.
    Runtime::host_interface().write32(&runtime.model(), kCaller.address + 8, 0xE2805002);
    // Overlay 4's bytes are in memory, but only overlay 3 was registered.
    runtime.add_overlay(3, kOverlayAddress, reinterpret_cast<const std::uint8_t*>(kOverlay3Words),
                        8);
    m.bus.poke(kOverlayAddress, kOverlay4Words, 8);
    runtime.note_code_loaded(kOverlayAddress, 8);
    m.call(kCaller.address);
    EXPECT_EQ(m.reg(5), 44u);
    m.call(kOverlayAddress);
    m.call(kLeaf.address);
    EXPECT_TRUE(m.system.reports.empty());

    // Sorted by instructions: the caller's 7, the leaf's 3, then the overlay's 12 - 7 - 3 = 2 from
    // the totals line checked later.
    std::vector<Place> places = make_places(runtime);
    ASSERT_EQ(places.size(), 3u);
    EXPECT_EQ(places[0].address, kCaller.address);
    EXPECT_EQ(places[0].instructions, 7u);
    EXPECT_EQ(places[0].why, int(NotNativeReason::kProgramChanged));
    EXPECT_EQ(places[1].address, kLeaf.address);
    EXPECT_EQ(places[1].instructions, 3u);
    EXPECT_EQ(places[1].why, int(NotNativeReason::kNoTranslation));
    EXPECT_TRUE(places[1].readable);
    EXPECT_EQ(places[1].instruction, kLeafWords[0]);
    EXPECT_EQ(places[2].address, kOverlayAddress);
    EXPECT_EQ(places[2].why, int(NotNativeReason::kOverlayNotLoaded));

    // Overlay 3 loaded now: its translation would run there today.
    m.bus.poke(kOverlayAddress, kOverlay3Words, 8);
    runtime.note_code_loaded(kOverlayAddress, 8);
    // The reasons are worked out again from the current memory and translations on every
    // make_places call.
    places = make_places(runtime);
    EXPECT_EQ(place_at(places, kOverlayAddress)->why, int(NotNativeReason::kNotUsableWhenEntered));
    std::string text = format_places(places);
    EXPECT_NE(text.find("# 3 places, entered 3 times, 12 instructions interpreted.\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("0x02000100\tARM\t1\t3\t0xE92D4010\tmain memory\t"
                        "no translated code starts here\n"),
              std::string::npos)
        << text;
}

TEST(PlacesReport, InstructionsOfNestedEntriesBelongToThoseEntries) {
    // Interpreted code calls the translated caller, whose leaf is interpreted again.
    Machine m(TestGame::get().table());
    const std::uint32_t words[] = {0xE52DE004, 0xEBFFF3FD,
                                   0xE49DF004};  // str lr; bl kCaller; ldr pc
    m.bus.poke(0x02003000, words, sizeof(words));
    m.call(0x02003000);
    EXPECT_EQ(m.reg(5), 43u);
    std::vector<Place> places = make_places(*m.runtime);
    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(place_at(places, 0x02003000)->instructions, 3u);
    EXPECT_EQ(place_at(places, kLeaf.address)->instructions, 3u);
    EXPECT_EQ(m.runtime->counters().instructions_interpreted, 6u);
}

// Counts belong to each Runtime: with an empty table the first run leaves one place, and a second,
// fresh Machine has none.
TEST(PlacesReport, EachRuntimeCountsFromZero) {
    Machine first(empty_table());
    first.call(kCaller.address);
    EXPECT_EQ(make_places(*first.runtime).size(), 1u);
    Machine second(empty_table());
    EXPECT_TRUE(make_places(*second.runtime).empty());
}

}  // namespace
}  // namespace orvane::runtime::testing
