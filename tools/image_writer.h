#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace orvane::tools {

struct ProgramImage {
    std::vector<u8> code;
    u32 load = 0;
    u32 entry = 0;
};

enum class OverlayStorage { plain, blz, lz40 };

struct OverlayImage {
    u32 id = 0;
    u32 load = 0;
    u32 bss = 0;
    u32 init_start = 0;
    u32 init_end = 0;
    std::vector<u8> code;  // as it stands in memory; its length is the RAM size
    OverlayStorage storage = OverlayStorage::plain;
};

struct NamedFile {
    std::string path;  // folders and name joined with "/", no leading "/"
    std::vector<u8> data;
};

struct ImageSpec {
    std::string title = "ORVANE TEST";
    std::string game_code = "QV7E";
    std::string maker_code = "00";
    u8 rom_version = 0;
    ProgramImage arm9{{}, 0x02000000, 0x02000000};
    ProgramImage arm7{{0xFE, 0xFF, 0xFF, 0xEA}, 0x02380000, 0x02380000};  // b . (loops in place)
    // Store the ARM9 program as BLZ and set the start-up parameters' compression marker.
    bool compress_arm9 = false;
    // Leading bytes kept uncompressed (always at least through the start-up parameters). By
    // default the 16 KiB secure area, as the DS SDK does, or, in a smaller program, nothing more.
    std::optional<std::size_t> arm9_raw_prefix;
    std::vector<OverlayImage> arm9_overlays;
    std::vector<OverlayImage> arm7_overlays;
    std::vector<NamedFile> files;
};

// Where the writer put things, for tests that reach into an image.
struct ImageLayout {
    u32 arm9_offset = 0;
    u32 arm9_overlay_table = 0;
    u32 arm7_offset = 0;
    u32 arm7_overlay_table = 0;
    u32 name_table = 0;
    u32 allocation_table = 0;
};

struct WrittenImage {
    std::vector<u8> bytes;
    ImageLayout layout;
};

inline constexpr u32 arm9_rom_offset = 0x4000;
inline constexpr std::size_t piece_alignment = 0x200;

// Writes a complete .nds image that the program's ROM reader accepts.
Result<WrittenImage> write_image(const ImageSpec& spec);

// The project's own 156 logo bytes: an image made by these tools never carries the retail logo.
const std::array<u8, 156>& orvane_logo();

// Recomputes the header checksum after the header was changed.
void seal_header(std::vector<u8>& image);

// Every regular file under a folder, as named files with paths relative to it.
Result<std::vector<NamedFile>> read_folder(const std::filesystem::path& folder);

}  // namespace orvane::tools
