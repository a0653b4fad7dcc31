/*
 * Turns the runtime's places and the display's 3D frame counts into a text report and writes it
 * when the runtime holds more than one translated function. Callers take three_d_frames from the
 * display and pass it to either writer.
 */
#include "app/not_native_report.h"

#include <fstream>

#include "app/log.h"
#include "base/text.h"

namespace orvane::app {

ThreeDFrames three_d_frames(const nds::Display& display) {
    ThreeDFrames frames;
    frames.drawn_by_hardware = display.counters().frames_3d_graphics_hardware;
    frames.drawn_by_processor = display.counters().frames_3d_processor_instead;
    // The reasons are copied, so the result does not depend on the display afterwards.
    frames.reasons.assign(display.reasons_3d().begin(), display.reasons_3d().end());
    return frames;
}

std::string format_not_native_report(const std::vector<runtime::Place>& places,
                                     const ThreeDFrames& frames) {
    std::string text = runtime::format_places(places);
    text += format(
        "\n# 3D frames with the graphics hardware asked for: %llu drawn by it, %llu by "
        "the processor\n# frames\treason the processor drew them\n",
        (unsigned long long)frames.drawn_by_hardware,
        (unsigned long long)frames.drawn_by_processor);
    // Each reason line is the count, a tab and the reason text.
    for (const auto& [reason, count] : frames.reasons)
        text += format("%llu\t%s\n", (unsigned long long)count, reason.c_str());
    return text;
}

bool not_native_report_due(const runtime::Runtime& runtime, const std::filesystem::path& path) {
    return !path.empty() && runtime.entry_count() > 1;
}

bool write_not_native_report(runtime::Runtime& runtime, const ThreeDFrames& frames,
                             const std::filesystem::path& path) {
    if (!not_native_report_due(runtime, path)) return false;
    std::string text = format_not_native_report(runtime::make_places(runtime), frames);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // A failure to open, write or close leaves the stream failed and reaches the one warning
    // below; the answer is still true because the report was due.
    if (file) file.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (file) file.close();
    if (!file) log_warning("game", "the report of places not run natively could not be written");
    return true;
}

void write_final_not_native_report(runtime::Runtime& runtime, const ThreeDFrames& frames,
                                   const std::filesystem::path& path) {
    // The path is logged even after a failed write, because only whether the report was due comes
    // back.
    if (write_not_native_report(runtime, frames, path))
        log_info("game", "the places not run natively are listed in " + path_to_utf8(path));
}

}  // namespace orvane::app
