// Crash reports through structured exceptions: the unhandled-exception filter, a first-in-chain
// vectored handler for stack overflow with 64 KiB of stack kept for it, and the abort signal.
// It is compiled only on Windows.
#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <csignal>

#include "platform/crash.h"
#include "platform/crash_report.h"

namespace orvane::platform {
namespace {

// Stack kept back on each prepared thread, so a report can still be built after a stack overflow.
constexpr ULONG kStackReserve = 64 * 1024;

// Writes with _write straight to the descriptor, with no C stream in between; a negative
// descriptor means nothing is written.
void write_report(const CrashText& text) {
    int descriptor = crash_report_descriptor();
    if (descriptor >= 0) ::_write(descriptor, text.data(), static_cast<unsigned>(text.size()));
}

void report_exception(const EXCEPTION_POINTERS* pointers) {
    // When claim_crash_report refuses, nothing is written for this fault.
    if (!claim_crash_report()) return;
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    CrashFault fault;
    fault.description = describe_exception_code(record->ExceptionCode);
    fault.cause_word = "exception";
    fault.cause = record->ExceptionCode;
    fault.cause_in_hex = true;
    fault.address = reinterpret_cast<std::uint64_t>(record->ExceptionAddress);

    // The module holding the faulting address gives its path and the offset from its base, which
    // the HMODULE is; the refcount is left unchanged, so no FreeLibrary is needed.
    HMODULE module = nullptr;
    char module_path[MAX_PATH];
    if (::GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCSTR>(record->ExceptionAddress), &module) &&
        ::GetModuleFileNameA(module, module_path, MAX_PATH) > 0) {
        fault.module_path = module_path;
        fault.module_offset = fault.address - reinterpret_cast<std::uint64_t>(module);
    }
    // For an access violation the first parameter is 1 on a write; any other value, such as 8 for
    // execution, is reported as a read, and the second parameter is the address touched.
    if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
        fault.access = record->ExceptionInformation[0] == 1 ? CrashFault::Access::kWrite
                                                            : CrashFault::Access::kRead;
        fault.accessed = record->ExceptionInformation[1];
    }
    fault.last_entered = crash_last_entered();

    CrashText text;
    build_fault_report(text, fault);
    write_report(text);
}

// Registered first in the vectored chain, it sees a stack overflow before any frame's handler;
// other exceptions pass untouched, and continuing the search lets every fault go on.
LONG CALLBACK on_stack_overflow(EXCEPTION_POINTERS* pointers) {
    if (pointers->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW)
        report_exception(pointers);
    return EXCEPTION_CONTINUE_SEARCH;
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* pointers) {
    report_exception(pointers);
    return EXCEPTION_CONTINUE_SEARCH;
}

void on_abort(int) {
    if (claim_crash_report()) {
        CrashText text;
        build_abort_report(text, crash_last_entered());
        write_report(text);
    }
    // The default action is restored and the signal raised again, so the process still ends as an
    // abort.
    std::signal(SIGABRT, SIG_DFL);
    std::raise(SIGABRT);
}

}  // namespace

// The stack reserve covers only the calling thread; other threads must call
// prepare_thread_for_crash_reports themselves.
void install_system_crash_handlers() {
    prepare_thread_for_crash_reports();
    ::AddVectoredExceptionHandler(1, on_stack_overflow);
    ::SetUnhandledExceptionFilter(on_unhandled_exception);
    std::signal(SIGABRT, on_abort);
}

void prepare_thread_for_crash_reports() {
    ULONG reserve = kStackReserve;
    ::SetThreadStackGuarantee(&reserve);
}

}  // namespace orvane::platform
#endif
