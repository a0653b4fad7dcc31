#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane::rom {

class Rom;

enum class Region { usa, europe, japan };

struct KnownGame {
    std::string_view game_code;
    Region region;
};

// The releases of Vellmoor that the program plays.
std::span<const KnownGame> known_games();

// The known-game row of the ROM's game code, or an error naming what the ROM says it is.
Result<KnownGame> identify_game(const Rom& rom);

// "USA", "Europe", "Japan", or "unknown" for any other value.
std::string region_name(Region region);

}  // namespace orvane::rom
