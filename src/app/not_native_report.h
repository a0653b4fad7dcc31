#pragma once

#include <filesystem>

#include "runtime/places_report.h"
#include "runtime/runtime.h"

namespace orvane::app {

// Whether the report of places not run natively is written: there is a path, and the runtime
// holds more than one translated function (with none or one there is nothing to compare).
bool not_native_report_due(const runtime::Runtime& runtime, const std::filesystem::path& path);

// Writes the report, replacing the file, when it is due; a failed write is logged and changes
// nothing else. Answers whether it was due.
bool write_not_native_report(runtime::Runtime& runtime, const runtime::ThreeDFrames& frames,
                             const std::filesystem::path& path);

// The writing at the end of a run, which also says in the log where the report is.
void write_final_not_native_report(runtime::Runtime& runtime, const runtime::ThreeDFrames& frames,
                                   const std::filesystem::path& path);

}  // namespace orvane::app
