// orvane-ndstool: packs .nds images and converts files to and from BLZ and LZ40 (see
// tools/README.md).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "rom/blz.h"
#include "rom/lz40.h"
#include "rom/rom.h"
#include "tools/asset_writer.h"
#include "tools/blz_encoder.h"
#include "tools/cartridge_assets.h"
#include "tools/cartridge_sound.h"
#include "tools/image_writer.h"
#include "tools/lz40_encoder.h"

namespace {

using namespace orvane;

// Printed to standard output for --help and to standard error after every usage error, so it must
// stay in step with the option parsers below.
constexpr const char* usage_text =
    "usage: orvane-ndstool pack OUTPUT.nds --arm9 FILE [options]\n"
    "       orvane-ndstool blz-compress IN OUT [--raw-prefix N]\n"
    "       orvane-ndstool blz-decompress IN OUT\n"
    "       orvane-ndstool lz40-compress IN OUT [--extended-size]\n"
    "       orvane-ndstool lz40-decompress IN OUT\n"
    "       orvane-ndstool info IMAGE\n"
    "       orvane-ndstool sdat OUTPUT.sdat (the test cartridge's sound archive)\n"
    "       orvane-ndstool font OUTPUT [--bits 1|2|4|8] [--map direct|table|list] [--lz40]\n"
    "         (the test cartridge's menu font, NFTR)\n"
    "       orvane-ndstool picture PATH OUTPUT [--lz40|--plain] (the test cartridge's menu "
    "picture\n"
    "         at a look path such as data/config/bg.bin)\n"
    "pack options: --arm9-load ADDR --arm9-entry ADDR --arm7 FILE --arm7-load ADDR --arm7-entry "
    "ADDR\n"
    "  --compress-arm9 --arm9-raw-prefix N --overlay SPEC --arm7-overlay SPEC --files DIR\n"
    "  --game-code CODE --title TEXT --maker CODE --rom-version N\n"
    "overlay SPEC: "
    "id=N,file=PATH,load=ADDR[,bss=N][,init_start=ADDR][,init_end=ADDR][,compress=none|blz|lz40]\n";

// A command line that is not understood.
struct UsageError {
    // Thrown by the parsers and caught only in main, which prints the message and then the usage
    // text and exits with status 2; failures about files or their contents go through fail and
    // exit with 1.
    std::string message;
};

int fail(const std::string& message) {
    std::fprintf(stderr, "error: %s\n", message.c_str());
    return 1;
}

// Accepts what strtoull reads in base 0: decimal, 0x hexadecimal or octal with a leading 0, so
// "0x2000000" gives 33554432 and "010" gives 8. The first-character check turns away signs and a
// leading space, which strtoull would otherwise skip or accept. A value above 0xFFFFFFFF, such as
// "4294967296", yields no value.
std::optional<u32> parse_number(std::string_view text) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return std::nullopt;
    // strtoull needs a NUL-terminated string, which a string_view need not be.
    const std::string copy(text);
    char* end = nullptr;
    // Cleared so that any ERANGE seen below comes from this call and not an earlier one.
    errno = 0;
    const unsigned long long value = std::strtoull(copy.c_str(), &end, 0);
    // end must reach the terminator, so trailing text as in "12k" is rejected, and so is "0x" with
    // no digits, which parses only the 0.
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<u32>(value);
}

// Lets option parsers read a number in one expression; the message names the option and quotes the
// text, as in: --arm9-load needs a number, not "abc".
u32 number_or_throw(std::string_view option, std::string_view text) {
    auto value = parse_number(text);
    if (!value)
        throw UsageError{std::string(option) + " needs a number, not \"" + std::string(text) +
                         "\""};
    return *value;
}

// Reads the whole file into memory; an empty file gives an empty vector, and only bad() counts as
// a read failure.
Result<std::vector<u8>> read_bytes(const std::string& path) {
    std::ifstream in(path_from_utf8(path), std::ios::binary);
    if (!in) return error("cannot open " + path);
    std::vector<u8> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return error("cannot read " + path);
    return data;
}

// Creates or truncates the file. close() is called inside the success path, so a failure while
// flushing the buffered bytes leaves the stream failed and is reported. A failed open skips the
// write and reaches the same error.
Result<void> write_bytes(const std::string& path, std::span<const u8> bytes) {
    std::ofstream out(path_from_utf8(path), std::ios::binary | std::ios::trunc);
    if (out)
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    if (out) out.close();
    if (!out) return error("cannot write " + path);
    return {};
}

// The arguments after the command, taken one by one.
class Arguments {
public:
    // Copies argv[first] through argv[argc - 1]; run passes 2, so the program name and the command
    // are skipped.
    Arguments(int argc, char** argv, int first) : args_(argv + first, argv + argc) {}
    bool done() const { return next_ >= args_.size(); }
    std::string take() { return args_[next_++]; }
    // Takes the next argument whatever it looks like, so "--title --x" sets the title to "--x";
    // only running out of arguments is an error.
    std::string value_of(const std::string& option) {
        if (done()) throw UsageError{option + " needs a value"};
        return take();
    }
    // Unlike value_of, this refuses an argument starting with "--", so a forgotten positional is
    // reported as missing instead of an option being taken as a file name.
    std::string positional(const char* what) {
        if (done() || args_[next_].starts_with("--"))
            throw UsageError{std::string("missing ") + what};
        return take();
    }

private:
    std::vector<std::string> args_;
    std::size_t next_ = 0;
};

struct OverlayArgument {
    tools::OverlayImage overlay;
    std::string file;
};

// Reads comma-separated key=value fields, for example
// id=0,file=ov0.bin,load=0x2100000,compress=blz. A repeated key keeps its last value, and fields
// left out keep the OverlayImage defaults.
OverlayArgument parse_overlay(const std::string& spec) {
    OverlayArgument parsed;
    bool has_id = false, has_load = false;
    for (std::string_view field : split(spec, ',')) {
        const auto equals = field.find('=');
        // A field without '=' or with an empty key, such as "=5", is rejected; an empty value is
        // left to the checks for each key.
        if (equals == std::string_view::npos || equals == 0) {
            throw UsageError{"overlay fields are key=value, not \"" + std::string(field) + "\""};
        }
        const std::string_view key = field.substr(0, equals);
        const std::string_view value = field.substr(equals + 1);
        tools::OverlayImage& o = parsed.overlay;
        // The comma operator sets the flag only after number_or_throw has returned, so a bad
        // number never counts as a given id.
        if (key == "id")
            o.id = number_or_throw("overlay id", value), has_id = true;
        else if (key == "load")
            o.load = number_or_throw("overlay load", value), has_load = true;
        else if (key == "bss")
            o.bss = number_or_throw("overlay bss", value);
        else if (key == "init_start")
            o.init_start = number_or_throw("overlay init_start", value);
        else if (key == "init_end")
            o.init_end = number_or_throw("overlay init_end", value);
        else if (key == "file")
            parsed.file = std::string(value);
        else if (key == "compress") {
            if (value == "none")
                o.storage = tools::OverlayStorage::plain;
            else if (value == "blz")
                o.storage = tools::OverlayStorage::blz;
            else if (value == "lz40")
                o.storage = tools::OverlayStorage::lz40;
            else
                throw UsageError{"overlay compress is none, blz or lz40, not \"" +
                                 std::string(value) + "\""};
        } else {
            throw UsageError{"unknown overlay field \"" + std::string(key) + "\""};
        }
    }
    // The empty-file test also catches an explicit "file=" with no path.
    if (!has_id || !has_load || parsed.file.empty())
        throw UsageError{"an overlay needs id, file and load"};
    return parsed;
}

// Parses every option before opening any file, so a usage error comes before any I/O. It then
// reads the ARM9 and optional ARM7 binaries, each overlay's file and the optional folder, and
// passes the spec to write_image. Any read or build failure stops with status 1 before the output
// is written.
int pack(Arguments& args) {
    const std::string output = args.positional("output file");
    tools::ImageSpec spec;
    std::string arm9_file, arm7_file, files_folder;
    std::optional<u32> arm9_entry, arm7_entry;
    std::vector<OverlayArgument> arm9_overlays, arm7_overlays;
    while (!args.done()) {
        const std::string option = args.take();
        // Scalar options may repeat and the last one wins; --overlay and --arm7-overlay accumulate
        // in command-line order, which is the order the overlays enter the spec.
        if (option == "--arm9")
            arm9_file = args.value_of(option);
        else if (option == "--arm9-load")
            spec.arm9.load = number_or_throw(option, args.value_of(option));
        else if (option == "--arm9-entry")
            arm9_entry = number_or_throw(option, args.value_of(option));
        else if (option == "--arm7")
            arm7_file = args.value_of(option);
        else if (option == "--arm7-load")
            spec.arm7.load = number_or_throw(option, args.value_of(option));
        else if (option == "--arm7-entry")
            arm7_entry = number_or_throw(option, args.value_of(option));
        else if (option == "--compress-arm9")
            spec.compress_arm9 = true;
        else if (option == "--arm9-raw-prefix")
            spec.arm9_raw_prefix = number_or_throw(option, args.value_of(option));
        else if (option == "--overlay")
            arm9_overlays.push_back(parse_overlay(args.value_of(option)));
        else if (option == "--arm7-overlay")
            arm7_overlays.push_back(parse_overlay(args.value_of(option)));
        else if (option == "--files")
            files_folder = args.value_of(option);
        else if (option == "--game-code")
            spec.game_code = args.value_of(option);
        else if (option == "--title")
            spec.title = args.value_of(option);
        else if (option == "--maker")
            spec.maker_code = args.value_of(option);
        else if (option == "--rom-version") {
            const u32 version = number_or_throw(option, args.value_of(option));
            if (version > 0xFF) throw UsageError{"--rom-version is at most 255"};
            spec.rom_version = static_cast<u8>(version);
        } else {
            throw UsageError{"unknown option " + option};
        }
    }
    if (arm9_file.empty()) throw UsageError{"pack needs --arm9"};

    auto arm9 = read_bytes(arm9_file);
    if (!arm9) return fail(arm9.error());
    spec.arm9.code = std::move(*arm9);
    // Without --arm9-entry the entry is the load address as it stands after parsing, so
    // --arm9-load 0x2000000 alone gives entry 0x2000000.
    spec.arm9.entry = arm9_entry.value_or(spec.arm9.load);
    if (!arm7_file.empty()) {
        auto arm7 = read_bytes(arm7_file);
        if (!arm7) return fail(arm7.error());
        spec.arm7.code = std::move(*arm7);
    }
    // Set from the ARM7 load address even when no --arm7 file was given.
    spec.arm7.entry = arm7_entry.value_or(spec.arm7.load);
    // Walks both overlay lists through pointers so one loop fills the ARM9 and ARM7 lists alike;
    // each overlay is moved out after its code is attached.
    for (auto [list, target] : {std::pair{&arm9_overlays, &spec.arm9_overlays},
                                std::pair{&arm7_overlays, &spec.arm7_overlays}}) {
        for (OverlayArgument& argument : *list) {
            auto code = read_bytes(argument.file);
            if (!code) return fail(code.error());
            argument.overlay.code = std::move(*code);
            target->push_back(std::move(argument.overlay));
        }
    }
    if (!files_folder.empty()) {
        auto files = tools::read_folder(path_from_utf8(files_folder));
        if (!files) return fail(files.error());
        spec.files = std::move(*files);
    }

    auto image = tools::write_image(spec);
    if (!image) return fail(image.error());
    if (auto written = write_bytes(output, image->bytes); !written) return fail(written.error());
    return 0;
}

// Handles the four conversion commands. Each option is accepted only with its own command, so
// --raw-prefix with lz40-compress is an unknown option. The output is written only after the
// conversion succeeds.
int convert(Arguments& args, const std::string& command) {
    const std::string input_path = args.positional("input file");
    const std::string output_path = args.positional("output file");
    std::size_t raw_prefix = 0;
    bool extended = false;
    while (!args.done()) {
        const std::string option = args.take();
        if (option == "--raw-prefix" && command == "blz-compress")
            raw_prefix = number_or_throw(option, args.value_of(option));
        else if (option == "--extended-size" && command == "lz40-compress")
            extended = true;
        else
            throw UsageError{"unknown option " + option};
    }
    auto input = read_bytes(input_path);
    if (!input) return fail(input.error());

    std::vector<u8> output;
    if (command == "blz-compress") {
        auto packed = tools::encode_blz(*input, raw_prefix);
        // A result without a value is reported as the input not shrinking, and no output file is
        // written.
        if (!packed) return fail(input_path + " does not shrink under BLZ compression");
        output = std::move(*packed);
    } else if (command == "blz-decompress") {
        auto unpacked = rom::decode_blz(*input);
        if (!unpacked) return fail(unpacked.error());
        output = std::move(*unpacked);
    } else if (command == "lz40-compress") {
        output = tools::encode_lz40(*input, extended);
    } else {
        auto unpacked = rom::decode_lz40_file(*input);
        if (!unpacked) return fail(unpacked.error());
        output = std::move(*unpacked);
    }
    if (auto written = write_bytes(output_path, output); !written) return fail(written.error());
    return 0;
}

// The temporary string from format lives until the end of the printf call, so its c_str() stays
// valid while printing; an uncompressed overlay prints nothing after its file id.
void print_overlays(const char* kind, const std::vector<rom::OverlayEntry>& overlays) {
    for (const rom::OverlayEntry& o : overlays) {
        std::printf("%s overlay %u: load 0x%08x, %u bytes, bss %u, init 0x%08x-0x%08x, file %u%s\n",
                    kind, o.id, o.ram_address, o.ram_size, o.bss_size, o.static_init_start,
                    o.static_init_end, o.file_id,
                    o.compressed ? format(", BLZ %u bytes", o.compressed_size).c_str() : "");
    }
}

// Takes exactly one image path. Warnings collected while loading are printed last and leave the
// exit status at 0.
int info(Arguments& args) {
    const std::string path = args.positional("image");
    if (!args.done()) throw UsageError{"unexpected argument " + args.take()};
    auto rom = rom::Rom::load(path_from_utf8(path));
    if (!rom) return fail(rom.error());
    const rom::Header& h = rom->header();
    std::printf("title \"%s\", game code %s, maker %s, version %u, capacity %u, %u bytes used\n",
                h.title.c_str(), h.game_code.c_str(), h.maker_code.c_str(), h.rom_version,
                h.device_capacity, h.total_used_size);
    for (auto [name, p] : {std::pair{"ARM9", &h.arm9}, std::pair{"ARM7", &h.arm7}}) {
        std::printf("%s: offset 0x%x, %u bytes, load 0x%08x, entry 0x%08x\n", name, p->rom_offset,
                    p->size, p->load, p->entry);
    }
    // The start-up parameter line appears only when the loader found that block.
    if (const auto& block = rom->startup_parameters()) {
        std::printf("SDK start-up parameters at 0x%zx: compression marker 0x%08x\n", block->offset,
                    block->compressed_static_end);
    }
    print_overlays("ARM9", rom->arm9_overlays());
    print_overlays("ARM7", rom->arm7_overlays());
    for (const auto& [name, id] : rom->files()) std::printf("file %u: %s\n", id, name.c_str());
    for (const std::string& warning : rom->warnings())
        std::printf("warning: %s\n", warning.c_str());
    return 0;
}

// Writes the archive built by cartridge_sound_archive; any argument after the output path is
// rejected.
int sdat(Arguments& args) {
    const std::string output = args.positional("output file");
    if (!args.done()) throw UsageError{"unknown option " + args.take()};
    auto archive = tools::cartridge_sound_archive();
    if (!archive) return fail(archive.error());
    if (auto written = write_bytes(output, *archive); !written) return fail(written.error());
    return 0;
}

int font(Arguments& args) {
    const std::string output = args.positional("output file");
    // The defaults are 2 bits per pixel and map code 0; --map turns direct, table and list into 0,
    // 1 and 2 for cartridge_font.
    int bits = 2, map = 0;
    bool compress = false;
    while (!args.done()) {
        const std::string option = args.take();
        if (option == "--bits") {
            const u32 value = number_or_throw(option, args.value_of(option));
            if (value != 1 && value != 2 && value != 4 && value != 8)
                throw UsageError{"--bits is 1, 2, 4 or 8"};
            bits = static_cast<int>(value);
        } else if (option == "--map") {
            const std::string kind = args.value_of(option);
            if (kind == "direct")
                map = 0;
            else if (kind == "table")
                map = 1;
            else if (kind == "list")
                map = 2;
            else
                throw UsageError{"--map is direct, table or list"};
        } else if (option == "--lz40") {
            compress = true;
        } else {
            throw UsageError{"unknown option " + option};
        }
    }
    std::vector<u8> bytes = tools::write_nftr(tools::cartridge_font(bits, map));
    // Compressed with the non-extended LZ40 size field.
    if (compress) bytes = tools::encode_lz40(bytes, false);
    if (auto written = write_bytes(output, bytes); !written) return fail(written.error());
    return 0;
}

int picture(Arguments& args) {
    const std::string path = args.positional("picture path");
    const std::string output = args.positional("output file");
    // Has three states. With neither option, the bytes are written as cartridge_picture returns
    // them. With either option, the bytes first pass through rom::maybe_lz40; --lz40 then encodes
    // that result, while --plain writes it as it comes. The last of the two options wins.
    std::optional<bool> compress;
    while (!args.done()) {
        const std::string option = args.take();
        if (option == "--lz40")
            compress = true;
        else if (option == "--plain")
            compress = false;
        else
            throw UsageError{"unknown option " + option};
    }
    auto bytes = tools::cartridge_picture(path);
    if (!bytes) return fail(bytes.error());
    if (compress) {
        std::vector<u8> plain = rom::maybe_lz40(*bytes);
        *bytes = *compress ? tools::encode_lz40(plain, false) : std::move(plain);
    }
    if (auto written = write_bytes(output, *bytes); !written) return fail(written.error());
    return 0;
}

// Dispatches on argv[1]; --help and -h count only as the command itself, never as options to
// another command.
int run(int argc, char** argv) {
    if (argc < 2) throw UsageError{"no command"};
    const std::string command = argv[1];
    Arguments args(argc, argv, 2);
    if (command == "pack") return pack(args);
    if (command == "info") return info(args);
    if (command == "sdat") return sdat(args);
    if (command == "font") return font(args);
    if (command == "picture") return picture(args);
    if (command == "blz-compress" || command == "blz-decompress" || command == "lz40-compress" ||
        command == "lz40-decompress") {
        return convert(args, command);
    }
    if (command == "--help" || command == "-h") {
        std::fputs(usage_text, stdout);
        return 0;
    }
    throw UsageError{"unknown command " + command};
}

}  // namespace

// Only UsageError is caught here, giving status 2; the commands return 0 on success and 1 through
// fail.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const UsageError& failure) {
        std::fprintf(stderr, "error: %s\n%s", failure.message.c_str(), usage_text);
        return 2;
    }
}
