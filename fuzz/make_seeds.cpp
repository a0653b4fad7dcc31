// Writes seed inputs for the fuzz targets of the ROM reader and the two decoders: small
// images and streams that reach deep into the code before the fuzzer starts changing them.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/bytes.h"
#include "tools/blz_encoder.h"
#include "tools/image_writer.h"
#include "tools/lz40_encoder.h"

namespace {

using namespace orvane;

std::vector<u8> code_like(std::size_t size, u32 seed) {
    static constexpr u32 patterns[] = {0xE3A00000, 0xE1A01002, 0xE5901004, 0xEB000000,
                                       0xE12FFF1E, 0xE92D4010, 0xE8BD8010, 0xE0800001};
    std::vector<u8> code(size, 0);
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        seed = seed * 1664525u + 1013904223u;
        write_le32(&code[i], patterns[seed >> 29] | ((seed >> 12) & 0x3F));
    }
    return code;
}

bool save(const std::filesystem::path& path, const std::vector<u8>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::vector<u8> small_image(bool compress) {
    tools::ImageSpec spec;
    spec.arm9.code = code_like(0x400, 1);
    const u32 block[9] = {0x02000100, 0x02000100, 0x02000400, 0, 0, 0, 0, 0x2106C0DE, 0xDEC00621};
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: orvane_fuzz_seeds FOLDER\n", stderr);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    bool ok = save(root / "rom_parse_fuzz" / "plain.nds", small_image(false)) &&
              save(root / "rom_parse_fuzz" / "compressed.nds", small_image(true));
    const std::vector<u8> samples[] = {code_like(0x200, 4), std::vector<u8>(300, 0),
                                       code_like(40, 5)};
    int k = 0;
    for (const auto& sample : samples) {
        if (auto packed = tools::encode_blz(sample, k * 8))
            ok = ok && save(root / "blz_fuzz" / std::to_string(k), *packed);
        ok = ok && save(root / "lz40_fuzz" / std::to_string(k), tools::encode_lz40(sample, k == 1));
        ++k;
    }
    if (!ok) {
        std::fputs("error: cannot write the seed inputs\n", stderr);
        return 1;
    }
    return 0;
}
