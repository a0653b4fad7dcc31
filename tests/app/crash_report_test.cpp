/*
 * Checks the crash handlers end the log with exactly one report, the formatting they rely on, and
 * the textual forms of Windows exception codes. Each entry in kCrashes is run in a death-test
 * child that opens a log file, logs a line, installs the handlers and then faults, aborts or
 * throws past a noexcept function. The parent then reads the log and matches its last line against
 * a regular expression built by expected_report, whose cause and module parts differ between
 * Windows and other systems.
 */
#include "app/crash_report.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <string>

#include "app/log.h"
#include "platform/crash_report.h"
#include "support/run_program.h"

namespace orvane::app {
namespace {

using testing::read_whole_file;
using testing::ScratchFolder;

// The crashes are made without the sanitizers' checks, so that the system's own fault reaches
// the handlers as it would in the program.
#define UNCHECKED __attribute__((noinline, no_sanitize("address", "undefined")))

// Volatile, so the compiler can neither prove the null access, the division by zero or the end of
// the recursion, nor remove them.
volatile int* volatile nowhere = nullptr;
volatile int zero = 0;
volatile int seven = 7;
volatile int never = -1;

UNCHECKED void write_to_null() {
    *nowhere = 1;
}

UNCHECKED int read_from_null_value() {
    return *nowhere;
}
UNCHECKED void read_from_null() {
    static_cast<void>(read_from_null_value());
}

UNCHECKED void divide_by_zero() {
    volatile int result = seven / zero;
    static_cast<void>(result);
}

UNCHECKED void illegal_instruction() {
    __builtin_trap();
}

// Each call keeps a 512-byte frame and reads it after the inner call, so no tail call can reuse
// the stack; depth counts up from 0 and never meets -1, so the recursion goes on until the stack
// overflows.
UNCHECKED int recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth == never) return 0;
    return recurse(depth + 1) + frame[0];
}

UNCHECKED void overflow_the_stack() {
    static_cast<void>(recurse(0));
}

void throw_something() {
    throw std::runtime_error("the bridge is out");
}
// Calling through a volatile pointer hides the throw from the noexcept caller, so it reaches run
// time, where an exception leaving a noexcept function calls std::terminate.
void (*volatile thrower)() = throw_something;
void throw_past_noexcept() noexcept {
    thrower();
}

struct NotStandard {};
void throw_not_standard() {
    throw NotStandard{};
}
void throw_other_past_noexcept() noexcept {
    void (*volatile other)() = throw_not_standard;
    other();
}

std::uint32_t game_address = 0x02001234;

void abort_in_game() {
    // Records the game address, so the abort report names where the game's code was last entered.
    set_last_entered(&game_address);
    std::abort();
}

#ifdef _WIN32
// A process that dies: by an exception's code, or the abort's exit status 3.
bool died(int status) {
    // The abort's exit status 3 and any exception code are both nonzero.
    return status != 0;
}

// The fault's cause as the report gives it: the exception's code on Windows.
std::string cause(int, const char* exception_code) {
    return std::string(R"(\(exception 0x)") + exception_code + R"(\))";
}
const char* const kIn = R"(, in orvane_app_tests\.exe at 0x[0-9A-F]{8})";

// Wine ends a thread whose stack overflowed past its one guard page without raising the
// exception (it does not keep the guaranteed stack), so no handler can report it there.
bool stack_overflow_is_reported() {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
}
#else
// A process that dies, by a signal or, under a sanitizer that took the fault over, by its exit.
bool died(int status) {
    // A sanitizer that took the fault over ends the process with a nonzero exit instead of a
    // signal.
    return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

std::string cause(int signal, const char*) {
    // The signal number as the report writes it, with its parentheses escaped for the regular
    // expression.
    return R"(\(signal )" + std::to_string(signal) + R"(\))";
}
const char* const kIn = R"(, in orvane_app_tests at 0x[0-9A-F]{8})";

bool stack_overflow_is_reported() {
    return true;
}
#endif

enum class Report { kFault, kAbort };

struct Crash {
    const char* name;
    void (*crash)();
    Report kind;
    const char* fault = "";  // the fault's description, for a fault
    int signal = 0;
    const char* exception_code = "";
    const char* tail = "";         // what follows the module, or the abort report
    const char* logged = nullptr;  // a line logged before it, if any
};

// The report's last line, as a regular expression.
std::string expected_report(const Crash& test) {
    // An abort report is the fixed sentence plus the tail; a fault report adds the description,
    // the cause and the module with its 8-hex-digit offset. The last period is escaped.
    if (test.kind == Report::kAbort)
        return R"(CRASH: the program was ended because something went wrong \(abort\))" +
               std::string(test.tail) + "\\.";
    return std::string("CRASH: the program crashed: ") + test.fault + " " +
           cause(test.signal, test.exception_code) + kIn + test.tail + "\\.";
}

const Crash kCrashes[] = {
    {"write_to_null", write_to_null, Report::kFault, "it used memory it may not", 11, "C0000005",
     ", writing 0x0000000000000000"},
    {"read_from_null", read_from_null, Report::kFault, "it used memory it may not", 11, "C0000005",
     ", reading 0x0000000000000000"},
    {"division_by_zero", divide_by_zero, Report::kFault, "a division by zero", 8, "C0000094"},
    {"illegal_instruction", illegal_instruction, Report::kFault, "an illegal instruction", 4,
     "C000001D"},
    {"stack_overflow", overflow_the_stack, Report::kFault, "its stack overflowed", 11, "C00000FD"},
    {"abort", [] { std::abort(); }, Report::kAbort},
    {"exception_nothing_caught", throw_past_noexcept, Report::kAbort, "", 0, "", "",
     "ERROR crash    the program was ended: an error nothing handled: the bridge is out"},
    {"thrown_no_exception", throw_other_past_noexcept, Report::kAbort, "", 0, "", "",
     "ERROR crash    the program was ended: an error nothing handled (not a standard "
     "exception)"},
    {"abort_while_the_game_runs", abort_in_game, Report::kAbort, "", 0, "",
     "; the game's code was last entered at 0x02001234"},
};

// Lets googletest print a parameter by its name.
void PrintTo(const Crash& crash, std::ostream* out) {
    *out << crash.name;
}

class EachCrash : public ::testing::TestWithParam<Crash> {};

TEST_P(EachCrash, EndsTheLogWithOneReport) {
    const Crash& test = GetParam();
    if (test.crash == overflow_the_stack && !stack_overflow_is_reported())
        GTEST_SKIP() << "the system cannot report a stack overflow";
    // The child (a fork, or on Windows a new run of this test alone) finds the folder by name.
    GTEST_FLAG_SET(death_test_style, "fast");
    ScratchFolder folder = ScratchFolder::shared_with_death_test(std::string("crash-") + test.name);
    auto path = folder.path() / "orvane-20240102-030405.log";
    EXPECT_EXIT(
        {
            if (!use_log_file(path)) std::_Exit(0);
            log_info("start", "before the crash");
            install_crash_handlers();
            test.crash();
            std::_Exit(0);
        },
        died, "");

    {
        std::string text = read_whole_file(path);
        // Equal first and last positions mean at most one report; with none, both are npos and the
        // next assertion catches it.
        ASSERT_EQ(text.find("CRASH"), text.rfind("CRASH")) << "exactly one report:\n" << text;
        std::size_t report = text.rfind("\nCRASH");
        ASSERT_NE(report, std::string::npos) << text;
        // report points at the line feed before "CRASH", so a line feed just before it makes an
        // empty line.
        EXPECT_EQ(text[report - 1], '\n') << "an empty line stands before the report";
        std::string last_line = text.substr(report + 1);
        // Ending in ".\n" shows the report is the log's last line; the line feed is then dropped
        // so the match covers just the sentence.
        ASSERT_TRUE(last_line.ends_with(".\n")) << last_line;
        last_line.pop_back();
        EXPECT_TRUE(std::regex_match(last_line, std::regex(expected_report(test)))) << last_line;
        if (test.logged) {
            EXPECT_NE(text.find(test.logged), std::string::npos) << text;
        }
        // The info line's text starts at byte 48 of the file, after that entry's prefix.
        EXPECT_EQ(text.find("before the crash"), 48u) << "the log was written before";
    }
}

// Each instance is named after its crash.
INSTANTIATE_TEST_SUITE_P(CrashReport, EachCrash, ::testing::ValuesIn(kCrashes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CrashReport, ADifferentLogFileTakesTheReportOnlyWhenRecorded) {
    GTEST_FLAG_SET(death_test_style, "fast");
    ScratchFolder folder = ScratchFolder::shared_with_death_test("crash-two-logs");
    auto first = folder.path() / "first.log";
    auto second = folder.path() / "second.log";
    EXPECT_EXIT(
        {
            if (!use_log_file(first)) std::_Exit(0);
            install_crash_handlers();
            // Closing the recorded file must not leave the report to whatever reuses its number.
            if (!use_log_file(second)) std::_Exit(0);
            std::abort();
        },
        died, "");
    // The report is written to neither file: the first was closed and the second was not the one
    // recorded when the handlers were installed.
    EXPECT_EQ(read_whole_file(first), "");
    EXPECT_EQ(read_whole_file(second), "");
}

TEST(CrashText, IsCutOffAtFourHundredCharacters) {
    platform::CrashText text;
    // The digit count pads with zeros after an "0x" prefix, and decimals run from 0 to the largest
    // 64-bit value: 52 characters in all.
    text.add_hex(0xC00000FD, 8);
    text.add(" ");
    text.add_hex(0x1234, 16);
    text.add(" ");
    text.add_decimal(0);
    text.add(" ");
    text.add_decimal(18446744073709551615ull);
    EXPECT_EQ(std::string(text.data(), text.size()),
              "0xC00000FD 0x0000000000001234 0 18446744073709551615");

    for (int i = 0; i < 100; ++i) text.add("0123456789");
    // The next 1000 characters are cut off where the text reaches 400.
    EXPECT_EQ(text.size(), 400u);
}

TEST(CrashText, WindowsExceptionsAreDescribedByTheirCodes) {
    platform::CrashFault fault;
    fault.description = platform::describe_exception_code(0xC0000005);
    fault.cause_word = "exception";
    fault.cause = 0xC0000005;
    fault.cause_in_hex = true;
    fault.module_path = "C:\\Games\\Orvane\\orvane-game.dll";
    fault.module_offset = 0x1A2B;
    fault.access = platform::CrashFault::Access::kRead;
    fault.accessed = 0x10;
    platform::CrashText text;
    platform::build_fault_report(text, fault);
    // The report starts with a line feed, names only the module's file name, gives the offset in 8
    // hex digits and the read address in 16.
    EXPECT_EQ(std::string(text.data(), text.size()),
              "\nCRASH: the program crashed: it used memory it may not (exception 0xC0000005), in "
              "orvane-game.dll at 0x00001A2B, reading 0x0000000000000010.\n");

    EXPECT_STREQ(platform::describe_exception_code(0xC00000FD), "its stack overflowed");
    EXPECT_STREQ(platform::describe_exception_code(0xC0000094), "a division by zero");
    EXPECT_STREQ(platform::describe_exception_code(0xC0000096), "a privileged instruction");
    EXPECT_STREQ(platform::describe_exception_code(0xC0000006), "memory could not be read in");
    EXPECT_STREQ(platform::describe_exception_code(0xE06D7363), "an exception");
}

}  // namespace
}  // namespace orvane::app
