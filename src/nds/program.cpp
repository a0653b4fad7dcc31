/*
 * Builds a Program from a ROM: the ARM9 code, its load and entry addresses, up to 368 header
 * bytes, and every ARM9 overlay decoded and size-checked. It also hashes the code and splits the
 * ARM9 image into its static part and autoload blocks. To place the program, it writes
 * working_copy's image into main memory, then fixed boot values and the header. The placed copy is
 * returned while program.arm9 stays untouched.
 */
#include "nds/program.h"

#include <algorithm>

#include "base/sha256.h"
#include "nds/arm9_bus.h"
#include "rom/rom.h"
#include "rom/startup_parameters.h"
#include "runtime/write_notice.h"

namespace orvane::nds {

namespace {

// Address and value pairs written by place_program after the code, as 32-bit words here and 16-bit
// halfwords below.
constexpr u32 boot_words[][2] = {
    {0x027FF800, 0x00001FC2},
    {0x027FF804, 0x00001FC2},
    {0x027FFC00, 0x00001FC2},
    {0x027FFC04, 0x00001FC2},
};
constexpr u32 boot_halfwords[][2] = {
    {0x027FF850, 0x5835}, {0x027FF880, 7}, {0x027FF884, 6}, {0x027FFC10, 0x5835}, {0x027FFC40, 1},
};
constexpr u32 header_address = 0x027FFE00;
constexpr std::size_t header_copy_size = 368;

}  // namespace

Result<Program> program_from_rom(const rom::Rom& rom) {
    Program program;
    auto arm9 = rom.arm9_code();
    if (!arm9) return std::move(arm9).take_error();
    program.arm9 = std::move(*arm9);
    program.load = rom.arm9().load;
    program.entry = rom.arm9().entry;
    auto image = rom.image();
    // Copies at most header_copy_size bytes, so a shorter image yields a shorter header.
    program.header.assign(image.begin(), image.begin() + std::min(image.size(), header_copy_size));

    for (const rom::OverlayEntry& entry : rom.arm9_overlays()) {
        std::string id = std::to_string(entry.id);
        auto data = rom.overlay_code(entry);
        if (!data) return error("overlay " + id + ": " + data.error());
        // A decoded overlay whose size differs from the table's RAM size fails the whole build,
        // and the error names the overlay id.
        if (data->size() != entry.ram_size) {
            return error("overlay " + id + " is " + std::to_string(data->size()) +
                         " bytes once decoded, but " + std::to_string(entry.ram_size) +
                         " are expected");
        }
        program.overlays.push_back(Overlay{entry.id, entry.ram_address, entry.bss_size,
                                           entry.static_init_start, entry.static_init_end,
                                           std::move(*data)});
    }
    return program;
}

std::string code_digest(const Program& program) {
    Sha256 sha;
    sha.update(program.arm9);
    for (const Overlay& overlay : program.overlays) {
        // Each overlay id is hashed as 4 little-endian bytes ahead of its data, so ids and overlay
        // order change the digest as well as the bytes.
        u8 id[4];
        write_le32(id, overlay.id);
        sha.update(id);
        sha.update(overlay.data);
    }
    return "sha256:" + sha.finish_hex();
}

std::vector<CodeRegion> code_regions(std::span<const u8> arm9, u32 load) {
    const u64 size = arm9.size();
    const CodeRegion whole{load, 0, static_cast<u32>(size)};
    auto found = rom::find_startup_parameters(arm9);
    // Without startup parameters, the whole image is one region at the load address.
    if (!found) return {whole};

    // Everything is checked against the image first: the walk below trusts these words.
    const u64 static_size = static_cast<u32>(found->autoload_start - load);
    const u32 list_start = found->autoload_list_start;
    const u32 list_end = found->autoload_list_end;
    // A missing static part, a static part longer than the image, or an autoload list outside the
    // image falls back to the single whole region.
    if (found->autoload_start == load || static_size > size || list_start < load ||
        list_end < list_start || list_end - load > size) {
        return {whole};
    }

    std::vector<CodeRegion> regions{{load, 0, static_cast<u32>(static_size)}};
    u64 offset = static_size;
    // Each 12-byte entry holds a destination word and then a size word. The blocks' bytes follow
    // the static part in order. For example, a static size of 0x1000 with entries of 0x200 and
    // 0x80 bytes gives regions at image offsets 0, 0x1000 and 0x1200.
    for (u64 entry = list_start - load; entry + 12 <= u64{list_end} - load; entry += 12) {
        const u32 destination = read_le32(arm9.data() + entry);
        const u32 block_size = read_le32(arm9.data() + entry + 4);
        // A block reaching past the image end stops the walk, and the regions found so far are
        // kept.
        if (block_size > size - offset) break;
        regions.push_back({destination, static_cast<u32>(offset), block_size});
        offset += block_size;
    }
    return regions;
}

std::vector<u8> working_copy(const Program& program) {
    std::vector<u8> copy = program.arm9;
    if (auto found = rom::find_startup_parameters(copy)) {
        const std::size_t marker = found->offset + rom::startup_compression_marker_offset;
        // The marker word is zeroed only in the copy, and only when it lies inside the image.
        if (marker + 4 <= copy.size()) write_le32(copy.data() + marker, 0);
    }
    return copy;
}

Result<std::vector<u8>> place_program(const Program& program, Arm9Bus& bus,
                                      runtime::WriteNotice& notice) {
    std::vector<u8> copy = working_copy(program);
    // When the image does not fit at the load address, the notice, boot values and header are not
    // written.
    if (!bus.copy_to_main_memory(program.load, copy.data(), copy.size())) {
        return error("the ARM9 program does not fit in main memory at its load address");
    }
    // The write notice learns the loaded code range before the boot values and header are stored.
    notice.note_code_loaded(program.load, static_cast<u32>(copy.size()));

    for (auto [address, value] : boot_words) bus.write32(address, value);
    for (auto [address, value] : boot_halfwords) bus.write16(address, value);
    const std::size_t header_size = std::min(program.header.size(), header_copy_size);
    // The header goes byte by byte to header_address, capped again at header_copy_size.
    for (std::size_t i = 0; i < header_size; ++i) {
        bus.write8(header_address + static_cast<u32>(i), program.header[i]);
    }
    // The caller receives the image as placed, with its marker zeroed, rather than program.arm9.
    return copy;
}

}  // namespace orvane::nds
