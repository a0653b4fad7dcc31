#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "rom/program.h"

// Reading a code directory, as code extraction writes it, into the program image the console
// runs.
namespace orvane::rom {

// The most bytes a code file may hold.
inline constexpr std::uintmax_t max_program_file_size = 64 * 1024 * 1024;

// Reads "manifest.txt" of a code directory and the files it names.
Result<Program> read_code_directory(const std::filesystem::path& directory);
// Reads manifest lines from a stream; the files they name are read from the directory and
// messages name the manifest as manifest_path.
Result<Program> read_manifest(std::istream& manifest, const std::filesystem::path& directory,
                              const std::filesystem::path& manifest_path);
// The whole file, at most 64 MiB.
Result<std::vector<u8>> read_program_file(const std::filesystem::path& path);

}  // namespace orvane::rom
