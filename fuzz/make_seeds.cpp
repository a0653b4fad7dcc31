// Writes seed inputs for the fuzz targets of the ROM reader and the two decoders: small
// images and streams that reach deep into the code before the fuzzer starts changing them.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/bytes.h"
#include "tools/asset_writer.h"
#include "tools/blz_encoder.h"
#include "tools/cartridge_assets.h"
#include "tools/cartridge_sound.h"
#include "tools/image_writer.h"
#include "tools/lz40_encoder.h"
#include "tools/sdat_writer.h"

namespace {

using namespace orvane;

// Fills whole 4-byte words from a linear congruential sequence: the state's top three bits pick
// one of the eight pattern words and bits 12-17 are ORed into its low bits; a size not a multiple
// of 4 leaves its last bytes zero.
std::vector<u8> code_like(std::size_t size, u32 seed) {
    static constexpr u32 patterns[] = {0xE3A00000, 0xE1A01002, 0xE5901004, 0xEB000000,
                                       0xE12FFF1E, 0xE92D4010, 0xE8BD8010, 0xE0800001};
    std::vector<u8> code(size, 0);
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        // With seed 1 the first state is 1015568748, so pattern 1 is taken with 5 in its low six
        // bits.
        seed = seed * 1664525u + 1013904223u;
        write_le32(&code[i], patterns[seed >> 29] | ((seed >> 12) & 0x3F));
    }
    return code;
}

// Makes the parent folders (throwing if that fails), replaces any earlier file, and reports false
// when the stream failed to open or write.
bool save(const std::filesystem::path& path, const std::vector<u8>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Builds a minimal image of 0x400 bytes of generated ARM9 code, two overlays at one address stored
// one BLZ and one LZ40, and two files; an image the writer rejects becomes an empty seed.
std::vector<u8> small_image(bool compress) {
    tools::ImageSpec spec;
    spec.arm9.code = code_like(0x400, 1);
    const u32 block[9] = {0x02000100, 0x02000100, 0x02000400, 0, 0, 0, 0, 0x2106C0DE, 0xDEC00621};
    // The nine words land at 0x40-0x63, overwriting the generated words there.
    for (int k = 0; k < 9; ++k) write_le32(&spec.arm9.code[0x40 + k * 4], block[k]);
    spec.compress_arm9 = compress;
    spec.arm9_raw_prefix = 0x100;
    spec.arm9_overlays = {
        {0, 0x02100000, 0, 0, 0, code_like(0x100, 2), tools::OverlayStorage::blz},
        {1, 0x02100000, 0, 0, 0, code_like(0x80, 3), tools::OverlayStorage::lz40}};
    spec.files = {{"a/b.bin", {1, 2, 3}}, {"c.txt", {'x'}}};
    auto image = tools::write_image(spec);
    return image ? image->bytes : std::vector<u8>{};
}

// A sound archive from the writer with the fuzz target's header (load offset, list, sequence,
// bank, wave archive, player) and a one-entry command list after it.
std::vector<u8> sound_seed(int variant) {
    // Track 1 starts at the "bass" label; besides the tempo, the variant changes the third wave's
    // flag and the header's last word.
    tools::SequenceBuilder events;
    events.allocate_tracks(1 << 1)
        .open_track(1, "bass")
        .tempo(variant == 0 ? 240 : 600)
        .setting(0xCA, 30)
        .variable(0xB0, 16, 3)
        .label("top")
        .program(0)
        .note(60, 120, 3)
        .program(1)
        .loop_start(2)
        .note(64, 100, 2)
        .loop_end()
        .call("fill")
        .variable(0xB2, 16, 1)
        .variable(0xBD, 16, 0)
        .byte(0xA2)
        .jump("top")
        .end()
        .label("fill")
        .program(2)
        .note(62, 90, 0)
        .ret()
        .label("bass")
        .setting(0xC9, 40)
        .setting(0xCF, 20)
        .program(3)
        .note(36, 127, 12)
        .end();
    tools::SdatContents contents;
    contents.sequences.push_back({"SEQ", events.build().value(), 0, 127, 0});
    tools::SdatNote sampled{1, 0, 0, 60, 100, 90, 80, 100, 64};
    tools::SdatNote adpcm{1, 2, 0, 60, 127, 100, 100, 110, 40};
    tools::SdatNote square{2, 3, 0, 69, 127, 127, 127, 127, 64};
    tools::SdatNote noise{3, 0, 0, 60, 127, 127, 127, 127, 90};
    contents.programs = {{0, 0, {}, {sampled}},
                         {0, 0, {}, {square}},
                         {16, 61, {}, {noise, adpcm}},
                         {17, 0, {40, 127}, {square, sampled}}};
    std::vector<u8> pcm8(64), pcm16(64), adpcm_data(36);
    for (std::size_t i = 0; i < pcm8.size(); ++i) pcm8[i] = static_cast<u8>(i * 5);
    for (std::size_t i = 0; i < pcm16.size(); ++i) pcm16[i] = static_cast<u8>(i * 7);
    // The ADPCM data is filled from index 4, so its first four bytes stay zero.
    for (std::size_t i = 4; i < adpcm_data.size(); ++i) adpcm_data[i] = static_cast<u8>(i * 13);
    contents.waves = {{0, true, 16000, 0x400, 4, pcm8},
                      {1, true, 16000, 0x600, 0, pcm16},
                      {2, variant == 0, 16000, 0x300, 1, adpcm_data}};
    tools::SdatLayout layout;
    auto sdat = tools::write_sdat(contents, &layout);
    if (!sdat) return {};
    constexpr u32 load = 0x1000;
    const u32 list = static_cast<u32>(sdat->size());
    std::vector<u8> out(24);
    const u32 header[6] = {load,
                           list,
                           layout.sequence_events[0],
                           layout.bank,
                           layout.wave_archive,
                           static_cast<u32>(variant)};
    for (int i = 0; i < 6; ++i) write_le32(&out[4 * i], header[i]);
    out.insert(out.end(), sdat->begin(), sdat->end());
    // Command 18 and 12: an alarm every 10 units of 64, so words go out while the music plays.
    const u32 entries[2][6] = {{0x02000000 + load + list + 24, 18, 1, 10, 10, 5},
                               {0, 12, 0, 0, 2, 0}};
    // Appends the two entries as twelve little-endian words; with a 0x800-byte archive the first
    // word is 0x02000000 + 0x1000 + 0x800 + 24 = 0x02001818.
    for (const auto& entry : entries) {
        for (u32 value : entry) {
            out.resize(out.size() + 4);
            write_le32(&out[out.size() - 4], value);
        }
    }
    return out;
}

}  // namespace

// Exits 2 on a wrong argument count and 1 when a picture can't be found or any save fails; since
// ok is chained with &&, nothing more is saved after the first failed write.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: orvane_fuzz_seeds FOLDER\n", stderr);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    bool ok = save(root / "rom_parse_fuzz" / "plain.nds", small_image(false)) &&
              save(root / "rom_parse_fuzz" / "compressed.nds", small_image(true));
    // k gives each sample's BLZ prefix (0, 8, 16) and sets the LZ40 flag for the all-zero sample
    // only; a sample encode_blz rejects gets no BLZ seed and does not count as a failure.
    const std::vector<u8> samples[] = {code_like(0x200, 4), std::vector<u8>(300, 0),
                                       code_like(40, 5)};
    int k = 0;
    for (const auto& sample : samples) {
        if (auto packed = tools::encode_blz(sample, k * 8))
            ok = ok && save(root / "blz_fuzz" / std::to_string(k), *packed);
        ok = ok && save(root / "lz40_fuzz" / std::to_string(k), tools::encode_lz40(sample, k == 1));
        ++k;
    }
    for (int variant = 0; variant < 2; ++variant) {
        ok = ok && save(root / "sound_archive_fuzz" / ("archive" + std::to_string(variant)),
                        sound_seed(variant));
    }
    // The asset readers: the cartridge's font at every depth and map kind, its pictures behind
    // their width and height, its sound archive with and without names.
    for (int bits : {1, 2, 4, 8}) {
        // 8-bit fonts take map kind 2, 4-bit kind 1, the rest kind 0; only the 2-bit font is saved
        // LZ40-compressed.
        const int kind = bits == 8 ? 2 : bits == 4 ? 1 : 0;
        const std::vector<u8> font = tools::write_nftr(tools::cartridge_font(bits, kind));
        ok = ok && save(root / "font_fuzz" / ("font" + std::to_string(bits)),
                        bits == 2 ? tools::encode_lz40(font, false) : font);
    }
    for (const char* path :
         {"data/config/title1_c.bin", "data/config/frame_cv.bin", "data/nameentry/down_menu.bin"}) {
        auto design = tools::cartridge_picture_design(path);
        auto picture = tools::cartridge_picture(path);
        if (!design || !picture) return 1;
        // The layout picture_fuzz reads: 16-bit width, 16-bit height, a flag byte with bit 0 set
        // for a transparent index 0, then the picture bytes.
        std::vector<u8> seed(5);
        write_le16(&seed[0], static_cast<u16>(design->width));
        write_le16(&seed[2], static_cast<u16>(design->height));
        seed[4] = 1;
        seed.insert(seed.end(), picture->begin(), picture->end());
        // Each seed is named after the path's stem, such as title1_c.
        ok = ok && save(root / "picture_fuzz" / std::filesystem::path(path).stem(), seed);
    }
    // Without the cartridge's sound contents these seeds are skipped and main can still succeed;
    // both passes edit the same contents, so the unnamed archive also marks the second sequence
    // absent.
    if (auto contents = tools::cartridge_sound_contents()) {
        for (bool names : {true, false}) {
            contents->names = names;
            contents->sequences[1].absent = !names;
            if (auto archive = tools::write_sdat(*contents))
                ok = ok && save(root / "sound_archive_index_fuzz" / (names ? "named" : "unnamed"),
                                *archive);
        }
    }
    if (!ok) {
        std::fputs("error: cannot write the seed inputs\n", stderr);
        return 1;
    }
    return 0;
}
