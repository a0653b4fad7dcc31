/*
 * Lists the sequences of an SDAT sound archive. Three 8-byte entries after the header locate the
 * blocks: the optional SYMB names, the INFO records and the FAT file table. Each non-empty INFO
 * record names a FAT entry, which must hold an SSEQ file. Its event offset at +24 gives the span
 * of events, and the record supplies bank, volume and player. The returned event spans view the
 * input bytes rather than copying them.
 */
#include "assets/sound_archive.h"

#include <optional>

#include "assets/rom_file.h"

namespace orvane::assets {

namespace {

using detail::fits;
using detail::has_magic;

constexpr u64 kRecordSize = 12;
constexpr u64 kFatEntrySize = 16;
constexpr u64 kSseqHeader = 28;
constexpr std::size_t kMaxName = 256;

Error archive_error(const std::string& what) {
    return error("sound archive: " + what);
}

struct Block {
    u64 offset = 0;
    u64 size = 0;
};

std::optional<Block> block(std::span<const u8> bytes, int k, const char (&magic)[5]) {
    // Block entries start at byte 16: k = 0 at 16, k = 1 at 24 and k = 2 at 32, each holding an
    // offset and a size.
    const u64 where = 16 + 8 * static_cast<u64>(k);
    if (!fits(where, 8, bytes.size())) return std::nullopt;
    const Block found{le32_at(bytes, where), le32_at(bytes, where + 4)};
    if (found.offset == 0 || found.size < 4 || !fits(found.offset, found.size, bytes.size()) ||
        !has_magic(bytes, found.offset, magic))
        return std::nullopt;
    return found;
}

// A list at the offset that the block's word at +8 gives: a u32 count, then count u32 offsets
// from the block's start. Offsets are from the archive's start.
struct List {
    u64 entries = 0;
    u64 count = 0;
};

std::optional<List> list_in(std::span<const u8> bytes, const Block& b) {
    // Every offset is checked against the block's size, so the list cannot run past its block.
    if (!fits(8, 4, b.size)) return std::nullopt;
    const u64 offset = le32_at(bytes, b.offset + 8);
    if (!fits(offset, 4, b.size)) return std::nullopt;
    const u64 count = le32_at(bytes, b.offset + offset);
    if (!fits(offset + 4, count * 4, b.size)) return std::nullopt;
    return List{b.offset + offset + 4, count};
}

}  // namespace

Result<std::vector<ArchiveSequence>> read_sound_archive(std::span<const u8> bytes) {
    const u64 size = bytes.size();
    if (size < 64 || !has_magic(bytes, 0, "SDAT")) return archive_error("no SDAT header");
    const auto symb = block(bytes, 0, "SYMB");
    const auto info = block(bytes, 1, "INFO");
    const auto fat = block(bytes, 2, "FAT ");
    if (!info || !fat) return archive_error("its INFO or FAT block is missing or out of bounds");

    const auto sequences = list_in(bytes, *info);
    if (!sequences) return archive_error("its list of sequences is out of bounds");

    // The FAT has a 12-byte header, with the file count at +8, followed by 16-byte entries of
    // offset and size.
    if (fat->size < 12) return archive_error("its file table is out of bounds");
    const u64 file_count = le32_at(bytes, fat->offset + 8);
    if (fat->size - 12 < file_count * kFatEntrySize)
        return archive_error("its file table is out of bounds");

    const auto names = symb ? list_in(bytes, *symb) : std::nullopt;

    std::vector<ArchiveSequence> result;
    for (u64 i = 0; i < sequences->count; ++i) {
        const u64 record = le32_at(bytes, sequences->entries + i * 4);
        // A zero entry is skipped, but i still advances, so indices and names stay aligned with
        // the archive's numbering.
        if (record == 0) continue;
        const std::string which = "sequence " + std::to_string(i);
        // Record offsets count from the INFO block's start; a record is 12 bytes.
        if (!fits(record, kRecordSize, info->size))
            return archive_error(which + " is out of bounds");
        const u8* r = bytes.data() + info->offset + record;
        const u64 file_id = read_le16(r);
        if (file_id >= file_count) return archive_error(which + " names a file past the table");

        const u64 entry = fat->offset + 12 + file_id * kFatEntrySize;
        const u64 file_offset = le32_at(bytes, entry);
        const u64 file_size = le32_at(bytes, entry + 4);
        if (file_offset > size || file_size < 4 || !fits(file_offset, file_size, size) ||
            !has_magic(bytes, file_offset, "SSEQ"))
            return archive_error(which + "'s file is not an SSEQ");
        // The event offset is read at +24, so the file must hold at least 28 bytes.
        if (file_size < kSseqHeader) return archive_error(which + "'s events are out of bounds");
        const u64 events = le32_at(bytes, file_offset + 24);
        if (events > file_size) return archive_error(which + "'s events are out of bounds");

        ArchiveSequence sequence;
        sequence.index = static_cast<u32>(i);
        if (names && i < names->count) {
            const u64 name = le32_at(bytes, names->entries + i * 4);
            // A name ends at a NUL byte, the SYMB block's end or 256 characters; a name offset of
            // 0 leaves it empty.
            for (u64 at = name; name != 0 && at < symb->size && sequence.name.size() < kMaxName;
                 ++at) {
                const u8 c = bytes[symb->offset + at];
                if (c == 0) break;
                sequence.name.push_back(static_cast<char>(c));
            }
        }
        // The events run from their offset to the end of the SSEQ file.
        sequence.events = bytes.subspan(file_offset + events, file_size - events);
        sequence.bank = read_le16(r + 4);
        sequence.volume = r[6];
        sequence.player = r[9];
        result.push_back(std::move(sequence));
    }
    return result;
}

}  // namespace orvane::assets
