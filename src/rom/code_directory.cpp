/*
 * Reads a code directory whose manifest.txt lists the ARM9 program and its overlays, one per line,
 * as a kind word followed by key=value fields. read_manifest splits each line into tokens and
 * wraps its fields in a ManifestLine. It hands "arm9" and "overlay9" lines to read_arm9 and
 * read_overlay, which take their numbers and load the named file beside the manifest through
 * read_program_file into a Program. Exactly one "arm9" line is required, and errors name the
 * manifest line they came from.
 */
#include "rom/code_directory.h"

#include <fstream>
#include <map>
#include <optional>
#include <string_view>

#include "base/text.h"

namespace orvane::rom {

namespace {

// ---- The code manifest ----

bool is_blank(char c) {
    // The same six characters that std::isspace accepts in the C locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Splits on runs of blanks; leading, trailing and repeated blanks give no empty tokens.
std::vector<std::string_view> tokens_of(std::string_view line) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !is_blank(line[i])) ++i;
        if (i > start) tokens.push_back(line.substr(start, i - start));
    }
    return tokens;
}

// An unsigned number in C notation: decimal, "0x" hexadecimal or a leading "0" for octal,
// taken whole and no larger than 32 bits.
std::optional<u32> parse_number(std::string_view text) {
    // Examples: "0x2000000" is 33554432, "010" is 8 and "0" is decimal 0, while "0x", "08", "1a"
    // and "4294967296" are rejected.
    unsigned base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0') {
        base = 8;
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    u64 value = 0;
    for (char c : text) {
        // Any character that is not a hex digit maps to base itself, so it is rejected.
        unsigned digit = c >= '0' && c <= '9'   ? c - '0'
                         : c >= 'a' && c <= 'f' ? c - 'a' + 10
                         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                : base;
        if (digit >= base) return std::nullopt;
        value = value * base + digit;
        // Checked after each digit, so the 64-bit value never grows far past 32 bits.
        if (value > 0xFFFFFFFF) return std::nullopt;
    }
    return static_cast<u32>(value);
}

std::string line_prefix(std::size_t line) {
    return "manifest line " + std::to_string(line) + ": ";
}

// One manifest line of a kind the reader uses, with its fields.
class ManifestLine {
public:
    // directory_ is kept as a reference, so the path passed in must outlive the line;
    // read_manifest builds each line inside its loop from its own parameter.
    ManifestLine(std::size_t number, std::string_view kind,
                 std::map<std::string, std::string, std::less<>> fields,
                 const std::filesystem::path& directory)
        : number_(number), kind_(kind), fields_(std::move(fields)), directory_(directory) {}

    // A missing field and one that is not a number give the same error.
    Result<u32> number(std::string_view key) const {
        auto found = fields_.find(key);
        std::optional<u32> value;
        if (found != fields_.end()) value = parse_number(found->second);
        if (!value) {
            return error(line_prefix(number_) + "'" + kind_ + "' needs a numeric field '" +
                         std::string(key) + "'");
        }
        return *value;
    }

    // The field "file", naming a file in the manifest's own directory.
    Result<std::filesystem::path> file() const {
        auto found = fields_.find("file");
        if (found == fields_.end() || !is_plain_file_name(found->second)) {
            return error(line_prefix(number_) + "'" + kind_ +
                         "' needs a field 'file' naming a file in the same directory");
        }
        return directory_ / path_from_utf8(found->second);
    }

private:
    static bool is_plain_file_name(std::string_view name) {
        return !name.empty() && name != "." && name != ".." &&
               name.find_first_of("/\\:") == std::string_view::npos;
    }

    std::size_t number_;
    std::string kind_;
    std::map<std::string, std::string, std::less<>> fields_;
    const std::filesystem::path& directory_;
};

Result<void> read_arm9(const ManifestLine& line, Program& program) {
    // Fields are checked in the order load, entry, file, and the first failure is returned; the
    // program changes only after the file has been read.
    auto load = line.number("load");
    if (!load) return std::move(load).take_error();
    auto entry = line.number("entry");
    if (!entry) return std::move(entry).take_error();
    auto path = line.file();
    if (!path) return std::move(path).take_error();
    auto bytes = read_program_file(*path);
    if (!bytes) return std::move(bytes).take_error();
    program.arm9 = std::move(*bytes);
    program.load = *load;
    program.entry = *entry;
    return {};
}

Result<void> read_overlay(const ManifestLine& line, Program& program) {
    Overlay overlay;
    u32 size = 0;
    // Each key is paired with the field it fills; size goes to a local that is used only to check
    // the file's length.
    std::pair<const char*, u32*> fields[] = {
        {"id", &overlay.id},
        {"load", &overlay.load},
        {"size", &size},
        {"bss", &overlay.bss},
        {"init_start", &overlay.init_start},
        {"init_end", &overlay.init_end},
    };
    // The first missing or malformed field ends the read with its error.
    for (auto [key, target] : fields) {
        auto value = line.number(key);
        if (!value) return std::move(value).take_error();
        *target = *value;
    }
    auto path = line.file();
    if (!path) return std::move(path).take_error();
    auto bytes = read_program_file(*path);
    if (!bytes) return std::move(bytes).take_error();
    // A 4096-byte file with size=4000 is refused, with both numbers in the message.
    if (bytes->size() != size) {
        return error(path_to_utf8(*path) + " is " + std::to_string(bytes->size()) +
                     " bytes, but the manifest says " + std::to_string(size));
    }
    overlay.data = std::move(*bytes);
    // Overlays are kept in manifest order.
    program.overlays.push_back(std::move(overlay));
    return {};
}

}  // namespace

Result<Program> read_manifest(std::istream& manifest, const std::filesystem::path& directory,
                              const std::filesystem::path& manifest_path) {
    Program program;
    bool have_arm9 = false;
    std::string text;
    // Lines are numbered from 1 for messages; a CR from a CRLF line end is dropped.
    for (std::size_t number = 1; std::getline(manifest, text); ++number) {
        std::string_view line = text;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto tokens = tokens_of(line);
        // Blank lines and lines whose first token starts with # are skipped; a # later on the line
        // is not a comment.
        if (tokens.empty() || tokens[0].front() == '#') continue;

        std::map<std::string, std::string, std::less<>> fields;
        for (std::size_t i = 1; i < tokens.size(); ++i) {
            std::size_t equals = tokens[i].find('=');
            // Each field needs an equals sign with a key before it; the value may be empty and may
            // itself hold '=', since only the first one splits.
            if (equals == 0 || equals == std::string_view::npos) {
                return error(line_prefix(number) + "expected key=value, found '" +
                             std::string(tokens[i]) + "'");
            }
            // A repeated key keeps its last value.
            fields.insert_or_assign(std::string(tokens[i].substr(0, equals)),
                                    std::string(tokens[i].substr(equals + 1)));
        }
        ManifestLine parsed(number, tokens[0], std::move(fields), directory);

        Result<void> read;
        if (tokens[0] == "arm9") {
            // A second arm9 line is refused even when the first was valid.
            if (have_arm9) return error(line_prefix(number) + "a second 'arm9'");
            read = read_arm9(parsed, program);
            have_arm9 = true;
        } else if (tokens[0] == "overlay9") {
            read = read_overlay(parsed, program);
        }
        if (!read) return std::move(read).take_error();
    }
    // Reaching the end of the file sets only eof and fail, so bad means a read error.
    if (manifest.bad()) return error("cannot read " + path_to_utf8(manifest_path));
    if (!have_arm9) return error(path_to_utf8(manifest_path) + " has no 'arm9' line");
    return program;
}

Result<Program> read_code_directory(const std::filesystem::path& directory) {
    std::filesystem::path manifest_path = directory / "manifest.txt";
    // Opened in binary; read_manifest drops the CR of CRLF lines itself.
    std::ifstream manifest(manifest_path, std::ios::binary);
    if (!manifest) return error("cannot open " + path_to_utf8(manifest_path));
    return read_manifest(manifest, directory, manifest_path);
}

Result<std::vector<u8>> read_program_file(const std::filesystem::path& path) {
    std::string name = path_to_utf8(path);
    std::error_code failure;
    // A size that cannot be read is reported as a file that cannot be opened, and the size limit
    // is checked before any memory is allocated.
    std::uintmax_t size = std::filesystem::file_size(path, failure);
    if (failure) return error("cannot open " + name);
    if (size > max_program_file_size) return error(name + " is too large to be program code");
    std::ifstream in(path, std::ios::binary);
    if (!in) return error("cannot open " + name);
    std::vector<u8> bytes(size);
    // An empty file gives an empty vector without a read; a file that shrank after its size was
    // taken fails the read.
    if (size > 0 &&
        !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        return error("cannot read " + name);
    }
    return bytes;
}

}  // namespace orvane::rom
