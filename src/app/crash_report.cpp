/*
 * Sets up crash reporting: a terminate handler logs the uncaught exception under "crash" and
 * aborts, and the platform's own handlers are given the log's file descriptor.
 */
#include "app/crash_report.h"

#include <cstdlib>
#include <exception>
#include <string>

#include "app/log.h"
#include "platform/crash.h"

namespace orvane::app {
namespace {

[[noreturn]] void on_terminate() {
    std::string message = "the program was ended: an error nothing handled";
    if (std::exception_ptr current = std::current_exception()) {
        try {
            // Rethrowing is the only way to reach the current exception's what(); with no current
            // exception the message stays generic.
            std::rethrow_exception(current);
        } catch (const std::exception& failure) {
            message += ": ";
            message += failure.what();
        } catch (...) {
            message += " (not a standard exception)";
        }
    }
    log_error("crash", message);
    std::abort();
}

}  // namespace

void install_crash_handlers() {
    // The static initialiser calls set_terminate only on the first call; later calls just install
    // the platform handlers again.
    static const bool terminate_handler_set = (std::set_terminate(on_terminate), true);
    (void)terminate_handler_set;
    platform::install_crash_handlers(log_file_descriptor());
}

void set_last_entered(const std::uint32_t* address) {
    platform::set_crash_last_entered(address);
}

}  // namespace orvane::app
