/*
 * Reads music.ini into per-sequence entries and the pack's volume factor, and later turns an
 * entry's loop settings into frame numbers for one opened file. read_music_ini walks the text line
 * by line and remembers the current section; values go through parse_number, parse_place and
 * parse_yes_no, and bad lines only add messages. resolve_loop prefers the entry's places, then the
 * file's tags, and converts each with Place::frame at the file's rate before limiting to the
 * file's length.
 */
#include "audio/music_ini.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/text.h"

namespace orvane::audio {

namespace {

// Only ASCII a to z change; every other byte, including UTF-8, is copied unchanged.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Empty text is false, so ":5" has no minutes and is refused.
bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Case-insensitive by upper-casing first; any other word gives nullopt and the caller reports it.
std::optional<bool> parse_yes_no(std::string_view text) {
    const std::string word = upper(text);
    if (word == "YES" || word == "ON" || word == "TRUE" || word == "1") return true;
    if (word == "NO" || word == "OFF" || word == "FALSE" || word == "0") return false;
    return std::nullopt;
}

std::string in_quotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// The first of the tags whose value is a place.
Place tag_place(const std::map<std::string, std::string>& tags, const char* first,
                const char* second) {
    // The first key is tried before the second; a tag present but unreadable falls through, so
    // LOOPSTART = "abc" with LOOP_START = "1000" gives 1000 samples. With neither, the result is a
    // default Place whose present is false.
    for (const char* key : {first, second}) {
        auto found = tags.find(key);
        if (found == tags.end()) continue;
        if (auto place = parse_place(found->second)) return *place;
    }
    return {};
}

}  // namespace

u64 Place::frame(u32 rate) const {
    // Seconds are scaled and rounded, e.g. 1.5 s at 44100 Hz gives 66150; a sample number is used
    // as written and truncated by the cast below.
    double frames = seconds ? std::round(value * rate) : value;
    // Far past any file: the callers limit it to the file's length.
    if (!(frames < 1.8e19)) return ~u64{0};
    return frames <= 0 ? 0 : static_cast<u64>(frames);
}

std::optional<double> parse_number(std::string_view text) {
    // The 20-character limit keeps every accepted value well inside a double's range.
    if (text.empty() || text.size() > 20) return std::nullopt;
    int points = 0;
    int digits = 0;
    for (char c : text) {
        if (c == '.') {
            ++points;
        } else if (c >= '0' && c <= '9') {
            ++digits;
        } else {
            return std::nullopt;
        }
    }
    // "." alone has no digit and "1.2.3" has two points; both are refused.
    if (points > 1 || digits == 0) return std::nullopt;
    // "5." and ".5" are numbers here; from_chars wants a digit on both sides of the point.
    std::string padded = "0" + std::string(text) + (text.back() == '.' ? "0" : "");
    double value = 0;
    auto [end, code] = std::from_chars(padded.data(), padded.data() + padded.size(), value);
    // The whole padded text must be consumed, or nothing is returned.
    if (code != std::errc() || end != padded.data() + padded.size()) return std::nullopt;
    return value;
}

std::optional<Place> parse_place(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    // "1:02.5" gives 62.5 seconds; the minutes must be plain digits, while the seconds may have a
    // fraction.
    if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        const std::string_view minutes_text = text.substr(0, colon);
        const std::string_view seconds_text = text.substr(colon + 1);
        if (!all_digits(minutes_text)) return std::nullopt;
        auto minutes = parse_number(minutes_text);
        auto seconds = parse_number(seconds_text);
        // Seconds of 60 or more are refused, so "1:60" is not a place.
        if (!minutes || !seconds || *seconds >= 60) return std::nullopt;
        return Place{*minutes * 60 + *seconds, true, true};
    }
    if (text.back() == 's' || text.back() == 'S') {
        // The suffix is removed before trimming, so "12.5 s" reads as 12.5 seconds.
        auto seconds = parse_number(trim(text.substr(0, text.size() - 1)));
        if (!seconds) return std::nullopt;
        return Place{*seconds, true, true};
    }
    // Without a colon or "s" only whole sample numbers are taken, so "12.5" is refused here.
    if (!all_digits(text)) return std::nullopt;
    auto samples = parse_number(text);
    if (!samples) return std::nullopt;
    return Place{*samples, false, true};
}

std::string normalise_sequence_name(std::string_view name) {
    std::string out = upper(trim(name));
    // rfind with position 0 tests the prefix; the name is already upper-cased, so "seq_x" becomes
    // "SEQ_X" rather than "SEQ_SEQ_X".
    if (out.rfind("SEQ_", 0) != 0) out = "SEQ_" + out;
    return out;
}

void read_music_ini(std::string_view text, const MusicFolder& folder, MusicEntries& entries,
                    double& pack_volume, std::vector<std::string>& messages) {
    enum class Section { none, pack, entry };
    Section section = Section::none;
    MusicEntry* entry = nullptr;
    std::size_t number = 0;
    std::size_t start = 0;
    // The "<=" reads a last line that has no newline; text ending in a newline produces one more
    // empty line, which is skipped.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Every line counts, blank or comment, so messages give the line's place in the file.
        ++number;
        // Everything from the first ';' or '#' is dropped, wherever it appears, so no value can
        // contain either.
        if (const std::size_t comment = line.find_first_of(";#"); comment != std::string_view::npos)
            line = line.substr(0, comment);
        line = trim(line);
        if (line.empty()) continue;
        const std::string where = "music.ini, line " + std::to_string(number) + ": ";
        auto complain = [&](const std::string& what) { messages.push_back(where + what); };

        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 2) {
                complain("a section's name has no ']'");
                continue;
            }
            // Section names are case-insensitive; "[pack]" selects the pack, and any other name is
            // a sequence.
            const std::string name = upper(trim(line.substr(1, line.size() - 2)));
            if (name == "PACK") {
                section = Section::pack;
                entry = nullptr;
            } else {
                const std::string key = normalise_sequence_name(name);
                // operator[] adds the entry or reuses one, so a repeated section merges into the
                // same entry and later keys overwrite earlier ones; the pointer stays valid
                // because std::map never moves its nodes on insertion.
                entry = &entries[key];
                entry->name = key;
                section = Section::entry;
            }
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            complain("not \"name = value\"");
            continue;
        }
        const std::string key = upper(trim(line.substr(0, equals)));
        const std::string_view value = trim(line.substr(equals + 1));
        switch (section) {
            case Section::none:
                complain(in_quotes(key) + " before any [section]");
                break;
            case Section::pack:
                // Only VOLUME with a readable number is taken; 80 becomes a factor of 0.8.
                if (auto percent = parse_number(value); key == "VOLUME" && percent) {
                    pack_volume = *percent / 100;
                } else {
                    complain("the pack takes only \"volume = percent\"");
                }
                break;
            case Section::entry:
                if (key == "FILE") {
                    std::string_view last = value;
                    if (const std::size_t slash = last.find_last_of("/\\");
                        slash != std::string_view::npos)
                        last = last.substr(slash + 1);
                    // Only the last path part is compared, upper-cased, with the folder's listing:
                    // "Music\\Town.ogg" looks up "TOWN.OGG" and uses the listed path, otherwise
                    // the value is joined to the folder's path as written.
                    auto known = folder.files.find(upper(last));
                    entry->file = known != folder.files.end() && !last.empty()
                                      ? known->second
                                      : folder.path / path_from_utf8(value);
                } else if (key == "LOOP_START" || key == "LOOP_END") {
                    auto place = parse_place(value);
                    if (!place) {
                        complain(in_quotes(value) +
                                 " is not a place (a sample number, 12.5s or 1:02.5)");
                    } else if (key == "LOOP_START") {
                        entry->loop_start = *place;
                    } else {
                        entry->loop_end = *place;
                    }
                } else if (key == "LOOP") {
                    if (auto yes = parse_yes_no(value)) {
                        entry->loop = *yes;
                    } else {
                        complain("loop is yes or no");
                    }
                } else if (key == "VOLUME") {
                    if (auto percent = parse_number(value)) {
                        entry->volume = *percent / 100;
                    } else {
                        complain("volume is a percentage");
                    }
                } else {
                    complain(in_quotes(key) + " is not known");
                }
                break;
        }
    }
}

LoopChoice resolve_loop(const MusicEntry& entry, u32 rate, u64 length,
                        const std::map<std::string, std::string>& tags) {
    LoopChoice choice;
    // A loop that music.ini leaves unset defaults to looping.
    choice.loop = entry.loop.value_or(true);
    if (entry.loop_start.present) {
        choice.start = entry.loop_start.frame(rate);
    } else if (Place tag = tag_place(tags, "LOOPSTART", "LOOP_START"); tag.present) {
        choice.start = tag.frame(rate);
    }
    if (entry.loop_end.present) {
        choice.end = entry.loop_end.frame(rate);
    } else if (entry.loop_start.present) {
        choice.end = length;
    } else if (Place tag = tag_place(tags, "LOOPEND", "LOOP_END"); tag.present) {
        choice.end = tag.frame(rate);
    } else if (Place tag = tag_place(tags, "LOOPLENGTH", "LOOP_LENGTH"); tag.present) {
        const u64 span = tag.frame(rate);
        // A tag's length is counted from the start, saturating: LOOPSTART = 1000 with LOOPLENGTH =
        // 5000 in a 100000-frame file gives 1000 to 6000.
        choice.end = span > ~u64{0} - choice.start ? ~u64{0} : choice.start + span;
    } else {
        choice.end = length;
    }
    choice.end = std::min(choice.end, length);
    // This also covers an empty file, where 0 to 0 falls back to looping all of it.
    if (choice.start >= choice.end) {
        choice.message = "its loop (" + std::to_string(choice.start) + " to " +
                         std::to_string(choice.end) +
                         ") ends before it starts; the whole file loops";
        choice.start = 0;
        choice.end = length;
    }
    return choice;
}

}  // namespace orvane::audio
