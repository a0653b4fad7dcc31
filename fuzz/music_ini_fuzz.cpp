// music.ini's reader takes any text: every message names its line, every entry a normalised
// sequence, and the loop made from the entry and tags of the same text always lies in the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "audio/music_ini.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::audio;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    MusicFolder folder;
    folder.path = "music";
    folder.files["MAP1.OGG"] = "music/map1.ogg";
    MusicEntries entries;
    double pack_volume = 1.0;
    std::vector<std::string> messages;
    read_music_ini(text, folder, entries, pack_volume, messages);
    for (const std::string& message : messages)
        if (message.rfind("music.ini, line ", 0) != 0) std::abort();
    if (!(pack_volume >= 0)) std::abort();

    // The text's first lines as a file's loop tags.
    std::map<std::string, std::string> tags;
    const char* keys[] = {"LOOPSTART", "LOOPEND", "LOOPLENGTH", "LOOP_LENGTH"};
    std::size_t at = 0;
    for (const char* key : keys) {
        if (at > text.size()) break;
        const std::size_t end = std::min(text.find('\n', at), text.size());
        tags[key] = std::string(text.substr(at, end - at));
        at = end + 1;
    }
    for (const auto& [name, entry] : entries) {
        if (name.rfind("SEQ_", 0) != 0 || entry.name != name) std::abort();
        for (std::uint64_t length : {std::uint64_t{1}, std::uint64_t{48000}}) {
            const LoopChoice loop = resolve_loop(entry, 44100, length, tags);
            if (!(loop.start < loop.end && loop.end <= length)) std::abort();
        }
    }
    return 0;
}
