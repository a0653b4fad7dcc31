/*
 * Tests the launcher helpers. These read a summary from a save file of 16 KiB slots,
 * percent-encode problem report fields into a query string, clean up a typed ROM path, check a
 * built game library and turn a folder into a file address. save_file writes synthetic slots with
 * little-endian fields at fixed offsets, so each summary case sets the counter, level, name, time
 * and coins directly.
 */
#include "app/launcher_facts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace orvane::app {
namespace {

// One slot's values; name holds 16-bit units, and only the first 10 are written.
struct Slot {
    std::uint32_t counter;
    std::uint16_t level;
    std::vector<std::uint16_t> name;
    std::uint32_t play_time = 0;
    std::uint32_t coins = 0;
};

// Little-endian: low byte first.
void put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
void put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    put16(bytes, at, static_cast<std::uint16_t>(value));
    put16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

// A save file of 16 KiB slots; slots without a value hold no magic.
std::vector<std::uint8_t> save_file(const std::vector<std::optional<Slot>>& slots) {
    // Bytes not written stay 0xFF, so a slot left empty has no magic and its name units read as
    // 0xFFFF.
    std::vector<std::uint8_t> bytes(slots.size() * 0x4000, 0xFF);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i]) continue;
        std::size_t base = i * 0x4000;
        std::memcpy(&bytes[base], "VLMRSAVE", 8);
        put32(bytes, base + 20, slots[i]->counter);
        put32(bytes, base + 56, slots[i]->play_time);
        // Ten name units from offset 72, padded with zeros past the name's length.
        for (std::size_t unit = 0; unit < 10; ++unit)
            put16(bytes, base + 72 + unit * 2,
                  unit < slots[i]->name.size() ? slots[i]->name[unit] : 0);
        put16(bytes, base + 112, slots[i]->level);
        put32(bytes, base + 0x2C08, slots[i]->coins);
    }
    return bytes;
}

const std::vector<std::uint16_t> kAria = {'A', 'r', 'i', 'a'};

// The summary takes the highest counter among slots that have magic and a level other than 0 or
// 100, whatever the slot order. Name units 0 and 0xFFFF are skipped, and non-ASCII units show as
// ?. One byte cut off a one-slot file leaves a partial slot, which must give no summary.
TEST(SaveSummary, ShowsTheNewestSlotWithAPlayableLevel) {
    struct Case {
        const char* what;
        std::vector<std::optional<Slot>> slots;
        std::size_t cut = 0;  // bytes taken off the end
        std::optional<std::uint32_t> counter;
        const char* name = "";
    };
    const Case cases[] = {
        {"highest counter wins, wherever it is",
         {Slot{3, 10, kAria}, std::nullopt, Slot{9, 12, {'B', 'o'}}, Slot{5, 11, kAria}},
         0,
         9,
         "Bo"},
        {"levels 0 and 100 are not saved games",
         {Slot{1, 5, kAria}, Slot{7, 0, kAria}, Slot{8, 100, kAria}},
         0,
         1,
         "Aria"},
        {"0 and 0xFFFF units skipped, non-ASCII shown as ?",
         {Slot{1, 1, {0xFFFF, 'K', 0, 0x00E9, 'i', 0x4E2D}}},
         0,
         1,
         "K?i?"},
        {"no magic anywhere", {std::nullopt, std::nullopt}, 0, std::nullopt},
        {"a slot cut short is not read", {Slot{1, 5, kAria}}, 1, std::nullopt},
        {"empty file", {}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        auto bytes = save_file(c.slots);
        bytes.resize(bytes.size() - c.cut);
        auto summary = read_save_summary(bytes);
        ASSERT_EQ(summary.has_value(), c.counter.has_value()) << c.what;
        if (!summary) continue;
        EXPECT_EQ(summary->counter, *c.counter) << c.what;
        EXPECT_EQ(summary->name, c.name) << c.what;
    }
}

TEST(SaveSummary, ReadsTimeAndCoins) {
    // At 3600 units a minute and 216000 an hour, 3 hours, 7 minutes and 59 units prints as 3:07,
    // and the 59 are dropped.
    Slot slot{1, 42, kAria, 216000u * 3 + 3600u * 7 + 59, 123456};
    auto summary = read_save_summary(save_file({slot}));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->level, 42);
    EXPECT_EQ(summary->coins, 123456u);
    EXPECT_EQ(summary->time_text(), "3:07");
}

TEST(ProblemReport, EncodesEachFieldWithAValue) {
    // Unreserved characters stay as they are, while space, slash, ampersand, equals and each UTF-8
    // byte of é become upper-case %XX. A field with an empty value is left out, and
    // template=bug.yml comes first.
    EXPECT_EQ(percent_encoded("aZ09-_.~ /&=é"), "aZ09-_.~%20%2F%26%3D%C3%A9");
    EXPECT_EQ(
        problem_report_address("https://github.com/o/r/issues/new", {{"version", "0.1.0"},
                                                                     {"os", "Linux"},
                                                                     {"renderer", ""},
                                                                     {"game-code", "QV7E"},
                                                                     {"code", "The interpreter"}}),
        "https://github.com/o/r/issues/new?template=bug.yml&version=0.1.0&os=Linux"
        "&game-code=QV7E&code=The%20interpreter");
}

// Blanks at both ends go first. One pair of quotes is then removed only when the path both starts
// and ends with one, so a lone quote stays.
TEST(TypedRomPath, DropsBlanksAroundAndOnePairOfQuotes) {
    struct Case {
        const char* typed;
        const char* path;
    };
    const Case cases[] = {
        {"  /roms/Vell moor.nds \t", "/roms/Vell moor.nds"},
        {"\"/roms/my \"best\" rom.nds\"", "/roms/my \"best\" rom.nds"},
        {"/roms/\"quoted", "/roms/\"quoted"},
        {"\"", "\""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(typed_rom_path(c.typed), c.path) << c.typed;
}

// A missing file and an empty path both give kMissing; a file that cannot be loaded gives
// kNotUsable, with the load error in brackets.
TEST(BuiltGame, AMissingOrBrokenLibraryIsNotReady) {
    auto folder = std::filesystem::temp_directory_path() / "orvane-built-game-test";
    std::filesystem::create_directories(folder);
    auto library = folder / "orvane-game.so";
    std::filesystem::remove(library);
    EXPECT_EQ(check_built_game(library, std::nullopt).state, BuiltGame::State::kMissing);
    EXPECT_EQ(check_built_game({}, std::nullopt).state, BuiltGame::State::kMissing);

    std::ofstream(library) << "not a library";
    BuiltGame broken = check_built_game(library, std::string(64, 'a'));
    EXPECT_EQ(broken.state, BuiltGame::State::kNotUsable);
    EXPECT_TRUE(broken.text.starts_with("it could not be loaded (")) << broken.text;
    std::filesystem::remove_all(folder);
}

TEST(FolderAddress, GivesAFileAddress) {
    EXPECT_EQ(folder_address("/home/a b/logs"), "file:///home/a b/logs");
    EXPECT_EQ(folder_address("//server/share/logs"), "file:////server/share/logs");
}

}  // namespace
}  // namespace orvane::app
