/*
 * Parses NFTR font bytes, first LZ40-decoded when the leading byte is 0x40, into a Font. The FINF
 * block gives the line height and the offsets of the CGLP bitmap block and of the CWDH and CMAP
 * chains. Glyph cells are unpacked to one byte per pixel, with every glyph first sized to the full
 * cell. Both chains are then walked and checked before any entry is applied. Widths overwrite
 * per-glyph metrics, and codes fill a 65536-slot table before reaching the hash map. read_font
 * runs parse_font through read_rom_file, so its errors gain the path.
 */
#include "assets/font.h"

#include <algorithm>
#include <string>

#include "assets/rom_file.h"
#include "rom/lz40.h"

namespace orvane::assets {

namespace {

using detail::fits;
using detail::has_magic;

// Caps each chain's block count, so a chain whose next pointers loop still ends.
constexpr std::size_t kChainLimit = 4096;

Error font_error(const std::string& what) {
    return error("not a font: " + what);
}

// The pointer of a block in a chain: it addresses the byte 8 past the block's magic.
bool block_at(std::span<const u8> bytes, u64 pointer, const char (&magic)[5], u64 fixed) {
    // The pointer must be at least 8 so that pointer - 8 cannot wrap; `fixed` is the block's fixed
    // header length counted from the pointer.
    return pointer >= 8 && has_magic(bytes, pointer - 8, magic) &&
           fits(pointer, fixed, bytes.size());
}

Result<Font> parse_nftr(std::span<const u8> bytes) {
    const u64 size = bytes.size();
    // Every later check addresses bytes through has_magic, fits or block_at, so only this 16-byte
    // minimum guards the header reads at offsets 4 and 12.
    if (size < 16 || !has_magic(bytes, 0, "RTFN")) return font_error("no NFTR header");
    if (le16_at(bytes, 4) != 0xFEFF) return font_error("big-endian");

    const u64 finf = le16_at(bytes, 12);
    if (!has_magic(bytes, finf, "FNIF") || !fits(finf, 28, size))
        return font_error("no FINF block");
    // The 28 bytes checked above cover the encoding byte at +15 and the chain pointers at +16, +20
    // and +24.
    const u8 encoding = bytes[finf + 15];
    if (encoding != 1) return font_error("encoding " + std::to_string(encoding) + ", not UTF-16");

    Font font;
    font.line_height = bytes[finf + 9];

    const u64 cglp = le32_at(bytes, finf + 16);
    if (!block_at(bytes, cglp, "PLGC", 8)) return font_error("no CGLP block");
    const int cell_width = bytes[cglp];
    const int cell_height = bytes[cglp + 1];
    const u64 cell_bytes = le16_at(bytes, cglp + 2);
    const int bits = bytes[cglp + 6];
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8)
        return font_error(std::to_string(bits) + " bits a pixel");
    const u64 cell_pixels = static_cast<u64>(cell_width) * static_cast<u64>(cell_height);
    // This check also forces cell_bytes to be at least 1, which keeps the division below from
    // dividing by zero. For example, 2 bits at 10 by 12 pixels needs 240 bits, so cell_bytes must
    // be 30 or more.
    if (cell_pixels == 0 || cell_bytes * 8 < static_cast<u64>(bits) * cell_pixels)
        return font_error("cells of " + std::to_string(cell_bytes) + " bytes for " +
                          std::to_string(cell_width) + " by " + std::to_string(cell_height) +
                          " pixels");
    // The block's size word sits 4 bytes before the pointer and counts from its magic, 8 bytes
    // before it; the 16 subtracted below are those 8 and the 8 cell-parameter bytes.
    const u64 block_size = le32_at(bytes, cglp - 4);
    if (block_size < 16 || !fits(cglp - 8, block_size, size))
        return font_error("the CGLP block runs past the end");

    font.cell_width = cell_width;
    font.cell_height = cell_height;
    font.baseline = bytes[cglp + 4];
    font.bits_per_pixel = bits;

    // Pixels are packed from each byte's most significant bit.
    const u64 glyph_count = (block_size - 16) / cell_bytes;
    const unsigned mask = (1u << bits) - 1;
    font.glyphs.resize(glyph_count);
    for (u64 i = 0; i < glyph_count; ++i) {
        Glyph& glyph = font.glyphs[i];
        glyph.width = glyph.advance = cell_width;
        glyph.pixels.resize(cell_pixels);
        const u8* cell = bytes.data() + cglp + 8 + i * cell_bytes;
        for (u64 l = 0; l < cell_pixels; ++l) {
            const u64 bit = l * bits;
            // For example, with bits = 2 and l = 5: bit = 10, so the value is (cell[1] >> 4) & 3.
            glyph.pixels[l] = static_cast<u8>((cell[bit / 8] >> (8 - bits - bit % 8)) & mask);
        }
    }

    // Each chain is walked and checked whole before any of it is applied: the checks look at
    // each block alone, so the first failure is the same, and a chain that loops fails after
    // 4096 cheap checks rather than 4096 passes over its ranges.

    // Widths: a chain of CWDH blocks, each over a range of glyphs.
    std::vector<u64> widths;
    // A next pointer of 0 ends the chain; the next pointer is at +4 here and at +8 for CMAP.
    for (u64 cwdh = le32_at(bytes, finf + 20); cwdh != 0; cwdh = le32_at(bytes, cwdh + 4)) {
        if (widths.size() == kChainLimit) return font_error("CWDH blocks that never end");
        if (!block_at(bytes, cwdh, "HDWC", 8)) return font_error("a CWDH block");
        const u64 first = le16_at(bytes, cwdh);
        const u64 last = le16_at(bytes, cwdh + 2);
        // Each glyph has three bytes: left, width and advance.
        if (last < first || !fits(cwdh + 8, (last - first + 1) * 3, size))
            return font_error("a CWDH block's range");
        widths.push_back(cwdh);
    }

    // The character map: a chain of CMAP blocks.
    std::vector<u64> maps;
    for (u64 cmap = le32_at(bytes, finf + 24); cmap != 0; cmap = le32_at(bytes, cmap + 8)) {
        if (maps.size() == kChainLimit) return font_error("CMAP blocks that never end");
        if (!block_at(bytes, cmap, "PAMC", 12)) return font_error("a CMAP block");
        const u32 first = le16_at(bytes, cmap);
        const u32 last = le16_at(bytes, cmap + 2);
        const u16 kind = le16_at(bytes, cmap + 4);
        const u64 body = cmap + 12;
        switch (kind) {
            case 0:
                if (last < first || !fits(body, 2, size)) return font_error("a CMAP block's range");
                break;
            case 1:
                if (last < first || !fits(body, u64{last - first + 1} * 2, size))
                    return font_error("a CMAP table");
                break;
            case 2:
                if (!fits(body, 2, size)) return font_error("a CMAP list");
                if (!fits(body + 2, u64{le16_at(bytes, body)} * 4, size))
                    return font_error("a CMAP list runs past the end");
                break;
            default:
                return font_error("a CMAP block of kind " + std::to_string(kind));
        }
        maps.push_back(cmap);
    }

    for (const u64 cwdh : widths) {
        const u64 first = le16_at(bytes, cwdh);
        // Ranges reaching past the glyph count are cut short; the g < glyph_count test also covers
        // a font with no glyphs.
        const u64 last = std::min<u64>(le16_at(bytes, cwdh + 2), glyph_count - 1);
        for (u64 g = first; g <= last && g < glyph_count; ++g) {
            const u8* entry = bytes.data() + cwdh + 8 + (g - first) * 3;
            font.glyphs[g].left = static_cast<s8>(entry[0]);
            font.glyphs[g].width = entry[1];
            font.glyphs[g].advance = entry[2];
        }
    }

    // Codes are 16 bits: the map is gathered in a flat table, where a code keeps the first glyph
    // it is given, and only then moved into the hash map.
    constexpr u32 kUnmapped = 0xFFFFFFFF;
    std::vector<u32> by_code(0x10000, kUnmapped);
    auto map = [&](u32 code, u32 glyph) {
        // Glyph number 0xFFFF, and any number at or past the glyph count, leaves the code
        // unmapped; a code keeps the first glyph given to it in chain order.
        if (glyph == 0xFFFF || glyph >= glyph_count) return;
        if (by_code[code] == kUnmapped) by_code[code] = glyph;
    };
    for (const u64 cmap : maps) {
        const u32 first = le16_at(bytes, cmap);
        const u32 last = le16_at(bytes, cmap + 2);
        const u64 body = cmap + 12;
        switch (le16_at(bytes, cmap + 4)) {
            case 0: {
                // Only codes whose glyph numbers stay below the glyph count are mapped.
                const u32 first_glyph = le16_at(bytes, body);
                // For example, glyph_count 100, first_glyph 90 and codes 0x41 to 0x60 give room 10
                // and end 0x4A, so codes 0x41 to 0x4A map to glyphs 90 to 99.
                const u64 room = first_glyph < glyph_count ? glyph_count - first_glyph : 0;
                const u32 end = static_cast<u32>(std::min<u64>(last, first + room - 1));
                for (u32 code = first; room > 0 && code <= end; ++code)
                    map(code, first_glyph + (code - first));
                break;
            }
            case 1:
                for (u32 code = first; code <= last; ++code)
                    map(code, le16_at(bytes, body + u64{code - first} * 2));
                break;
            // Only kind 2 reaches this branch, since the validation loop rejected all other kinds.
            // It is a list of (code, glyph) pairs of four bytes each.
            default: {
                const u64 count = le16_at(bytes, body);
                for (u64 n = 0; n < count; ++n)
                    map(le16_at(bytes, body + 2 + n * 4), le16_at(bytes, body + 4 + n * 4));
                break;
            }
        }
    }
    // Walking codes in ascending order fills the hash map with exactly the mapped codes.
    for (u32 code = 0; code < by_code.size(); ++code)
        if (by_code[code] != kUnmapped) font.character_map.emplace(code, by_code[code]);
    if (font.character_map.empty()) return font_error("no characters");
    return font;
}

}  // namespace

const Glyph* Font::glyph_for(u32 code) const {
    const auto found = character_map.find(code);
    if (found == character_map.end()) return nullptr;
    // The index is always below glyphs.size(), because the mapping step drops larger indices.
    return &glyphs[found->second];
}

Result<Font> parse_font(std::span<const u8> bytes) {
    // An NFTR header begins with 'R', so a leading 0x40 cannot be mistaken for an uncompressed
    // font.
    if (!bytes.empty() && bytes[0] == 0x40) {
        auto decoded = rom::decode_lz40_file(bytes);
        if (!decoded) return font_error("its compression: " + decoded.error());
        return parse_nftr(*decoded);
    }
    return parse_nftr(bytes);
}

Result<Font> read_font(const rom::Rom& rom, std::string_view path) {
    return detail::read_rom_file(rom, path,
                                 [](std::span<const u8> bytes) { return parse_font(bytes); });
}

}  // namespace orvane::assets
