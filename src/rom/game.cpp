/*
 * Matches a parsed ROM's game code against a fixed table of three releases. When nothing matches,
 * it builds an error that shows what the ROM claims to be and lists every accepted code with its
 * region.
 */
#include "rom/game.h"

#include <array>

#include "rom/rom.h"

namespace orvane::rom {

namespace {

constexpr std::array<KnownGame, 3> games = {{
    {"QV7E", Region::usa},
    {"QV7P", Region::europe},
    {"QV7J", Region::japan},
}};

// Header text is shown as printable ASCII only; anything else would garble the message.
std::string printable(std::string_view text) {
    // Each byte outside 32..126 becomes '?', including each byte of a multibyte UTF-8 character.
    std::string shown(text);
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
    }
    return shown;
}

}  // namespace

std::span<const KnownGame> known_games() {
    return games;
}

Result<KnownGame> identify_game(const Rom& rom) {
    for (const KnownGame& game : games) {
        if (rom.game_code() == game.game_code) return game;
    }
    // The codes listed after this text come from the table, giving "QV7E (USA), QV7P (Europe),
    // QV7J (Japan)".
    std::string message =
        "this is a valid Nintendo DS ROM, but not Vellmoor. It identifies itself as \"" +
        printable(rom.title()) + "\" with game code " + printable(rom.game_code()) +
        "; expected one of: ";
    for (std::size_t i = 0; i < games.size(); ++i) {
        if (i > 0) message += ", ";
        message += std::string(games[i].game_code) + " (" + region_name(games[i].region) + ")";
    }
    return error(std::move(message));
}

std::string region_name(Region region) {
    switch (region) {
        case Region::usa:
            return "USA";
        case Region::europe:
            return "Europe";
        case Region::japan:
            return "Japan";
    }
    // Reached only for a value outside the three enumerators, such as one cast from an integer.
    return "unknown";
}

}  // namespace orvane::rom
