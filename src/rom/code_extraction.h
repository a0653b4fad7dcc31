#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

#include "base/bytes.h"
#include "base/result.h"

namespace orvane::rom {

class Rom;

// The code directory that the builder translates and that the program can play from:
// "arm9.bin", "arm7.bin", one "overlay9_%04u.bin" per ARM9 overlay, "manifest.txt" and
// "bios9.bin".

// Writes the programs, the overlays (all decompressed) and the manifest; gives the number of
// files written.
Result<std::size_t> write_code(const Rom& rom, const std::filesystem::path& directory);

// Writes "bios9.bin" and appends its line to the manifest that `write_code` left; gives 1.
Result<std::size_t> write_bios(const std::filesystem::path& directory);

// Creates the parent folders, then writes the bytes over any file of that name.
Result<void> write_file(const std::filesystem::path& path, std::span<const u8> bytes);

// The manifest as `write_code` writes it (without the "bios9" line).
std::string manifest_text(const Rom& rom);

std::string overlay_file_name(u32 overlay_id);

}  // namespace orvane::rom
