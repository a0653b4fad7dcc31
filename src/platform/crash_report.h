#pragma once

#include <cstddef>
#include <cstdint>

// The crash report's text, built by the crash handlers of every system. It runs inside a
// signal or exception handler: no allocation, no locks, no library calls that may take one.
namespace orvane::platform {

// A fixed buffer of 400 characters; what does not fit is cut off.
class CrashText {
public:
    static constexpr std::size_t kCapacity = 400;

    void add(const char* text);
    // "0x" and the value as `digits` upper-case hexadecimal digits.
    void add_hex(std::uint64_t value, int digits);
    void add_decimal(std::uint64_t value);

    const char* data() const { return text_; }
    std::size_t size() const { return length_; }

private:
    void add_char(char c);

    char text_[kCapacity];
    std::size_t length_ = 0;
};

// What a handler found out about a fault.
struct CrashFault {
    const char* description = "an exception";  // "it used memory it may not", ...
    const char* cause_word = "signal";         // "exception" or "signal"
    std::uint64_t cause = 0;                   // the exception code or the signal number
    bool cause_in_hex = false;                 // exception codes are 8 hexadecimal digits
    const char* module_path = nullptr;         // the module holding the address, if known
    std::uint64_t module_offset = 0;
    std::uint64_t address = 0;  // the faulting instruction's address
    enum class Access { kUnknown, kRead, kWrite } access = Access::kUnknown;
    std::uint64_t accessed = 0;  // the address read or written
    const std::uint32_t* last_entered = nullptr;
};

// "\nCRASH: the program crashed: ..." ending in ".\n".
void build_fault_report(CrashText& text, const CrashFault& fault);

// "\nCRASH: the program was ended because something went wrong (abort)" ending in ".\n".
void build_abort_report(CrashText& text, const std::uint32_t* last_entered);

// The description of a Windows exception code ("it used memory it may not", ...).
const char* describe_exception_code(std::uint32_t code);

// The file name of a module's path, without its folders.
const char* file_name_of(const char* path);

// The state the handlers share, the same on every system; lock-free, so that a handler may
// read it on any thread.
int crash_report_descriptor();
const std::uint32_t* crash_last_entered();
// True once per process: for the handler that writes the one report.
bool claim_crash_report();

// The system's own handlers, installed by the first install_crash_handlers.
void install_system_crash_handlers();

}  // namespace orvane::platform
