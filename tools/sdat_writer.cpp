/*
 * Builds an SDAT sound archive in memory. Each sequence's event bytes become an SSEQ file, all
 * programs become one SBNK bank and all waves one SWAR wave archive, and nitro_file wraps each in
 * a one-block Nitro container. write_sdat then lays out the SYMB, INFO and FAT blocks and a FILE
 * block that holds those files in the order sequences, bank, wave archive, so the bank's file id
 * is the sequence count and the wave archive's is one more. SequenceBuilder assembles event bytes
 * with three-byte label references that build() resolves, so a label may be defined after its use.
 * Every multi-byte value is little-endian.
 */
#include "tools/sdat_writer.h"

#include <cstring>

namespace orvane::tools {

namespace {

// Overwrites two existing bytes, low byte first, so 0x1234 is stored as 34 12. Callers grow the
// vector beforehand, and higher bits are dropped.
void put16(std::vector<u8>& out, std::size_t at, u32 value) {
    out[at] = static_cast<u8>(value);
    out[at + 1] = static_cast<u8>(value >> 8);
}
void put32(std::vector<u8>& out, std::size_t at, u32 value) {
    put16(out, at, value);
    put16(out, at + 2, value >> 16);
}
void append32(std::vector<u8>& out, u32 value) {
    out.resize(out.size() + 4);
    put32(out, out.size() - 4, value);
}
void append_magic(std::vector<u8>& out, const char* magic) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<u8>(magic[i]));
}
// Pads with zero bytes up to the next multiple of to: a size of 13 with to 4 becomes 16, and a
// size already on a multiple is left as it is.
void align(std::vector<u8>& out, std::size_t to) {
    out.resize((out.size() + to - 1) / to * to);
}

// A Nitro file: magic, byte order mark, size, header size 16, one block "DATA" at 16.
std::vector<u8> nitro_file(const char* magic, const std::vector<u8>& body) {
    // The DATA block size counts its 8-byte header and the body but not the padding, while the
    // file size patched at offset 8 includes the padding. A 30-byte body gives a DATA size of 38
    // and a file of 16 + 8 + 30 = 54 bytes, padded to 56.
    std::vector<u8> file;
    append_magic(file, magic);
    // The byte order mark FF FE, followed by the version bytes 00 01.
    append32(file, 0x0100FEFF);
    append32(file, 0);
    // Header size 16 and block count 1, each as a 16-bit value.
    file.push_back(16);
    file.push_back(0);
    file.push_back(1);
    file.push_back(0);
    append_magic(file, "DATA");
    append32(file, static_cast<u32>(8 + body.size()));
    file.insert(file.end(), body.begin(), body.end());
    align(file, 4);
    put32(file, 8, static_cast<u32>(file.size()));
    return file;
}

// Writes a 10-byte record: wave and wave archive indices as 16-bit values, then base key, attack,
// decay, sustain, release and pan.
void append_note(std::vector<u8>& out, const SdatNote& note) {
    const u8 fields[10] = {static_cast<u8>(note.wave),
                           static_cast<u8>(note.wave >> 8),
                           static_cast<u8>(note.archive),
                           static_cast<u8>(note.archive >> 8),
                           note.base_key,
                           note.attack,
                           note.decay,
                           note.sustain,
                           note.release,
                           note.pan};
    out.insert(out.end(), fields, fields + 10);
}

// Offsets are the body position plus 0x18, because the body starts after the 16-byte file header
// and the 8-byte DATA header. Each table word holds the kind in its low byte and the record's
// offset above it. Kind 0 stores one note, taking its kind from that note, plus two zero bytes.
// Kinds 16 and 17 store key bounds or region tops, then each note preceded by its 16-bit kind.
Result<std::vector<u8>> bank_file(const std::vector<SdatProgram>& programs) {
    // After the DATA header: 32 bytes of wave archive slots (to 0x38), the count, the table.
    std::vector<u8> body(0x38 - 0x18, 0);
    append32(body, static_cast<u32>(programs.size()));
    const std::size_t table = body.size();
    body.resize(table + 4 * programs.size());
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const SdatProgram& program = programs[i];
        if (program.notes.empty()) return error("program " + std::to_string(i) + " has no notes");
        // Taken before this program's bytes are appended, so it points at the start of the
        // program's record.
        const u32 at = static_cast<u32>(body.size() + 0x18);
        u32 kind = program.kind;
        if (kind == 0) {
            kind = program.notes[0].kind;
            append_note(body, program.notes[0]);
            body.push_back(0);
            body.push_back(0);
        } else if (kind == 16 || kind == 17) {
            if (kind == 16) {
                body.push_back(program.low_key);
                // The high key is the low key plus the note count minus one, so a low key of 60
                // with 3 notes gives 62.
                body.push_back(static_cast<u8>(program.low_key + program.notes.size() - 1));
            } else {
                if (program.notes.size() > 8 || program.region_tops.size() != program.notes.size())
                    return error("program " + std::to_string(i) +
                                 " needs one top key for each of at most 8 regions");
                // Always writes eight top-key bytes; slots after the last region are 0.
                for (std::size_t r = 0; r < 8; ++r)
                    body.push_back(r < program.region_tops.size() ? program.region_tops[r] : 0);
            }
            for (const SdatNote& note : program.notes) {
                body.push_back(static_cast<u8>(note.kind));
                body.push_back(static_cast<u8>(note.kind >> 8));
                append_note(body, note);
            }
        } else {
            return error("program " + std::to_string(i) + " has the unknown kind " +
                         std::to_string(kind));
        }
        // Padding after each record keeps the next program's offset a multiple of 4.
        align(body, 4);
        put32(body, table + 4 * i, kind | at << 8);
    }
    return nitro_file("SBNK", body);
}

// Each wave becomes a 12-byte record of format, loop flag, sample rate, base period, loop start in
// words and the count of words after the loop start, followed by the samples. A 400-byte wave with
// loop start 20 gives 100 - 20 = 80 words after the loop.
Result<std::vector<u8>> wave_archive_file(const std::vector<SdatWave>& waves) {
    std::vector<u8> body(0x38 - 0x18, 0);
    append32(body, static_cast<u32>(waves.size()));
    const std::size_t table = body.size();
    body.resize(table + 4 * waves.size());
    for (std::size_t i = 0; i < waves.size(); ++i) {
        const SdatWave& wave = waves[i];
        // The word count must reach the loop start, so after_loop cannot wrap below zero.
        if (wave.data.size() % 4 != 0 || wave.data.size() / 4 < wave.loop_start_words)
            return error("wave " + std::to_string(i) +
                         " is not a whole number of words past its loop start");
        align(body, 4);
        put32(body, table + 4 * i, static_cast<u32>(body.size() + 0x18));
        const u32 after_loop = static_cast<u32>(wave.data.size() / 4) - wave.loop_start_words;
        const std::size_t at = body.size();
        body.resize(at + 12);
        body[at] = wave.format;
        body[at + 1] = wave.loops ? 1 : 0;
        put16(body, at + 2, wave.sample_rate);
        put16(body, at + 4, wave.base_period);
        put16(body, at + 6, wave.loop_start_words);
        put32(body, at + 8, after_loop);
        body.insert(body.end(), wave.data.begin(), wave.data.end());
    }
    return nitro_file("SWAR", body);
}

}  // namespace

// ---- SequenceBuilder -----------------------------------------------------------------

SequenceBuilder& SequenceBuilder::byte(int value) {
    bytes_.push_back(static_cast<u8>(value));
    return *this;
}
SequenceBuilder& SequenceBuilder::bytes(std::initializer_list<int> values) {
    for (int v : values) byte(v);
    return *this;
}
SequenceBuilder& SequenceBuilder::s16(int value) {
    return bytes({value & 0xFF, (value >> 8) & 0xFF});
}
// Writes up to four 7-bit groups, most significant first, with bit 7 set on every group but the
// last: 200 becomes 81 48, and 0 becomes a single 00. Values of 2^28 or more keep only their low
// 28 bits.
SequenceBuilder& SequenceBuilder::varlen(u32 value) {
    u8 groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<u8>(value & 0x7F);
        value >>= 7;
    } while (value != 0 && n < 4);
    for (int i = n - 1; i >= 0; --i) byte(groups[i] | (i != 0 ? 0x80 : 0));
    return *this;
}
SequenceBuilder& SequenceBuilder::note(int key, int velocity, u32 duration) {
    // Key and velocity are masked to 7 bits, and the duration follows as a variable-length number.
    return bytes({key & 0x7F, velocity & 0x7F}).varlen(duration);
}
SequenceBuilder& SequenceBuilder::rest(u32 ticks) {
    return byte(0x80).varlen(ticks);
}
SequenceBuilder& SequenceBuilder::program(u32 number) {
    return byte(0x81).varlen(number);
}
SequenceBuilder& SequenceBuilder::variable(int event, int number, int value) {
    return bytes({event, number}).s16(value);
}
SequenceBuilder& SequenceBuilder::setting(int event, int value) {
    return bytes({event, value});
}
SequenceBuilder& SequenceBuilder::tempo(int bpm) {
    return byte(0xE1).s16(bpm);
}
SequenceBuilder& SequenceBuilder::allocate_tracks(u16 mask) {
    return byte(0xFE).s16(mask);
}
SequenceBuilder& SequenceBuilder::open_track(int track, const std::string& label) {
    byte(0x93).byte(track);
    // The three zero bytes that follow are a placeholder that build() overwrites with the label's
    // offset.
    references_.emplace_back(offset(), label);
    return bytes({0, 0, 0});
}
SequenceBuilder& SequenceBuilder::reference(int event, const std::string& label) {
    byte(event);
    references_.emplace_back(offset(), label);
    return bytes({0, 0, 0});
}
SequenceBuilder& SequenceBuilder::jump(const std::string& label) {
    return reference(0x94, label);
}
SequenceBuilder& SequenceBuilder::call(const std::string& label) {
    return reference(0x95, label);
}
SequenceBuilder& SequenceBuilder::ret() {
    return byte(0xFD);
}
SequenceBuilder& SequenceBuilder::loop_start(int count) {
    return bytes({0xD4, count});
}
SequenceBuilder& SequenceBuilder::loop_end() {
    return byte(0xFC);
}
SequenceBuilder& SequenceBuilder::end() {
    return byte(0xFF);
}
SequenceBuilder& SequenceBuilder::label(const std::string& name) {
    // Defining a name again replaces its offset, so every reference resolves to the last
    // definition.
    labels_[name] = offset();
    return *this;
}

// Works on a copy, so the builder can keep growing and be built again. Each reference receives its
// label's offset as three bytes, low byte first, and one unknown label fails the whole build.
Result<std::vector<u8>> SequenceBuilder::build() const {
    std::vector<u8> out = bytes_;
    for (const auto& [at, name] : references_) {
        auto found = labels_.find(name);
        if (found == labels_.end()) return error("the sequence has no label \"" + name + "\"");
        out[at] = static_cast<u8>(found->second);
        out[at + 1] = static_cast<u8>(found->second >> 8);
        out[at + 2] = static_cast<u8>(found->second >> 16);
    }
    return out;
}

// ---- The archive -----------------------------------------------------------------------

Result<std::vector<u8>> write_sdat(const SdatContents& contents, SdatLayout* layout) {
    std::vector<std::vector<u8>> files;
    for (const SdatSequence& sequence : contents.sequences) {
        // SSEQ: the events start right after the DATA block's header and offset word.
        std::vector<u8> body(4);
        // 0x1C is the offset of the events within the file: 16 bytes of header, 8 bytes of DATA
        // header and this 4-byte word.
        put32(body, 0, 0x1C);
        body.insert(body.end(), sequence.events.begin(), sequence.events.end());
        files.push_back(nitro_file("SSEQ", body));
    }
    auto bank = bank_file(contents.programs);
    if (!bank) return std::move(bank).take_error();
    files.push_back(std::move(*bank));
    auto archive = wave_archive_file(contents.waves);
    if (!archive) return std::move(archive).take_error();
    files.push_back(std::move(*archive));
    const u32 sequences = static_cast<u32>(contents.sequences.size());
    const u32 bank_id = sequences;
    const u32 archive_id = sequences + 1;

    // SYMB: "SYMB", size, 8 list offsets; the sequence list, then the names.
    std::vector<u8> symb;
    append_magic(symb, "SYMB");
    append32(symb, 0);
    for (int i = 0; i < 8; ++i) append32(symb, 0);
    // The first list offset points at the sequence count right after the eight offsets; every
    // offset in SYMB counts from the start of the block.
    put32(symb, 8, static_cast<u32>(symb.size()));
    // The name offsets for each sequence start after the 4-byte count; an empty name leaves its
    // offset at 0.
    const std::size_t name_table = symb.size() + 4;
    append32(symb, sequences);
    symb.resize(symb.size() + 4 * sequences);
    for (u32 i = 0; i < sequences; ++i) {
        const std::string& name = contents.sequences[i].name;
        if (name.empty()) continue;
        put32(symb, name_table + 4 * i, static_cast<u32>(symb.size()));
        symb.insert(symb.end(), name.begin(), name.end());
        symb.push_back(0);
    }
    align(symb, 4);
    put32(symb, 4, static_cast<u32>(symb.size()));

    // INFO: "INFO", size, 8 list offsets (0 sequences, 2 banks, 3 wave archives), the lists and
    // their records.
    std::vector<u8> info;
    append_magic(info, "INFO");
    append32(info, 0);
    for (int i = 0; i < 8; ++i) append32(info, 0);
    // Stores the list's INFO offset in slot which, appends the count and reserves count zeroed
    // entry words, then returns where those entries begin.
    auto list = [&](unsigned which, u32 count) {
        put32(info, 8 + 4 * which, static_cast<u32>(info.size()));
        append32(info, count);
        const std::size_t at = info.size();
        info.resize(at + 4 * count);
        return at;
    };
    const std::size_t sequence_list = list(0, sequences);
    for (u32 i = 0; i < sequences; ++i) {
        const SdatSequence& sequence = contents.sequences[i];
        // An absent sequence keeps entry 0 in the list, yet its SSEQ file and its name are still
        // written.
        if (sequence.absent) continue;
        put32(info, sequence_list + 4 * i, static_cast<u32>(info.size()));
        const std::size_t at = info.size();
        info.resize(at + 12);
        // The file id is i, because sequence files come first; bytes 2 and 3 stay zero.
        put16(info, at, i);
        put16(info, at + 4, sequence.bank);
        info[at + 6] = sequence.volume;
        info[at + 7] = 64;  // channel priority
        info[at + 8] = 64;  // player priority
        info[at + 9] = sequence.player;
    }
    const std::size_t bank_list = list(2, 1);
    put32(info, bank_list, static_cast<u32>(info.size()));
    {
        const std::size_t at = info.size();
        // Filled with 0xFF so the three wave archive slots after slot 0 read as 0xFFFF.
        info.resize(at + 12, 0xFF);
        put16(info, at, bank_id);
        put16(info, at + 2, 0);
        put16(info, at + 4, 0);  // wave archive 0 in slot 0; the other slots unused (0xFFFF)
    }
    const std::size_t archive_list = list(3, 1);
    put32(info, archive_list, static_cast<u32>(info.size()));
    append32(info, archive_id);
    align(info, 4);
    put32(info, 4, static_cast<u32>(info.size()));

    // FAT: "FAT ", size, count, 16-byte entries.
    std::vector<u8> fat;
    append_magic(fat, "FAT ");
    append32(fat, static_cast<u32>(12 + 16 * files.size()));
    append32(fat, static_cast<u32>(files.size()));
    fat.resize(fat.size() + 16 * files.size());

    // The archive: header (64 bytes: magic, BOM, size, header size, 4 blocks, then offset and
    // size of SYMB, INFO, FAT and FILE), the blocks, then FILE with the files.
    std::vector<u8> out(64, 0);
    std::memcpy(out.data(), "SDAT", 4);
    put32(out, 4, 0x0100FEFF);
    put16(out, 12, 64);
    put16(out, 14, 4);
    auto place = [&](unsigned block, const std::vector<u8>& bytes) {
        align(out, 32);
        put32(out, 16 + 8 * block, static_cast<u32>(out.size()));
        put32(out, 20 + 8 * block, static_cast<u32>(bytes.size()));
        out.insert(out.end(), bytes.begin(), bytes.end());
    };
    // Without names, the SYMB block is left out and its header slot stays zero.
    if (contents.names) place(0, symb);
    place(1, info);
    // Uses the same rounding to 32 that place applies, so this is where FAT lands; its entries are
    // filled in as the files are placed.
    const std::size_t fat_at = (out.size() + 31) / 32 * 32;
    place(2, fat);
    align(out, 32);
    const std::size_t file_block = out.size();
    out.resize(out.size() + 12);
    std::memcpy(out.data() + file_block, "FILE", 4);
    put32(out, file_block + 8, static_cast<u32>(files.size()));
    // Reset so that layout holds only this archive's offsets.
    if (layout) *layout = SdatLayout{};
    for (std::size_t i = 0; i < files.size(); ++i) {
        align(out, 32);
        const u32 at = static_cast<u32>(out.size());
        // FAT entries follow the block's 12-byte head: the absolute offset in the archive, then
        // the size, with the last 8 bytes left zero.
        put32(out, fat_at + 12 + 16 * i, at);
        put32(out, fat_at + 16 + 16 * i, static_cast<u32>(files[i].size()));
        out.insert(out.end(), files[i].begin(), files[i].end());
        if (layout) {
            if (i < sequences) {
                layout->sequence_files.push_back(at);
                // The events start 0x1C bytes into each SSEQ file, as the sequence loop wrote
                // them.
                layout->sequence_events.push_back(at + 0x1C);
            } else if (i == bank_id) {
                layout->bank = at;
            } else {
                // The only file after the bank is the wave archive.
                layout->wave_archive = at;
            }
        }
    }
    align(out, 4);
    put32(out, file_block + 4, static_cast<u32>(out.size() - file_block));
    // FILE's header slot and size, and the total size at offset 8, are written last, once the
    // archive has its final length.
    put32(out, 16 + 8 * 3, static_cast<u32>(file_block));
    put32(out, 20 + 8 * 3, static_cast<u32>(out.size() - file_block));
    put32(out, 8, static_cast<u32>(out.size()));
    return out;
}

}  // namespace orvane::tools
