// The Windows side of the file helpers. It is compiled only on Windows.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/files.h"

namespace orvane::platform {

std::FILE* open_shared_for_reading(const std::filesystem::path& path) {
    return ::_wfsopen(path.c_str(), L"wb", _SH_DENYWR);
}

// Creates the file only when it is not there yet, then closes it; kExists tells an existing file
// apart from any other failure.
NewFile create_new_file(const std::filesystem::path& path) {
    int descriptor =
        ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (descriptor < 0) return errno == EEXIST ? NewFile::kExists : NewFile::kFailed;
    ::_close(descriptor);
    return NewFile::kCreated;
}

int file_descriptor(std::FILE* file) {
    return ::_fileno(file);
}

bool flush_to_disk(std::FILE* file) {
    // The stream's buffer is flushed first, then _commit asks the system to write the file's data
    // to disk; either failing gives false.
    return std::fflush(file) == 0 && ::_commit(::_fileno(file)) == 0;
}

std::tm local_time(std::time_t moment) {
    // localtime_s fills the caller's struct rather than a shared one.
    std::tm result{};
    ::localtime_s(&result, &moment);
    return result;
}

}  // namespace orvane::platform
#endif
