/*
 * Builds the replacement-music pack from the user data folder's "music" folder and the sequence
 * names in the ROM's sound archives. The folder is listed first, and music.ini is then read into
 * the same folder and entries and may set a volume for the whole pack. Entries left without a file
 * are dropped and the rest get the pack volume. Problems are only logged, and a pack is returned
 * whenever the game has a named sequence, even with no replacement entries.
 */
#include "app/music_loading.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/log.h"
#include "assets/sound_archive.h"
#include "base/text.h"
#include "rom/rom.h"

namespace orvane::app {

namespace {

constexpr std::uintmax_t kLargestIni = 1'048'576;

// Only ASCII letters change, so UTF-8 bytes pass through untouched; "Music.ini" becomes
// "MUSIC.INI", which makes the name tests below case-insensitive.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The folder's regular files, the .ogg files as entries, and music.ini's text if it is read.
void list_folder(audio::MusicFolder& folder, audio::MusicEntries& entries,
                 std::optional<std::filesystem::path>& ini) {
    std::error_code error;
    // A missing or unreadable folder leaves the folder and entries empty, with no message.
    if (!std::filesystem::is_directory(folder.path, error)) return;
    std::filesystem::directory_iterator it(folder.path, error), end;
    // An iteration error ends the listing but keeps what was listed so far.
    for (; !error && it != end; it.increment(error)) {
        std::error_code kind_error;
        if (!it->is_regular_file(kind_error)) continue;
        const std::filesystem::path& path = it->path();
        const std::string name = upper(path_to_utf8(path.filename()));
        // Names differing only in case share one key, so the file listed later replaces the
        // earlier one.
        folder.files[name] = path;
        if (name == "MUSIC.INI") ini = path;
        if (upper(path_to_utf8(path.extension())) != ".OGG") continue;
        const std::string sequence = audio::normalise_sequence_name(path_to_utf8(path.stem()));
        audio::MusicEntry& entry = entries[sequence];
        // The reset means a second .ogg whose stem normalises to the same name replaces the first
        // entirely; which one wins follows the directory's order.
        entry = {};
        entry.name = sequence;
        entry.file = path;
    }
}

std::optional<std::string> read_ini(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // When the size cannot be taken, the file is still read and the limit is enforced by the read
    // below.
    if (!error && size > kLargestIni) {
        log_warning("music", "music.ini is larger than a megabyte, and is not read");
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text;
    // Read at most one byte past the limit, in case the file grew since its size was taken.
    std::vector<char> buffer(kLargestIni + 1);
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // A file that cannot be opened reads zero bytes and yields empty text, not nullopt.
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > kLargestIni) {
        log_warning("music", "music.ini is larger than a megabyte, and is not read");
        return std::nullopt;
    }
    return std::string(buffer.data(), got);
}

bool ends_with_sdat(const std::string& path) {
    // Case-sensitive, so "a.SDAT" does not match.
    return path.size() >= 5 && path.compare(path.size() - 5, 5, ".sdat") == 0;
}

audio::SequenceIndex game_sequences(const rom::Rom& rom) {
    audio::SequenceIndex index;
    for (const auto& [path, id] : rom.files()) {
        if (!ends_with_sdat(path)) continue;
        auto bytes = rom.file(id);
        // A failed read or parse skips only this archive, and the others still supply sequences.
        if (!bytes) {
            log_warning("music", path + ": " + bytes.error());
            continue;
        }
        auto sequences = assets::read_sound_archive(*bytes);
        if (!sequences) {
            log_warning("music", path + ": " + sequences.error());
            continue;
        }
        for (const assets::ArchiveSequence& sequence : *sequences)
            index.add(sequence.name, sequence.events);
    }
    return index;
}

}  // namespace

std::unique_ptr<audio::MusicPack> load_music_pack(const std::filesystem::path& user_data,
                                                  const rom::Rom* rom) {
    if (user_data.empty()) return nullptr;
    audio::MusicFolder folder;
    folder.path = user_data / "music";
    audio::MusicEntries entries;
    std::optional<std::filesystem::path> ini_path;
    list_folder(folder, entries, ini_path);

    double pack_volume = 1.0;
    std::vector<std::string> messages;
    if (ini_path) {
        if (auto text = read_ini(*ini_path))
            audio::read_music_ini(*text, folder, entries, pack_volume, messages);
    }
    // erase returns the next iterator, which keeps the loop valid. A kept entry's volume is
    // scaled, so 0.8 with a pack volume of 0.5 gives 0.4.
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->second.file.empty()) {
            messages.push_back(it->first + ": no file named for it");
            it = entries.erase(it);
        } else {
            it->second.volume *= pack_volume;
            ++it;
        }
    }
    for (const std::string& message : messages) log_warning("music", message);
    const std::string folder_name = path_to_utf8(folder.path);
    if (entries.empty()) log_info("music", "no replacement music (none in " + folder_name + ")");

    audio::SequenceIndex index = rom ? game_sequences(*rom) : audio::SequenceIndex();
    // No ROM, or a ROM without named sequences, gives no pack.
    if (index.empty()) return nullptr;
    if (!entries.empty()) {
        log_info("music", std::to_string(entries.size()) + " pieces of replacement music in " +
                              folder_name + ", for " + std::to_string(index.size()) +
                              " named sequences of the game");
        for (const auto& [name, entry] : entries) {
            bool known = false;
            // Each game name is normalised like the file stems before comparing; an unmatched
            // entry is only warned about and stays in the pack.
            for (std::size_t i = 0; i < index.size() && !known; ++i)
                known = audio::normalise_sequence_name(index.sequence(i).name) == name;
            if (!known) {
                log_warning("music", path_to_utf8(entry.file.filename()) +
                                         ": the game has no sequence " + name);
            }
        }
    }
    auto pack = std::make_unique<audio::MusicPack>(std::move(index), std::move(entries));
    // The pack's warnings are logged as warnings and any other level as info.
    pack->set_report([](audio::MusicPack::Level level, const std::string& text) {
        log(level == audio::MusicPack::Level::warning ? LogLevel::kWarning : LogLevel::kInfo,
            "music", text);
    });
    return pack;
}

}  // namespace orvane::app
