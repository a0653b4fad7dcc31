/*
 * Turns the runtime's per-address interpreter counts into a tab-separated report of where code ran
 * interpreted. make_places builds one Place for each entry address, reads the instruction memory
 * holds there now, asks the runtime why no translation ran, and then sorts the places with
 * sort_places. format_places adds a header with totals and writes one line per place, using
 * memory_name and reason_text for the last two columns.
 */
#include "runtime/places_report.h"

#include <algorithm>

#include "base/text.h"
#include "runtime/runtime.h"

namespace orvane::runtime {

namespace {

// The questions are asked in this order. A translation found now means one existed but was not
// used when entered. Otherwise the overlay a translation was made for decides: the static program
// means the code has changed since, and any other overlay means it was not in memory.
int reason_at(Runtime& runtime, std::uint32_t address) {
    if (runtime.find_translated(address)) return int(NotNativeReason::kNotUsableWhenEntered);
    std::optional<std::int32_t> overlay = runtime.translation_overlay_at(address);
    if (!overlay) return int(NotNativeReason::kNoTranslation);
    return *overlay == game::ORVANE_STATIC_PROGRAM ? int(NotNativeReason::kProgramChanged)
                                                   : int(NotNativeReason::kOverlayNotLoaded);
}

const char* reason_text(int why) {
    switch (why) {
        case int(NotNativeReason::kNoTranslation):
            return "no translated code starts here";
        case int(NotNativeReason::kOverlayNotLoaded):
            return "translated for an overlay that was not in memory";
        case int(NotNativeReason::kProgramChanged):
            return "translated, but the program has changed this code since";
        case int(NotNativeReason::kNotUsableWhenEntered):
            return "translated, but not usable when entered";
        // Any value outside NotNativeReason leaves the why column empty.
        default:
            return "";
    }
}

}  // namespace

std::vector<Place> make_places(Runtime& runtime) {
    std::vector<Place> places;
    places.reserve(runtime.interpreter_entries().size());
    for (const auto& [address, counts] : runtime.interpreter_entries()) {
        Place place;
        place.address = address;
        place.entries = counts.entries;
        place.instructions = counts.instructions;
        place.why = reason_at(runtime, address);
        // Bit 0 only marks Thumb. Memory is read at the address with it cleared, 16 bits for Thumb
        // and 32 for ARM, and only where the bus has memory; elsewhere instruction keeps its
        // default of 0.
        std::uint32_t location = address & ~1u;
        place.readable = runtime.bus().is_memory(location);
        if (place.readable)
            place.instruction =
                (address & 1) ? runtime.bus().read16(location) : runtime.bus().read32(location);
        places.push_back(place);
    }
    sort_places(places);
    return places;
}

void sort_places(std::vector<Place>& places) {
    // Example: (500 instructions, 2 entries) and (500, 9) sort as the second, then the first; only
    // a tie in both counts keeps the order the places were made in.
    std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
        if (a.instructions != b.instructions) return a.instructions > b.instructions;
        return a.entries > b.entries;
    });
}

const char* memory_name(std::uint32_t address) {
    // Bit 0 is cleared first, so 0x02000001 names main memory just as 0x02000000 does. Ranges are
    // checked from the bottom up, so anything from 0x04000000 up to below 0xFFFF0000 is elsewhere.
    address &= ~1u;
    if (address < 0x02000000) return "fast code memory";
    if (address < 0x03000000) return "main memory";
    if (address < 0x04000000) return "shared memory";
    if (address >= 0xFFFF0000) return "BIOS (Orvane's own)";
    return "elsewhere";
}

std::string format_places(const std::vector<Place>& places) {
    // The totals are summed as unsigned long long to match the %llu format below.
    unsigned long long entries = 0, instructions = 0;
    for (const Place& place : places) {
        entries += place.entries;
        instructions += place.instructions;
    }
    std::string text =
        "# Orvane: where the game's code ran in the interpreter, not natively.\n"
        "# Each line is a place to look at: the most instructions interpreted first.\n"
        "# The instruction is what memory holds there as this is written.\n";
    text += format("# %zu places, entered %llu times, %llu instructions interpreted.\n",
                   places.size(), entries, instructions);
    text += "address\tset\tentries\tinstructions\tinstruction\tmemory\twhy\n";
    for (const Place& place : places) {
        bool thumb = (place.address & 1) != 0;
        // An unreadable place prints a dash; a Thumb one shows only its low 16 bits as four hex
        // digits, and an ARM one shows all eight.
        std::string instruction = !place.readable ? "-"
                                  : thumb         ? format("0x%04X", place.instruction & 0xFFFF)
                                                  : format("0x%08X", place.instruction);
        // The address column drops bit 0 because the set column already says Thumb or ARM:
        // 0x08000101 prints as 0x08000100 Thumb.
        text += format("0x%08X\t%s\t%llu\t%llu\t%s\t%s\t%s\n", place.address & ~1u,
                       thumb ? "Thumb" : "ARM", (unsigned long long)place.entries,
                       (unsigned long long)place.instructions, instruction.c_str(),
                       memory_name(place.address), reason_text(place.why));
    }
    return text;
}

}  // namespace orvane::runtime
