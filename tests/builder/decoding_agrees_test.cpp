// The translator decodes exactly as the interpreter does: the shipped builder's class rows are
// the interpreter's, and every one of the 4,096 ARM and 256 Thumb dispatch-table entries is owned
// by the same class on both sides.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "runtime/arm/decode.h"
#include "support/run_program.h"

namespace orvane {
namespace {

struct Row {
    std::string family;
    std::string pattern;
    std::string name;
    bool operator==(const Row&) const = default;
};

struct Decoding {
    std::vector<Row> rows;
    std::vector<unsigned> owners;  // the owning row's position + 1, or 0 for none
};

// The translator's rows and owners, printed by its own decoding module.
struct TranslatorDecoding {
    Decoding arm;
    Decoding thumb;
};

constexpr const char* kPrintTables = R"(
import sys
sys.path.insert(0, sys.argv[1])
import decoding
for kind, classes, owners in (("arm", decoding.ARM_CLASSES, decoding.ARM_OWNERS),
                              ("thumb", decoding.THUMB_CLASSES, decoding.THUMB_OWNERS)):
    for name, pattern, family in classes:
        print("row", kind, family, pattern, name)
    print("owners", kind, *owners)
)";

TranslatorDecoding translator_decoding() {
    auto run =
        testing::run_program(ORVANE_PYTHON, {"-B", "-c", kPrintTables, ORVANE_TRANSLATOR_DIR},
                             {{"PYTHONDONTWRITEBYTECODE", "1"}});
    EXPECT_EQ(run.status, 0) << run.err;
    TranslatorDecoding result;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string what, kind;
        words >> what >> kind;
        Decoding& side = kind == "arm" ? result.arm : result.thumb;
        if (what == "row") {
            Row row;
            words >> row.family >> row.pattern >> std::ws;
            std::getline(words, row.name);
            side.rows.push_back(row);
        } else {
            for (unsigned owner; words >> owner;) side.owners.push_back(owner);
        }
    }
    return result;
}

// The interpreter's side in the same terms; its Thumb undefined class is the translator's one
// family "undefined".
template <std::size_t N>
Decoding interpreter_decoding(std::span<const runtime::arm::InstructionClass> classes,
                              void (*build)(runtime::arm::Handler (&)[N], u8 (*)[N])) {
    static runtime::arm::Handler table[N];
    static u8 owners[N];
    build(table, &owners);
    Decoding result;
    for (const auto& c : classes) {
        std::string family = c.handler;
        if (family == "thumb_undefined") family = "undefined";
        result.rows.push_back({family, c.pattern, c.name});
    }
    result.owners.assign(std::begin(owners), std::end(owners));
    return result;
}

void expect_same(const Decoding& interpreter, const Decoding& translator, const char* set) {
    ASSERT_EQ(interpreter.rows.size(), translator.rows.size()) << set;
    for (std::size_t i = 0; i < interpreter.rows.size(); ++i) {
        EXPECT_EQ(interpreter.rows[i], translator.rows[i]) << set << " class " << i;
    }
    ASSERT_EQ(interpreter.owners.size(), translator.owners.size()) << set;
    for (std::size_t index = 0; index < interpreter.owners.size(); ++index) {
        EXPECT_EQ(interpreter.owners[index], translator.owners[index]) << set << " index " << index;
    }
}

TEST(DecodingAgrees, EveryTableIndexHasTheSameClassInTheInterpreterAndTheTranslator) {
    TranslatorDecoding translator = translator_decoding();
    expect_same(
        interpreter_decoding<4096>(runtime::arm::arm_classes(), &runtime::arm::build_arm_table),
        translator.arm, "ARM");
    expect_same(
        interpreter_decoding<256>(runtime::arm::thumb_classes(), &runtime::arm::build_thumb_table),
        translator.thumb, "Thumb");
}

}  // namespace
}  // namespace orvane
