#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "nds/video/display.h"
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

// The display's counts and reasons, in its order.
ThreeDFrames three_d_frames(const nds::Display& display);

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

// When the report is written while the game runs: every 3,600 frames of a run, counted again
// from the start of each run (after a reset the new console's counters start from zero).
class NotNativeReportCountdown {
public:
    static constexpr std::uint32_t kFrames = 3600;

    // One frame of the run ended: whether the report is due now.
    bool frame_ended() {
        if (--left_ != 0) return false;
        left_ = kFrames;
        return true;
    }
    void restart() { left_ = kFrames; }

private:
    std::uint32_t left_ = kFrames;
};

// The writing at the end of a run, which also says in the log where the report is.
void write_final_not_native_report(runtime::Runtime& runtime, const ThreeDFrames& frames,
                                   const std::filesystem::path& path);

}  // namespace orvane::app
