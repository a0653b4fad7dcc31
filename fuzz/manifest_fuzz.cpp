// Feeds arbitrary text to the code manifest reader. A few small files that a manifest may name
// lie in a scratch folder, so that lines can also succeed.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "rom/code_directory.h"

namespace {

namespace fs = std::filesystem;

// One folder for every run and process (libFuzzer ends without running exit handlers, so a
// folder per process would be left behind each time); a file is written only when missing.
const fs::path& code_folder() {
    static const fs::path folder = [] {
        fs::path path = fs::temp_directory_path() / "orvane-manifest-fuzz";
        fs::create_directories(path);
        const std::pair<const char*, std::size_t> files[] = {
            {"arm9.bin", 64}, {"a", 4}, {"overlay9_0000.bin", 3}, {"0", 0}};
        for (auto [name, size] : files) {
            std::error_code missing;
            if (fs::file_size(path / name, missing) == size && !missing) continue;
            std::ofstream out(path / name, std::ios::binary);
            out << std::string(size, 'x');
        }
        return path;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream manifest(std::string(reinterpret_cast<const char*>(data), size));
    auto program =
        orvane::rom::read_manifest(manifest, code_folder(), code_folder() / "manifest.txt");
    if (program.ok()) {
        for (const auto& overlay : program->overlays) {
            if (overlay.data.size() > orvane::rom::max_program_file_size) __builtin_trap();
        }
    } else if (program.error().empty() || program.error().find('\n') != std::string::npos) {
        __builtin_trap();  // an error is one line of text
    }
    return 0;
}
