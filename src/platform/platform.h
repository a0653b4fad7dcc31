#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace orvane::platform {

// The per-user folder that holds the settings, logs, saves and the built game. Looking it up
// creates nothing.
Result<std::filesystem::path> user_data_folder();

// The running program's own full path; "next to the program" means in its folder.
Result<std::filesystem::path> program_path();

// An environment variable's value, or nothing when it is unset.
std::optional<std::string> environment(const char* name);

// Whether a desktop is there to show windows and message boxes on.
bool has_display();

// Whether SDL is told to use a video driver that shows nothing ("offscreen" or "dummy").
bool headless_video_driver();

// The program's arguments in UTF-8, the program's own name first.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// The name the game library has on this system ("orvane-game.so" or "orvane-game.dll").
const char* game_library_file_name();

// A loaded dynamic library; unloaded when the object goes.
class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Error: the system's reason why the library cannot be loaded; on Windows "error " and the
    // system's error number, which names the reason exactly in any language.
    static Result<DynamicLibrary> open(const std::filesystem::path& path);

    // Error: the system's reason why the symbol is not there.
    Result<void*> symbol(const char* name) const;

    bool is_open() const { return handle_ != nullptr; }
    void close();

private:
    explicit DynamicLibrary(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

}  // namespace orvane::platform
