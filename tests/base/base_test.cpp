/*
 * Checks the base helpers against fixed expectations: the CRC-16 and SHA-256 digests against known
 * values, little-endian byte access and its bounds checks, Result carrying a value or an error,
 * and the text helpers for UTF-8 paths, decimal parsing and string shaping. Each test stands alone
 * and shares no state with another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/crc16.h"
#include "base/result.h"
#include "base/sha256.h"
#include "base/text.h"

namespace orvane {
namespace {

TEST(Crc16, MatchesKnownValues) {
    // "123456789" under CRC-16/MODBUS (0xA001 reflected, 0xFFFF initial, no final XOR).
    const std::string text = "123456789";
    std::vector<u8> bytes(text.begin(), text.end());
    EXPECT_EQ(crc16(bytes), 0x4B37);
    // An empty input returns the initial value unchanged, because no byte is folded in and there
    // is no final XOR.
    EXPECT_EQ(crc16({}), 0xFFFF);
    // Continuing a running CRC gives the same answer as one pass.
    std::span<const u8> all(bytes);
    // The second argument seeds the CRC with the result over the first four bytes, so splitting
    // the input there must give the one-pass value.
    EXPECT_EQ(crc16(all.subspan(4), crc16(all.first(4))), 0x4B37);
}

TEST(Sha256, MatchesTheStandardsExamplesWhateverThePieces) {
    // Feeds the text in pieces of `piece` bytes, with the last piece shorter. With 1,000,000 bytes
    // and pieces of 4096, that is 244 full pieces and one of 576 bytes, so block boundaries fall
    // inside pieces.
    auto digest = [](const std::string& text, std::size_t piece) {
        Sha256 sha;
        std::span<const u8> bytes(reinterpret_cast<const u8*>(text.data()), text.size());
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            sha.update(bytes.subspan(at, std::min(piece, bytes.size() - at)));
        return sha.finish_hex();
    };
    struct Case {
        std::string text;
        const char* hex;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits in the last block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        // Pieces of 1, 63 and 4096 bytes fill SHA-256's 64-byte block byte by byte, one byte short
        // of a block, and many blocks at once.
        for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{4096}})
            EXPECT_EQ(digest(c.text, piece), c.hex) << c.text.size() << " bytes by " << piece;
    }
}

TEST(Bytes, LittleEndianRoundTripsAndBoundsChecks) {
    u8 buffer[8] = {};
    write_le32(buffer, 0x11223344);
    write_le16(buffer + 4, 0xA1B2);
    // Little-endian order puts the lowest byte first, so 0x11223344 starts with 0x44.
    EXPECT_EQ(buffer[0], 0x44);
    EXPECT_EQ(read_le32(buffer), 0x11223344u);
    EXPECT_EQ(read_le16(buffer + 4), 0xA1B2);
    // This overwrites all eight bytes, including the 16-bit value written at offset 4.
    write_le64(buffer, 0x0102030405060708ull);
    EXPECT_EQ(read_le64(buffer), 0x0102030405060708ull);
    // The span covers only six bytes, so any read running past its end gives 0. A 32-bit read at 3
    // needs bytes 3 to 6, a 16-bit read at 5 needs bytes 5 and 6, and byte 6 is outside the span.
    std::span<const u8> span(buffer, 6);
    EXPECT_EQ(le32_at(span, 2), read_le32(buffer + 2));
    EXPECT_EQ(le32_at(span, 3), 0u);
    EXPECT_EQ(le16_at(span, 5), 0u);
    EXPECT_EQ(byte_at(span, 6), 0u);
}

TEST(Result, CarriesValueOrErrorWithContext) {
    Result<int> good = 5;
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 5);
    Result<int> bad = error("the file is empty");
    EXPECT_FALSE(bad.ok());
    // with_context is called on an rvalue and puts the given words in front of the error text.
    auto framed = std::move(bad).with_context("cannot read x: ");
    EXPECT_EQ(framed.error(), "cannot read x: the file is empty");
    // A default-built Result<> holds success.
    Result<> done;
    EXPECT_TRUE(done.ok());
    Result<> failed = error("no");
    EXPECT_EQ(failed.error(), "no");
}

TEST(Text, Utf8PathsAndValidation) {
    const std::string name = "sauvegarde-\xC3\xA9t\xC3\xA9.sav";
    // A UTF-8 name survives the round trip through the platform path type byte for byte.
    EXPECT_EQ(path_to_utf8(path_from_utf8(name)), name);
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"plain", true},
        {"\xC3\xA9", true},
        {"\xC3", false},
        {"\xC0\x80", false},
        {"\xED\xA0\x80", false},
        {"\xF4\x90\x80\x80", false},
        {"\xF0\x9F\x98\x80", true},
        {"\xFF", false},
    };
    // A failure prints the bytes of the case that disagreed.
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Text, DecimalAndCaseHelpers) {
    EXPECT_EQ(parse_decimal("0"), 0u);
    // The largest u64 parses. One more overflows and gives no value instead of wrapping.
    EXPECT_EQ(parse_decimal("18446744073709551615"), UINT64_MAX);
    EXPECT_FALSE(parse_decimal("18446744073709551616"));
    EXPECT_FALSE(parse_decimal(""));
    // A sign or a leading space is rejected, not skipped.
    EXPECT_FALSE(parse_decimal("+1"));
    EXPECT_FALSE(parse_decimal(" 1"));
    EXPECT_TRUE(equals_ignoring_ascii_case("SeLeCt", "select"));
    EXPECT_EQ(trim("  a b \r\n"), "a b");
    // The empty field between the two commas is kept, which gives three pieces.
    EXPECT_EQ(split("a,,b", ',').size(), 3u);
    // format follows printf conversions, so %04X pads to four upper-case hex digits.
    EXPECT_EQ(format("%04X-%s", 0xBEEFu, "x"), "BEEF-x");
}

}  // namespace
}  // namespace orvane
