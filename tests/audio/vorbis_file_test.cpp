/*
 * Checks the Ogg Vorbis reader: decoding at four rates against oggdec's output, exact seeking,
 * comment tags, and error messages that name the file. It also covers files cut short and damaged
 * comment headers. open and open_bytes give either a file or an error string. read_frames fills
 * interleaved stereo floats, with both sides equal for a one-channel file, and returns 0 at the
 * end.
 */
#include "audio/vorbis_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/wav_file.h"

namespace orvane::audio {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_wav;

const fs::path kMusic = fs::path(ORVANE_TEST_DATA_DIR) / "music";
constexpr float kStep = 1.0f / 32768.0f;

// A failed open is reported with its error text and gives null, so callers follow with
// ASSERT_TRUE.
std::unique_ptr<VorbisFile> open_file(const std::string& name) {
    auto file = VorbisFile::open(kMusic / (name + ".ogg"));
    EXPECT_TRUE(file) << file.error();
    return file ? std::move(*file) : nullptr;
}

// Reads chunk frames at a time until a read gives none.
std::vector<float> read_all(VorbisFile& file, u64 chunk) {
    std::vector<float> out;
    std::vector<float> buffer(2 * chunk);
    // Each read fills 2 × got floats, whatever the file's channel count.
    while (u64 got = file.read_frames(buffer.data(), chunk))
        out.insert(out.end(), buffer.begin(), buffer.begin() + 2 * got);
    return out;
}

struct Case {
    const char* name;
    u32 rate;
    int channels;
};

class VorbisFiles : public ::testing::TestWithParam<Case> {};

// Frame for frame what oggdec makes of the file, within one 16-bit step; a one-channel file
// gives equal channels, and nothing comes past the stream's length.
TEST_P(VorbisFiles, DecodeAsOggdecDoes) {
    const Case c = GetParam();
    auto file = open_file(c.name);
    ASSERT_TRUE(file);
    const auto reference = read_wav(kMusic / (std::string(c.name) + ".oggdec.wav"));
    ASSERT_GT(reference.frames(), 0u);
    EXPECT_EQ(file->sample_rate(), c.rate);
    EXPECT_EQ(file->channels(), c.channels);
    // The length is known before any reading and equals the reference's frame count.
    EXPECT_EQ(file->length(), reference.frames());

    // An odd chunk size crosses the decoder's own chunks and pages anywhere.
    const std::vector<float> frames = read_all(*file, 1237);
    ASSERT_EQ(frames.size() / 2, reference.frames());
    std::size_t worst_at = 0;
    float worst = 0;
    for (std::size_t i = 0; i < reference.frames(); ++i) {
        for (u32 side = 0; side < 2; ++side) {
            // A one-channel reference has only channel 0, which both output sides are compared
            // with.
            const float want = reference.at(i, c.channels == 1 ? 0 : side);
            const float error = std::abs(frames[2 * i + side] - want);
            // Keeps the largest error and where it occurred, for a single report.
            if (error > worst) worst = error, worst_at = i;
        }
        if (c.channels == 1) {
            ASSERT_EQ(frames[2 * i], frames[2 * i + 1]) << "frame " << i;
        }
    }
    EXPECT_LE(worst, kStep) << "at frame " << worst_at;

    float after[8];
    // Reads past the stream's end give nothing, and the position stays at length.
    EXPECT_EQ(file->read_frames(after, 4), 0u);
    EXPECT_EQ(file->position(), file->length());
}

// Seeking to frame k and reading gives frames k... of a straight read, bit for bit.
TEST_P(VorbisFiles, SeekIsExact) {
    auto file = open_file(GetParam().name);
    ASSERT_TRUE(file);
    const std::vector<float> straight = read_all(*file, 4096);
    const u64 length = file->length();
    // Targets include the start, a frame in, points through the file, three frames from the end,
    // and the end itself.
    for (u64 k : {u64{0}, u64{1}, u64{4095}, u64{12345}, length / 2 + 7, length - 3, length}) {
        ASSERT_TRUE(file->seek(k)) << k;
        std::vector<float> got(2 * 3000);
        const u64 n = file->read_frames(got.data(), 3000);
        // Near the end a read gives only what is left: at length − 3 it gives 3, at length 0.
        ASSERT_EQ(n, std::min<u64>(3000, length - k)) << k;
        for (u64 i = 0; i < n; ++i) {
            ASSERT_EQ(got[2 * i], straight[2 * (k + i)]) << "seek " << k << " frame " << i;
            ASSERT_EQ(got[2 * i + 1], straight[2 * (k + i) + 1]) << "seek " << k << " frame " << i;
        }
    }
    // Seeking to length is allowed; one past it fails.
    EXPECT_FALSE(file->seek(length + 1));
}

INSTANTIATE_TEST_SUITE_P(Rates, VorbisFiles,
                         ::testing::Values(Case{"tones_48000_stereo", 48000, 2},
                                           Case{"tones_44100_stereo", 44100, 2},
                                           Case{"tones_32000_mono", 32000, 1},
                                           Case{"tones_96000_stereo", 96000, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VorbisFile, CommentsBecomeTagsByUpperCasedKey) {
    auto file = open_file("tones_44100_stereo");
    ASSERT_TRUE(file);
    // Keys are stored upper-cased; LOOPSTART and LOOPLENGTH are present and LOOPEND is not.
    EXPECT_EQ(file->tags().at("LOOPSTART"), "4410");
    EXPECT_EQ(file->tags().at("LOOPLENGTH"), "44100");
    EXPECT_EQ(file->tags().count("LOOPEND"), 0u);
}

TEST(VorbisFile, FailuresNameThePath) {
    const fs::path missing = kMusic / "missing.ogg";
    auto none = VorbisFile::open(missing);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "cannot open " + missing.string());

    const fs::path text = kMusic / "not_vorbis.ogg";
    auto not_vorbis = VorbisFile::open(text);
    ASSERT_FALSE(not_vorbis);
    // The message starts with the path and ends with the decoder's error in parentheses.
    EXPECT_EQ(not_vorbis.error().rfind(text.string() + " is not an Ogg Vorbis file (error ", 0), 0u)
        << not_vorbis.error();
    EXPECT_EQ(not_vorbis.error().back(), ')');

    // Empty bytes do not open.
    EXPECT_FALSE(VorbisFile::open_bytes({}, "empty.ogg"));
}

// A file cut short still opens or fails cleanly, and reads end where its data does.
TEST(VorbisFile, TruncatedFileReadsWhatItHas) {
    const std::string whole = orvane::testing::read_whole_file(kMusic / "tones_48000_stereo.ogg");
    // Cuts at 60 bytes, 4000 bytes and half the file.
    for (std::size_t cut : {std::size_t{60}, std::size_t{4000}, whole.size() / 2}) {
        auto file =
            VorbisFile::open_bytes(std::vector<u8>(whole.begin(), whole.begin() + cut), "cut.ogg");
        // A cut file may fail to open; only one that opens has its reads checked.
        if (!file) continue;
        std::vector<float> frames = read_all(**file, 4096);
        EXPECT_LE(frames.size() / 2, (*file)->length()) << cut;
        // A cut file must give fewer than 144000 frames and no more than its own reported length.
        EXPECT_LT(frames.size() / 2, u64{144000}) << cut;
    }
}

// Lengths in the comment header that run past it (the decoder would trust them) refuse the file.
TEST(VorbisFile, CommentLengthsPastTheHeaderAreRefused) {
    const std::string whole = orvane::testing::read_whole_file(kMusic / "tones_44100_stereo.ogg");
    // The comment header's packet starts with type byte 3 and "vorbis", so the vendor length
    // follows 7 bytes on.
    const std::size_t header = whole.find("\x03vorbis");
    ASSERT_NE(header, std::string::npos);
    const std::size_t vendor = header + 7;
    const u32 vendor_length = read_le32(reinterpret_cast<const u8*>(whole.data()) + vendor);
    // The comment count follows the vendor string; the first comment's length is 4 bytes after it.
    const std::size_t count = vendor + 4 + vendor_length;
    // Each value is far larger than the header can hold: two vendor lengths, a comment count and a
    // first comment length.
    for (auto [at, value] : {std::pair{vendor, 0xFFFFFFFFu}, std::pair{vendor, 0x7FFFFFF0u},
                             std::pair{count, 0x20000001u}, std::pair{count + 4, 0xFFFFFFFFu}}) {
        // Each case damages a fresh copy, so only one field is wrong at a time.
        std::vector<u8> bytes(whole.begin(), whole.end());
        write_le32(bytes.data() + at, value);
        auto file = VorbisFile::open_bytes(std::move(bytes), "damaged.ogg");
        ASSERT_FALSE(file) << at << " " << value;
        EXPECT_EQ(file.error().rfind("damaged.ogg is not an Ogg Vorbis file (error ", 0), 0u);
    }
}

}  // namespace
}  // namespace orvane::audio
