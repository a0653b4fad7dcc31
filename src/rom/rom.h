#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "rom/startup_parameters.h"

namespace orvane::rom {

struct ProgramDescriptor {
    u32 rom_offset = 0;
    u32 entry = 0;
    u32 load = 0;
    u32 size = 0;
};

// Offset and size of a table in the image.
struct TableLocation {
    u32 offset = 0;
    u32 size = 0;
};

struct Header {
    std::string title;      // trailing zero bytes removed
    std::string game_code;  // trailing zero bytes removed
    std::string maker_code;
    u8 unit_code = 0;
    u8 device_capacity = 0;
    u8 rom_version = 0;
    ProgramDescriptor arm9;
    ProgramDescriptor arm7;
    TableLocation name_table;
    TableLocation allocation_table;
    TableLocation arm9_overlay_table;
    TableLocation arm7_overlay_table;
    u32 icon_offset = 0;
    u16 secure_area_checksum = 0;
    u32 total_used_size = 0;
    u32 header_size = 0;
    u16 logo_checksum = 0;
    u16 header_checksum = 0;
};

// One 32-byte row of an overlay table.
struct OverlayEntry {
    u32 id = 0;
    u32 ram_address = 0;
    u32 ram_size = 0;
    u32 bss_size = 0;
    u32 static_init_start = 0;
    u32 static_init_end = 0;
    u16 file_id = 0;
    u32 compressed_size = 0;  // bits 0 to 23 of the last word
    bool compressed = false;  // bit 24: stored as BLZ
};

// A file's place in the image, from the allocation table.
struct FileExtent {
    u32 start = 0;
    u32 length = 0;
};

enum class SecureArea { not_applicable, marker_present, marker_missing };

inline constexpr std::size_t header_bytes = 0x160;
inline constexpr u16 retail_logo_checksum = 0xCF56;
inline constexpr u32 decrypted_secure_area_marker = 0xE7FFDEFF;

// A parsed and checked Nintendo DS ROM image. Only ever made whole: every check of the image
// has passed, and the file system is indexed.
class Rom {
public:
    static Result<Rom> load(const std::filesystem::path& path);
    static Result<Rom> parse(std::vector<u8> bytes);

    const Header& header() const { return header_; }
    const std::string& title() const { return header_.title; }
    const std::string& game_code() const { return header_.game_code; }
    const ProgramDescriptor& arm9() const { return header_.arm9; }
    const ProgramDescriptor& arm7() const { return header_.arm7; }
    const std::vector<OverlayEntry>& arm9_overlays() const { return arm9_overlays_; }
    const std::vector<OverlayEntry>& arm7_overlays() const { return arm7_overlays_; }
    const std::optional<StartupParameters>& startup_parameters() const { return startup_; }
    SecureArea secure_area() const { return secure_area_; }
    const std::vector<std::string>& warnings() const { return warnings_; }
    std::span<const u8> image() const { return image_; }

    std::size_t file_count() const { return file_table_.size(); }
    Result<std::span<const u8>> file(u32 id) const;
    std::optional<u32> find(std::string_view path) const;
    // The named files in the order the name table lists them.
    const std::vector<std::pair<std::string, u32>>& files() const { return named_files_; }

    Result<std::vector<u8>> arm9_code() const;
    std::span<const u8> arm7_code() const;
    Result<std::vector<u8>> overlay_code(const OverlayEntry& overlay) const;

private:
    struct PathHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    friend class ImageParser;

    std::span<const u8> program_bytes(const ProgramDescriptor& program) const;

    std::vector<u8> image_;
    Header header_;
    std::vector<FileExtent> file_table_;
    std::unordered_map<std::string, u32, PathHash, std::equal_to<>> paths_;
    std::vector<std::pair<std::string, u32>> named_files_;
    std::vector<OverlayEntry> arm9_overlays_;
    std::vector<OverlayEntry> arm7_overlays_;
    std::optional<StartupParameters> startup_;
    SecureArea secure_area_ = SecureArea::not_applicable;
    std::vector<std::string> warnings_;
};

}  // namespace orvane::rom
