// Child processes on Windows: one pipe for standard output and standard error, each child in a
// job object of its own so that ending the job ends everything it started.
#ifdef _WIN32
#include <windows.h>

#include <string>

#include "base/text.h"
#include "platform/process.h"

namespace orvane::platform {

// Owns every handle of one child; output_ended and status remember what read and exit_status have
// already seen.
struct ChildProcess::State {
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    HANDLE output = nullptr;
    HANDLE input = nullptr;
    bool output_ended = false;
    std::optional<int> status;

    ~State() {
        // Unless exit_status has seen the child end, the whole job is ended before the handles
        // close, so nothing it started keeps running.
        if (job && !status) TerminateJobObject(job, 1);
        for (HANDLE handle : {process, job, output, input})
            if (handle) CloseHandle(handle);
    }
};

namespace {

// System reasons are given as their number only.
std::string reason(DWORD number) {
    return "error " + std::to_string(number);
}

// One argument as the C run-time splits a command line again: quoted when it holds blanks or
// quotes, with backslashes before a quote doubled.
std::wstring quoted(const std::wstring& word) {
    // A word with no blank or quote passes as it is, backslashes included; an empty word still
    // becomes "".
    if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos) return word;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and one more escapes the quote: say "hi" becomes
        // "say \"hi\"".
        if (c == L'"') backslashes = backslashes * 2 + 1;
        // Backslashes before any other character stay single, as the run-time reads them
        // literally.
        out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

}  // namespace

ChildProcess::ChildProcess() = default;
ChildProcess::~ChildProcess() = default;
ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept = default;

Result<ChildProcess> ChildProcess::start(const std::vector<std::string>& words,
                                         bool keep_input_open) {
    if (words.empty()) return error("nothing to run");

    auto state = std::make_unique<State>();
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE output_write = nullptr;
    HANDLE input_read = nullptr;
    // The pipe is named so that its reading end can be read without waiting.
    static long counter = 0;
    // The process id and a counter bumped with InterlockedIncrement make each pipe name unique,
    // across threads too.
    std::wstring name = L"\\\\.\\pipe\\orvane-child-" + std::to_wstring(GetCurrentProcessId()) +
                        L"-" + std::to_wstring(InterlockedIncrement(&counter));
    // One instance, inbound only, with a 64 KiB input buffer; PIPE_NOWAIT makes ReadFile return at
    // once when the pipe is empty.
    state->output = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT, 1, 0, 65536,
                                     0, nullptr);
    if (state->output == INVALID_HANDLE_VALUE) {
        state->output = nullptr;
        return error(reason(GetLastError()));
    }
    // The write end is opened inheritable, so the child gets it as both standard output and
    // standard error.
    output_write = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output_write == INVALID_HANDLE_VALUE) return error(reason(GetLastError()));
    if (keep_input_open) {
        if (!CreatePipe(&input_read, &state->input, &inherit, 0)) {
            DWORD number = GetLastError();
            CloseHandle(output_write);
            return error(reason(number));
        }
        // The parent's write end of the input pipe is not inherited; otherwise the child would
        // hold its own input open and close_input would never give it an end.
        SetHandleInformation(state->input, HANDLE_FLAG_INHERIT, 0);
    } else {
        // Without kept input the child reads NUL and sees its end at once.
        input_read = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
    }

    std::wstring command_line;
    for (const std::string& word : words) {
        if (!command_line.empty()) command_line += L' ';
        // Each word goes from UTF-8 to wide and is quoted for the run-time's splitting;
        // CreateProcessW gets no application name, so it takes the program from the first word.
        command_line += quoted(path_from_utf8(word).wstring());
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input_read;
    startup.hStdOutput = output_write;
    startup.hStdError = output_write;
    PROCESS_INFORMATION info{};
    // The child starts suspended so it is in its job before it runs any code or starts anything of
    // its own.
    BOOL created =
        CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &info);
    // The error is saved before CloseHandle can change it.
    DWORD number = GetLastError();
    // With the parent's copies closed, the output ends only when the child and everything that
    // inherited the write end have closed it.
    CloseHandle(output_write);
    if (input_read && input_read != INVALID_HANDLE_VALUE) CloseHandle(input_read);
    if (!created) return error(reason(number));

    state->process = info.hProcess;
    state->job = CreateJobObjectW(nullptr, nullptr);
    // Without a job the child still runs, and kill falls back to ending that one process.
    if (state->job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        // Closing the job's last handle also ends whatever is still in it.
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(state->job, JobObjectExtendedLimitInformation, &limits,
                                sizeof(limits));
        AssignProcessToJobObject(state->job, info.hProcess);
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);

    ChildProcess child;
    child.state_ = std::move(state);
    return child;
}

std::size_t ChildProcess::read(std::string& into, std::size_t limit) {
    // An object with no state, an ended output or a zero limit reads nothing.
    if (!state_ || !state_->output || state_->output_ended || limit == 0) return 0;
    std::size_t old_size = into.size();
    // The string is grown by limit, then cut back to what arrived.
    into.resize(old_size + limit);
    DWORD got = 0;
    if (!ReadFile(state_->output, into.data() + old_size, static_cast<DWORD>(limit), &got,
                  nullptr)) {
        DWORD number = GetLastError();
        into.resize(old_size);
        // A pipe that nobody has connected to yet, or with nothing in it, is not an end.
        if (number != ERROR_NO_DATA && number != ERROR_PIPE_LISTENING) state_->output_ended = true;
        return 0;
    }
    into.resize(old_size + got);
    return got;
}

bool ChildProcess::output_ended() const {
    return !state_ || state_->output_ended;
}

void ChildProcess::close_input() {
    if (state_ && state_->input) {
        CloseHandle(state_->input);
        state_->input = nullptr;
    }
}

std::optional<int> ChildProcess::exit_status() {
    if (!state_ || !state_->process) return std::nullopt;
    if (state_->status) return state_->status;
    // A zero timeout only asks; a child still running gives nullopt.
    if (WaitForSingleObject(state_->process, 0) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(state_->process, &code);
    // Cached so later calls skip the wait; exit codes above INT_MAX come out negative from the
    // cast.
    state_->status = static_cast<int>(code);
    return state_->status;
}

void ChildProcess::kill() {
    if (!state_) return;
    // Every process ended this way gets exit code 1.
    if (state_->job)
        TerminateJobObject(state_->job, 1);
    else if (state_->process)
        TerminateProcess(state_->process, 1);
}

bool ChildProcess::is_started() const {
    // A default-constructed or moved-from object has no state and is not started.
    return state_ != nullptr;
}

}  // namespace orvane::platform
#endif
