#pragma once

#include <filesystem>
#include <memory>

#include "audio/music_pack.h"

namespace orvane::rom {
class Rom;
}

namespace orvane::app {

// The replacement music of the user data folder's "music" folder, for the game's named
// sequences in the ROM's sound archives; logs what it found (category "music"). None without a
// user data folder, or when the game has no named sequence (no ROM: no sequences).
std::unique_ptr<audio::MusicPack> load_music_pack(const std::filesystem::path& user_data,
                                                  const rom::Rom* rom);

}  // namespace orvane::app
