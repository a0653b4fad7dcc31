// The replacement music end to end: the cartridge's MUSC scene played with a music folder, with
// replacement music switched off, and with a file that is not Ogg Vorbis.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/wav_file.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::read_whole_file;
using testing::ScratchFolder;
using testing::WavSamples;

const std::string kCartridge = ORVANE_BINARY_DIR "/cartridge/testcart.nds";
const fs::path kMusic = fs::path(ORVANE_TEST_DATA_DIR) / "music";

// Reads a little-endian 32-bit word, building it from the byte at at+3 down to the byte at at, so
// the bytes 01 00 00 00 give 1. The caller must keep at+4 within the string.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// The status of a scene in the save file's results block, 0 when it is not there.
std::uint32_t scene_status(const fs::path& data, const std::string& name) {
    const std::string save = read_whole_file(data / "Orvane" / "saves" / "QV7E.sav");
    // The save must start with OVTC and hold its 16-byte header. The scene count is the word at
    // 12, and 16-byte entries follow from offset 16, each with its name in the first 4 bytes and
    // its status at entry+4.
    if (save.size() < 16 || save.compare(0, 4, "OVTC") != 0) return 0;
    // The loop stops at the count or at the first entry that would run past the end, so a
    // cut-short file gives 0. For example, entry 2 spans bytes 48-63 and needs a save of at least
    // 64 bytes.
    for (std::uint32_t i = 0; i < u32_at(save, 12) && 16 + 16 * i + 16 <= save.size(); ++i)
        if (save.compare(16 + 16 * i, 4, name) == 0) return u32_at(save, 20 + 16 * i);
    return 0;
}

// The parent folders are made first, so a file can go deep into a fresh scratch folder.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct Played {
    ProgramRun run;
    std::string log;
    WavSamples wav;
};

// Every run records its sound to sound.wav in the scratch folder, and extra arguments go after the
// fixed ones. The log and WAV are read right after the run, so callers check run.status before
// trusting them.
Played play(const ScratchFolder& data, std::vector<std::string> extra = {}) {
    const fs::path wav = data.path() / "sound.wav";
    std::vector<std::string> args = {kCartridge, "--frames",       "600",       "--unthrottled",
                                     "--mute",   "--record-sound", wav.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    Played played;
    played.run =
        testing::run_program(ORVANE_PROGRAM, args, testing::isolated_environment(data.path()));
    played.log = testing::run_log(data.path());
    played.wav = testing::read_wav(wav);
    return played;
}

// The recording's left channel where the file's first frames stand in it, within a few 16-bit
// steps (the recording scales by 32,767, oggdec by 32,768).
std::optional<std::size_t> onset(const WavSamples& wav, const WavSamples& file) {
    // The tolerance is four 16-bit steps, which covers the different scale factors and rounding.
    const float tolerance = 4.0f / 32768.0f;
    // Every offset with at least 200 frames after it is tried, and the first one where all five
    // probe frames of the file agree is returned. Requiring five probes keeps one matching sample
    // from being enough.
    for (std::size_t o = 0; o + 200 < wav.frames(); ++o) {
        bool same = true;
        for (std::size_t i : {5, 20, 60, 120, 199})
            same = same && std::abs(wav.at(o + i, 0) - file.at(i, 0)) <= tolerance;
        if (same) return o;
    }
    return std::nullopt;
}

// Pearson's correlation of a's left channel from `from` with b's from `b_from`, over n frames.
double correlation(const WavSamples& a, std::size_t from, const WavSamples& b, std::size_t b_from,
                   std::size_t n) {
    // The sums are taken in one pass. The covariance is Σxy − ΣxΣy/n, and each variance is found
    // the same way.
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = a.at(from + i, 0), y = b.at(b_from + i, 0);
        sa += x, sb += y, saa += x * x, sbb += y * y, sab += x * y;
    }
    const double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    // A stretch with zero variance, such as silence, yields 0 instead of a division by zero.
    return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
}

// Root mean square of the left channel over n frames, used to show that a stretch is not silent; n
// must not be zero.
double rms(const WavSamples& wav, std::size_t from, std::size_t n) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += wav.at(from + i, 0) * wav.at(from + i, 0);
    return std::sqrt(sum / n);
}

// Player 0 plays SEQ_CART_LOOP alone for 16 console frames before the pause; the replacement
// starts at the end of the first.
constexpr std::size_t kAlone = 12000;

void fill_music_folder(const fs::path& data, const fs::path& loop_file) {
    const fs::path music = data / "Orvane" / "music";
    fs::create_directories(music);
    fs::copy_file(loop_file, music / "SEQ_CART_LOOP.ogg");
    fs::copy_file(kMusic / "tones_44100_stereo.ogg", music / "seq_cart_end.ogg");
    fs::copy_file(kMusic / "tones_96000_stereo.ogg", music / "SEQ_NOPE.ogg");
    write_file(music / "music.ini",
               "[cart_end]\n"
               "loop = no\n"
               "volume = 80\n"
               "[ghost]\n"
               "loop_start = 12.5 s\n"
               "[cart_loop]\n"
               "loop_start = soon\n");
}

// The MUSC scene is played three ways in separate folders: with the folder, with --no-music-pack,
// and with a loop file that is not Vorbis. The scene must report status 1 each time.
TEST(ReplacementMusic, PlaysInPlaceOfTheGamesSequence) {
    ScratchFolder with_data("music-with");
    fill_music_folder(with_data.path(), kMusic / "tones_48000_stereo.ogg");
    Played with = play(with_data);
    ASSERT_EQ(with.run.status, 0) << with.run.err;
    EXPECT_EQ(scene_status(with_data.path(), "MUSC"), 1u);

    const std::string folder = (with_data.path() / "Orvane" / "music").string();
    // "3 pieces" are the three .ogg files copied in. The [cart_end] section reaches SEQ_CART_END
    // through the lower-case file, and its loop = no shows as "once".
    for (const std::string& line : {
             "INFO  music    3 pieces of replacement music in " + folder +
                 ", for 8 named sequences of the game",
             std::string("WARN  music    SEQ_NOPE.ogg: the game has no sequence SEQ_NOPE"),
             std::string("WARN  music    SEQ_GHOST: no file named for it"),
             std::string("WARN  music    music.ini, line 7: \"soon\" is not a place (a sample "
                         "number, 12.5s or 1:02.5)"),
             std::string("INFO  music    SEQ_CART_LOOP plays SEQ_CART_LOOP.ogg, looping from "
                         "48000 to 96000"),
             std::string("INFO  music    SEQ_CART_END plays seq_cart_end.ogg, once"),
             std::string("INFO  music    SEQ_CART_OWN (the game's own) on player 3"),
         }) {
        EXPECT_NE(with.log.find(line), std::string::npos) << line << "\n" << with.log;
    }

    const WavSamples file = testing::read_wav(kMusic / "tones_48000_stereo.oggdec.wav");
    // Finds where the decoded file begins in the recording. For kAlone frames from there, while
    // the replacement plays alone, the recording must track the file almost exactly.
    const auto start = onset(with.wav, file);
    ASSERT_TRUE(start) << "the replacement is not in the recording";
    EXPECT_GE(correlation(with.wav, *start, file, 0, kAlone), 0.99);

    // Switched off: the same moments hold the game's own notes, nothing like the file.
    ScratchFolder without_data("music-without");
    fill_music_folder(without_data.path(), kMusic / "tones_48000_stereo.ogg");
    Played without = play(without_data, {"--no-music-pack"});
    ASSERT_EQ(without.run.status, 0) << without.run.err;
    EXPECT_EQ(scene_status(without_data.path(), "MUSC"), 1u);
    // No " plays " line at all shows that no file was taken up.
    EXPECT_EQ(without.log.find(" plays "), std::string::npos);
    // Equal lengths let the onset found in the first recording index this one too.
    ASSERT_EQ(without.wav.frames(), with.wav.frames());
    EXPECT_FALSE(onset(without.wav, file));
    EXPECT_GT(rms(without.wav, *start, kAlone), 0.01);
    // At the same moments the sound must be audible yet nearly uncorrelated with the file.
    EXPECT_LT(std::abs(correlation(without.wav, *start, file, 0, kAlone)), 0.3);

    // A file that is not Ogg Vorbis: after the first frame, which was silenced, the game's notes
    // sound as with no replacement music at all.
    ScratchFolder broken_data("music-broken");
    fill_music_folder(broken_data.path(), kMusic / "not_vorbis.ogg");
    Played broken = play(broken_data);
    ASSERT_EQ(broken.run.status, 0) << broken.run.err;
    EXPECT_EQ(scene_status(broken_data.path(), "MUSC"), 1u);
    const std::string path =
        (broken_data.path() / "Orvane" / "music" / "SEQ_CART_LOOP.ogg").string();
    const std::size_t at = broken.log.find("WARN  music    SEQ_CART_LOOP: " + path +
                                           " is not an Ogg Vorbis file (error ");
    ASSERT_NE(at, std::string::npos) << broken.log;
    // The text from the error code's closing parenthesis must match these exact 30 characters.
    EXPECT_EQ(broken.log.substr(broken.log.find(')', at), 30), "); the game's own music plays\n");
    ASSERT_EQ(broken.wav.frames(), with.wav.frames());
    // The first 1600 frames after the onset are skipped before comparing. From there on, the
    // broken run must match the run without replacement music.
    const std::size_t later = *start + 1600;
    EXPECT_GT(rms(broken.wav, later, kAlone - 1600), 0.01);
    EXPECT_GT(correlation(broken.wav, later, without.wav, later, kAlone - 1600), 0.99);
}

TEST(ReplacementMusic, AMusicIniOverAMegabyteIsNotRead) {
    ScratchFolder data("music-large-ini");
    // One megabyte of semicolons after a 7-byte section header puts the file just over the limit.
    // The mixed-case name Music.INI must still be found, since the warning names music.ini.
    write_file(data.path() / "Orvane" / "music" / "Music.INI",
               "[pack]\n" + std::string(1'048'576, ';'));
    auto run = testing::run_program(ORVANE_PROGRAM,
                                    {kCartridge, "--frames", "2", "--unthrottled", "--mute"},
                                    testing::isolated_environment(data.path()));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string log = testing::run_log(data.path());
    EXPECT_NE(log.find("WARN  music    music.ini is larger than a megabyte, and is not read"),
              std::string::npos)
        << log;
    // Once the file is refused and no music files are present, the run reports no replacement
    // music.
    EXPECT_NE(log.find("INFO  music    no replacement music (none in "), std::string::npos);
}

}  // namespace
}  // namespace orvane
