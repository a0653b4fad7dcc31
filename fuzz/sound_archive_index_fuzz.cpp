// Reads outside bytes as a sound archive's sequence index. Nothing may crash, read outside the
// input or hang, and every sequence's events must be a view into the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "assets/sound_archive.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto sequences = assets::read_sound_archive(std::span<const u8>(data, size));
    if (!sequences) return 0;
    u32 last = 0;
    for (std::size_t n = 0; n < sequences->size(); ++n) {
        const assets::ArchiveSequence& sequence = (*sequences)[n];
        if (n > 0 && sequence.index <= last) std::abort();
        last = sequence.index;
        if (sequence.name.size() > 256) std::abort();
        if (!sequence.events.empty() &&
            (sequence.events.data() < data ||
             sequence.events.data() + sequence.events.size() > data + size))
            std::abort();
    }
    return 0;
}
