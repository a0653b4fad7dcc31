// The checks of a game library's descriptor, in their order, and the count of functions.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "runtime/game_library.h"

namespace orvane::runtime {
namespace {

// A non-null function, so these entries are not read as the terminator.
void nothing(game::ProcessorModel*) {}

// Two entries and the {} terminator; the second carries overlay 3, and count_entries must give 2.
const game::TranslatedEntry kTable[] = {
    {0x02000000, 0, nothing, -1, 0, nullptr, 0, 0, nullptr},
    {0x02000100, 0, nothing, 3, 0, nullptr, 0, 0, nullptr},
    {},
};

// A descriptor that passes every check; each case changes one copy of it.
game::LibraryDescriptor good() {
    return {game::ORVANE_INTERFACE_VERSION,
            game::ORVANE_PROCESSOR_MODEL_SIZE,
            game::ORVANE_CALL_DEPTH_OFFSET,
            game::ORVANE_TRANSLATED_ENTRY_SIZE,
            "1.2.3",
            kTable};
}

TEST(GameLibraryDescriptor, ChecksFailInTheirOrder) {
    struct Case {
        const char* name;
        void (*change)(game::LibraryDescriptor&);
        const char* reason;  // null: accepted
    };
    // The pairs of changes fix the order of the checks. Version beats a missing table, and a
    // layout mismatch beats a missing table. A missing table beats a mismatched built_for. Version
    // 2 is accepted only with model size 0x80E0, and the built model size only with versions 3 and
    // 4.
    const Case cases[] = {
        {"as built", [](game::LibraryDescriptor&) {}, nullptr},
        {"version 5 and no table",
         [](game::LibraryDescriptor& d) {
             d.interface_version = 5;
             d.entries = nullptr;
         },
         "it is for another version of the interface"},
        {"version 1", [](game::LibraryDescriptor& d) { d.interface_version = 1; },
         "it is for another version of the interface"},
        {"model size", [](game::LibraryDescriptor& d) { d.processor_model_size = 0x80E8; },
         "it was compiled with another layout of the processor model"},
        {"version 2 with its model",
         [](game::LibraryDescriptor& d) {
             d.interface_version = 2;
             d.processor_model_size = 0x80E0;
         },
         nullptr},
        {"version 2 with the model of versions 3 and 4",
         [](game::LibraryDescriptor& d) { d.interface_version = 2; },
         "it was compiled with another layout of the processor model"},
        {"version 3 with its model", [](game::LibraryDescriptor& d) { d.interface_version = 3; },
         nullptr},
        {"version 4 with the model of version 2",
         [](game::LibraryDescriptor& d) { d.processor_model_size = 0x80E0; },
         "it was compiled with another layout of the processor model"},
        {"depth offset and no table",
         [](game::LibraryDescriptor& d) {
             d.call_depth_offset = 0x80D8;
             d.entries = nullptr;
         },
         "it was compiled with another layout of the processor model"},
        {"entry size", [](game::LibraryDescriptor& d) { d.translated_entry_size = 40; },
         "it was compiled with another layout of the processor model"},
        {"no table and another program",
         [](game::LibraryDescriptor& d) {
             d.entries = nullptr;
             d.built_for = "0.9";
         },
         "it has no table of translated functions"},
        {"another program", [](game::LibraryDescriptor& d) { d.built_for = "1.2.4"; },
         "it was built for Orvane 1.2.4, not 1.2.3"},
        {"no program", [](game::LibraryDescriptor& d) { d.built_for = nullptr; },
         "it was built for Orvane (unknown), not 1.2.3"},
        {"an empty program", [](game::LibraryDescriptor& d) { d.built_for = ""; },
         "it was built for Orvane (unknown), not 1.2.3"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh good() descriptor, so no change carries into the next
        // case.
        game::LibraryDescriptor descriptor = good();
        c.change(descriptor);
        Result<void> checked = check_descriptor(&descriptor, "1.2.3");
        if (!c.reason) {
            EXPECT_TRUE(checked.ok()) << c.name << ": " << checked.error();
        } else {
            // ASSERT ends the test at the first case that is wrongly accepted, before error() is
            // compared.
            ASSERT_FALSE(checked.ok()) << c.name;
            EXPECT_EQ(checked.error(), c.reason) << c.name;
        }
    }
    // A null descriptor gets its own message, not the version message.
    Result<void> none = check_descriptor(nullptr, "1.2.3");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "it is for another version of the program's interface");
}

TEST(GameLibraryDescriptor, EntriesAreCountedToTheTerminator) {
    EXPECT_EQ(count_entries(kTable), 2u);
    // An empty table and a null pointer both count 0.
    EXPECT_EQ(count_entries(empty_table()), 0u);
    EXPECT_EQ(count_entries(nullptr), 0u);
    EXPECT_EQ(functions_in_use(0),
              "0 translated functions in use: every instruction is interpreted");
    EXPECT_EQ(functions_in_use(2), "2 translated functions in use");
}

TEST(GameLibraryCode, OnlyAWellFormedDigestOfTheSameCodeIsAccepted) {
    // The form is "sha256:" and 64 hex digits, 71 characters in all: 32 listed digits plus 32
    // sevens.
    const std::string game = "sha256:00112233445566778899aabbccddeeff" + std::string(32, '7');
    std::string upper = game;
    // Capitals start at index 7 so the prefix stays lowercase; accepting this case shows the
    // digits compare without regard to case.
    for (std::size_t i = 7; i < upper.size(); ++i) upper[i] = static_cast<char>(toupper(upper[i]));
    // 12 listed digits plus 52 zeros make the required 64.
    const std::string other = "sha256:ffeeddccbbaa" + std::string(52, '0');
    struct Case {
        const char* name;
        const char* library;
        const char* details;  // null: accepted
    };
    // The last digit becomes 'g', keeping the length at 71 but breaking the hex form.
    const std::string wrong_digit = game.substr(0, 70) + "g";
    const std::string longer = game + "0";
    // Same 64 digits, with a different prefix.
    const std::string unterminated_prefix = "md5:" + game.substr(7);
    const Case cases[] = {
        {"the same", game.c_str(), nullptr},
        {"in capitals", upper.c_str(), nullptr},
        {"other code", other.c_str(),
         " (it was built from code ffeeddccbbaa, this game's code is 001122334455)"},
        {"none", nullptr,
         " (it does not name the code it was built from; this game's code is 001122334455)"},
        {"shorter", "sha256:0011", " (it does not name"},
        {"longer", longer.c_str(), " (it does not name"},
        {"not hexadecimal", wrong_digit.c_str(), " (it does not name"},
        {"another kind", unterminated_prefix.c_str(), " (it does not name"},
        {"empty", "", " (it does not name"},
    };
    for (const Case& c : cases) {
        Result<void> checked = check_code_digest(c.library, game);
        if (!c.details) {
            EXPECT_TRUE(checked.ok()) << c.name << ": " << checked.error();
            continue;
        }
        ASSERT_FALSE(checked.ok()) << c.name;
        // rfind at position 0 tests for a prefix, so the short details only check how the message
        // starts after kBuiltFromOtherCode.
        EXPECT_EQ(checked.error().rfind(std::string(kBuiltFromOtherCode) + c.details, 0), 0u)
            << c.name << ": " << checked.error();
    }
}

}  // namespace
}  // namespace orvane::runtime
