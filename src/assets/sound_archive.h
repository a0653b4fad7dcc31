#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace orvane::assets {

// One sequence of a sound archive. `events` is a view into the archive's bytes, which the
// caller keeps alive.
struct ArchiveSequence {
    u32 index = 0;               // its position in the archive's sequence list
    std::string name;            // empty when the archive has no names
    std::span<const u8> events;  // from the SSEQ's first event to the file's end
    u16 bank = 0;
    u8 volume = 0;
    u8 player = 0;
};

// The sequences of an SDAT archive, in list order. Errors start with "sound archive: ".
Result<std::vector<ArchiveSequence>> read_sound_archive(std::span<const u8> bytes);

}  // namespace orvane::assets
