/*
 * Loads and validates a Nintendo DS ROM image and then gives access to its header, programs, files
 * and overlays. Rom::load reads the whole file, and Rom::parse moves the bytes into the Rom before
 * ImageParser runs, because the parser keeps a span over those bytes and fills the Rom's header,
 * file table, path maps and overlay lists in place. Structural checks come first, and any failure
 * rejects the image; the last three checks only add warnings. Afterwards the accessors hand out
 * spans into the stored image or decompressed copies of the code.
 */
#include "rom/rom.h"

#include <array>
#include <cstdio>
#include <deque>
#include <fstream>
#include <system_error>

#include "base/crc16.h"
#include "base/text.h"
#include "rom/blz.h"
#include "rom/lz40.h"

namespace orvane::rom {

namespace {

// 1 GiB; larger files are refused before anything is read.
constexpr u64 largest_cartridge = u64{1} << 30;
// 61440 entries of 8 bytes each, which also keeps every file ID below 65536.
constexpr u32 max_allocation_table_size = 61440 * 8;
// A listing entry refers to a subdirectory by this value plus the directory's index in the
// directory table.
constexpr unsigned first_directory_id = 0xF000;
constexpr unsigned max_directories = 4096;
// Every name is stored once per file; real games need a few hundred KiB at most, so this only
// stops a crafted name table from making paths grow without bound.
constexpr std::size_t max_total_path_bytes = 0x4000000;
// Limits how many nested LZ40 layers overlay_code unpacks.
constexpr int max_lz40_layers = 4;

// Only trailing NULs are removed: "ABC" padded with NULs gives "ABC", while a NUL inside the text
// stays. Callers must keep offset + width within the image.
std::string text_field(std::span<const u8> image, std::size_t offset, std::size_t width) {
    std::string text(reinterpret_cast<const char*>(image.data() + offset), width);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

// Four consecutive little-endian words, in the order of ProgramDescriptor's fields; the header's
// sixteen-byte program blocks at 0x020 and 0x030 are read this way.
ProgramDescriptor program_at(std::span<const u8> image, std::size_t offset) {
    return {read_le32(&image[offset]), read_le32(&image[offset + 4]), read_le32(&image[offset + 8]),
            read_le32(&image[offset + 12])};
}

TableLocation table_at(std::span<const u8> image, std::size_t offset) {
    return {read_le32(&image[offset]), read_le32(&image[offset + 4])};
}

// The sum is taken in 64 bits, so offset + size cannot wrap for 32-bit inputs.
bool lies_within(u64 offset, u64 size, std::size_t image_size) {
    return offset + size <= image_size;
}

struct ArchiveKind {
    std::string_view magic;
    const char* name;
};

const std::array<ArchiveKind, 4> archive_kinds = {{
    {std::string_view("PK\x03\x04", 4), "ZIP"},
    {std::string_view("\x37\x7A\xBC\xAF\x27\x1C", 6), "7-Zip"},
    {std::string_view("Rar!", 4), "RAR"},
    {std::string_view("\x1F\x8B", 2), "gzip"},
}};

// Returns the name of the first archive format whose leading bytes match, or nullptr; an input
// shorter than a signature never matches that signature.
const char* archive_kind(std::span<const u8> bytes) {
    for (const auto& kind : archive_kinds) {
        if (bytes.size() >= kind.magic.size() &&
            std::equal(kind.magic.begin(), kind.magic.end(), bytes.begin(),
                       [](char a, u8 b) { return static_cast<u8>(a) == b; })) {
            return kind.name;
        }
    }
    return nullptr;
}

}  // namespace

// Runs the checks of a ROM image in their fixed order; the first failure ends the parse.
class ImageParser {
public:
    explicit ImageParser(Rom& rom) : rom_(rom), image_(rom.image_) {}

    Result<void> run() {
        // Archives are recognised first, so a packed ROM gets a specific message instead of a
        // checksum failure.
        if (const char* kind = archive_kind(image_)) {
            return error(std::string("this file is a ") + kind +
                         " archive; extract the .nds file from it first");
        }
        // Must come before every header read, because those reads all index below header_bytes.
        if (image_.size() < header_bytes)
            return error("file is too small to contain a Nintendo DS header");

        const u16 stored = read_le16(&image_[0x15E]);
        // The CRC covers bytes 0x000..0x15D and is stored at 0x15E, right after them.
        const u16 computed = crc16(image_.subspan(0, 0x15E));
        if (stored != computed) {
            return error(
                format("header checksum mismatch (stored %04X, computed %04X): this is not a "
                       "Nintendo DS ROM image, or its header is damaged",
                       stored, computed));
        }
        // Fields are read only after the checksum passes, so every later step sees a header that
        // matches its checksum.
        read_header();
        const Header& h = rom_.header_;

        // total_used_size is the header's own claim; a file shorter than that is reported as an
        // incomplete dump.
        if (h.total_used_size > image_.size()) {
            return error(
                format("the header says the ROM holds %u bytes of data but the file is only %zu "
                       "bytes; the dump is incomplete",
                       h.total_used_size, image_.size()));
        }
        // The program checks come before the tables, because find_startup_block, check_secure_area
        // and the code accessors later rely on these bounds.
        if (auto checked = check_program("ARM9", h.arm9); !checked) return checked;
        if (auto checked = check_program("ARM7", h.arm7); !checked) return checked;
        // The allocation table must be read before the name table and the overlay tables, because
        // both check file IDs against its size.
        if (auto read = read_allocation_table(); !read)
            return std::move(read).with_context("file system is corrupt: ");
        if (auto read = read_name_table(); !read)
            return std::move(read).with_context("file system is corrupt: ");
        if (auto read = read_overlays(h.arm9_overlay_table, rom_.arm9_overlays_); !read)
            return read;
        if (auto read = read_overlays(h.arm7_overlay_table, rom_.arm7_overlays_); !read)
            return read;
        // These three steps only add warnings and never fail the parse.
        find_startup_block();
        check_secure_area();
        check_logo();
        return {};
    }

private:
    void read_header() {
        Header& h = rom_.header_;
        h.title = text_field(image_, 0x000, 12);
        h.game_code = text_field(image_, 0x00C, 4);
        h.maker_code = text_field(image_, 0x010, 2);
        h.unit_code = image_[0x012];
        h.device_capacity = image_[0x014];
        h.rom_version = image_[0x01E];
        h.arm9 = program_at(image_, 0x020);
        h.arm7 = program_at(image_, 0x030);
        h.name_table = table_at(image_, 0x040);
        h.allocation_table = table_at(image_, 0x048);
        h.arm9_overlay_table = table_at(image_, 0x050);
        h.arm7_overlay_table = table_at(image_, 0x058);
        h.icon_offset = read_le32(&image_[0x068]);
        h.secure_area_checksum = read_le16(&image_[0x06C]);
        h.total_used_size = read_le32(&image_[0x080]);
        h.header_size = read_le32(&image_[0x084]);
        h.logo_checksum = read_le16(&image_[0x15C]);
        h.header_checksum = read_le16(&image_[0x15E]);
    }

    Result<void> check_program(const char* name, const ProgramDescriptor& program) {
        if (program.size == 0) return error(std::string(name) + " program is empty");
        if (!lies_within(program.rom_offset, program.size, image_.size())) {
            return error(std::string(name) + " program extends past the end of the image");
        }
        return {};
    }

    // Each 8-byte entry holds a start and an end offset, and the stored extent is the length end -
    // start. Both offsets are checked here, so file(id) can take its subspan later without further
    // checks.
    Result<void> read_allocation_table() {
        const TableLocation table = rom_.header_.allocation_table;
        if (table.size % 8 != 0) return error("allocation table size is not a multiple of 8");
        if (!lies_within(table.offset, table.size, image_.size())) {
            return error("file allocation table lies outside the image");
        }
        // The size check comes before reserve, so a huge declared table allocates nothing.
        if (table.size > max_allocation_table_size)
            return error("allocation table has too many entries");
        const u32 count = table.size / 8;
        rom_.file_table_.reserve(count);
        for (u32 id = 0; id < count; ++id) {
            const u8* entry = &image_[table.offset + id * 8];
            const u32 start = read_le32(entry);
            const u32 end = read_le32(entry + 4);
            if (end < start) return error(format("file %u ends before it starts", id));
            if (end > image_.size())
                return error(format("file %u extends past the end of the image", id));
            rom_.file_table_.push_back({start, end - start});
        }
        return {};
    }

    // Walks the directory tree breadth-first from the root. The directory table has one 8-byte row
    // per directory: a listing offset, the ID of its first file, and, in the root's row, the total
    // directory count. Each listing entry is a type byte: 0 ends the listing, the low 7 bits give
    // a name length, and a set high bit marks a subdirectory whose 16-bit ID follows the name.
    // Files in one listing take consecutive IDs starting at the first-file ID. An empty table
    // means the ROM has no named files, and it is accepted.
    Result<void> read_name_table() {
        const TableLocation location = rom_.header_.name_table;
        if (location.size == 0) return {};
        if (!lies_within(location.offset, location.size, image_.size())) {
            return error("file name table lies outside the image");
        }
        const auto table = image_.subspan(location.offset, location.size);
        if (table.size() < 8) return error("name table is too small");
        const unsigned count = read_le16(&table[6]);
        // Keeping count * 8 within the table guarantees that the row of every directory index
        // below count can be read.
        if (count < 1 || count > max_directories || std::size_t{count} * 8 > table.size()) {
            return error("name table declares an impossible number of directories");
        }

        struct Pending {
            unsigned index;
            std::string path;
        };
        std::vector<bool> referenced(count, false);
        std::vector<bool> named(rom_.file_table_.size(), false);
        std::deque<Pending> queue;
        // Each directory is marked when it is queued, and a second reference is refused, so each
        // directory is visited once and a table whose entries form a cycle still ends.
        referenced[0] = true;
        queue.push_back({0, {}});
        std::size_t path_bytes = 0;

        while (!queue.empty()) {
            // Example: the root lists a directory "data" with ID 0xF001, so row 1 is queued as
            // "data/", and a file "a.bin" in its listing is recorded as "data/a.bin".
            Pending directory = std::move(queue.front());
            queue.pop_front();
            std::size_t at = read_le32(&table[directory.index * 8]);
            u32 next_file = read_le16(&table[directory.index * 8 + 4]);
            while (true) {
                if (at >= table.size()) return error("directory listing runs past the name table");
                const u8 type = table[at++];
                if (type == 0) break;
                // 0x80 would be a subdirectory with an empty name.
                if (type == 0x80) return error("reserved entry type in a directory listing");
                const std::size_t name_length = type & 0x7F;
                const bool is_directory = type & 0x80;
                // A subdirectory entry needs two more bytes after its name for the ID.
                if (table.size() - at < name_length + (is_directory ? 2 : 0)) {
                    return error("entry name runs past the name table");
                }
                std::string path = directory.path;
                path.append(reinterpret_cast<const char*>(&table[at]), name_length);
                at += name_length;
                // The full path of each entry is added, so deep nesting raises the total even when
                // the names are short.
                path_bytes += path.size();
                if (path_bytes > max_total_path_bytes)
                    return error("file names are implausibly long");

                if (is_directory) {
                    const unsigned id = read_le16(&table[at]);
                    at += 2;
                    if (id < first_directory_id || id - first_directory_id >= count) {
                        return error("entry refers to a directory that does not exist");
                    }
                    if (referenced[id - first_directory_id])
                        return error("a directory is referenced more than once");
                    referenced[id - first_directory_id] = true;
                    queue.push_back({id - first_directory_id, path + "/"});
                    continue;
                }
                const u32 file_id = next_file++;
                if (file_id >= rom_.file_table_.size())
                    return error("named file has no entry in the allocation table");
                if (named[file_id]) return error("a file ID has more than one name");
                named[file_id] = true;
                // Both maps receive the path: paths_ serves lookups by find, and named_files_
                // keeps listing order. The named check ensures that each ID gets at most one path.
                rom_.paths_.emplace(path, file_id);
                rom_.named_files_.emplace_back(std::move(path), file_id);
            }
        }
        return {};
    }

    // Rows are 32 bytes: id, RAM address, RAM size, BSS size, static-init start and end, file ID,
    // and a storage word whose low 24 bits are the compressed size and whose bit 24 is the
    // compression flag.
    Result<void> read_overlays(TableLocation table, std::vector<OverlayEntry>& overlays) {
        if (table.size % 32 != 0) return error("overlay table size is not a multiple of 32");
        if (!lies_within(table.offset, table.size, image_.size()))
            return error("overlay table lies outside the image");
        overlays.reserve(table.size / 32);
        for (u32 row = 0; row < table.size / 32; ++row) {
            const u8* entry = &image_[table.offset + row * 32];
            OverlayEntry overlay;
            overlay.id = read_le32(entry);
            overlay.ram_address = read_le32(entry + 4);
            overlay.ram_size = read_le32(entry + 8);
            overlay.bss_size = read_le32(entry + 12);
            overlay.static_init_start = read_le32(entry + 16);
            overlay.static_init_end = read_le32(entry + 20);
            const u32 file_id = read_le32(entry + 24);
            const u32 storage = read_le32(entry + 28);
            if (file_id >= rom_.file_table_.size()) {
                return error(format("overlay %u refers to a file that does not exist", overlay.id));
            }
            // The narrowing keeps the value, since file IDs are below the table's entry count,
            // which is at most 61440.
            overlay.file_id = static_cast<u16>(file_id);
            overlay.compressed_size = storage & 0xFFFFFF;
            overlay.compressed = (storage >> 24) & 1;
            overlays.push_back(overlay);
        }
        return {};
    }

    void find_startup_block() {
        // Without start-up parameters, arm9_code returns the stored ARM9 bytes unchanged.
        rom_.startup_ = find_startup_parameters(rom_.program_bytes(rom_.header_.arm9));
        if (!rom_.startup_) {
            rom_.warnings_.push_back(
                "SDK start-up parameters were not found in the ARM9 program; it is assumed to be "
                "uncompressed");
        }
    }

    void check_secure_area() {
        const ProgramDescriptor& arm9 = rom_.header_.arm9;
        // The marker test reads two words from the program start, so it runs only when the ARM9
        // program starts between 0x4000 and 0x7FFF and holds at least eight bytes; otherwise the
        // state is not_applicable.
        if (arm9.rom_offset < 0x4000 || arm9.rom_offset > 0x7FFF || arm9.size <= 7) {
            rom_.secure_area_ = SecureArea::not_applicable;
            return;
        }
        const u8* start = &image_[arm9.rom_offset];
        if (read_le32(start) == decrypted_secure_area_marker &&
            read_le32(start + 4) == decrypted_secure_area_marker) {
            rom_.secure_area_ = SecureArea::marker_present;
            return;
        }
        rom_.secure_area_ = SecureArea::marker_missing;
        rom_.warnings_.push_back(
            "the secure area does not carry the usual decrypted marker; the first 2 KiB of ARM9 "
            "code may be "
            "encrypted");
    }

    void check_logo() {
        // 156 bytes of logo starting at 0x0C0. A mismatch with the header's own checksum is tested
        // before the comparison with the retail value, and at most one of the two warnings is
        // added.
        const u16 computed = crc16(image_.subspan(0x0C0, 156));
        if (computed != rom_.header_.logo_checksum) {
            rom_.warnings_.push_back(
                "the logo checksum in the header does not match the logo data");
        } else if (computed != retail_logo_checksum) {
            rom_.warnings_.push_back(
                "the header does not carry the logo found on retail cartridges");
        }
    }

    Rom& rom_;
    std::span<const u8> image_;
};

Result<Rom> Rom::load(const std::filesystem::path& path) {
    const std::string shown = path_to_utf8(path);
    std::error_code failure;
    // With the error_code overload, a failed status lookup reports as a missing file instead of
    // throwing.
    const auto status = std::filesystem::status(path, failure);
    if (!std::filesystem::exists(status)) return error("ROM file does not exist: " + shown);
    if (!std::filesystem::is_regular_file(status)) return error("not a regular file: " + shown);
    const auto size = std::filesystem::file_size(path, failure);
    if (failure) return error("cannot determine the size of " + shown);
    // Checked before the buffer is allocated, so a huge file is refused before any memory is
    // reserved for it.
    if (size > largest_cartridge) return error("file is larger than any Nintendo DS cartridge");

    std::ifstream in(path, std::ios::binary);
    if (!in) return error("cannot open " + shown + " for reading");
    std::vector<u8> bytes(size);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        return error("failed while reading " + shown);
    }
    return parse(std::move(bytes));
}

Result<Rom> Rom::parse(std::vector<u8> bytes) {
    Rom rom;
    // The image is moved in before ImageParser is constructed, because the parser takes its span
    // from rom.image_.
    rom.image_ = std::move(bytes);
    if (auto parsed = ImageParser(rom).run(); !parsed) return std::move(parsed).take_error();
    return rom;
}

// No bounds check here; the shown callers pass the header's ARM9 and ARM7 descriptors, which
// check_program already bounded.
std::span<const u8> Rom::program_bytes(const ProgramDescriptor& program) const {
    return std::span<const u8>(image_).subspan(program.rom_offset, program.size);
}

Result<std::span<const u8>> Rom::file(u32 id) const {
    if (id >= file_table_.size()) return error(format("no file with ID %u", id));
    const FileExtent extent = file_table_[id];
    // The extent was checked against the image size when the allocation table was read.
    return std::span<const u8>(image_).subspan(extent.start, extent.length);
}

std::optional<u32> Rom::find(std::string_view path) const {
    // Paths are matched exactly and have no leading slash, since the root's prefix is empty.
    auto found = paths_.find(path);
    if (found == paths_.end()) return std::nullopt;
    return found->second;
}

Result<std::vector<u8>> Rom::arm9_code() const {
    const ProgramDescriptor& arm9 = header_.arm9;
    const auto stored = program_bytes(arm9);
    // A zero compressed_static_end, or no start-up parameters at all, means the stored bytes are
    // already the program.
    if (!startup_ || startup_->compressed_static_end == 0)
        return std::vector<u8>(stored.begin(), stored.end());

    const u32 marker = startup_->compressed_static_end;
    // The marker is a RAM address, and its offset from the load address must fall within the
    // stored program. For example, a load address of 0x02000000 and a marker of 0x02080000 hand
    // the first 0x80000 stored bytes to decode_blz.
    if (marker < arm9.load || marker - arm9.load > arm9.size) {
        return error("ARM9 compression marker points outside the ARM9 program");
    }
    auto decoded = decode_blz(stored.subspan(0, marker - arm9.load));
    if (!decoded) return std::move(decoded).with_context("cannot decompress the ARM9 program: ");
    return decoded;
}

std::span<const u8> Rom::arm7_code() const {
    return program_bytes(header_.arm7);
}

Result<std::vector<u8>> Rom::overlay_code(const OverlayEntry& overlay) const {
    auto stored = file(overlay.file_id);
    if (!stored) return std::move(stored).take_error();
    // Overlays flagged as compressed in their table row go to decode_blz and are never tried as
    // LZ40.
    if (overlay.compressed) {
        auto decoded = decode_blz(*stored);
        if (!decoded)
            return std::move(decoded).with_context(
                format("cannot decompress overlay %u: ", overlay.id));
        return decoded;
    }
    // Overlays stored as LZ40 carry no flag; a file that is not yet its RAM size and starts like
    // an LZ40 stream is unpacked, a few layers at most.
    std::vector<u8> data(stored->begin(), stored->end());
    for (int layer = 0; layer < max_lz40_layers; ++layer) {
        // Unpacking stops when the data is empty, already matches the overlay's RAM size, or does
        // not start with the 0x40 type byte; a failed decode keeps the last good layer.
        if (data.empty() || data.size() == overlay.ram_size || data[0] != 0x40) break;
        auto decoded = decode_lz40_file(data);
        if (!decoded) break;
        data = std::move(decoded).value();
    }
    return data;
}

}  // namespace orvane::rom
