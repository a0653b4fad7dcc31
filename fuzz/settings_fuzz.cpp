// The settings file reader takes any bytes without a crash, and what it makes of them is
// stable: the file it writes reads back without messages to the same file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using orvane::app::SettingsStore;
    static const SettingsStore fresh;
    SettingsStore settings = fresh;
    settings.read_text(std::string_view(reinterpret_cast<const char*>(data), size));
    std::string written = settings.file_text();

    SettingsStore again = fresh;
    if (!again.read_text(written).empty()) std::abort();
    if (again.file_text() != written) std::abort();
    return 0;
}
