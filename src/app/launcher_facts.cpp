/*
 * Turns the raw inputs the launcher checks into facts for its pages. These are a save file's
 * newest slot, a ROM's region, game code and code digest, the game library's state, and the text
 * for typed paths, issue-form addresses and folder addresses. Each function stands alone and keeps
 * no state. check_built_game takes the digest that check_rom found, when there is one, so the
 * library can be matched to the ROM's code.
 */
#include "app/launcher_facts.h"

#include <cstdio>

#include "app/game_library.h"
#include "base/bytes.h"
#include "base/text.h"
#include "nds/program.h"
#include "rom/game.h"
#include "rom/rom.h"
#include "runtime/game_library.h"

namespace orvane::app {
namespace {

constexpr std::size_t kSlotSize = 0x4000;
constexpr std::string_view kSaveMagic = "VLMRSAVE";

}  // namespace

std::string SaveSummary::time_text() const {
    char text[32];
    // Play time counts sixtieths of a second, so 216000 is an hour and 3600 a minute. For example,
    // 261000 gives 1 hour and 72 minutes, and 72 % 60 = 12, so the text is "1:12". Hours are not
    // padded; minutes always have two digits.
    std::snprintf(text, sizeof text, "%u:%02u", play_time / 216000u, play_time / 3600u % 60u);
    return text;
}

std::optional<SaveSummary> read_save_summary(std::span<const std::uint8_t> bytes) {
    std::optional<SaveSummary> newest;
    // Only whole slots are read. A trailing part shorter than a slot is skipped, so fewer bytes
    // than one slot give nothing.
    for (std::size_t slot = 0; slot + kSlotSize <= bytes.size(); slot += kSlotSize) {
        const std::uint8_t* at = bytes.data() + slot;
        if (std::string_view(reinterpret_cast<const char*>(at), kSaveMagic.size()) != kSaveMagic)
            continue;
        SaveSummary summary;
        summary.level = read_le16(at + 112);
        // A slot that has the magic but a level outside 1 to 99 is treated as holding no saved
        // game.
        if (summary.level < 1 || summary.level > 99) continue;
        summary.counter = read_le32(at + 20);
        // A later slot must have a strictly higher counter to win, so on a tie the earlier slot
        // stays.
        if (newest && summary.counter <= newest->counter) continue;
        summary.play_time = read_le32(at + 56);
        summary.coins = read_le32(at + 0x2C08);
        for (int unit = 0; unit < 10; ++unit) {
            std::uint16_t code = read_le16(at + 72 + unit * 2);
            // Units of 0 and 0xFFFF are skipped rather than ending the name. Any other unit above
            // ASCII becomes a single "?".
            if (code == 0 || code == 0xFFFF) continue;
            summary.name += code < 0x80 ? static_cast<char>(code) : '?';
        }
        newest = summary;
    }
    return newest;
}

Result<RomFacts> check_rom(const std::filesystem::path& path) {
    auto rom = rom::Rom::load(path);
    if (!rom) return std::move(rom).take_error();
    auto game = rom::identify_game(*rom);
    if (!game) return std::move(game).take_error();
    RomFacts facts;
    facts.region = rom::region_name(game->region);
    facts.game_code = std::string(game->game_code);
    auto program = nds::program_from_rom(*rom);
    // When the program cannot be taken from the ROM, the check still succeeds, with an empty
    // digest.
    if (program) facts.code_digest = nds::code_digest(*program);
    return facts;
}

BuiltGame check_built_game(const std::filesystem::path& library,
                           const std::optional<std::string>& code_digest) {
    std::error_code ignored;
    // An empty path, or one whose existence cannot be checked, counts as missing, with no text.
    if (library.empty() || !std::filesystem::exists(library, ignored)) return {};
    auto loaded = load_game_library(library, code_digest.value_or(""));
    if (loaded) return {BuiltGame::State::kReady, "built for " + loaded->built_for()};
    // Without the ROM's code only the program version can be checked, which passed.
    if (!code_digest && loaded.error().starts_with(runtime::kBuiltFromOtherCode))
        return {BuiltGame::State::kReady, "built for this version"};
    return {BuiltGame::State::kNotUsable, loaded.error()};
}

std::string typed_rom_path(const char* typed) {
    std::string text(trim(typed));
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    return text;
}

std::string percent_encoded(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                    (byte >= '0' && byte <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
        if (kept) {
            out += c;
        } else {
            out += '%';
            // The high nibble comes first, so a space (0x20) becomes "%20" and "a b" becomes
            // "a%20b".
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

std::string problem_report_address(std::string_view form,
                                   const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string address = std::string(form) + "?template=bug.yml";
    for (const auto& [name, value] : fields)
        if (!value.empty()) address += "&" + name + "=" + percent_encoded(value);
    return address;
}

std::string folder_address(const std::filesystem::path& folder) {
    std::string text = path_to_utf8(folder);
    for (char& c : text)
        if (c == '\\') c = '/';
    if (text.starts_with("//")) return "file:////" + text.substr(2);
    if (text.starts_with("/")) text.erase(0, 1);
    return "file:///" + text;
}

}  // namespace orvane::app
