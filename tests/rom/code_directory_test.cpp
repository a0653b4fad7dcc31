/*
 * Tests reading a code directory. Its manifest.txt holds one record per line, a kind word followed
 * by key=value fields, and it names the ARM9 program, its overlays and files beside the manifest.
 * The fixture writes three code files into a scratch folder. read then writes the given manifest
 * and calls read_code_directory, so each test supplies only manifest text. error_of expects a
 * failure and returns its message. The tests cover number formats, file names that would leave the
 * folder, line endings and comments, the first error stopping the read, problems with the named
 * files, the size limit and a failing stream.
 */
#include "rom/code_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/run_program.h"

namespace orvane::rom {
namespace {

namespace fs = std::filesystem;

// Opened in binary so the bytes land unchanged, with no newline translation.
void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A code directory with an ARM9 program of 8 bytes and two overlay files.
class CodeDirectory : public ::testing::Test {
protected:
    CodeDirectory() {
        // arm9.bin and overlay9_0001.bin are 8 bytes each and overlay9_0000.bin is 3; the size
        // checks below depend on these lengths.
        write_file(dir() / "arm9.bin", "ARM9CODE");
        write_file(dir() / "overlay9_0000.bin", "ov0");
        write_file(dir() / "overlay9_0001.bin", "overlay1");
    }

    const fs::path& dir() const { return scratch_.path(); }
    std::string manifest_path() const { return (dir() / "manifest.txt").string(); }

    Result<Program> read(std::string_view manifest) {
        write_file(dir() / "manifest.txt", manifest);
        return read_code_directory(dir());
    }
    std::string error_of(std::string_view manifest) {
        auto program = read(manifest);
        EXPECT_FALSE(program.ok()) << manifest;
        // A success returns an empty string, so the caller's comparison also fails, after the
        // EXPECT above has already shown the manifest.
        return program.ok() ? std::string() : program.error();
    }

private:
    testing::ScratchFolder scratch_{"code-directory"};
};

TEST_F(CodeDirectory, ReadsTheManifestAsTheExtractionWritesIt) {
    // Only the arm9 and overlay9 lines end up in the Program. The arm7 and bios9 lines name files
    // that were never written, and the read still succeeds.
    auto program = read(
        "# Orvane code manifest, version 1\n"
        "arm9 load=0x02000000 entry=0x02000800 file=arm9.bin\n"
        "arm7 load=0x02380000 entry=0x02380000 file=arm7.bin\n"
        "overlay9 id=0 load=0x02100000 size=3 bss=16 init_start=0x02100010 "
        "init_end=0x02100018 file=overlay9_0000.bin\n"
        "overlay9 id=1 load=0x02100000 size=8 bss=0 init_start=0 init_end=0 "
        "file=overlay9_0001.bin\n"
        "bios9 load=0xffff0000 entry=0xffff0018 file=bios9.bin\n");
    ASSERT_TRUE(program.ok()) << program.error();
    EXPECT_EQ(std::string(program->arm9.begin(), program->arm9.end()), "ARM9CODE");
    EXPECT_EQ(program->load, 0x02000000u);
    EXPECT_EQ(program->entry, 0x02000800u);
    // Nothing in a code directory supplies a header, so it stays empty.
    EXPECT_TRUE(program->header.empty());
    ASSERT_EQ(program->overlays.size(), 2u);
    const Overlay& first = program->overlays[0];
    EXPECT_EQ(first.id, 0u);
    EXPECT_EQ(first.load, 0x02100000u);
    EXPECT_EQ(first.bss, 16u);
    EXPECT_EQ(first.init_start, 0x02100010u);
    EXPECT_EQ(first.init_end, 0x02100018u);
    EXPECT_EQ(std::string(first.data.begin(), first.data.end()), "ov0");
    EXPECT_EQ(program->overlays[1].id, 1u);
    EXPECT_EQ(program->overlays[1].data.size(), 8u);
}

TEST_F(CodeDirectory, LineEndingsCommentsAndRepeatedKeys) {
    // CR LF, indented comments and a later copy of a key replacing the earlier one.
    auto program = read(
        "\r\n"
        "   # indented comment\r\n"
        "#arm9 load=1\r\n"
        "arm9# load=2 whatever=\r\n"
        "arm9 load=0x02000000 entry=0x02000800 file=arm9.bin load=0x02004000\r\n");
    ASSERT_TRUE(program.ok()) << program.error();
    // The later load= on the same line replaces the first, giving 0x02004000. The lines before are
    // blank, comments, or of the kind arm9#, which is not arm9.
    EXPECT_EQ(program->load, 0x02004000u);
    EXPECT_EQ(program->arm9.size(), 8u);
}

TEST_F(CodeDirectory, NumbersInEveryBase) {
    // Decimal, hexadecimal with either case of x, and octal after a leading 0 all give 0x02000000.
    for (const char* value : {"33554432", "0x2000000", "0X2000000", "0200000000"}) {
        auto program = read(std::string("arm9 load=") + value + " entry=0 file=arm9.bin\n");
        ASSERT_TRUE(program.ok()) << value << ": " << program.error();
        EXPECT_EQ(program->load, 0x02000000u) << value;
    }
    // 0xFFFFFFFF and its octal form 037777777777 are the largest values accepted.
    auto top = read("arm9 load=0xFFFFFFFF entry=037777777777 file=arm9.bin\n");
    ASSERT_TRUE(top.ok()) << top.error();
    EXPECT_EQ(top->entry, 0xFFFFFFFFu);

    // Each of these is refused: values past 32 bits, any sign, trailing letters, an empty value, a
    // bare 0x, an 8 in an octal number and a bad hex digit. With the space, the load field is left
    // empty.
    for (const char* value :
         {"0x100000000", "4294967296", "-1", "+1", "2k", "", "0x", "08", "0x0g", " "}) {
        EXPECT_EQ(error_of(std::string("arm9 load=") + value + " entry=0 file=arm9.bin\n"),
                  "manifest line 1: 'arm9' needs a numeric field 'load'")
            << "'" << value << "'";
    }
    // Line numbers start at 1 and count blank lines. A missing field gets the same message as a
    // malformed one.
    EXPECT_EQ(error_of("\narm9 load=0 file=arm9.bin\n"),
              "manifest line 2: 'arm9' needs a numeric field 'entry'");
}

TEST_F(CodeDirectory, FileNamesOutsideTheDirectoryAreRefused) {
    // ..arm9.bin really exists, so the final read shows such a name is accepted, not merely looked
    // up and missed.
    write_file(dir() / "..arm9.bin", "x");
    // Parent references, either kind of slash, a drive prefix, the two dot names and an empty name
    // are all refused with one message.
    for (const char* name :
         {"../arm9.bin", "sub/arm9.bin", "sub\\arm9.bin", "C:arm9.bin", ".", "..", ""}) {
        EXPECT_EQ(error_of(std::string("arm9 load=0 entry=0 file=") + name + "\n"),
                  "manifest line 1: 'arm9' needs a field 'file' naming a file in the same "
                  "directory")
            << name;
    }
    EXPECT_EQ(error_of("arm9 load=0 entry=0\n"),
              "manifest line 1: 'arm9' needs a field 'file' naming a file in the same "
              "directory");
    // A name that merely starts with dots is a name like any other.
    EXPECT_TRUE(read("arm9 load=0 entry=0 file=..arm9.bin\n").ok());
}

TEST_F(CodeDirectory, LinesOfOtherKindsAreCheckedThenIgnored) {
    const std::string arm9 = "arm9 load=0 entry=0 file=arm9.bin\n";
    // Other kinds of line are still split into fields, but their files are not required, so
    // missing.bin does no harm.
    EXPECT_TRUE(read("bios9 load=0xffff0000 file=missing.bin\narm7 x=\n" + arm9).ok());
    // A field without = fails even on an ignored line, and so does an empty key, while an empty
    // value such as x= passes.
    EXPECT_EQ(error_of("bios9 load=0xffff0000 x\n" + arm9),
              "manifest line 1: expected key=value, found 'x'");
    EXPECT_EQ(error_of(arm9 + "arm7 =value\n"),
              "manifest line 2: expected key=value, found '=value'");
}

TEST_F(CodeDirectory, ErrorsOfTheManifestItself) {
    // Errors about the manifest as a whole name its full path instead of a line number.
    EXPECT_EQ(error_of(""), manifest_path() + " has no 'arm9' line");
    EXPECT_EQ(error_of("# only a comment\narm7 load=0 entry=0 file=arm7.bin\n"),
              manifest_path() + " has no 'arm9' line");
    // The second arm9 is reported at its own line, 3, which counts the blank line before it.
    EXPECT_EQ(error_of("arm9 load=0 entry=0 file=arm9.bin\n\narm9 load=0 entry=0 file=arm9.bin\n"),
              "manifest line 3: a second 'arm9'");
    // The first error ends the reading, even before a later one that would also fail.
    EXPECT_EQ(error_of("overlay9 id=0 load=0 size=3 bss=0 init_start=0 file=overlay9_0000.bin\n"
                       "arm9 load=0 entry=0 file=arm9.bin\narm9 x\n"),
              "manifest line 1: 'overlay9' needs a numeric field 'init_end'");

    // With the manifest removed, the read fails at opening it.
    fs::remove(dir() / "manifest.txt");
    auto missing = read_code_directory(dir());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "cannot open " + manifest_path());
}

TEST_F(CodeDirectory, ErrorsOfTheFilesItNames) {
    const std::string missing = (dir() / "missing.bin").string();
    // A named file that is missing gives cannot open with its full path.
    EXPECT_EQ(error_of("arm9 load=0 entry=0 file=missing.bin\n"), "cannot open " + missing);

    // The manifest's size for an overlay must match the file exactly: 9 against an 8-byte file
    // fails.
    const std::string overlay = (dir() / "overlay9_0001.bin").string();
    EXPECT_EQ(error_of("arm9 load=0 entry=0 file=arm9.bin\n"
                       "overlay9 id=1 load=0 size=9 bss=0 init_start=0 init_end=0 "
                       "file=overlay9_0001.bin\n"),
              overlay + " is 8 bytes, but the manifest says 9");

    // A directory bearing a code file's name cannot be opened as a file, and it gets the same
    // message.
    fs::create_directory(dir() / "folder.bin");
    EXPECT_EQ(error_of("arm9 load=0 entry=0 file=folder.bin\n"),
              "cannot open " + (dir() / "folder.bin").string());
}

TEST_F(CodeDirectory, CodeFilesUpTo64MiB) {
    // Sparse files: the size is what counts.
    const fs::path limit = dir() / "limit.bin", above = dir() / "above.bin";
    write_file(limit, "");
    // Resizing empty files produces one file exactly at the limit and one a byte past it, without
    // writing their contents.
    fs::resize_file(limit, max_program_file_size);
    write_file(above, "");
    fs::resize_file(above, max_program_file_size + 1);

    auto bytes = read_program_file(limit);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    // A file of exactly max_program_file_size is read in full, so the limit is inclusive.
    EXPECT_EQ(bytes->size(), max_program_file_size);
    auto refused = read_program_file(above);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), above.string() + " is too large to be program code");

    auto empty_file = dir() / "empty.bin";
    write_file(empty_file, "");
    // An empty file reads as no bytes, not as an error.
    auto empty = read_program_file(empty_file);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

TEST(ManifestStream, AReadErrorIsNotTheEndOfTheFile) {
    std::istringstream manifest("arm9 load=0 entry=0 file=arm9.bin\n");
    // The stream holds a valid manifest but has badbit set, so read_manifest must report a read
    // failure, naming the path it was given, instead of treating the stream as ended.
    manifest.setstate(std::ios::badbit);
    auto program = read_manifest(manifest, "/nowhere", "/nowhere/manifest.txt");
    ASSERT_FALSE(program.ok());
    EXPECT_EQ(program.error(), "cannot read /nowhere/manifest.txt");
}

// ---- Code regions and placement helpers ----

}  // namespace
}  // namespace orvane::rom
