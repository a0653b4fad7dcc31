#pragma once

// A display with Vulkan for the graphics-hardware renderer's tests: an Xvfb server of the
// test's own, with Mesa's lavapipe as the only Vulkan driver, so that runs give the same
// pixels on every machine.

#include <cstdlib>
#include <string>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace orvane::testing {

inline constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

class VulkanDisplay {
public:
    // Starts Xvfb on a free display number and points DISPLAY and VK_ICD_FILENAMES at it and
    // at lavapipe. `ok()` says whether it runs.
    VulkanDisplay() {
#ifndef _WIN32
        if (::access(kLavapipeIcd, R_OK) != 0) {
            reason_ = "lavapipe is not installed";
            return;
        }
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
#ifdef __linux__
            // The server ends with the test program, however that ends.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            std::freopen("/dev/null", "w", stderr);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                     "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (pid_ < 0 || number.empty()) {
            reason_ = "Xvfb did not start";
            stop();
            return;
        }
        display_ = ":" + number;
        ::setenv("DISPLAY", display_.c_str(), 1);
        ::setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
#else
        reason_ = "the tests start Xvfb only on Linux";
#endif
    }
    ~VulkanDisplay() {
        stop();
    }
    VulkanDisplay(const VulkanDisplay&) = delete;
    VulkanDisplay& operator=(const VulkanDisplay&) = delete;

    bool ok() const {
        return !display_.empty();
    }
    const std::string& display() const {
        return display_;
    }
    const std::string& reason() const {
        return reason_;
    }

private:
    void stop() {
#ifndef _WIN32
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
#endif
    }

    std::string display_;
    std::string reason_ = "Xvfb did not start";
#ifndef _WIN32
    pid_t pid_ = -1;
#endif
};

}  // namespace orvane::testing
