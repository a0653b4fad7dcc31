#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::testing {

struct ProgramRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

inline std::string read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// A program started in the background, its standard output and error going to files.
struct StartedProgram {
    pid_t pid = -1;
    std::filesystem::path scratch;
};

// Starts a program with the arguments and extra environment variables (a value of "\x01"
// unsets one).
inline StartedProgram start_program(const std::string& program,
                                    const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env = {},
                                    const std::filesystem::path& working_dir = {}) {
    static int counter = 0;
    StartedProgram started;
    started.scratch =
        std::filesystem::temp_directory_path() /
        ("orvane-run-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(started.scratch);
    auto out_path = started.scratch / "out", err_path = started.scratch / "err";

    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (!env.count(name)) environment.push_back(entry);
    }
    for (const auto& [name, value] : env) {
        if (value != "\x01") environment.push_back(name + "=" + value);
    }

    started.pid = ::fork();
    if (started.pid == 0) {
        if (!working_dir.empty() && ::chdir(working_dir.c_str()) != 0) ::_exit(126);
        FILE* out = std::fopen(out_path.c_str(), "wb");
        FILE* err = std::fopen(err_path.c_str(), "wb");
        ::dup2(::fileno(out), 1);
        ::dup2(::fileno(err), 2);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    return started;
}

// Waits for a started program to end and collects what it wrote.
inline ProgramRun finish_program(const StartedProgram& started) {
    ProgramRun run;
    int wstatus = 0;
    ::waitpid(started.pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    run.out = read_whole_file(started.scratch / "out");
    run.err = read_whole_file(started.scratch / "err");
    std::filesystem::remove_all(started.scratch);
    return run;
}

// Runs a program with the arguments and extra environment variables (a value of "\x01" unsets
// one), collecting its standard output and error through files.
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& env = {},
                              const std::filesystem::path& working_dir = {}) {
    return finish_program(start_program(program, args, env, working_dir));
}

// The environment of a run of the program with its user data folder in `local_app_data` and no
// display: SDL draws off screen.
inline std::map<std::string, std::string> isolated_environment(
    const std::filesystem::path& local_app_data) {
    return {{"LOCALAPPDATA", local_app_data.string()},
            {"SDL_VIDEODRIVER", "offscreen"},
            {"DISPLAY", "\x01"},
            {"WAYLAND_DISPLAY", "\x01"}};
}

// The run log that a run with the user data folder in `local_app_data` wrote; empty when there
// is none.
inline std::string run_log(const std::filesystem::path& local_app_data) {
    std::error_code failure;
    for (const auto& entry :
         std::filesystem::directory_iterator(local_app_data / "Orvane" / "logs", failure)) {
        if (entry.path().filename().string().rfind("orvane-", 0) == 0)
            return read_whole_file(entry.path());
    }
    return {};
}

// A fresh, empty folder under the system's temporary folder, removed with the object.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name = "scratch") {
        static int counter = 0;
        path_ =
            std::filesystem::temp_directory_path() /
            ("orvane-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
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

}  // namespace orvane::testing
