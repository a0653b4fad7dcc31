#pragma once

#include <cstdio>
#include <ctime>
#include <filesystem>

namespace orvane::platform {

// Opens the file for binary writing, replacing it. Other programs may read it while it is
// open but, where the system can refuse it, not write it. Null when it cannot be opened.
std::FILE* open_shared_for_reading(const std::filesystem::path& path);

// Creates the file empty, only when no file of that name is there yet.
enum class NewFile { kCreated, kExists, kFailed };
NewFile create_new_file(const std::filesystem::path& path);

// The C runtime's descriptor of an open file.
int file_descriptor(std::FILE* file);

// Writes what the file holds through to the disk, so that a rename after it cannot leave an
// empty file behind a crash of the system.
bool flush_to_disk(std::FILE* file);

// The local calendar time of a moment.
std::tm local_time(std::time_t moment);

}  // namespace orvane::platform
