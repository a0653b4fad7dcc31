/*
 * Scans ARM9 program bytes for the start-up parameter block: each 4-aligned position from 28 is
 * tested for both signature words in either order, and the first hit yields the seven words before
 * it.
 */
#include "rom/startup_parameters.h"

namespace orvane::rom {

std::optional<StartupParameters> find_startup_parameters(std::span<const u8> arm9) {
    // Needs at least 36 bytes, the 28 bytes of words plus the 8 signature bytes.
    if (arm9.size() <= 35) return std::nullopt;
    const u8* bytes = arm9.data();
    for (std::size_t i = startup_signature_offset; i + 8 <= arm9.size(); i += 4) {
        u32 first = read_le32(bytes + i);
        u32 second = read_le32(bytes + i + 4);
        bool match = (first == startup_signature_low && second == startup_signature_high) ||
                     (first == startup_signature_high && second == startup_signature_low);
        if (!match) continue;
        // i is never below 28, so the block start stays inside the bytes.
        const u8* block = bytes + i - startup_signature_offset;
        StartupParameters found;
        found.offset = i - startup_signature_offset;
        found.autoload_list_start = read_le32(block + 0);
        found.autoload_list_end = read_le32(block + 4);
        found.autoload_start = read_le32(block + 8);
        found.static_bss_start = read_le32(block + 12);
        found.static_bss_end = read_le32(block + 16);
        found.compressed_static_end = read_le32(block + 20);
        found.sdk_version = read_le32(block + 24);
        return found;
    }
    return std::nullopt;
}

}  // namespace orvane::rom
