// The Windows side of the platform layer. It is compiled only on Windows.
#ifdef _WIN32
#include <windows.h>

// Needs windows.h first.
#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"

namespace orvane::platform {

std::optional<std::string> environment(const char* name) {
    // Each byte of the name becomes one wide character, which keeps ASCII names intact.
    std::wstring wide_name(name, name + std::strlen(name));
    // With no buffer the call returns the size needed including the terminator, or 0 when the
    // variable is not set.
    DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    size = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    // The second call returns the length without the terminator, so the resize drops it; an empty
    // variable gives an empty string.
    value.resize(size);
    return path_to_utf8(std::filesystem::path(value));
}

Result<std::filesystem::path> user_data_folder() {
    auto local = environment("LOCALAPPDATA");
    if (!local || local->empty())
        return error("LOCALAPPDATA is not set; cannot locate the user data directory");
    // An unset or empty LOCALAPPDATA is an error rather than a relative path.
    return path_from_utf8(*local) / L"Orvane";
}

Result<std::filesystem::path> program_path() {
    // Starts at 260 wide characters and doubles up to 32768: 260, 520 and so on to 16640, then
    // 32768.
    std::vector<wchar_t> buffer(260);
    while (true) {
        DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return error("the program's own path is not known");
        // A length equal to the buffer size means the path was cut short, so the loop grows the
        // buffer and asks again.
        if (length < buffer.size())
            return std::filesystem::path(std::wstring(buffer.data(), length));
        if (buffer.size() >= 32768) return error("the program's own path is too long");
        buffer.resize(std::min<std::size_t>(buffer.size() * 2, 32768));
    }
}

bool has_display() {
    return !headless_video_driver();
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    // The C run-time's arguments are in the system's code page; the wide command line holds
    // every character of a path.
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    // Without the wide command line the C run-time's arguments are used unchanged.
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(path_to_utf8(std::filesystem::path(wide[i])));
    ::LocalFree(wide);
    return arguments;
}

const char* game_library_file_name() {
    return "orvane-game.dll";
}

namespace {
// Turns GetLastError into the system's message in UTF-8, or "error <code>" when no message is
// found.
std::string last_error_text() {
    DWORD code = GetLastError();
    wchar_t* text = nullptr;
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out =
        text ? path_to_utf8(std::filesystem::path(text)) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    // Trailing line breaks and periods are removed so the text can sit inside a longer sentence.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.'))
        out.pop_back();
    return out;
}
}  // namespace

Result<DynamicLibrary> DynamicLibrary::open(const std::filesystem::path& path) {
    // No message box from the system for a file it cannot load: the caller reports it.
    DWORD previous = 0;
    ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
    HMODULE module = ::LoadLibraryW(path.c_str());
    // Read before the error mode is restored, so the later call cannot replace the code.
    DWORD code = ::GetLastError();
    ::SetThreadErrorMode(previous, nullptr);
    // The message carries only the number from LoadLibraryW.
    if (!module) return error("error " + std::to_string(code));
    return DynamicLibrary(module);
}

Result<void*> DynamicLibrary::symbol(const char* name) const {
    // A library that was never opened, or has been closed, has no handle.
    if (!handle_) return error("no library is loaded");
    FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), name);
    // The reason is taken straight after GetProcAddress fails, before any other call can change
    // the last error.
    if (!address) return error(last_error_text());
    return reinterpret_cast<void*>(address);
}

void DynamicLibrary::close() {
    if (handle_) {
        FreeLibrary(static_cast<HMODULE>(handle_));
        // Clearing the handle makes a second close do nothing.
        handle_ = nullptr;
    }
}

}  // namespace orvane::platform
#endif
