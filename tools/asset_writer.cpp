/*
 * Builds NFTR font files and indexed menu pictures as byte vectors. `write_nftr` appends the
 * header, then FINF, then CGLP, then each width block and each map block, aligning every block to
 * 4 bytes. It keeps block positions as offsets, never as pointers, so the vector's later growth
 * cannot invalidate them. Once every block is placed, it goes back to fill in the chain links,
 * FINF's pointers and the file size, and it can report the offsets through `NftrLayout`.
 */
#include "tools/asset_writer.h"

#include <cstring>

namespace orvane::tools {

namespace {

void put16(std::vector<u8>& out, std::size_t at, u32 value) {
    write_le16(out.data() + at, static_cast<u16>(value));
}
void put32(std::vector<u8>& out, std::size_t at, u32 value) {
    write_le32(out.data() + at, value);
}
void align4(std::vector<u8>& out) {
    // Rounds the size up to a multiple of 4 with zero bytes: 13 becomes 16, and 16 stays 16.
    out.resize((out.size() + 3) / 4 * 4, 0);
}

// Starts a block: its magic and a size word filled in by `end_block`. Returns the block's start.
std::size_t begin_block(std::vector<u8>& out, const char* magic) {
    align4(out);
    const std::size_t start = out.size();
    out.resize(start + 8, 0);
    std::memcpy(out.data() + start, magic, 4);
    return start;
}
void end_block(std::vector<u8>& out, std::size_t start) {
    align4(out);
    put32(out, start + 4, static_cast<u32>(out.size() - start));
}

}  // namespace

std::vector<u8> write_nftr(const NftrFont& font, NftrLayout* layout) {
    NftrLayout where;
    std::vector<u8> out(16, 0);
    std::memcpy(out.data(), "RTFN", 4);
    put16(out, 4, 0xFEFF);
    put16(out, 6, 0x0102);
    put16(out, 12, 16);
    put16(out, 14, 3 + static_cast<u32>(font.widths.size() + font.maps.size()));

    // FINF: the pointers are filled in once the blocks are placed.
    const std::size_t finf = begin_block(out, "FNIF");
    where.finf = static_cast<u32>(finf);
    // FINF is 28 bytes: the 8-byte header and 20 bytes of body, whose pointers at +16, +20 and +24
    // are written last.
    out.resize(finf + 28, 0);
    out[finf + 9] = font.line_height;
    out[finf + 15] = 1;  // UTF-16
    end_block(out, finf);

    // CGLP: the cells, packed from each byte's most significant bit.
    const std::size_t pixels = std::size_t{font.cell_width} * font.cell_height;
    // Each cell is rounded up to whole bytes: an 8×8 cell at 1 bit is 64 bits, or 8 bytes; a 5×7
    // cell at 2 bits is 70 bits, or 9 bytes.
    const std::size_t cell_bytes = (pixels * font.bits + 7) / 8;
    const std::size_t cglp = begin_block(out, "PLGC");
    where.cglp = static_cast<u32>(cglp + 8);
    out.resize(cglp + 16, 0);
    out[cglp + 8] = font.cell_width;
    out[cglp + 9] = font.cell_height;
    put16(out, cglp + 10, static_cast<u32>(cell_bytes));
    out[cglp + 12] = font.baseline;
    out[cglp + 13] = font.cell_width;
    out[cglp + 14] = font.bits;
    for (const std::vector<u8>& cell : font.cells) {
        const std::size_t at = out.size();
        out.resize(at + cell_bytes, 0);
        // A cell shorter than width × height leaves its remaining pixels 0, and values past that
        // count are ignored.
        for (std::size_t l = 0; l < pixels && l < cell.size(); ++l) {
            const std::size_t bit = l * font.bits;
            const unsigned value = cell[l] & ((1u << font.bits) - 1);
            // Pixels fill each byte from its top bit. With 2 bits, pixel 0 shifts by 6, pixel 3 by
            // 0, and pixel 4 goes to the next byte's top bits. Masking to `bits` first keeps a
            // value from spilling into its neighbours.
            out[at + bit / 8] |= static_cast<u8>(value << (8 - font.bits - bit % 8));
        }
    }
    // The block size covers exactly the cells, so that the reader counts the glyphs right.
    put32(out, cglp + 4, static_cast<u32>(out.size() - cglp));
    // Aligning only after the size is written leaves the padding outside CGLP's size.
    align4(out);

    for (const NftrWidths& widths : font.widths) {
        const std::size_t block = begin_block(out, "HDWC");
        where.widths.push_back(static_cast<u32>(block + 8));
        // The block has first and last glyph at +8 and +10, then the link to the next width block
        // at +12, which is filled in at the end. The entries start at +16, 3 bytes each.
        out.resize(block + 16 + 3 * widths.entries.size(), 0);
        put16(out, block + 8, widths.first);
        // last = first + count − 1, so first 32 with 95 entries gives 126.
        put16(out, block + 10, static_cast<u32>(widths.first + widths.entries.size() - 1));
        for (std::size_t i = 0; i < widths.entries.size(); ++i)
            std::memcpy(out.data() + block + 16 + 3 * i, widths.entries[i].data(), 3);
        end_block(out, block);
    }
    for (const NftrMap& map : font.maps) {
        const std::size_t block = begin_block(out, "PAMC");
        where.maps.push_back(static_cast<u32>(block + 8));
        // The fixed part is 20 bytes: first and last code at +8 and +10, kind at +12, and the link
        // to the next map at +16. The kind's data starts at +20.
        out.resize(block + 20, 0);
        put16(out, block + 8, map.first);
        put16(out, block + 10, map.last);
        put16(out, block + 12, map.kind);
        if (map.kind == 0) {
            out.resize(out.size() + 2, 0);
            put16(out, block + 20, map.first_glyph);
        } else if (map.kind == 1) {
            for (u16 glyph : map.table) {
                out.resize(out.size() + 2, 0);
                put16(out, out.size() - 2, glyph);
            }
        } else if (map.kind == 2) {
            // Kind 2 stores a halfword count, then 4 bytes for each code and glyph pair.
            out.resize(out.size() + 2 + 4 * map.list.size(), 0);
            put16(out, block + 20, static_cast<u32>(map.list.size()));
            for (std::size_t i = 0; i < map.list.size(); ++i) {
                put16(out, block + 22 + 4 * i, map.list[i].first);
                put16(out, block + 24 + 4 * i, map.list[i].second);
            }
        }
        // This pads the 2-byte kind 0 data, and odd-length kind 1 tables, to 4 bytes.
        end_block(out, block);
    }

    // The chains and FINF's pointers.
    for (std::size_t i = 0; i + 1 < where.widths.size(); ++i)
        put32(out, where.widths[i] + 4, where.widths[i + 1]);
    // The last block of each chain keeps a link of 0 from the zero fill.
    for (std::size_t i = 0; i + 1 < where.maps.size(); ++i)
        put32(out, where.maps[i] + 8, where.maps[i + 1]);
    put32(out, finf + 16, where.cglp);
    put32(out, finf + 20, where.widths.empty() ? 0 : where.widths.front());
    put32(out, finf + 24, where.maps.empty() ? 0 : where.maps.front());
    // The header's file size is written only after every block is placed.
    put32(out, 8, static_cast<u32>(out.size()));
    if (layout) *layout = std::move(where);
    return out;
}

std::vector<u8> write_indexed_picture(const std::vector<u16>& palette,
                                      const std::vector<u8>& indices) {
    // The colours are stored as little-endian halfwords, with the indices appended unchanged; no
    // count is written, so nothing in the output marks where the palette ends.
    std::vector<u8> out(palette.size() * 2);
    for (std::size_t i = 0; i < palette.size(); ++i) write_le16(out.data() + 2 * i, palette[i]);
    out.insert(out.end(), indices.begin(), indices.end());
    return out;
}

}  // namespace orvane::tools
