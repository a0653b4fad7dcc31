#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace orvane::platform {

// POSIX has no share modes: other programs may always open the file.
std::FILE* open_shared_for_reading(const std::filesystem::path& path) {
    // "e": child processes such as the builder do not inherit the log.
    return std::fopen(path.c_str(), "wbe");
}

NewFile create_new_file(const std::filesystem::path& path) {
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0) return errno == EEXIST ? NewFile::kExists : NewFile::kFailed;
    ::close(descriptor);
    return NewFile::kCreated;
}

int file_descriptor(std::FILE* file) {
    return ::fileno(file);
}

bool flush_to_disk(std::FILE* file) {
    return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
}

std::tm local_time(std::time_t moment) {
    std::tm result{};
    ::localtime_r(&moment, &result);
    return result;
}

}  // namespace orvane::platform
#endif
