// Feeds arbitrary text to the code manifest reader. The files a manifest may name lie in a
// scratch folder made once per process, so that lines can also succeed.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "nds/program.h"

namespace {

namespace fs = std::filesystem;

const fs::path& code_folder() {
    static const fs::path folder = [] {
        fs::path path = fs::temp_directory_path() /
                        ("orvane-manifest-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(path);
        const std::pair<const char*, std::size_t> files[] = {
            {"arm9.bin", 64}, {"a", 4}, {"overlay9_0000.bin", 3}, {"0", 0}};
        for (auto [name, size] : files) {
            std::ofstream out(path / name, std::ios::binary);
            out << std::string(size, 'x');
        }
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(code_folder(), ignored);
        });
        return path;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream manifest(std::string(reinterpret_cast<const char*>(data), size));
    auto program = orvane::nds::read_manifest(manifest, code_folder(), code_folder() / "manifest.txt");
    if (program.ok()) {
        for (const auto& overlay : program->overlays) {
            if (overlay.data.size() > orvane::nds::max_program_file_size) __builtin_trap();
        }
    } else if (program.error().empty() || program.error().find('\n') != std::string::npos) {
        __builtin_trap();  // an error is one line of text
    }
    return 0;
}
