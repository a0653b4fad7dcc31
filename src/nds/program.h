#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace orvane::rom {
class Rom;
}
namespace orvane::runtime {
class WriteNotice;
}

namespace orvane::nds {

class Arm9Bus;

// One ARM9 overlay; its size is the size of its decompressed bytes.
struct Overlay {
    u32 id = 0;
    u32 load = 0;
    u32 bss = 0;
    u32 init_start = 0;
    u32 init_end = 0;
    std::vector<u8> data;
};

// The game's ARM9 program image, whether it came from a ROM or from a code directory.
struct Program {
    std::vector<u8> arm9;  // as it lies in memory, already decompressed
    u32 load = 0;
    u32 entry = 0;
    std::vector<u8> header;  // the first bytes of the ROM image; empty from a code directory
    std::vector<Overlay> overlays;

    Program() = default;
    Program(Program&&) = default;
    Program& operator=(Program&&) = default;
    // Images are large and owned once: they move, never copy by accident.
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
};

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

Result<Program> program_from_rom(const rom::Rom& rom);

// What a game library names the code it was translated from: "sha256:" and the SHA-256 of the
// ARM9 program followed by each overlay, in order, as its id (u32, little-endian) and its bytes.
std::string code_digest(const Program& program);

// A stretch of the program as the game runs it: the static part where it was loaded and each
// autoload block where the start-up code copies it.
struct CodeRegion {
    u32 address = 0;
    u32 offset = 0;  // in the program bytes
    u32 size = 0;

    bool operator==(const CodeRegion&) const = default;
};
std::vector<CodeRegion> code_regions(std::span<const u8> arm9, u32 load);

// The program's bytes as they are placed: the SDK's compression marker cleared, so that the
// start-up code does not try to decompress an image that already is.
std::vector<u8> working_copy(const Program& program);

// Places the program in main memory, tells the runtime the bytes were loaded, and writes the
// boot values and the header bytes the start-up code expects. Answers the working copy.
Result<std::vector<u8>> place_program(const Program& program, Arm9Bus& bus,
                                      runtime::WriteNotice& notice);

}  // namespace orvane::nds
