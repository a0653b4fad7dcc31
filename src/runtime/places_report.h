#pragma once

#include <cstdint>
#include <string>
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

// The places, the most instructions first, then the most entries, then by address. Asking
// whether a translation runs now validates it as during play.
std::vector<Place> make_places(Runtime& runtime);

// The order of the report: instructions, most first, then entries, most first; places that tie
// keep their order (the address order they were made in).
void sort_places(std::vector<Place>& places);

// The report's text: header, counts and places.
std::string format_places(const std::vector<Place>& places);

// The name of the memory at a code address, as the report shows it.
const char* memory_name(std::uint32_t address);

}  // namespace orvane::runtime
