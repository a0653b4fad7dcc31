#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvane::runtime {

class Runtime;

// Why the interpreter ran at a place.
enum class NotNativeReason : int {
    kNoTranslation = 0,
    kOverlayNotLoaded = 1,
    kProgramChanged = 2,
    kNotUsableWhenEntered = 3,
};

// A code address where the interpreter was entered.
struct Place {
    std::uint32_t address = 0;  // bit 0 = Thumb
    std::uint64_t entries = 0;
    std::uint64_t instructions = 0;
    int why = 0;  // a NotNativeReason
    bool readable = false;
    std::uint32_t instruction = 0;  // what memory holds there now, when readable
};

// The display's account of 3D frames the graphics hardware was asked to draw.
struct ThreeDFrames {
    std::uint64_t drawn_by_hardware = 0;
    std::uint64_t drawn_by_processor = 0;
    // Reason and frames, in the display's order.
    std::vector<std::pair<std::string, std::uint64_t>> reasons;
};

// The places, the most instructions first, then the most entries, then by address. Asking
// whether a translation runs now validates it as during play.
std::vector<Place> make_places(Runtime& runtime);

// The order of the report: instructions, most first, then entries, most first; places that tie
// keep their order (the address order they were made in).
void sort_places(std::vector<Place>& places);

// The report's text: header, places, and the 3D section.
std::string format_places(const std::vector<Place>& places, const ThreeDFrames& frames);

// The name of the memory at a code address, as the report shows it.
const char* memory_name(std::uint32_t address);

}  // namespace orvane::runtime
