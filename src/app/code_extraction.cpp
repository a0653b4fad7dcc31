#include "app/code_extraction.h"

#include <cstdio>

namespace orvane::app {

int run_code_extraction(const std::string& rom_path, const std::string& directory) {
    (void)rom_path;
    (void)directory;
    std::fputs("error: code extraction is not built into this program yet\n", stderr);
    return 1;
}

}  // namespace orvane::app
