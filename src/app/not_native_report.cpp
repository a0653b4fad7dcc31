#include "app/not_native_report.h"

#include <fstream>

#include "app/log.h"
#include "base/text.h"

namespace orvane::app {

bool not_native_report_due(const runtime::Runtime& runtime, const std::filesystem::path& path) {
    return !path.empty() && runtime.entry_count() > 1;
}

bool write_not_native_report(runtime::Runtime& runtime, const runtime::ThreeDFrames& frames,
                             const std::filesystem::path& path) {
    if (!not_native_report_due(runtime, path)) return false;
    std::string text = runtime::format_places(runtime::make_places(runtime), frames);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) file.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (file) file.close();
    if (!file) log_warning("game", "the report of places not run natively could not be written");
    return true;
}

void write_final_not_native_report(runtime::Runtime& runtime, const runtime::ThreeDFrames& frames,
                                   const std::filesystem::path& path) {
    if (write_not_native_report(runtime, frames, path))
        log_info("game", "the places not run natively are listed in " + path_to_utf8(path));
}

}  // namespace orvane::app
