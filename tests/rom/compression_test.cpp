// BLZ and LZ40: the decoders' errors on hand-made streams, and encoding then decoding.
#include <gtest/gtest.h>

#include <random>

#include "rom/blz.h"
#include "rom/lz40.h"
#include "rom/test_images.h"
#include "tools/blz_encoder.h"
#include "tools/lz40_encoder.h"

namespace orvane::rom {
namespace {

// A BLZ file from the stream as the decoder meets it (reading backwards), after an
// uncompressed prefix, with a trailer for a decoded size.
std::vector<u8> blz_file(std::vector<u8> prefix, std::vector<u8> stream, std::size_t decoded,
                         u8 header = 8) {
    // Layout, front to back: the prefix, the stream reversed, header minus 8 bytes of 0xFF
    // padding, then the 8-byte trailer. The trailer holds a 24-bit little-endian region length
    // that counts stream and header, the header length, and a 32-bit increase from the stored size
    // to the decoded size.
    std::vector<u8> file = std::move(prefix);
    const std::size_t region = stream.size() + header;
    file.insert(file.end(), stream.rbegin(), stream.rend());
    file.insert(file.end(), header - 8, 0xFF);
    // Example: prefix PRE and a 6-byte stream make 9 bytes. region is 14 and stored is 17, so a
    // decoded size of 24 stores an increase of 7.
    const std::size_t stored = file.size() + 8;
    file.push_back(static_cast<u8>(region));
    file.push_back(static_cast<u8>(region >> 8));
    file.push_back(static_cast<u8>(region >> 16));
    file.push_back(header);
    // The increase is decoded minus stored, so decoded must not be smaller than stored.
    const u32 increase = static_cast<u32>(decoded - stored);
    for (int b = 0; b < 4; ++b) file.push_back(static_cast<u8>(increase >> (8 * b)));
    return file;
}

std::vector<u8> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Blz, DecodesLiteralsAndOverlappingCopiesAfterThePrefix) {
    // Reading backwards: three literals c, b, a, then 18 bytes from three back.
    auto decoded = decode_blz(blz_file(bytes_of("PRE"), {0x10, 'c', 'b', 'a', 0xF0, 0x00}, 3 + 21));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    // Flags 0x10 make the fourth item the copy. Its pair F0 00 reads as 0xF000: length 15 + 3 = 18
    // and distance 0 + 3 = 3. It repeats abc over its own output, and PRE stays untouched in
    // front.
    EXPECT_EQ(*decoded, bytes_of("PREabcabcabcabcabcabcabc"));
}

TEST(Blz, CorruptStreams) {
    struct Case {
        const char* name;
        std::vector<u8> input;
        std::string message;
    };
    // A base file whose trailer the cases below change, one byte at a time.
    std::vector<u8> trailer_only = blz_file({}, {0x00, 'a', 0x80, 0xF0, 0x00}, 30);
    // Sets one byte of the 8-byte trailer: bytes 0 to 2 are the region length, 3 the header
    // length, and 4 to 7 the increase.
    auto with_trailer = [](std::vector<u8> file, std::size_t at, u8 value) {
        file[file.size() - 8 + at] = value;
        return file;
    };
    const std::string corrupt = "BLZ stream is corrupt: ";
    // A header of 7 is shorter than the trailer itself. A region of 7 with a header of 8 is
    // smaller than its header. Setting byte 1 adds 256 to the region, reaching past the input. A
    // top increase byte of 4 makes the size at least 0x04000000.
    const std::vector<Case> cases = {
        {"seven_bytes", std::vector<u8>(7, 0), corrupt + "missing trailer"},
        {"header_length_7", with_trailer(trailer_only, 3, 7),
         corrupt + "trailer lengths are inconsistent"},
        {"region_below_header", with_trailer(with_trailer(trailer_only, 0, 7), 3, 8),
         corrupt + "trailer lengths are inconsistent"},
        {"region_beyond_input", with_trailer(trailer_only, 1, 1),
         corrupt + "trailer lengths are inconsistent"},
        {"too_large", with_trailer(trailer_only, 7, 0x04),
         "BLZ stream declares an implausibly large size"},
        {"literal_into_prefix", blz_file({}, {0x10, 'c', 'b', 'a', 0xF0, 0x00, 'x'}, 21),
         corrupt + "output overruns the uncompressed prefix"},
        {"copy_into_prefix",
         blz_file({}, {0x1F, 'c', 'b', 'a', 0xF0, 0, 0xF0, 0, 0xF0, 0, 0xF0, 0, 0xF0, 0}, 22),
         corrupt + "output overruns the uncompressed prefix"},
        {"copy_cut_short", blz_file({}, {0x80, 0xF0}, 10),
         corrupt + "input ends inside a back-reference"},
        {"copy_before_start", blz_file({}, {0x40, 'a', 0x00, 0x00}, 12),
         corrupt + "back-reference out of bounds"},
        {"short_of_prefix", blz_file({}, {0x00, 'a'}, 10),
         corrupt + "decoded size does not match the trailer"},
    };
    // Every case must fail with exactly its message; a success shows up as (decoded).
    for (const Case& test : cases) {
        auto decoded = decode_blz(test.input);
        EXPECT_EQ(decoded.ok() ? "(decoded)" : decoded.error(), test.message) << test.name;
    }
}

// Bytes of the stream after a 4-byte header, the flag bytes written as the decoder sees them.
std::vector<u8> lz40(u32 size, std::initializer_list<u8> items) {
    // Header: type byte 0x40 and the decoded size in 24 bits little-endian. With those three bytes
    // zero, a 32-bit size follows, as the extended cases show.
    std::vector<u8> stream{0x40, static_cast<u8>(size), static_cast<u8>(size >> 8),
                           static_cast<u8>(size >> 16)};
    stream.insert(stream.end(), items);
    return stream;
}
// Flag bytes are stored as 0x100 minus the flags the decoder acts on, so negated(0x40) stores
// 0xC0, and 0x00 stores as itself. The 0x01 in eight_copies is negated(0xFF): all eight items are
// copies.
constexpr u8 negated(u8 flags) {
    return static_cast<u8>(0x100 - flags);
}

TEST(Lz40, DecodesEveryItemKind) {
    struct Case {
        const char* name;
        std::vector<u8> input;
        std::vector<u8> output;
        std::size_t end;
    };
    std::vector<u8> eight_copies = lz40(32, {0x00, 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 0x01});
    // After eight literal a bytes, eight copies must fill the remaining 24 bytes of the declared
    // 32.
    for (int k = 0; k < 8; ++k) eight_copies.insert(eight_copies.end(), {0x13, 0x00});
    const std::vector<Case> cases = {
        {"extended_empty", {0x40, 0, 0, 0, 0, 0, 0, 0, 0xAA}, {}, 8},
        {"extended_size", {0x40, 0, 0, 0, 2, 0, 0, 0, 0x00, 'h', 'i'}, bytes_of("hi"), 11},
        {"eight_literals", lz40(8, {0x00, '1', '2', '3', '4', '5', '6', '7', '8'}),
         bytes_of("12345678"), 13},
        {"copy_from_first_byte", lz40(5, {negated(0x20), 'a', 'b', 0x24, 0x00}), bytes_of("ababa"),
         9},
        {"kind_0_length", lz40(20, {negated(0x40), 'z', 0x10, 0x00, 3}), std::vector<u8>(20, 'z'),
         9},
        {"kind_1_length", lz40(300, {negated(0x40), 'z', 0x11, 0x00, 27, 0}),
         std::vector<u8>(300, 'z'), 10},
        {"copy_cut_to_size", lz40(4, {negated(0x40), 'q', 0x1F, 0x00, 0xEE}), bytes_of("qqqq"), 8},
        {"eight_copies", eight_copies, std::vector<u8>(32, 'a'), eight_copies.size()},
    };
    // end must be the offset just past the bytes the decoder used. extended_empty ends at 8, so
    // the 0xAA after it goes unread.
    for (const Case& test : cases) {
        auto decoded = decode_lz40(test.input);
        ASSERT_TRUE(decoded.ok()) << test.name << ": " << decoded.error();
        EXPECT_EQ(decoded->bytes, test.output) << test.name;
        EXPECT_EQ(decoded->end, test.end) << test.name;
    }
}

TEST(Lz40, CorruptStreams) {
    struct Case {
        const char* name;
        std::vector<u8> input;
        std::string message;
    };
    const std::string corrupt = "LZ40 stream is corrupt: ";
    // Most cases cut the input where the decoder needs more: the header, the extended size, a flag
    // byte, a literal, a copy and each length extension. distance_0 and distance_past_start hold
    // complete copies whose distance is 0 or reaches before the output.
    const std::vector<Case> cases = {
        {"three_bytes", {0x40, 1, 0}, corrupt + "missing header"},
        {"wrong_type", {0x10, 1, 0, 0, 0, 'a'}, corrupt + "wrong type byte"},
        {"extended_cut", {0x40, 0, 0, 0, 1, 0, 0}, corrupt + "missing extended size"},
        {"too_large",
         {0x40, 0, 0, 0, 0x01, 0x00, 0x00, 0x04},
         "LZ40 stream declares an implausibly large size"},
        {"no_flag_byte", lz40(1, {}), corrupt + "input ends early"},
        {"no_literal", lz40(2, {0x00, 'a'}), corrupt + "input ends early"},
        {"copy_cut", lz40(4, {negated(0x40), 'a', 0x13}),
         corrupt + "input ends inside a back-reference"},
        {"kind_0_cut", lz40(40, {negated(0x40), 'a', 0x10, 0x00}),
         corrupt + "input ends inside a back-reference"},
        {"kind_1_cut", lz40(400, {negated(0x40), 'a', 0x11, 0x00, 5}),
         corrupt + "input ends inside a back-reference"},
        {"distance_0", lz40(4, {negated(0x40), 'a', 0x03, 0x00}),
         corrupt + "back-reference out of bounds"},
        {"distance_past_start", lz40(4, {negated(0x20), 'a', 'b', 0x33, 0x00}),
         corrupt + "back-reference out of bounds"},
    };
    for (const Case& test : cases) {
        auto decoded = decode_lz40(test.input);
        EXPECT_EQ(decoded.ok() ? "(decoded)" : decoded.error(), test.message) << test.name;
    }
}

TEST(Lz40, WholeFilesAllowUpTo32TrailingBytes) {
    // Up to 32 bytes after the stream count as padding; a 33rd makes decode_lz40_file fail.
    std::vector<u8> file = lz40(2, {0x00, 'o', 'k'});
    file.resize(file.size() + 32, 0);
    auto decoded = decode_lz40_file(file);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(*decoded, bytes_of("ok"));
    file.push_back(0);
    EXPECT_EQ(decode_lz40_file(file).error(), "LZ40 stream ends well before the end of the file");

    // maybe_lz40 decodes input that decode_lz40_file accepts, and otherwise returns it unchanged.
    // That covers too much padding, text that is not LZ40, a stream shorter than its declared
    // size, and empty input.
    EXPECT_EQ(maybe_lz40(lz40(2, {0x00, 'o', 'k'})), bytes_of("ok"));
    EXPECT_EQ(maybe_lz40(file), file);  // too much after the stream: taken as it is
    EXPECT_EQ(maybe_lz40(bytes_of("plain")), bytes_of("plain"));
    EXPECT_EQ(maybe_lz40(lz40(9, {0x00, 'x'})), lz40(9, {0x00, 'x'}));
    EXPECT_TRUE(maybe_lz40({}).empty());
}

// Test data of several kinds: what compresses well, what does not, and what sits between.
std::vector<u8> sample(const std::string& kind, std::size_t size, u32 seed) {
    // The seed fixes the mt19937 sequence, so every run produces the same bytes for a given case.
    std::mt19937 random(seed);
    std::vector<u8> data(size);
    if (kind == "random") {
        for (u8& b : data) b = static_cast<u8>(random());
    } else if (kind == "zeros") {
        std::fill(data.begin(), data.end(), 0);
    } else if (kind == "code") {
        data = testing::arm_like_code(size, seed);
    } else if (kind == "text") {
        static constexpr std::string_view words[] = {"the ",   "sword ", "of ", "Vellmoor ",
                                                     "rests ", "under ", "a "};
        std::string text;
        while (text.size() < size) text += words[random() % 7];
        data.assign(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
    } else if (kind == "random_then_zeros") {
        // Only the first third is random; the rest keeps the zeros the vector was created with.
        for (std::size_t i = 0; i < size / 3; ++i) data[i] = static_cast<u8>(random());
    } else {  // runs of random bytes
        for (std::size_t i = 0; i < size;) {
            const u8 value = static_cast<u8>(random());
            // Each run repeats one random byte 1 to 40 times, ending early once size is reached.
            for (std::size_t run = 1 + random() % 40; run > 0 && i < size; --run) data[i++] = value;
        }
    }
    return data;
}

// Sizes come in groups of neighbours, such as 7 to 9, 271 to 273, 4095 to 4099, and 65807 and
// 65808, so lengths near those points are crossed from both sides. An empty input and one large
// input are also included.
const std::vector<std::size_t> sizes = {0,    1,    2,    3,    4,    7,     8,     9,
                                        17,   18,   19,   255,  271,  272,   273,   1000,
                                        4095, 4096, 4097, 4098, 4099, 65807, 65808, 200000};
const std::vector<std::string> kinds = {"random", "zeros", "code",
                                        "text",   "runs",  "random_then_zeros"};

TEST(Lz40, EncodingThenDecodingGivesTheInputBack) {
    // The seed advances for every kind and size, so no two samples share a sequence.
    u32 seed = 1;
    for (const auto& kind : kinds) {
        for (std::size_t size : sizes) {
            const std::vector<u8> data = sample(kind, size, seed++);
            for (bool extended : {false, true}) {
                const std::vector<u8> packed = tools::encode_lz40(data, extended);
                auto decoded = decode_lz40(packed);
                ASSERT_TRUE(decoded.ok()) << kind << " " << size << ": " << decoded.error();
                EXPECT_EQ(decoded->bytes, data) << kind << " " << size;
                EXPECT_EQ(decoded->end, packed.size()) << kind << " " << size;
                // The 24-bit size field is all zero exactly when the extended form was asked for
                // or the input is empty.
                EXPECT_EQ((packed[1] | packed[2] | packed[3]) == 0, extended || size == 0)
                    << kind << " " << size;
            }
        }
    }
    // Long runs need the 16-bit lengths: 200,000 zero bytes take a few back-references only.
    EXPECT_LT(tools::encode_lz40(sample("zeros", 200000, 0)).size(), 40u);
}

// The SDK's start-up code decodes in place: output and input share one buffer.
std::vector<u8> decode_blz_in_place(std::vector<u8> buffer) {
    // Reads the trailer and grows the buffer by the increase. It then walks input and output
    // backwards through the same buffer, so the result is right only if the output never
    // overwrites input not yet read.
    const std::size_t n = buffer.size();
    const std::size_t region = buffer[n - 8] | (buffer[n - 7] << 8) | (buffer[n - 6] << 16);
    const std::size_t header = buffer[n - 5];
    buffer.resize(n + read_le32(&buffer[n - 4]));
    // in starts just below header and padding. stop is where the compressed region begins, so the
    // bytes before it, the prefix, stay in place.
    std::size_t in = n - header, out = buffer.size();
    const std::size_t stop = n - region;
    while (in > stop) {
        u8 flags = buffer[--in];
        // Flags are used from bit 7 down, one bit per item, and the walk stops when the region
        // runs out, even partway through a byte.
        for (int k = 0; k < 8 && in > stop; ++k, flags <<= 1) {
            if (flags & 0x80) {
                // The two bytes read backwards form v: its top 4 bits plus 3 give the length, and
                // its low 12 bits plus 3 the distance past the current output position.
                const unsigned v = (buffer[in - 1] << 8) | buffer[in - 2];
                in -= 2;
                // Copying one byte at a time lets a copy overlap bytes it has just written.
                for (unsigned c = 0; c < (v >> 12) + 3; ++c, --out)
                    buffer[out - 1] = buffer[out - 1 + (v & 0xFFF) + 3];
            } else {
                buffer[--out] = buffer[--in];
            }
        }
    }
    return buffer;
}

TEST(Blz, EncodingThenDecodingGivesTheInputBack) {
    u32 seed = 100;
    for (const auto& kind : kinds) {
        for (std::size_t size : sizes) {
            const std::vector<u8> data = sample(kind, size, seed++);
            // Tries no prefix, five bytes and half the data; std::min below handles a prefix
            // longer than a tiny input.
            for (std::size_t prefix : {std::size_t{0}, std::size_t{5}, size / 2}) {
                const auto packed = tools::encode_blz(data, prefix);
                const bool compressible = kind != "random" && size >= 64;
                // encode_blz returns nothing when the data would not shrink, which is accepted
                // only for random bytes or inputs under 64 bytes.
                if (!packed) {
                    EXPECT_FALSE(compressible) << kind << " " << size << " did not shrink";
                    continue;
                }
                EXPECT_LT(packed->size(), data.size());
                // Packed output must be shorter than the data and padded to a multiple of 4.
                EXPECT_EQ(packed->size() % 4, 0u);
                EXPECT_TRUE(
                    std::equal(data.begin(),
                               data.begin() + static_cast<std::ptrdiff_t>(std::min(prefix, size)),
                               packed->begin()))
                    << kind << " " << size << ": the prefix is kept as it is";
                auto decoded = decode_blz(*packed);
                ASSERT_TRUE(decoded.ok()) << kind << " " << size << ": " << decoded.error();
                EXPECT_EQ(*decoded, data) << kind << " " << size << " prefix " << prefix;
                // The library decoder and the in-place walk must both give the input back.
                EXPECT_EQ(decode_blz_in_place(*packed), data)
                    << kind << " " << size << " prefix " << prefix;
            }
        }
    }
}

}  // namespace
}  // namespace orvane::rom
