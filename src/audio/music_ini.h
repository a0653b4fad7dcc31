#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace orvane::audio {

// A place in a file: a sample number, or seconds.
struct Place {
    double value = 0;
    bool seconds = false;
    bool present = false;

    // The frame at a sample rate: seconds × rate rounded, halves away from zero.
    u64 frame(u32 rate) const;
};

// "150", "12.5", ".5", "5.": 1 to 20 characters of digits with at most one ".".
std::optional<double> parse_number(std::string_view text);
// "441000" (samples), "12.5s" or "12.5 s" (seconds), "1:02.5" (minutes and seconds).
std::optional<Place> parse_place(std::string_view text);

// map1, Seq_Map1 and SEQ_MAP1 all become SEQ_MAP1.
std::string normalise_sequence_name(std::string_view name);

// What the music folder and music.ini say of one of the game's sequences.
struct MusicEntry {
    std::string name;  // normalised
    std::filesystem::path file;
    Place loop_start;
    Place loop_end;
    std::optional<bool> loop;
    double volume = 1.0;
};

using MusicEntries = std::map<std::string, MusicEntry>;

// The music folder's regular files, by upper-cased file name.
struct MusicFolder {
    std::filesystem::path path;
    std::map<std::string, std::filesystem::path> files;
};

// Reads music.ini into the entries (adding the sections it names) and the pack's volume
// factor; every line it cannot use adds its message.
void read_music_ini(std::string_view text, const MusicFolder& folder, MusicEntries& entries,
                    double& pack_volume, std::vector<std::string>& messages);

// How a file loops, from the entry and then the file's own tags.
struct LoopChoice {
    bool loop = true;
    u64 start = 0;
    u64 end = 0;
    std::string message;  // empty, or why the whole file loops
};

LoopChoice resolve_loop(const MusicEntry& entry, u32 rate, u64 length,
                        const std::map<std::string, std::string>& tags);

}  // namespace orvane::audio
