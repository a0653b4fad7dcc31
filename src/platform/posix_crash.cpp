// Crash reports through POSIX signals: SIGSEGV, SIGBUS, SIGILL and SIGFPE handled on an
// alternate signal stack (so that a stack overflow can still be reported), and SIGABRT.
#ifndef _WIN32
#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/crash.h"
#include "platform/crash_report.h"

namespace orvane::platform {
namespace {

constexpr std::size_t kAlternateStackSize = 64 * 1024;
// A fault this close to the stack pointer is the stack running into its guard: a call's push
// lands just below it, a new frame's locals above it.
constexpr std::uint64_t kBelowStackPointer = 4096;
constexpr std::uint64_t kAboveStackPointer = 64 * 1024;

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

struct sigaction previous_actions[NSIG];

// The calling thread's alternate signal stack, given back when the thread ends.
struct AlternateStack {
    void* memory = nullptr;
    std::size_t size = 0;
    ~AlternateStack() {
        if (!memory) return;
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        ::sigaltstack(&disable, nullptr);
        ::munmap(memory, size);
    }
};
thread_local AlternateStack alternate_stack;

void write_report(const CrashText& text) {
    int descriptor = crash_report_descriptor();
    if (descriptor < 0) return;
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t written = ::write(descriptor, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

struct Registers {
    std::uint64_t pc = 0;
    std::uint64_t sp = 0;
    CrashFault::Access access = CrashFault::Access::kUnknown;
    bool known = false;
};

Registers registers_of(void* context) {
    Registers registers;
    auto* ucontext = static_cast<ucontext_t*>(context);
    if (!ucontext) return registers;
#if defined(__x86_64__)
    registers.pc = static_cast<std::uint64_t>(ucontext->uc_mcontext.gregs[REG_RIP]);
    registers.sp = static_cast<std::uint64_t>(ucontext->uc_mcontext.gregs[REG_RSP]);
    // The page-fault error code: bit 1 is set for a write.
    registers.access = (ucontext->uc_mcontext.gregs[REG_ERR] & 2) ? CrashFault::Access::kWrite
                                                                  : CrashFault::Access::kRead;
    registers.known = true;
#elif defined(__aarch64__)
    registers.pc = ucontext->uc_mcontext.pc;
    registers.sp = ucontext->uc_mcontext.sp;
    registers.known = true;
#endif
    return registers;
}

const char* describe_signal(int signal, const siginfo_t* info, bool stack_overflow) {
    switch (signal) {
        case SIGSEGV:
            return stack_overflow ? "its stack overflowed" : "it used memory it may not";
        case SIGBUS:
            return "it used memory it may not";
        case SIGILL:
            return "an illegal instruction";
        case SIGFPE:
            return info->si_code == FPE_INTDIV ? "a division by zero" : "an exception";
        default:
            return "an exception";
    }
}

void on_fault(int signal, siginfo_t* info, void* context) {
    // Sent by a process rather than raised by an instruction: returning would not repeat it.
    const bool from_fault = info->si_code > 0;
    if (claim_crash_report()) {
        Registers registers = registers_of(context);
        auto accessed = reinterpret_cast<std::uint64_t>(info->si_addr);
        bool stack_overflow = signal == SIGSEGV && from_fault && registers.known &&
                              accessed + kBelowStackPointer >= registers.sp &&
                              accessed < registers.sp + kAboveStackPointer;

        CrashFault fault;
        fault.description = describe_signal(signal, info, stack_overflow);
        fault.cause = static_cast<std::uint64_t>(signal);
        // Without the registers, the signal's own address is the best there is.
        fault.address = registers.known ? registers.pc : accessed;
        Dl_info module{};
        if (::dladdr(reinterpret_cast<void*>(fault.address), &module) != 0 && module.dli_fname &&
            module.dli_fname[0] != '\0') {
            fault.module_path = module.dli_fname;
            fault.module_offset = fault.address - reinterpret_cast<std::uint64_t>(module.dli_fbase);
        }
        if (signal == SIGSEGV && from_fault && !stack_overflow) {
            fault.access = registers.access;
            fault.accessed = accessed;
        }
        fault.last_entered = crash_last_entered();

        CrashText text;
        build_fault_report(text, fault);
        write_report(text);
    }
    // Let the fault go on to whatever handled it before, or to the system's default.
    ::sigaction(signal, &previous_actions[signal], nullptr);
    if (!from_fault) ::raise(signal);
}

void on_abort(int) {
    if (claim_crash_report()) {
        CrashText text;
        build_abort_report(text, crash_last_entered());
        write_report(text);
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(SIGABRT, &default_action, nullptr);
    ::raise(SIGABRT);
}

}  // namespace

void install_system_crash_handlers() {
    prepare_thread_for_crash_reports();

    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kFaultSignals) ::sigaction(signal, &action, &previous_actions[signal]);

    struct sigaction abort_action {};
    abort_action.sa_handler = on_abort;
    abort_action.sa_flags = SA_ONSTACK;
    sigemptyset(&abort_action.sa_mask);
    ::sigaction(SIGABRT, &abort_action, nullptr);

    // Resolve dladdr now, not for the first time inside a handler.
    Dl_info ignored{};
    ::dladdr(reinterpret_cast<void*>(&install_system_crash_handlers), &ignored);
}

void prepare_thread_for_crash_reports() {
    if (alternate_stack.memory) return;
    std::size_t size = std::max<std::size_t>(kAlternateStackSize, SIGSTKSZ);
    void* memory =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, size);
        return;
    }
    alternate_stack.memory = memory;
    alternate_stack.size = size;
}

}  // namespace orvane::platform
#endif
