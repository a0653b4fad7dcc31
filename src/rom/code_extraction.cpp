/*
 * Writes a Rom's decompressed code out as a code directory of loose files plus a text manifest,
 * and later adds the BIOS image to that same directory. write_code must run before write_bios,
 * because write_bios only appends to the manifest.txt that write_code left and fails when that
 * file is absent. Every file goes through write_file, which creates missing folders and replaces
 * any existing file of the same name.
 */
#include "rom/code_extraction.h"

#include <fstream>
#include <system_error>

#include "base/text.h"
#include "rom/bios_image.h"
#include "rom/rom.h"

namespace orvane::rom {

// Ids are zero-padded to four digits, so id 7 gives "overlay9_0007.bin"; ids above 9999 simply get
// more digits.
std::string overlay_file_name(u32 overlay_id) {
    return format("overlay9_%04u.bin", overlay_id);
}

// One line per program and one per ARM9 overlay, with addresses as eight hex digits; the file
// names written here match the names write_code uses for the files themselves.
std::string manifest_text(const Rom& rom) {
    std::string text = "# Orvane code manifest, version 1\n";
    text +=
        format("arm9 load=0x%08x entry=0x%08x file=arm9.bin\n", rom.arm9().load, rom.arm9().entry);
    text +=
        format("arm7 load=0x%08x entry=0x%08x file=arm7.bin\n", rom.arm7().load, rom.arm7().entry);
    for (const OverlayEntry& overlay : rom.arm9_overlays()) {
        text += format(
            "overlay9 id=%u load=0x%08x size=%u bss=%u init_start=0x%08x init_end=0x%08x file=%s\n",
            overlay.id, overlay.ram_address, overlay.ram_size, overlay.bss_size,
            overlay.static_init_start, overlay.static_init_end,
            overlay_file_name(overlay.id).c_str());
    }
    return text;
}

Result<void> write_file(const std::filesystem::path& path, std::span<const u8> bytes) {
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code failure;
        std::filesystem::create_directories(parent, failure);
        if (failure)
            return error("cannot create directory " + path_to_utf8(parent) + ": " +
                         failure.message());
    }
    // The stream state is checked after open, after write and after close, so a failure at any of
    // the three steps, including a flush on close, ends in the same error.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out)
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    if (out) out.close();
    if (!out) return error("cannot write " + path_to_utf8(path));
    return {};
}

namespace {

std::span<const u8> as_bytes(const std::string& text) {
    return {reinterpret_cast<const u8*>(text.data()), text.size()};
}

}  // namespace

Result<std::size_t> write_code(const Rom& rom, const std::filesystem::path& directory) {
    auto arm9 = rom.arm9_code();
    if (!arm9) return std::move(arm9).take_error();
    if (auto written = write_file(directory / "arm9.bin", *arm9); !written)
        return std::move(written).take_error();
    if (auto written = write_file(directory / "arm7.bin", rom.arm7_code()); !written) {
        return std::move(written).take_error();
    }
    for (const OverlayEntry& overlay : rom.arm9_overlays()) {
        auto code = rom.overlay_code(overlay);
        if (!code) return std::move(code).take_error();
        if (auto written = write_file(directory / overlay_file_name(overlay.id), *code); !written) {
            return std::move(written).take_error();
        }
    }
    if (auto written = write_file(directory / "manifest.txt", as_bytes(manifest_text(rom)));
        !written) {
        return std::move(written).take_error();
    }
    // Counts arm9.bin, arm7.bin, one file per overlay and manifest.txt; with three overlays this
    // gives 2 + 3 + 1 = 6.
    return 2 + rom.arm9_overlays().size() + 1;
}

Result<std::size_t> write_bios(const std::filesystem::path& directory) {
    // bios9.bin is written before the manifest is checked, so it stays on disk when that check
    // then fails.
    if (auto written = write_file(directory / "bios9.bin", bios9_image()); !written) {
        return std::move(written).take_error();
    }
    const std::filesystem::path manifest = directory / "manifest.txt";
    std::error_code failure;
    if (!std::filesystem::is_regular_file(manifest, failure))
        return error("no manifest.txt in " + path_to_utf8(directory));
    // Opened to append, so the lines write_code wrote stay; each further run appends one more
    // bios9 line.
    std::ofstream out(manifest, std::ios::binary | std::ios::app);
    if (out)
        out << format("bios9 load=0x%08x entry=0x%08x file=bios9.bin\n", bios9_load, bios9_entry);
    if (out) out.close();
    if (!out) return error("cannot write " + path_to_utf8(manifest));
    return std::size_t{1};
}

}  // namespace orvane::rom
