#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "runtime/places_report.h"
#include "runtime/runtime.h"

namespace orvane::app {

// The display's account of 3D frames the graphics hardware was asked to draw.
struct ThreeDFrames {
    std::uint64_t drawn_by_hardware = 0;
    std::uint64_t drawn_by_processor = 0;
    // Reason and frames, in the display's order.
    std::vector<std::pair<std::string, std::uint64_t>> reasons;
};

// The report's text: the runtime's places, then the 3D section.
std::string format_not_native_report(const std::vector<runtime::Place>& places,
                                     const ThreeDFrames& frames);

// Whether the report of places not run natively is written: there is a path, and the runtime
// holds more than one translated function (with none or one there is nothing to compare).
bool not_native_report_due(const runtime::Runtime& runtime, const std::filesystem::path& path);

// Writes the report, replacing the file, when it is due; a failed write is logged and changes
// nothing else. Answers whether it was due.
bool write_not_native_report(runtime::Runtime& runtime, const ThreeDFrames& frames,
                             const std::filesystem::path& path);

// The writing at the end of a run, which also says in the log where the report is.
void write_final_not_native_report(runtime::Runtime& runtime, const ThreeDFrames& frames,
                                   const std::filesystem::path& path);

}  // namespace orvane::app
