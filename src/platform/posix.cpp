/*
 * POSIX versions of the platform queries: environment variables, the user data folder, the
 * program's own path, whether a display is there, the arguments and the game library's name.
 * DynamicLibrary wraps dlopen, dlsym and dlclose; before each dlopen or dlsym, dlerror is cleared,
 * so the reason read after a failure belongs to that call.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"

namespace orvane::platform {

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    // Unset gives nothing; a variable that is set but empty gives an empty string.
    if (!value) return std::nullopt;
    return std::string(value);
}

Result<std::filesystem::path> user_data_folder() {
    // LOCALAPPDATA wins everywhere so that tests and portable set-ups can point it anywhere;
    // otherwise the usual XDG place.
    auto non_empty = [](const char* name) -> std::optional<std::string> {
        // Counts an empty value as unset, so an empty variable falls through to the next choice.
        auto value = environment(name);
        if (value && !value->empty()) return value;
        return std::nullopt;
    };
    // Example: with LOCALAPPDATA unset, XDG_DATA_HOME empty and HOME=/home/u, the result is
    // /home/u/.local/share/Orvane.
    if (auto local = non_empty("LOCALAPPDATA")) return path_from_utf8(*local) / "Orvane";
    if (auto data = non_empty("XDG_DATA_HOME")) return path_from_utf8(*data) / "Orvane";
    if (auto home = non_empty("HOME")) return path_from_utf8(*home) / ".local" / "share" / "Orvane";
    return error("LOCALAPPDATA is not set; cannot locate the user data directory");
}

Result<std::filesystem::path> program_path() {
    std::vector<char> buffer(260);
    while (true) {
        // readlink adds no terminating null and stops at the buffer's size, so a result as long as
        // the buffer may have been cut short.
        ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return error("the program's own path is not known");
        // Only a length shorter than the buffer proves that the whole path fit.
        if (static_cast<std::size_t>(length) < buffer.size())
            return std::filesystem::path(
                std::string(buffer.data(), static_cast<std::size_t>(length)));
        if (buffer.size() >= 32768) return error("the program's own path is too long");
        // The size doubles 260, 520, 1040 and so on up to 16640, then is capped at 32768; one more
        // full buffer there ends in the error above.
        buffer.resize(std::min<std::size_t>(buffer.size() * 2, 32768));
    }
}

bool has_display() {
    auto set = [](const char* name) {
        auto value = environment(name);
        return value && !value->empty();
    };
    // A video driver that shows nothing means no windows, even when a display variable is set.
    if (headless_video_driver()) return false;
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    // The bytes are copied unchanged; there is no conversion.
    return std::vector<std::string>(argv, argv + argc);
}

const char* game_library_file_name() {
    return "orvane-game.so";
}

Result<DynamicLibrary> DynamicLibrary::open(const std::filesystem::path& path) {
    ::dlerror();
    // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than at a later
    // call; RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        // dlerror can return null, and a fixed text is used then.
        return error(reason ? reason : "the library could not be loaded");
    }
    return DynamicLibrary(handle);
}

Result<void*> DynamicLibrary::symbol(const char* name) const {
    if (!handle_) return error("no library is loaded");
    ::dlerror();
    void* address = ::dlsym(handle_, name);
    if (!address) {
        const char* reason = ::dlerror();
        // A symbol whose value is null also gets here; dlerror then has nothing, having been
        // cleared before the call, and the message names the symbol.
        return error(reason ? reason : std::string("the symbol ") + name + " is null");
    }
    return address;
}

void DynamicLibrary::close() {
    if (handle_) {
        ::dlclose(handle_);
        // Clearing the handle makes a second close, or the destructor after close, do nothing.
        handle_ = nullptr;
    }
}

}  // namespace orvane::platform
