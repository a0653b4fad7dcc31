/*
 * Keeps the state the crash handlers share in lock-free atomics and builds the report's text from
 * fixed pieces without allocating. install_crash_handlers records the report descriptor and
 * installs the system's handlers once. A handler later reads the descriptor and the last-entered
 * address, calls claim_crash_report so that only one report is written, and fills a CrashText
 * through build_fault_report or build_abort_report. CrashText appends characters until it is full
 * and drops the rest.
 */
#include "platform/crash_report.h"

#include <atomic>
#include <mutex>

#include "platform/crash.h"

namespace orvane::platform {
namespace {

// A handler may interrupt any thread in the middle of an access, so none of these atomics may fall
// back to a hidden lock.
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<const std::uint32_t*>::is_always_lock_free);

// -1: no report file, and reports are not written.
std::atomic<int> report_descriptor{-1};
std::atomic<const std::uint32_t*> last_entered{nullptr};
std::atomic<bool> reported{false};

}  // namespace

void install_crash_handlers(int descriptor) {
    // Stored on every call, so a later call moves the report to another descriptor; only the
    // installation is run once.
    report_descriptor.store(descriptor);
    static std::once_flag installed;
    std::call_once(installed, install_system_crash_handlers);
}

void forget_crash_report_descriptor(int closing_descriptor) {
    if (closing_descriptor < 0) return;
    // The exchange clears the descriptor only while it still equals the one being closed, so
    // closing any other file leaves the report file in place.
    report_descriptor.compare_exchange_strong(closing_descriptor, -1);
}

void set_crash_last_entered(const std::uint32_t* address) {
    last_entered.store(address);
}

int crash_report_descriptor() {
    return report_descriptor.load();
}

const std::uint32_t* crash_last_entered() {
    return last_entered.load();
}

bool claim_crash_report() {
    // exchange hands back the old flag, so the first caller on any thread gets true and every
    // later caller gets false.
    return !reported.exchange(true);
}

void CrashText::add_char(char c) {
    // Characters past kCapacity are dropped, so a long module path can cut off the report's end,
    // its final newline included.
    if (length_ < kCapacity) text_[length_++] = c;
}

void CrashText::add(const char* text) {
    while (*text) add_char(*text++);
}

void CrashText::add_hex(std::uint64_t value, int digits) {
    add("0x");
    // Shows the lowest digits × 4 bits, highest digit first; higher bits are left out. Example:
    // 0x1F with 8 digits gives 0x0000001F.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        add_char("0123456789ABCDEF"[(value >> shift) & 0xF]);
    }
}

void CrashText::add_decimal(std::uint64_t value) {
    // Twenty digits hold the largest 64-bit value, 18446744073709551615.
    char digits[20];
    int count = 0;
    // The do-while writes "0" for zero; digits come out lowest first and are added in reverse.
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) add_char(digits[--count]);
}

namespace {

void add_last_entered_and_end(CrashText& text, const std::uint32_t* last_entered) {
    if (last_entered) {
        text.add("; the game's code was last entered at ");
        // Read through volatile, so the value is loaded from memory when the report is built.
        text.add_hex(*static_cast<const volatile std::uint32_t*>(last_entered), 8);
    }
    text.add(".\n");
}

}  // namespace

void build_fault_report(CrashText& text, const CrashFault& fault) {
    text.add("\nCRASH: the program crashed: ");
    text.add(fault.description);
    text.add(" (");
    text.add(fault.cause_word);
    text.add(" ");
    // Exception codes show as 8 hexadecimal digits, e.g. 0xC0000005; signal numbers show in
    // decimal.
    if (fault.cause_in_hex) {
        text.add_hex(fault.cause, 8);
    } else {
        text.add_decimal(fault.cause);
    }
    text.add(")");
    // With a known module, the address is given as an offset into that file, which does not depend
    // on where the module was loaded.
    if (fault.module_path) {
        text.add(", in ");
        text.add(file_name_of(fault.module_path));
        text.add(" at ");
        text.add_hex(fault.module_offset, 8);
    } else {
        text.add(", at ");
        text.add_hex(fault.address, 16);
    }
    if (fault.access != CrashFault::Access::kUnknown) {
        text.add(fault.access == CrashFault::Access::kWrite ? ", writing " : ", reading ");
        text.add_hex(fault.accessed, 16);
    }
    add_last_entered_and_end(text, fault.last_entered);
}

void build_abort_report(CrashText& text, const std::uint32_t* last_entered) {
    text.add("\nCRASH: the program was ended because something went wrong (abort)");
    add_last_entered_and_end(text, last_entered);
}

const char* describe_exception_code(std::uint32_t code) {
    // Unknown codes get the same general text that CrashFault starts with.
    switch (code) {
        case 0xC0000005:
            return "it used memory it may not";
        case 0xC0000006:
            return "memory could not be read in";
        case 0xC000001D:
            return "an illegal instruction";
        case 0xC0000094:
            return "a division by zero";
        case 0xC00000FD:
            return "its stack overflowed";
        case 0xC0000096:
            return "a privileged instruction";
        default:
            return "an exception";
    }
}

const char* file_name_of(const char* path) {
    const char* name = path;
    // Both separators count, so POSIX and Windows paths both work; a path that ends in a separator
    // gives an empty name.
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    return name;
}

}  // namespace orvane::platform
