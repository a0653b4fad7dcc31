#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cwctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::testing {

struct ProgramRun {
    int status = -1;  // exit status, or 128 + signal; on Windows the exit code (an exception's
                      // code for a crash)
    std::string out;
    std::string err;
};

inline std::string read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline int process_id() {
#ifdef _WIN32
    return static_cast<int>(::GetCurrentProcessId());
#else
    return static_cast<int>(::getpid());
#endif
}

// A new folder for one started program's output.
inline std::filesystem::path new_run_folder() {
    static int counter = 0;
    auto folder = std::filesystem::temp_directory_path() /
                  ("orvane-run-" + std::to_string(process_id()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(folder);
    return folder;
}

// Reads what a program that ended wrote, and removes its folder.
inline void collect_output(const std::filesystem::path& folder, ProgramRun& run) {
    run.out = read_whole_file(folder / "out");
    run.err = read_whole_file(folder / "err");
#ifdef _WIN32
    // The C run-time writes a line's end as a carriage return and a line feed there.
    for (std::string* text : {&run.out, &run.err}) {
        for (std::size_t at = text->find("\r\n"); at != std::string::npos;
             at = text->find("\r\n", at))
            text->erase(at, 1);
    }
#endif
    // A killed program's files may still be closing for a moment on Windows; a folder left
    // behind in the temporary folder does no harm.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

#ifdef _WIN32
// A program started in the background, its standard output and error going to files.
struct StartedProgram {
    HANDLE process = nullptr;
    std::filesystem::path scratch;
};

inline std::wstring wide(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end())).wstring();
}

// One argument as the C run-time splits a command line: quoted, with the backslashes before a
// quote doubled.
inline std::wstring quoted_argument(const std::wstring& argument) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// Starts a program with the arguments and extra environment variables (a value of "\x01"
// unsets one).
inline StartedProgram start_program(const std::string& program,
                                    const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env = {},
                                    const std::filesystem::path& working_dir = {}) {
    StartedProgram started;
    started.scratch = new_run_folder();

    std::wstring command = quoted_argument(wide(program));
    for (const auto& a : args) command += L" " + quoted_argument(wide(a));

    // Names of environment variables are compared without regard to case on Windows.
    auto upper = [](std::wstring name) {
        for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
        return name;
    };
    std::map<std::wstring, std::wstring> changes;
    for (const auto& [name, value] : env) changes[upper(wide(name))] = wide(value);
    std::wstring block;
    wchar_t* current = ::GetEnvironmentStringsW();
    for (const wchar_t* e = current; *e; e += std::wcslen(e) + 1) {
        std::wstring entry = e;
        std::size_t equals = entry.find(L'=', 1);
        if (!changes.count(upper(entry.substr(0, equals)))) block += entry + L'\0';
    }
    ::FreeEnvironmentStringsW(current);
    for (const auto& [name, value] : changes) {
        if (value != L"\x01") block += name + L"=" + value + L'\0';
    }
    block += L'\0';

    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    auto open_for_child = [&](const std::filesystem::path& path, DWORD access, DWORD creation) {
        return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                             creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE in = open_for_child(L"NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = open_for_child(started.scratch / "out", GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = open_for_child(started.scratch / "err", GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info{};
    std::wstring folder = working_dir.wstring();
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                         CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(),
                         folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
        ::CloseHandle(info.hThread);
        started.process = info.hProcess;
    }
    for (HANDLE handle : {in, out, err}) ::CloseHandle(handle);
    return started;
}

// Waits for a started program to end and collects what it wrote.
inline ProgramRun finish_program(const StartedProgram& started) {
    ProgramRun run;
    if (started.process) {
        ::WaitForSingleObject(started.process, INFINITE);
        DWORD code = 0;
        ::GetExitCodeProcess(started.process, &code);
        ::CloseHandle(started.process);
        run.status = static_cast<int>(code);
    } else {
        run.status = 127;
    }
    collect_output(started.scratch, run);
    return run;
}

// Asks a started program to end, as the system's session would.
inline void end_program(const StartedProgram& started) {
    if (started.process) ::TerminateProcess(started.process, 1);
}
#else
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
    StartedProgram started;
    started.scratch = new_run_folder();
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
    collect_output(started.scratch, run);
    return run;
}

// Asks a started program to end, as the system's session would.
inline void end_program(const StartedProgram& started) {
    ::kill(started.pid, SIGTERM);
}
#endif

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
            {"SDL_AUDIODRIVER", "dummy"},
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
        make(name + "-" + std::to_string(process_id()) + "-" + std::to_string(counter++));
    }

    // A folder that a death test's child finds too. A forked child shares the name as it is;
    // on Windows the child is a new run of the test program, so the name is the test's own
    // (the system's temporary folder there is the test run's Wine prefix's).
    static ScratchFolder shared_with_death_test(const std::string& name) {
#ifdef _WIN32
        return ScratchFolder(name, Exact{});
#else
        return ScratchFolder(name);
#endif
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const {
        return path_;
    }

private:
    struct Exact {};
    ScratchFolder(const std::string& name, Exact) {
        make(name);
    }
    void make(const std::string& name) {
        path_ = std::filesystem::temp_directory_path() / ("orvane-" + name);
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }

    std::filesystem::path path_;
};

}  // namespace orvane::testing
