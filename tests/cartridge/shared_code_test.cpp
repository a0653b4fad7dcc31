// The cartridge's shared computations, built for the host: the answers it holds the console's
// math unit and BIOS to, and the encoders and decoders it uses on the formats of the image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compress.h"
#include "cpu_work.h"
#include "deep.h"
#include "mathref.h"
#include "sound_data.h"
#include "testdata.h"
#include "tools/blz_encoder.h"
#include "tools/lz40_encoder.h"

namespace {

using Bytes = std::vector<u8>;

// Bytes 1 to 3 of the four-byte header hold the decoded size, little-endian; byte 0 holds the
// type.
u32 stream_size(const Bytes& stream) {
    return stream[1] | stream[2] << 8 | stream[3] << 16;
}

// LZ77UnCompWram and RLUnCompWram as the console's BIOS calls decode them.
Bytes bios_lz77(const Bytes& stream) {
    Bytes out;
    // Decoding starts after the header and stops at the size, even in the middle of a flag's
    // group.
    std::size_t at = 4, size = stream_size(stream);
    while (out.size() < size) {
        // Each flag byte covers up to eight items, highest bit first. A clear bit is one literal
        // byte; a set bit is a two-byte reference.
        u8 flags = stream.at(at++);
        for (int bit = 7; bit >= 0 && out.size() < size; --bit) {
            if (!(flags >> bit & 1)) {
                out.push_back(stream.at(at++));
                continue;
            }
            u8 b1 = stream.at(at++), b2 = stream.at(at++);
            // For b1 = 0x21 and b2 = 0x05, the reference copies 2 + 3 = 5 bytes from 0x105 + 1 =
            // 262 bytes back.
            std::size_t distance = ((b1 & 0xF) << 8 | b2) + 1;
            EXPECT_LE(distance, out.size());
            // Copying one byte at a time lets a reference overlap its own output: distance 1 with
            // length 5 repeats the last byte five times.
            for (int n = (b1 >> 4) + 3; n > 0 && out.size() < size; --n) {
                out.push_back(out[out.size() - distance]);
            }
        }
    }
    // A stream with bytes left over after the size is reached fails here.
    EXPECT_EQ(at, stream.size()) << "the stream ends where the data does";
    return out;
}

Bytes bios_run_length(const Bytes& stream) {
    Bytes out;
    std::size_t at = 4, size = stream_size(stream);
    while (out.size() < size) {
        // With bit 7 set, the next byte repeats (flag & 0x7F) + 3 times, so 0x85 gives eight
        // copies. Otherwise (flag & 0x7F) + 1 literal bytes follow, so 0x02 gives three.
        u8 flag = stream.at(at++);
        if (flag & 0x80) {
            out.insert(out.end(), (flag & 0x7F) + 3, stream.at(at++));
        } else {
            for (int n = (flag & 0x7F) + 1; n > 0; --n) out.push_back(stream.at(at++));
        }
    }
    EXPECT_EQ(at, stream.size());
    return out;
}

struct Sample {
    const char* name;
    Bytes data;
};

// Each encoder and decoder runs on text, runs, random bytes, a single byte, one value repeated,
// and nothing at all.
std::vector<Sample> samples() {
    Bytes text(3000), runs(3000), noise(1000), one{0x42}, flat(700, 0x11);
    make_text(text.data(), 3000, 1);
    make_runs(runs.data(), 3000, 2);
    make_random_bytes(noise.data(), 1000, 3);
    return {{"text", text},    {"runs", runs},      {"noise", noise},
            {"one byte", one}, {"one value", flat}, {"empty", {}}};
}

TEST(CartridgeMath, DividerFollowsEveryWidthsRules) {
    struct Case {
        u32 mode;
        u64 numerator, denominator;
        u64 quotient, remainder;
        u32 by_zero;
    };
    // All ones is the 64-bit -1, so minus - k stands for -(k + 1).
    const u64 minus = ~0ull;
    // The fields are mode, numerator, denominator, quotient, remainder and the by-zero flag. In
    // the second case, 0xFFFFFFF9 is -7 in 32 bits, and -7 / 2 gives quotient minus - 2 (-3) and
    // remainder minus (-1): it rounds toward zero and sign-extends to 64 bits. By zero, the
    // remainder is the numerator, and the quotient is 0xFFFFFFFF for 5 but 0xFFFFFFFF00000001 for
    // -5.
    const Case cases[] = {
        {0, 100, 7, 14, 2, 0},
        {0, 0xFFFFFFF9u, 2, minus - 2, minus, 0},          // -7 / 2, sign-extended
        {0, 0x80000000u, 0xFFFFFFFFu, 0x80000000u, 0, 0},  // overflow keeps its low word only
        {0, 5, 0, 0xFFFFFFFFu, 5, 1},                      // by zero, numerator >= 0
        {0, 0xFFFFFFFBu, 0, 0xFFFFFFFF00000001ull, minus - 4, 1},
        {0, 5, 1ull << 32, 0xFFFFFFFFu, 5, 0},                 // zero low word: bit 14 stays clear
        {1, 1ull << 40, 0xFFFFFFFFu, 0 - (1ull << 40), 0, 0},  // the denominator is 32-bit, signed
        {1, 42, 0, minus, 42, 1},
        {3, minus - 41, 0, 1, minus - 41, 1},
        {1, 1ull << 63, 0xFFFFFFFFu, 1ull << 63, 0, 0},  // -2^63 / -1
        {2, 1ull << 63, minus, 1ull << 63, 0, 0},
        {2, 1ull << 40, 1ull << 33, 128, 0, 0},
    };
    // Each mismatch prints the mode and operands, so a failure names its case.
    for (const Case& c : cases) {
        DivResult r = ds_divide(c.mode, c.numerator, c.denominator);
        EXPECT_EQ(r.quotient, c.quotient) << c.mode << " " << c.numerator << " / " << c.denominator;
        EXPECT_EQ(r.remainder, c.remainder)
            << c.mode << " " << c.numerator << " / " << c.denominator;
        EXPECT_EQ(r.by_zero, c.by_zero) << c.mode << " " << c.numerator << " / " << c.denominator;
    }
}

TEST(CartridgeMath, SquareRootsAndCrc) {
    EXPECT_EQ(ds_square_root(1, ~0ull), 0xFFFFFFFFu);
    EXPECT_EQ(ds_square_root(0, ~0ull), 0xFFFFu);  // 32-bit mode: the low word only
    // Mode 0 reads only the low word, so 0x100000010 is taken as 16 and gives 4.
    EXPECT_EQ(ds_square_root(0, 0x100000010ull), 4u);
    EXPECT_EQ(ds_square_root(1, 1ull << 62), 1u << 31);
    EXPECT_EQ(bios_square_root(0xFFFFFFFFu), 0xFFFFu);
    // bios_square_root rounds down: 15 gives 3 and 16 gives 4.
    EXPECT_EQ(bios_square_root(15), 3u);
    EXPECT_EQ(bios_square_root(16), 4u);

    const u8 one_two[] = {1, 2};
    // Both runs start from 0xFFFF. Feeding 4 bytes and then 5 gives the same CRC as all 9 at once,
    // so the running value carries all the state between calls.
    EXPECT_EQ(crc16_update(0xFFFF, one_two, 2), 0xE181);
    const u8* digits = reinterpret_cast<const u8*>("123456789");
    EXPECT_EQ(crc16_update(0xFFFF, digits, 9), 0x4B37);
    EXPECT_EQ(crc16_update(crc16_update(0xFFFF, digits, 4), digits + 4, 5), 0x4B37);
}

TEST(CartridgeStreams, BiosStreamsDecodeToTheirInput) {
    for (const Sample& sample : samples()) {
        u32 length = static_cast<u32>(sample.data.size());
        // Leaves room for the header, one flag byte per eight literals and one spare byte; 1000
        // bytes of noise get 4 + 1125 + 1 = 1130. The encoder returns the stream's length, which
        // trims the buffer.
        Bytes stream(4 + length * 9 / 8 + 1);
        stream.resize(lz77_encode(sample.data.data(), length, stream.data()));
        // The type byte is 0x10 for LZ77, and 0x30 for run length below.
        EXPECT_EQ(stream[0], 0x10);
        EXPECT_EQ(bios_lz77(stream), sample.data) << sample.name;

        // Restored to the full size and zeroed before the second encoder, because the LZ77 length
        // cut it down.
        stream.assign(4 + length * 9 / 8 + 1, 0);
        stream.resize(rl_encode(sample.data.data(), length, stream.data()));
        EXPECT_EQ(stream[0], 0x30);
        EXPECT_EQ(bios_run_length(stream), sample.data) << sample.name;
    }
    // The data the cartridge compresses does shrink, so the scene checks real streams.
    Bytes text(1024), runs(1024), stream(2048);
    // Uses other seeds and a 1024-byte size, one sample per encoder.
    make_text(text.data(), 1024, 0x1277u);
    make_runs(runs.data(), 1024, 0x2155u);
    EXPECT_LT(lz77_encode(text.data(), 1024, stream.data()), 1024u);
    EXPECT_LT(rl_encode(runs.data(), 1024, stream.data()), 1024u);
}

TEST(CartridgeStreams, Lz40DecoderReadsTheImageWritersStreams) {
    for (const Sample& sample : samples()) {
        for (bool extended : {false, true}) {
            Bytes stream = orvane::tools::encode_lz40(sample.data, extended);
            // The buffer is one byte larger than the data, so even the empty sample has one.
            // decoded reports how many bytes were written.
            Bytes out(sample.data.size() + 1);
            u32 decoded = 0;
            ASSERT_EQ(lz40_decode(stream.data(), static_cast<u32>(stream.size()), out.data(),
                                  static_cast<u32>(out.size()), &decoded),
                      LZ40_OK)
                << sample.name;
            out.resize(decoded);
            EXPECT_EQ(out, sample.data) << sample.name;
        }
    }
}

TEST(CartridgeStreams, Lz40DecoderRefusesDamagedStreams) {
    Bytes text(2000);
    make_text(text.data(), 2000, 9);
    Bytes stream = orvane::tools::encode_lz40(text);
    Bytes out(2000);
    u32 decoded = 0;
    // Cut anywhere, the stream is refused, and nothing is read or written out of bounds.
    for (std::size_t cut = 0; cut < stream.size(); ++cut) {
        // Takes only the first cut bytes, from none up to one byte short of the whole stream.
        Bytes part(stream.begin(), stream.begin() + cut);
        EXPECT_NE(lz40_decode(part.data(), static_cast<u32>(cut), out.data(), 2000, &decoded),
                  LZ40_OK)
            << cut;
    }
    // An output one byte smaller than the 2000 decoded bytes gives LZ40_TOO_LARGE.
    EXPECT_EQ(
        lz40_decode(stream.data(), static_cast<u32>(stream.size()), out.data(), 1999, &decoded),
        LZ40_TOO_LARGE);
    // A header whose type byte is 0x10 rather than the 0x40 this decoder takes.
    const u8 wrong_type[] = {0x10, 4, 0, 0, 0, 1, 2, 3, 4};
    EXPECT_EQ(lz40_decode(wrong_type, sizeof wrong_type, out.data(), 2000, &decoded),
              LZ40_NOT_LZ40);
    // A first item that refers back before the output's start (flag byte 0x80 negates to 0x80).
    const u8 too_far[] = {0x40, 4, 0, 0, 0x80, 0x14, 0x00};
    EXPECT_EQ(lz40_decode(too_far, sizeof too_far, out.data(), 2000, &decoded), LZ40_OUT_OF_BOUNDS);
}

TEST(CartridgeStreams, BlzDecodesInPlaceWhatTheImageWriterEncodes) {
    Bytes text(20000), runs(5000);
    make_text(text.data(), 20000, 4);
    make_runs(runs.data(), 5000, 5);
    for (const Bytes& data : {text, runs}) {
        // Runs each input twice, with a prefix of 0 and of 0x800 passed to the encoder.
        for (std::size_t prefix : {std::size_t{0}, std::size_t{0x800}}) {
            auto stream = orvane::tools::encode_blz(data, prefix);
            ASSERT_TRUE(stream.has_value());
            // The buffer is the decoded size, with the stream at its start and 0xEE after it, so
            // decoding backward from the stream's end must fill the whole buffer. The size
            // increase read from the end is exactly the difference.
            Bytes memory(data.size(), 0xEE);
            std::memcpy(memory.data(), stream->data(), stream->size());
            u8* end = memory.data() + stream->size();
            EXPECT_EQ(stream->size() + blz_size_increase(end), data.size());
            ASSERT_EQ(blz_unpack_backward(end), BLZ_OK);
            EXPECT_EQ(memory, data);
        }
    }
}

// Each damaged copy changes one field at the end of a good stream.
TEST(CartridgeStreams, BlzRefusesInconsistentStreams) {
    Bytes text(4000);
    make_text(text.data(), 4000, 6);
    Bytes stream = *orvane::tools::encode_blz(text);
    Bytes memory(text.size());
    // Zeroes the buffer each time so a case never sees another's output, then decodes backward
    // from the stream's end.
    auto decode = [&](const Bytes& s) {
        std::fill(memory.begin(), memory.end(), 0);
        std::memcpy(memory.data(), s.data(), s.size());
        return blz_unpack_backward(memory.data() + s.size());
    };
    Bytes bad_header = stream;
    // Sets the byte just before the four-byte size increase to 7.
    bad_header[bad_header.size() - 5] = 7;
    EXPECT_EQ(decode(bad_header), BLZ_BAD_TRAILER);
    // A compressed region that claims more than the stream, less than its header: refused.
    Bytes short_region = stream;
    // Sets the 24-bit little-endian value 8 bytes from the end to 4.
    short_region[short_region.size() - 8] = 4;
    short_region[short_region.size() - 7] = 0;
    short_region[short_region.size() - 6] = 0;
    EXPECT_EQ(decode(short_region), BLZ_BAD_TRAILER);
    // A size increase one byte short leaves the output where it does not meet the prefix.
    Bytes wrong_size = stream;
    u8* increase = wrong_size.data() + wrong_size.size() - 4;
    // The last four bytes hold the size increase, little-endian; the value one less is written
    // back in their place.
    u32 shorter = (increase[0] | increase[1] << 8 | increase[2] << 16 | u32(increase[3]) << 24) - 1;
    for (int i = 0; i < 4; ++i) increase[i] = static_cast<u8>(shorter >> (8 * i));
    EXPECT_EQ(decode(wrong_size), BLZ_CORRUPT);
}

TEST(CartridgeWork, PureComputationsKeepNoStateBetweenRuns) {
    // The cartridge runs them once; the host again for the benchmarks. Both must agree.
    EXPECT_EQ(cpu_work(3), cpu_work(3));
    EXPECT_NE(cpu_work(3), cpu_work(4));
    EXPECT_EQ(jumps_run(), jumps_run());
    // A first argument of 0 gives back the second argument unchanged.
    EXPECT_EQ(deep_single(0, 77), 77u);
    EXPECT_EQ(deep_ping(DEEP_MUTUAL_DEPTH, 2), deep_ping(DEEP_MUTUAL_DEPTH, 2));
}

TEST(CartridgeSound, AdpcmEncoderFollowsItsWave) {
    std::vector<s16> wave(SOUND_ADPCM_SAMPLES);
    sound_pcm16_wave(wave.data(), SOUND_ADPCM_SAMPLES);
    Bytes encoded(SOUND_ADPCM_BYTES);
    sound_adpcm_encode(wave.data(), SOUND_ADPCM_SAMPLES, encoded.data());
    // The first two bytes hold the first sample, little-endian, and the third byte is 0.
    EXPECT_EQ(static_cast<s16>(encoded[0] | encoded[1] << 8), wave[0]);
    EXPECT_EQ(encoded[2], 0);
    std::vector<s16> decoded(SOUND_ADPCM_SAMPLES);
    sound_adpcm_decode(encoded.data(), SOUND_ADPCM_SAMPLES, decoded.data());
    // Once the step size has grown to the wave's slope, the decoder stays close to it.
    for (u32 i = 16; i < SOUND_ADPCM_SAMPLES; ++i) EXPECT_NEAR(decoded[i], wave[i], 0x600) << i;
}

TEST(CartridgeSound, MixerSumsOfOneChannel) {
    struct Case {
        s32 sample;
        u32 volume, divider, pan;
        s32 left, right;
    };
    // In the third case, -0x7FFF at volume 64 and pan 32 gives -0x7FFF × 96 on the left and × 32
    // on the right, that is sample × volume × (128 − pan) / 64 and sample × volume × pan / 64.
    // Volume 127 and pan 127 count as 128 (0x4000 × 128 = 2097152 at pan 64), and divider 3
    // divides by 16 in the last case.
    const Case cases[] = {
        {0x4000, 127, 0, 64, 2097152, 2097152},
        {0x4000, 127, 0, 127, 0, 4194304},
        {-0x7FFF, 64, 0, 32, -3145632, -1048544},
        {0x7FFF, 127, 3, 0, 524272, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sound_channel_side(c.sample, c.volume, c.divider, c.pan, 0), c.left);
        EXPECT_EQ(sound_channel_side(c.sample, c.volume, c.divider, c.pan, 1), c.right);
    }
    // Capture shifts the sum right by 8 for PCM16 and by 16 for PCM8. -0x900000 would give
    // -0x9000, which is clamped to -0x8000.
    EXPECT_EQ(sound_capture_pcm16(2097152), 0x2000);
    EXPECT_EQ(sound_capture_pcm8(2097152), 0x20);
    EXPECT_EQ(sound_capture_pcm16(-0x900000), -0x8000);
    // With a first argument of 3, the output is -0x7FFF at 3 and 0x7FFF at 4.
    EXPECT_EQ(sound_square_sample(3, 3), -0x7FFF);
    EXPECT_EQ(sound_square_sample(3, 4), 0x7FFF);
}

}  // namespace
