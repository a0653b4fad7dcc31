/*
 * Tests how a music pack's settings are read. The tests cover places in a track given as samples,
 * seconds or minutes and seconds, plain numbers, sequence names, the music.ini text with its
 * per-line messages, and the choice of loop points. read() feeds text to read_music_ini with a
 * folder holding one file, keyed by its upper-case name, and collects the entries, pack volume and
 * messages. resolve_loop is tried on a file of 10,000 samples at 1,000 Hz.
 */
#include "audio/music_ini.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::audio {
namespace {

TEST(Places, AreSamplesSecondsOrMinutesAndSeconds) {
    struct Row {
        const char* text;
        bool place;
        double value;
        bool seconds;
    };
    // Minutes must be whole and seconds below 60; a bare decimal such as 1.5 is refused, and so
    // are signs, exponents, percent signs and a count of 21 digits.
    const Row rows[] = {
        {"441000", true, 441000, false},
        {"12.5s", true, 12.5, true},
        {"12.5 s", true, 12.5, true},
        {" 12.5S ", true, 12.5, true},
        {"1:02.5", true, 62.5, true},
        {"0:59.999", true, 59.999, true},
        {".5s", true, 0.5, true},
        {"5.s", true, 5, true},
        {"2:60", false, 0, false},
        {"1.5:00", false, 0, false},
        {"1.5", false, 0, false},
        {"-5", false, 0, false},
        {"1e3", false, 0, false},
        {"s", false, 0, false},
        {"", false, 0, false},
        {"1:2:3", false, 0, false},
        {":30", false, 0, false},
        {"50%", false, 0, false},
        {"123456789012345678901", false, 0, false},
    };
    for (const Row& row : rows) {
        auto place = parse_place(row.text);
        ASSERT_EQ(place.has_value(), row.place) << row.text;
        if (!place) continue;
        EXPECT_DOUBLE_EQ(place->value, row.value) << row.text;
        EXPECT_EQ(place->seconds, row.seconds) << row.text;
        EXPECT_TRUE(place->present);
    }
    // 1:02.5 in a 32,000 Hz file; halves round away from zero.
    EXPECT_EQ(parse_place("1:02.5")->frame(32000), 2'000'000u);
    EXPECT_EQ((Place{0.5, true, true}.frame(3)), 2u);
    // A count too large for 64 bits gives the largest u64.
    EXPECT_EQ((Place{1e30, false, true}.frame(48000)), ~u64{0});
}

TEST(Numbers, DigitsWithAtMostOnePoint) {
    EXPECT_EQ(parse_number("150"), 150.0);
    EXPECT_EQ(parse_number(".5"), 0.5);
    EXPECT_EQ(parse_number("5."), 5.0);
    // A number is only digits with one point, with no sign or spaces, and 20 digits before the
    // point are too many.
    for (const char* bad : {"", ".", "1.2.3", "+5", "5%", " 5", "12345678901234567890.5"})
        EXPECT_FALSE(parse_number(bad)) << bad;
}

TEST(SequenceNames, NormaliseToSeqAndUpperCase) {
    EXPECT_EQ(normalise_sequence_name("map1"), "SEQ_MAP1");
    EXPECT_EQ(normalise_sequence_name(" Seq_Map1 "), "SEQ_MAP1");
    EXPECT_EQ(normalise_sequence_name("SEQ_MAP1"), "SEQ_MAP1");
    // The prefix is added unless the name already starts with SEQ_, so SEQUEL gets one.
    EXPECT_EQ(normalise_sequence_name("SEQUEL"), "SEQ_SEQUEL");
}

// Everything read_music_ini reports back; the pack volume starts at 1.0 so a test can see whether
// it changed.
struct Read {
    MusicEntries entries;
    double pack_volume = 1.0;
    std::vector<std::string> messages;
};

Read read(std::string_view text) {
    MusicFolder folder;
    folder.path = "/music";
    // The folder's files are keyed by their upper-case names, which lets a file key match in any
    // case.
    folder.files["TITLE THEME.OGG"] = "/music/Title Theme.ogg";
    Read r;
    read_music_ini(text, folder, r.entries, r.pack_volume, r.messages);
    return r;
}

TEST(MusicIni, SectionsSettingsAndComments) {
    // Section and key names are trimmed and matched in any case, [map1] and [SEQ_MAP1] are one
    // entry, ';' and '#' start comments, and CRLF line ends are read.
    Read r = read(
        "; a pack of my own\n"
        "[ Pack ]\n"
        "volume = 50\n"
        "[map1]\n"
        "volume = 150 ; louder\n"
        "loop = No\n"
        "[SEQ_MAP1]\n"
        "loop_start = 1:02.5\n"
        "loop_end = 441000 # the end\n"
        "[title]\r\n"
        "file = other/folder/title theme.ogg\r\n"
        "[boss]\n"
        "FILE = boss/fight.ogg\n");
    EXPECT_TRUE(r.messages.empty()) << r.messages.front();
    EXPECT_DOUBLE_EQ(r.pack_volume, 0.5);
    ASSERT_EQ(r.entries.size(), 3u);
    const MusicEntry& map = r.entries.at("SEQ_MAP1");
    EXPECT_EQ(map.name, "SEQ_MAP1");
    // Volumes are percentages: the entry's 150 times the pack's 50 gives 0.75.
    EXPECT_DOUBLE_EQ(map.volume * r.pack_volume, 0.75);
    EXPECT_EQ(map.loop, false);
    EXPECT_DOUBLE_EQ(map.loop_start.value, 62.5);
    EXPECT_DOUBLE_EQ(map.loop_end.value, 441000);
    EXPECT_TRUE(map.file.empty());
    // A file of the folder by its last component, in any case; else a path from the folder.
    EXPECT_EQ(r.entries.at("SEQ_TITLE").file, "/music/Title Theme.ogg");
    EXPECT_EQ(r.entries.at("SEQ_BOSS").file, std::filesystem::path("/music") / "boss/fight.ogg");

    EXPECT_TRUE(read("[pack]\nvolume = 50 ; quieter\n").messages.empty());
    EXPECT_DOUBLE_EQ(read("[pack]\nvolume = 50 ; quieter\n").pack_volume, 0.5);
    EXPECT_DOUBLE_EQ(read("[map1]\nvolume = 50 ; quieter\n").entries.at("SEQ_MAP1").volume, 0.5);
}

TEST(MusicIni, EveryBadLineHasItsMessage) {
    Read r = read(
        "volume = 10\n"
        "[pack\n"
        "[pack]\n"
        "loud\n"
        "volume = 50%\n"
        "file = x.ogg\n"
        "[map1]\n"
        "loop_start = 1.5\n"
        "loop_end = 2:60\n"
        "loop = maybe\n"
        "volume = -3\n"
        "tempo = 2\n"
        "loop_start = 100\n");
    const std::vector<std::string> expected = {
        "music.ini, line 1: \"VOLUME\" before any [section]",
        "music.ini, line 2: a section's name has no ']'",
        "music.ini, line 4: not \"name = value\"",
        "music.ini, line 5: the pack takes only \"volume = percent\"",
        "music.ini, line 6: the pack takes only \"volume = percent\"",
        "music.ini, line 8: \"1.5\" is not a place (a sample number, 12.5s or 1:02.5)",
        "music.ini, line 9: \"2:60\" is not a place (a sample number, 12.5s or 1:02.5)",
        "music.ini, line 10: loop is yes or no",
        "music.ini, line 11: volume is a percentage",
        "music.ini, line 12: \"TEMPO\" is not known",
    };
    EXPECT_EQ(r.messages, expected);
    // Both pack lines are refused, so the pack volume stays at 1.0.
    EXPECT_DOUBLE_EQ(r.pack_volume, 1.0);
    // A bad line changes nothing; the good one after it still counts.
    const MusicEntry& map = r.entries.at("SEQ_MAP1");
    EXPECT_DOUBLE_EQ(map.loop_start.value, 100);
    // loop_end, loop and volume were given only bad values, so each keeps its unset state.
    EXPECT_FALSE(map.loop_end.present);
    EXPECT_FALSE(map.loop.has_value());
    EXPECT_DOUBLE_EQ(map.volume, 1.0);
}

TEST(ResolveLoop, EntryThenTagsThenTheWholeFile) {
    using Tags = std::map<std::string, std::string>;
    struct Row {
        const char* what;
        Place entry_start, entry_end;
        Tags tags;
        u64 start, end;
        bool message;
    };
    // none is a place that was not given; samples(v) is a given place of v samples.
    const Place none{};
    auto samples = [](double v) { return Place{v, false, true}; };
    // Each row's file runs 10,000 samples at 1,000 Hz: 1.25 s becomes 1250 and 0.5s becomes 500,
    // and an end of 20,000, or a start of 9,000 plus a length of 5,000, is held at 10,000. An
    // entry's start or end overrides the tags, and a start given in the entry also drops the
    // file's end tags.
    const Row rows[] = {
        {"no tags: the whole file", none, none, {}, 0, 10000, false},
        {"only a start: to the end", none, none, {{"LOOPSTART", "1000"}}, 1000, 10000, false},
        {"start and length",
         none,
         none,
         {{"LOOPSTART", "1000"}, {"LOOPLENGTH", "500"}},
         1000,
         1500,
         false},
        {"underscored tags",
         none,
         none,
         {{"LOOP_START", "100"}, {"LOOP_END", "200"}},
         100,
         200,
         false},
        {"the first tag that is a place",
         none,
         none,
         {{"LOOPSTART", "soon"}, {"LOOP_START", "0.5s"}, {"LOOPEND", "9000"}},
         500,
         9000,
         false},
        {"an end tag before a length tag",
         none,
         none,
         {{"LOOPEND", "3000"}, {"LOOPLENGTH", "10"}},
         0,
         3000,
         false},
        {"an entry's start hides the file's end tags",
         samples(2000),
         none,
         {{"LOOPEND", "3000"}, {"LOOPSTART", "1"}},
         2000,
         10000,
         false},
        {"an entry's end with the file's start",
         none,
         samples(4000),
         {{"LOOPSTART", "1000"}},
         1000,
         4000,
         false},
        {"the end is limited to the file", none, samples(20000), {}, 0, 10000, false},
        {"seconds at the file's rate",
         Place{1.25, true, true},
         Place{1, true, true},
         {},
         1250,
         1000,
         true},
        {"a start past the end", samples(5000), samples(4000), {}, 5000, 4000, true},
        {"a length past the end",
         none,
         none,
         {{"LOOPSTART", "9000"}, {"LOOPLENGTH", "5000"}},
         9000,
         10000,
         false},
    };
    for (const Row& row : rows) {
        MusicEntry entry;
        entry.loop_start = row.entry_start;
        entry.loop_end = row.entry_end;
        // The arguments are the entry, the file's rate and its length in samples.
        LoopChoice choice = resolve_loop(entry, 1000, 10000, row.tags);
        EXPECT_TRUE(choice.loop) << row.what;
        // A loop that ends before it starts is replaced by the whole file, and the message quotes
        // the rejected start and end.
        if (row.message) {
            EXPECT_EQ(choice.start, 0u) << row.what;
            EXPECT_EQ(choice.end, 10000u) << row.what;
            EXPECT_EQ(choice.message, "its loop (" + std::to_string(row.start) + " to " +
                                          std::to_string(row.end) +
                                          ") ends before it starts; the whole file loops")
                << row.what;
        } else {
            EXPECT_EQ(choice.start, row.start) << row.what;
            EXPECT_EQ(choice.end, row.end) << row.what;
            EXPECT_EQ(choice.message, "") << row.what;
        }
    }
    MusicEntry once;
    once.loop = false;
    // An entry with loop set to false gives no loop.
    EXPECT_FALSE(resolve_loop(once, 1000, 10000, {}).loop);
}

}  // namespace
}  // namespace orvane::audio
