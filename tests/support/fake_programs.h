#pragma once

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace orvane::testing {

// A folder of its own for one test, removed afterwards.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name) {
        path_ = std::filesystem::temp_directory_path() /
                ("orvane-" + name + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Writes an executable shell script.
inline void write_script(const std::filesystem::path& path, const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

// A "python" that answers --version with the version given and otherwise runs its script
// with the shell, so that fake builders can be shell scripts.
inline void write_fake_python(const std::filesystem::path& path, const std::string& version) {
    write_script(path, "if [ \"$1\" = --version ]; then echo \"Python " + version +
                           "\"; exit 0; fi\nexec /bin/sh \"$@\"\n");
}

// Whether a process of that number is gone, waiting up to two seconds for it.
inline bool process_gone(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        if (::kill(pid, 0) != 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The process number a script wrote to a file, waiting up to four seconds for it; 0 without.
inline pid_t read_pid_file(const std::filesystem::path& path) {
    pid_t pid = 0;
    for (int i = 0; i < 400 && pid == 0; ++i) {
        std::ifstream(path) >> pid;
        if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
}

}  // namespace orvane::testing
#endif
