// `orvane --extract-code ROM DIR` end to end, on images made by the image-writing tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "rom/test_images.h"
#include "support/run_program.h"

namespace orvane {
namespace {

using testing::read_whole_file;
using testing::run_program;
using testing::ScratchFolder;

// The stream is opened in binary mode, so the bytes are written unchanged, with no line-ending
// translation.
void save(const std::filesystem::path& path, std::span<const u8> bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// read_whole_file gives the bytes as a string; they are copied into a byte vector so they compare
// directly with the spec's code.
std::vector<u8> load(const std::filesystem::path& path) {
    const std::string text = read_whole_file(path);
    return {text.begin(), text.end()};
}

testing::ProgramRun extract(const std::filesystem::path& rom, const std::filesystem::path& folder,
                            const std::filesystem::path& data) {
    // The data folder goes into the isolated environment, which lets a test check that extraction
    // writes no settings or log.
    return run_program(ORVANE_PROGRAM, {"--extract-code", rom.string(), folder.string()},
                       testing::isolated_environment(data));
}

TEST(ExtractCode, WritesTheCodeOfAWrittenImage) {
    ScratchFolder scratch("extract-e2e");
    auto spec = testing::test_spec();
    // A compressed ARM9 program and the European game code, which the expected game line must show
    // as Europe.
    spec.compress_arm9 = true;
    spec.game_code = "QV7P";
    const auto rom = scratch.path() / "game.nds";
    save(rom, testing::write_test_image(spec));
    const auto out = scratch.path() / "out" / "code";
    const auto data = scratch.path() / "data";
    // The data folder is created empty so the check below can prove nothing was put there.
    std::filesystem::create_directories(data);

    auto run = extract(rom, out, data);
    EXPECT_EQ(run.status, 0) << run.err;
    // The count of files written and the output folder are checked exactly.
    EXPECT_EQ(run.out, "Vellmoor (Europe, QV7P)\nWrote 7 file(s) to " + out.string() + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(std::filesystem::is_empty(data)) << "no settings or log are touched";

    std::vector<u8> arm9 = load(out / "arm9.bin");
    // The extracted file must have the unpacked program's size, so the compressed ARM9 program is
    // written out decompressed.
    ASSERT_EQ(arm9.size(), spec.arm9.code.size());
    // The program as packed; only its compression marker was filled in by the packing.
    write_le32(&arm9[testing::test_block_offset + rom::startup_compression_marker_offset], 0);
    EXPECT_EQ(arm9, spec.arm9.code);
    EXPECT_EQ(load(out / "arm7.bin"), spec.arm7.code);
    for (const auto& overlay : spec.arm9_overlays) {
        // Names are built by appending the id to a fixed prefix; for example, id 1 gives
        // overlay9_0001.bin.
        EXPECT_EQ(load(out / ("overlay9_000" + std::to_string(overlay.id) + ".bin")), overlay.code);
    }
    // Only the file's size is checked for this one.
    EXPECT_EQ(std::filesystem::file_size(out / "bios9.bin"), 304u);
    const std::string manifest = read_whole_file(out / "manifest.txt");
    // The manifest must begin with its header line and the ARM9 line, and end with the bios9 line.
    EXPECT_TRUE(
        manifest.starts_with("# Orvane code manifest, version 1\n"
                             "arm9 load=0x02000000 entry=0x02000800 file=arm9.bin\n"))
        << manifest;
    EXPECT_TRUE(manifest.ends_with("bios9 load=0xffff0000 entry=0xffff0018 file=bios9.bin\n"))
        << manifest;
}

TEST(ExtractCode, BadInputsExitWithTheirError) {
    ScratchFolder scratch("extract-e2e");
    const std::vector<u8> valid = testing::write_test_image();
    std::vector<u8> bad_checksum = valid;
    // Flipping all bits of this byte changes the stored checksum. The expected error wants the
    // valid image's stored value as the computed one, so the checksummed bytes must stay as they
    // were.
    bad_checksum[0x15E] ^= 0xFF;
    auto other_spec = testing::test_spec();
    other_spec.title = "OTHER GAME";
    other_spec.game_code = "ABCE";
    // Ten-byte files with an archive's leading bytes. The expected errors show they are named as
    // archives rather than refused for size.
    const std::vector<u8> zip{'P', 'K', 3, 4, 20, 0, 0, 0, 8, 0};
    const std::vector<u8> gzip{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};

    struct Case {
        const char* name;
        std::vector<u8> image;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"zip", zip, "this file is a ZIP archive; extract the .nds file from it first"},
        {"gzip", gzip, "this file is a gzip archive; extract the .nds file from it first"},
        {"truncated", std::vector<u8>(valid.begin(), valid.end() - 1000),
         "the header says the ROM holds " + std::to_string(valid.size()) +
             " bytes of data but the file is only " + std::to_string(valid.size() - 1000) +
             " bytes; the dump is incomplete"},
        {"header_checksum", bad_checksum,
         format("header checksum mismatch (stored %04X, computed %04X): this is not a Nintendo DS "
                "ROM image, or "
                "its header is damaged",
                le16_at(bad_checksum, 0x15E), le16_at(valid, 0x15E))},
        {"other_game", testing::write_test_image(other_spec),
         "this is a valid Nintendo DS ROM, but not Vellmoor. It identifies itself as \"OTHER "
         "GAME\" with game code "
         "ABCE; expected one of: QV7E (USA), QV7P (Europe), QV7J (Japan)"},
    };
    // Each case gets its own ROM file and output folder, and the output folder must not exist
    // after a failure.
    for (const Case& test : cases) {
        const auto rom = scratch.path() / (std::string(test.name) + ".nds");
        save(rom, test.image);
        const auto out = scratch.path() / (std::string(test.name) + "-out");
        auto run = extract(rom, out, scratch.path());
        EXPECT_EQ(run.status, 1) << test.name;
        EXPECT_EQ(run.out, "") << test.name;
        EXPECT_EQ(run.err, "error: " + test.error + "\n") << test.name;
        EXPECT_FALSE(std::filesystem::exists(out)) << test.name;
    }
    // A missing ROM is reported with its full path; standard output is not checked here.
    auto missing = extract(scratch.path() / "missing.nds", scratch.path() / "x", scratch.path());
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "error: ROM file does not exist: " +
                               (scratch.path() / "missing.nds").string() + "\n");
}

TEST(ExtractCode, AFolderThatCannotBeMadeFailsAfterTheGameLine) {
    ScratchFolder scratch("extract-e2e");
    const auto rom = scratch.path() / "game.nds";
    save(rom, testing::write_test_image());
    // A plain file named file stands where the output folder's parent must go, so the folder
    // cannot be created.
    save(scratch.path() / "file", std::vector<u8>{1});
    auto run = extract(rom, scratch.path() / "file" / "code", scratch.path());
    EXPECT_EQ(run.status, 1);
    // The game line has already been printed when creation fails, so the image is identified
    // before anything is written.
    EXPECT_EQ(run.out, "Vellmoor (USA, QV7E)\n");
    // Only the prefix is checked, since the reason after the colon comes from the system.
    EXPECT_TRUE(run.err.starts_with("error: cannot create directory " +
                                    (scratch.path() / "file" / "code").string() + ": "))
        << run.err;
}

// The command-line tool packs what the test cartridge is made of, and Orvane reads it back.
TEST(ExtractCode, ImagesPackedByTheCommandLineToolExtract) {
    // The tool path lies in the build folder; without the tool, the test is skipped.
    const std::string tool = ORVANE_BINARY_DIR "/tools/orvane-ndstool";
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << "the image tool was not built";
    ScratchFolder scratch("extract-e2e");
    const auto spec = testing::test_spec();
    save(scratch.path() / "arm9.bin", spec.arm9.code);
    save(scratch.path() / "ov0.bin", spec.arm9_overlays[0].code);
    save(scratch.path() / "ov1.bin", spec.arm9_overlays[1].code);
    std::filesystem::create_directories(scratch.path() / "files" / "data");
    save(scratch.path() / "files" / "data" / "a.bin", std::vector<u8>(50, 7));
    const auto rom = scratch.path() / "cart.nds";

    // Overlay 0 is packed with blz and given bss and an init range, and overlay 1 with lz40 and
    // neither. The files folder holds a single 50-byte file.
    auto packed = run_program(
        tool,
        {"pack", rom.string(), "--arm9", (scratch.path() / "arm9.bin").string(), "--arm9-entry",
         "0x02000800", "--compress-arm9", "--title", "CARTRIDGE", "--overlay",
         "id=0,file=" + (scratch.path() / "ov0.bin").string() +
             ",load=0x02100000,bss=0x40,init_start=0x02100800,init_end=0x02100808,"
             "compress=blz",
         "--overlay",
         "id=1,file=" + (scratch.path() / "ov1.bin").string() + ",load=0x02100000,compress=lz40",
         "--files", (scratch.path() / "files").string()});
    ASSERT_EQ(packed.status, 0) << packed.err;

    auto info = run_program(tool, {"info", rom.string()});
    EXPECT_EQ(info.status, 0) << info.err;
    // The info output must give the packed title and this game code, and list the packed data file
    // as file 2.
    EXPECT_NE(info.out.find("title \"CARTRIDGE\", game code QV7E"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("file 2: data/a.bin"), std::string::npos) << info.out;

    const auto out = scratch.path() / "code";
    auto run = extract(rom, out, scratch.path());
    EXPECT_EQ(run.status, 0) << run.err;
    // The game line shows USA and QV7E, and the file count here is six.
    EXPECT_EQ(run.out, "Vellmoor (USA, QV7E)\nWrote 6 file(s) to " + out.string() + "\n");
    EXPECT_EQ(load(out / "overlay9_0000.bin"), spec.arm9_overlays[0].code);
    EXPECT_EQ(load(out / "overlay9_0001.bin"), spec.arm9_overlays[1].code);
    // bss=0x40 given when packing appears as 64 in the manifest, which writes it in decimal.
    EXPECT_NE(read_whole_file(out / "manifest.txt")
                  .find("overlay9 id=0 load=0x02100000 size=4096 bss=64 init_start=0x02100800 "
                        "init_end=0x02100808"),
              std::string::npos);

    // An overlay option without file and load is refused by the tool with status 2, followed by an
    // error line and its usage.
    auto usage = run_program(tool, {"pack", rom.string(), "--overlay", "id=0"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_TRUE(usage.err.starts_with("error: an overlay needs id, file and load\nusage: "))
        << usage.err;
}

}  // namespace
}  // namespace orvane
