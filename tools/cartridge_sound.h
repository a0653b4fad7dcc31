#pragma once

#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "tools/sdat_writer.h"

namespace orvane::tools {

// The test cartridge's sound archive (data/sound/cart.sdat): the sequences its sequence scenes
// play, one bank and one wave archive. cartridge/src/scene_sequence.c holds the values they must
// reach, worked out by hand from these events.
Result<std::vector<u8>> cartridge_sound_archive();
// What the archive is written from.
Result<SdatContents> cartridge_sound_contents();

}  // namespace orvane::tools
