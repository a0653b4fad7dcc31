/*
 * Builds a complete cartridge image in memory from an ImageSpec. write_image checks the spec,
 * stores the ARM9 program (as BLZ when asked) and every overlay through store_overlay, then passes
 * the file paths to NameTableBuilder, whose breadth-first walk fixes the file IDs: overlays take
 * IDs from 0 in ARM9-then-ARM7 order, and named files follow. The pieces are laid out one after
 * another from 0x4000 on 0x200 boundaries and copied in. The header is filled last, ending with
 * seal_header so that its checksum covers every earlier header write. read_folder gathers a
 * folder's files into the NamedFile form the spec takes.
 */
#include "tools/image_writer.h"

#include <algorithm>
#include <deque>
#include <fstream>
#include <map>
#include <system_error>

#include "base/crc16.h"
#include "base/text.h"
#include "rom/startup_parameters.h"
#include "tools/blz_encoder.h"
#include "tools/lz40_encoder.h"

namespace orvane::tools {

namespace {

// Pieces start after this area, and write_image checksums from here up to 0x8000 at most.
constexpr std::size_t header_area = 0x4000;
constexpr std::size_t max_files = 61440;
constexpr std::size_t max_directories = 4096;
// A name's length shares its byte with the 0x80 folder flag, so it must stay below 0x80.
constexpr std::size_t max_name_length = 127;
// Folder IDs run from here. With at most 4096 folders the last ID is 0xFFFF, so every ID fits the
// 16-bit fields of the name table.
constexpr u32 first_directory_id = 0xF000;

// Computed at compile time; write_image copies its bytes to 0xC0 and stores their CRC at 0x15C.
constexpr std::array<u8, 156> make_logo() {
    // A pattern of our own: rows of the letters' ranks in "ORVANE" folded with their position.
    std::array<u8, 156> logo{};
    constexpr char word[] = "ORVANE";
    for (std::size_t i = 0; i < logo.size(); ++i) {
        logo[i] = static_cast<u8>((word[i % 6] - 'A') * 9 + i * 5 + (i / 12));
    }
    return logo;
}
constexpr auto logo = make_logo();

// Rounds up to the next multiple of piece_alignment (0x200): 0x4001 becomes 0x4200, while 0x4000
// stays as it is.
std::size_t align(std::size_t offset) {
    return (offset + piece_alignment - 1) / piece_alignment * piece_alignment;
}

// The file system as a tree, turned into a name table whose walk order matches the file IDs.
class NameTableBuilder {
public:
    // Splits the path at each '/' and walks down from the root (folder 0), creating folders as
    // needed; the last part becomes a file entry that holds `file`, the spec index. Each part is
    // checked before use, so an empty part from a leading, trailing or doubled '/' is refused, and
    // a final name already present in that folder is an error whether it names a file or a folder.
    Result<void> add(const std::string& path, std::size_t file) {
        std::size_t directory = 0;
        std::size_t start = 0;
        while (true) {
            const std::size_t slash = path.find('/', start);
            const std::string name =
                path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (name.empty() || name == "." || name == ".." || name.size() > max_name_length ||
                name.find('\0') != std::string::npos) {
                return error(
                    "\"" + path +
                    "\" is not a usable file path (names of 1 to 127 bytes, joined with /)");
            }
            auto& entries = directories_[directory].entries;
            const auto found = entries.find(name);
            if (slash == std::string::npos) {
                if (found != entries.end())
                    return error("more than one file or folder is named \"" + path + "\"");
                entries.emplace(name, Entry{false, file});
                return {};
            }
            if (found == entries.end()) {
                const std::size_t created = directories_.size();
                entries.emplace(name, Entry{true, created});
                directories_.push_back({});  // after the last use of `entries`, which this may move
                directory = created;
            } else if (!found->second.is_directory) {
                return error("\"" + path + "\" runs through a file");
            } else {
                directory = found->second.index;
            }
            start = slash + 1;
        }
    }

    // The name table, and the files' order in it (the order of their IDs from `first_file_id`).
    Result<std::vector<u8>> build(u32 first_file_id, std::vector<std::size_t>& file_order) const {
        if (directories_.size() > max_directories)
            return error("the file system has more than 4096 folders");
        // Breadth first from the root, as the reader walks: folder IDs and file IDs follow it.
        std::vector<std::size_t> order{0};
        // id_of holds each folder's position in the walk, with the root at 0. parent_of holds the
        // parent's ID, 0xF000 plus the parent's position; the root's own slot is never read.
        std::vector<u32> id_of(directories_.size(), 0);
        std::vector<u32> parent_of(directories_.size(), static_cast<u32>(directories_.size()));
        for (std::size_t k = 0; k < order.size(); ++k) {
            for (const auto& [name, entry] : directories_[order[k]].entries) {
                if (!entry.is_directory) continue;
                id_of[entry.index] = static_cast<u32>(order.size());
                parent_of[entry.index] = first_directory_id + static_cast<u32>(k);
                order.push_back(entry.index);
            }
        }
        // The main table of 8 bytes per folder comes first, and each folder's entry list is
        // appended behind it, so table.size() at the moment a row is written is that list's
        // offset. Example: a root with folders a and b, a holding x and b holding y. The main
        // table is 24 bytes, the root's list at 24 is 0x81 'a' 01 F0 0x81 'b' 02 F0 0 (11 bytes),
        // a's list starts at 35, and b's starts at 38 with first_file_id + 1.
        std::vector<u8> table(order.size() * 8, 0);
        u32 next_file = first_file_id;
        for (std::size_t k = 0; k < order.size(); ++k) {
            const Directory& directory = directories_[order[k]];
            write_le32(&table[k * 8], static_cast<u32>(table.size()));
            // A folder's files take consecutive IDs in name order, so its first ID is the running
            // count.
            write_le16(&table[k * 8 + 4], static_cast<u16>(next_file));
            write_le16(&table[k * 8 + 6],
                       static_cast<u16>(k == 0 ? order.size() : parent_of[order[k]]));
            for (const auto& [name, entry] : directory.entries) {
                // The length goes in the low 7 bits with 0x80 added for a folder. Files carry no
                // ID, because their position in the walk gives it.
                table.push_back(static_cast<u8>(name.size() | (entry.is_directory ? 0x80 : 0)));
                table.insert(table.end(), name.begin(), name.end());
                if (entry.is_directory) {
                    const u32 id = first_directory_id + id_of[entry.index];
                    table.push_back(static_cast<u8>(id));
                    table.push_back(static_cast<u8>(id >> 8));
                } else {
                    // file_order lists spec indices in ID order, and write_image lays the files
                    // out in that order.
                    file_order.push_back(entry.index);
                    ++next_file;
                }
            }
            table.push_back(0);
        }
        return table;
    }

private:
    struct Entry {
        bool is_directory;
        std::size_t index;  // folder index, or the file's index in the spec
    };
    struct Directory {
        std::map<std::string, Entry> entries;  // sorted by name, byte by byte
    };
    // Starts with the root at index 0. Folders are only ever appended, so the indices stored in
    // entries stay valid.
    std::vector<Directory> directories_{1};
};

// One overlay's bytes as stored in the image, and the table's last word for it.
struct StoredOverlay {
    std::vector<u8> bytes;
    // 0 for plain and LZ40 storage; for BLZ, the stored size in the low 24 bits with bit 24 set.
    u32 storage_word = 0;
};

Result<StoredOverlay> store_overlay(const OverlayImage& overlay) {
    switch (overlay.storage) {
        case OverlayStorage::plain:
            return StoredOverlay{overlay.code, 0};
        case OverlayStorage::blz: {
            auto packed = encode_blz(overlay.code);
            // Refused when BLZ does not shrink the code, or when the size would not fit in the 24
            // bits beside the flag.
            if (!packed || packed->size() > 0xFFFFFF) {
                return error(format(
                    "overlay %u does not shrink under BLZ compression; store it plain or as LZ40",
                    overlay.id));
            }
            const u32 size = static_cast<u32>(packed->size());
            return StoredOverlay{std::move(*packed), size | (1u << 24)};
        }
        case OverlayStorage::lz40: {
            std::vector<u8> packed = encode_lz40(overlay.code);
            // The reader unpacks only files whose length differs from the RAM size; one byte of
            // padding (the whole-file decoder allows up to 32) keeps the two apart.
            if (packed.size() == overlay.code.size()) packed.push_back(0);
            return StoredOverlay{std::move(packed), 0};
        }
    }
    return error("unknown overlay storage");
}

// The raw prefix is the length asked for. By default it is the 16 KiB secure area when the program
// is larger than that, and otherwise nothing. It is clipped to the program, but never ends before
// the start-up block does. Example: a 64 KiB program with the block at 0x800 keeps 0x4000 bytes
// raw, while a 12 KiB program keeps bytes only up to the block's end.
Result<std::vector<u8>> store_arm9(const ImageSpec& spec) {
    const std::vector<u8>& code = spec.arm9.code;
    if (!spec.compress_arm9) return code;
    const auto block = rom::find_startup_parameters(code);
    if (!block)
        return error(
            "the ARM9 program carries no SDK start-up parameters to hold the compression marker");
    const std::size_t secure_area = 0x4000;
    const std::size_t wanted =
        spec.arm9_raw_prefix.value_or(code.size() > secure_area ? secure_area : 0);
    const std::size_t prefix =
        std::max(std::min(wanted, code.size()), block->offset + rom::startup_block_size);
    auto packed = encode_blz(code, prefix);
    if (!packed) return error("the ARM9 program does not shrink under BLZ compression");
    // The block lies in the uncompressed prefix, so the marker reads the same before and after
    // decompression, as with the SDK's own tools.
    write_le32(packed->data() + block->offset + rom::startup_compression_marker_offset,
               spec.arm9.load + static_cast<u32>(packed->size()));
    return std::move(*packed);
}

// Writes one 32-byte row per overlay: ID, load address, RAM size (the unpacked length), bss, init
// range, file ID and storage word. File IDs follow the overlays' order in `stored`, with ARM9
// overlays from 0 and ARM7 overlays right after; first_stored is where this list's entries begin
// there.
std::vector<u8> overlay_table(const std::vector<OverlayImage>& overlays, u32 first_file_id,
                              const std::vector<StoredOverlay>& stored, std::size_t first_stored) {
    std::vector<u8> table(overlays.size() * 32, 0);
    for (std::size_t k = 0; k < overlays.size(); ++k) {
        u8* row = &table[k * 32];
        const OverlayImage& overlay = overlays[k];
        write_le32(row + 0, overlay.id);
        write_le32(row + 4, overlay.load);
        write_le32(row + 8, static_cast<u32>(overlay.code.size()));
        write_le32(row + 12, overlay.bss);
        write_le32(row + 16, overlay.init_start);
        write_le32(row + 20, overlay.init_end);
        write_le32(row + 24, first_file_id + static_cast<u32>(k));
        write_le32(row + 28, stored[first_stored + k].storage_word);
    }
    return table;
}

// Copies at most `width` bytes. The image is zero-filled, so shorter text ends up zero-padded, and
// text of full width gets no terminator.
void put_text(std::vector<u8>& image, std::size_t offset, const std::string& text,
              std::size_t width) {
    std::copy_n(text.begin(), std::min(text.size(), width),
                image.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Returns the smallest c for which 128 KiB << c is at least `size`: a 192 KiB image gives 1, and
// exactly 128 KiB gives 0.
u8 device_capacity(std::size_t size) {
    u8 capacity = 0;
    while ((std::size_t{128 * 1024} << capacity) < size) ++capacity;
    return capacity;
}

}  // namespace

const std::array<u8, 156>& orvane_logo() {
    return logo;
}

// Must run after every other header write, because the CRC at 0x15E covers bytes 0 to 0x15D, the
// logo CRC at 0x15C among them.
void seal_header(std::vector<u8>& image) {
    write_le16(&image[0x15E], crc16(std::span<const u8>(image).subspan(0, 0x15E)));
}

Result<WrittenImage> write_image(const ImageSpec& spec) {
    if (spec.arm9.code.empty()) return error("the ARM9 program is empty");
    if (spec.arm7.code.empty()) return error("the ARM7 program is empty");
    if (spec.game_code.size() != 4) return error("the game code must be four characters");
    if (spec.title.size() > 12) return error("the title must be at most 12 characters");
    if (spec.maker_code.size() > 2) return error("the maker code must be at most two characters");

    auto arm9 = store_arm9(spec);
    if (!arm9) return std::move(arm9).take_error();

    // Overlays are stored ARM9 first, then ARM7. This order is also their file ID order and their
    // order in the allocation table.
    std::vector<StoredOverlay> stored;
    for (const auto* list : {&spec.arm9_overlays, &spec.arm7_overlays}) {
        for (const OverlayImage& overlay : *list) {
            auto packed = store_overlay(overlay);
            if (!packed) return std::move(packed).take_error();
            stored.push_back(std::move(*packed));
        }
    }
    const u32 overlay_files = static_cast<u32>(stored.size());
    if (overlay_files + spec.files.size() > max_files)
        return error("the image would hold more than 61440 files");

    NameTableBuilder names;
    for (std::size_t k = 0; k < spec.files.size(); ++k) {
        if (auto added = names.add(spec.files[k].path, k); !added)
            return std::move(added).take_error();
    }
    std::vector<std::size_t> file_order;
    // Named files get IDs after the overlays, and file_order comes back in that ID order.
    auto name_table = names.build(overlay_files, file_order);
    if (!name_table) return std::move(name_table).take_error();

    const auto arm9_table = overlay_table(spec.arm9_overlays, 0, stored, 0);
    const auto arm7_table =
        overlay_table(spec.arm7_overlays, static_cast<u32>(spec.arm9_overlays.size()), stored,
                      spec.arm9_overlays.size());

    // Lay the pieces out one after another, each on its own boundary.
    ImageLayout layout;
    // place rounds the running end up to the boundary and returns where the piece starts. The
    // first piece, the ARM9 program, lands at 0x4000, matching arm9_rom_offset.
    std::size_t end = header_area;
    auto place = [&end](std::size_t size) {
        const std::size_t at = align(end);
        end = at + size;
        return static_cast<u32>(at);
    };
    layout.arm9_offset = place(arm9->size());
    layout.arm9_overlay_table = place(arm9_table.size());
    layout.arm7_offset = place(spec.arm7.code.size());
    layout.arm7_overlay_table = place(arm7_table.size());
    layout.name_table = place(name_table->size());
    layout.allocation_table = place((stored.size() + spec.files.size()) * 8);
    std::vector<u32> file_offsets;
    // File data follows in ID order: the overlays first, then the named files as file_order lists
    // them.
    for (const StoredOverlay& overlay : stored) file_offsets.push_back(place(overlay.bytes.size()));
    for (std::size_t index : file_order)
        file_offsets.push_back(place(spec.files[index].data.size()));
    if (end > 0xFFFFFFFFu) return error("the image would be larger than 4 GiB");

    // Zero-filled, so alignment gaps and unused header bytes read as 0.
    std::vector<u8> image(end, 0);
    auto put = [&image](u32 offset, std::span<const u8> bytes) {
        std::copy(bytes.begin(), bytes.end(), image.begin() + offset);
    };
    put(layout.arm9_offset, *arm9);
    put(layout.arm9_overlay_table, arm9_table);
    put(layout.arm7_offset, spec.arm7.code);
    put(layout.arm7_overlay_table, arm7_table);
    put(layout.name_table, *name_table);
    for (std::size_t k = 0; k < file_offsets.size(); ++k) {
        // Entry k belongs to file ID k: the first stored.size() entries are overlays, and the rest
        // are named files taken through file_order.
        const std::vector<u8>& bytes =
            k < stored.size() ? stored[k].bytes : spec.files[file_order[k - stored.size()]].data;
        put(file_offsets[k], bytes);
        write_le32(&image[layout.allocation_table + k * 8], file_offsets[k]);
        write_le32(&image[layout.allocation_table + k * 8 + 4],
                   file_offsets[k] + static_cast<u32>(bytes.size()));
    }

    put_text(image, 0x000, spec.title, 12);
    put_text(image, 0x00C, spec.game_code, 4);
    put_text(image, 0x010, spec.maker_code, 2);
    image[0x014] = device_capacity(image.size());
    image[0x01E] = spec.rom_version;
    // Two 16-byte rows at 0x20 and 0x30, each holding offset, entry, load address and size. The
    // ARM9 size is the stored length, which may be compressed.
    const u32 programs[2][4] = {
        {layout.arm9_offset, spec.arm9.entry, spec.arm9.load, static_cast<u32>(arm9->size())},
        {layout.arm7_offset, spec.arm7.entry, spec.arm7.load,
         static_cast<u32>(spec.arm7.code.size())},
    };
    for (int p = 0; p < 2; ++p) {
        for (int w = 0; w < 4; ++w) write_le32(&image[0x020 + p * 16 + w * 4], programs[p][w]);
    }
    // Offset and size pairs from 0x40 for the name table, the allocation table and the ARM9 and
    // ARM7 overlay tables.
    const u32 tables[4][2] = {
        {layout.name_table, static_cast<u32>(name_table->size())},
        {layout.allocation_table, static_cast<u32>(file_offsets.size() * 8)},
        {layout.arm9_overlay_table, static_cast<u32>(arm9_table.size())},
        {layout.arm7_overlay_table, static_cast<u32>(arm7_table.size())},
    };
    for (int t = 0; t < 4; ++t) {
        write_le32(&image[0x040 + t * 8], tables[t][0]);
        write_le32(&image[0x040 + t * 8 + 4], tables[t][1]);
    }
    // Cartridge bus timings as the SDK writes them for mask ROMs.
    write_le32(&image[0x060], 0x00586000);
    write_le32(&image[0x064], 0x001808F8);
    // The CRC at 0x6C covers 0x4000 up to 0x8000, or up to the image's end when that is smaller.
    // The ARM9 program is non-empty and starts at 0x4000, so the range is never empty.
    const std::size_t secure_end = std::min<std::size_t>(image.size(), 0x8000);
    write_le16(&image[0x06C],
               crc16(std::span<const u8>(image).subspan(header_area, secure_end - header_area)));
    write_le16(&image[0x06E], 0x051E);
    write_le32(&image[0x080], static_cast<u32>(image.size()));
    write_le32(&image[0x084], static_cast<u32>(header_area));
    std::copy(logo.begin(), logo.end(), image.begin() + 0x0C0);
    write_le16(&image[0x15C], crc16(logo));
    seal_header(image);
    return WrittenImage{std::move(image), layout};
}

// Walks the folder recursively using error_code overloads, so failures become errors instead of
// exceptions. Entries that are not regular files are skipped. Paths are made relative, with '/'
// separators as NamedFile expects. The walk's order does not matter, because the name table sorts
// the names.
Result<std::vector<NamedFile>> read_folder(const std::filesystem::path& folder) {
    std::error_code failure;
    if (!std::filesystem::is_directory(folder, failure))
        return error("not a folder: " + path_to_utf8(folder));
    std::vector<NamedFile> files;
    std::filesystem::recursive_directory_iterator walk(folder, failure);
    if (failure)
        return error("cannot read the folder " + path_to_utf8(folder) + ": " + failure.message());
    for (; walk != std::filesystem::recursive_directory_iterator(); walk.increment(failure)) {
        if (failure)
            return error("cannot read the folder " + path_to_utf8(folder) + ": " +
                         failure.message());
        if (!walk->is_regular_file(failure)) continue;
        const auto path = walk->path();
        std::ifstream in(path, std::ios::binary);
        std::vector<u8> data((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
        if (!in && !in.eof()) return error("cannot read " + path_to_utf8(path));
        const std::u8string relative = path.lexically_relative(folder).generic_u8string();
        files.push_back({std::string(relative.begin(), relative.end()), std::move(data)});
    }
    if (failure)
        return error("cannot read the folder " + path_to_utf8(folder) + ": " + failure.message());
    return files;
}

}  // namespace orvane::tools
