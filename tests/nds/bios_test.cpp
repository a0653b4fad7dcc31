/*
 * Tests run_high_level_call, which carries out a BIOS call by its number on a FlatBus whose byte
 * array starts at kBase (bytes()[0] is the byte at kBase). Each test fills a fresh register file,
 * makes the call and checks either the registers and memory it leaves or the exact error text it
 * returns. The calls covered are division, square root, the halfword CRC, fill and copy, LZ77 and
 * run-length decompression, and unimplemented numbers. A refused call is expected to leave the
 * registers as they were.
 */
#include "nds/bios.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/flat_bus.h"

namespace orvane::nds {
namespace {

using testing::FlatBus;

constexpr std::uint32_t kBase = 0x02000000;

// Sixteen zeroed words, so every case starts from a clean register file; call passes the raw
// array.
struct Registers {
    std::uint32_t r[16] = {};
};

Result<> call(FlatBus& bus, Registers& regs, std::uint32_t number) {
    return run_high_level_call(bus, regs.r, number);
}

TEST(BiosCalls, DivAndSqrtGiveTheConsolesResults) {
    FlatBus bus;
    // Each row holds the inputs in r0 and r1 and the expected r0 quotient, r1 remainder and r3
    // absolute quotient. For example, -7 / 2 gives quotient -3 and remainder -1, so the quotient
    // rounds toward zero and the remainder takes the numerator's sign. INT32_MIN / -1 wraps back
    // to INT32_MIN, with 0x80000000 in r3.
    struct DivCase {
        std::int32_t numerator, denominator, quotient, remainder;
        std::uint32_t absolute;
    } cases[] = {
        {-7, 2, -3, -1, 3},
        {7, -2, -3, 1, 3},
        {100, 7, 14, 2, 14},
        {INT32_MIN, -1, INT32_MIN, 0, 0x80000000u},
    };
    for (const auto& c : cases) {
        Registers regs;
        regs.r[0] = static_cast<std::uint32_t>(c.numerator);
        regs.r[1] = static_cast<std::uint32_t>(c.denominator);
        ASSERT_TRUE(call(bus, regs, 0x09).ok());
        EXPECT_EQ(static_cast<std::int32_t>(regs.r[0]), c.quotient);
        EXPECT_EQ(static_cast<std::int32_t>(regs.r[1]), c.remainder);
        EXPECT_EQ(regs.r[3], c.absolute);
    }
    // A zero denominator is refused with an error instead of a made-up result, and r0 keeps its 5.
    Registers zero;
    zero.r[0] = 5;
    auto refused = call(bus, zero, 0x09);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(
        refused.error(),
        "BIOS call Div with a denominator of zero: the result on a console is not known here");
    EXPECT_EQ(zero.r[0], 5u);  // registers untouched

    // The root is rounded down: 15 gives 3 and 0xFFFFFFFF gives 0xFFFF.
    for (auto [input, root] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {0xFFFFFFFF, 0xFFFF}, {15, 3}, {16, 4}, {0, 0}, {1, 1}}) {
        Registers regs;
        regs.r[0] = input;
        ASSERT_TRUE(call(bus, regs, 0x0D).ok());
        EXPECT_EQ(regs.r[0], root) << input;
    }
}

TEST(BiosCalls, GetCrc16) {
    FlatBus bus;
    bus.bytes()[0] = 0x01;
    bus.bytes()[1] = 0x02;
    // The starting CRC goes in r0, the address in r1 and the length in bytes in r2; the new CRC
    // comes back in r0.
    Registers regs;
    regs.r[0] = 0xFFFF;
    regs.r[1] = kBase;
    regs.r[2] = 2;
    ASSERT_TRUE(call(bus, regs, 0x0E).ok());
    EXPECT_EQ(regs.r[0], 0xE181u);

    Registers odd;
    odd.r[0] = 0xFFFF;
    odd.r[1] = kBase;
    odd.r[2] = 3;
    auto refused = call(bus, odd, 0x0E);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              "BIOS call GetCRC16 with an odd length: the result on a console is not known here");
}

TEST(BiosCalls, CpuSetFillsAndCopies) {
    FlatBus bus;
    bus.write16(kBase, 0xBEEF);
    Registers fill;
    fill.r[0] = kBase;
    fill.r[1] = kBase + 0x101;  // bit 0 is cleared for halfwords
    // Bit 24 asks for a fill and the count is four halfwords, so 0x100 to 0x107 take 0xBEEF, and
    // the zero at 0x108 shows that nothing past the count is written.
    fill.r[2] = 0x01000004;
    ASSERT_TRUE(call(bus, fill, 0x0B).ok());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bus.read16(kBase + 0x100 + i * 2), 0xBEEFu);
    EXPECT_EQ(bus.read16(kBase + 0x108), 0u);

    for (std::uint32_t i = 0; i < 8; ++i) bus.write32(kBase + 0x200 + i * 4, 0x1000 + i);
    Registers copy;
    copy.r[0] = kBase + 0x200;
    copy.r[1] = kBase + 0x302;  // low 2 bits cleared for words
    copy.r[2] = 5;              // CpuFastSet takes the count exactly
    ASSERT_TRUE(call(bus, copy, 0x0C).ok());
    // The destination 0x302 lands at 0x300, and the zero at 0x314 shows that the five-word count
    // is not rounded up.
    for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(bus.read32(kBase + 0x300 + i * 4), 0x1000 + i);
    EXPECT_EQ(bus.read32(kBase + 0x314), 0u);
}

TEST(BiosCalls, Decompressors) {
    FlatBus bus;
    // LZ77: "abc" literal then a copy of 6 bytes from distance 3: "abcabcabc".
    std::vector<std::uint8_t> lz = {0x10, 9, 0, 0, 0x10, 'a', 'b', 'c', 0x30, 0x02};
    std::copy(lz.begin(), lz.end(), bus.bytes().begin());
    Registers regs;
    regs.r[0] = kBase;
    regs.r[1] = kBase + 0x100;
    ASSERT_TRUE(call(bus, regs, 0x11).ok());
    EXPECT_EQ(std::string(bus.bytes().begin() + 0x100, bus.bytes().begin() + 0x109), "abcabcabc");
    // The byte after the nine decoded bytes stays zero, so output stops at the size given in the
    // header.
    EXPECT_EQ(bus.bytes()[0x109], 0);

    // A zero size writes nothing.
    std::vector<std::uint8_t> empty = {0x10, 0, 0, 0, 0xFF, 'x'};
    std::copy(empty.begin(), empty.end(), bus.bytes().begin() + 0x200);
    regs.r[0] = kBase + 0x200;
    regs.r[1] = kBase + 0x300;
    ASSERT_TRUE(call(bus, regs, 0x11).ok());
    // The 0xFF and 'x' after the header are never decoded.
    EXPECT_EQ(bus.bytes()[0x300], 0);

    // Run lengths: 4 x 'z' then the literal "hi".
    std::vector<std::uint8_t> rl = {0x30, 6, 0, 0, 0x81, 'z', 0x01, 'h', 'i'};
    std::copy(rl.begin(), rl.end(), bus.bytes().begin() + 0x400);
    regs.r[0] = kBase + 0x400;
    regs.r[1] = kBase + 0x500;
    ASSERT_TRUE(call(bus, regs, 0x14).ok());
    EXPECT_EQ(std::string(bus.bytes().begin() + 0x500, bus.bytes().begin() + 0x506), "zzzzhi");
}

TEST(BiosCalls, AStreamAtAnUnalignedAddressHasItsHeaderWordBelowAndItsBytesAfterIt) {
    struct Case {
        std::uint32_t number;
        std::vector<std::uint8_t> stream;  // from r0 + 4
        const char* out;
    } cases[] = {
        {0x11, {0x00, 'x', 'y', 'z'}, "xyz"},
        {0x14, {0x02, 'o', 'k', '!'}, "ok!"},
    };
    for (const Case& c : cases) {
        FlatBus bus;
        // The header word at 0x600 (size 3); the two bytes after it decode otherwise.
        std::vector<std::uint8_t> bytes = {0x10, 3, 0, 0, 0xFF, 0x80};
        bytes.insert(bytes.end(), c.stream.begin(), c.stream.end());
        std::copy(bytes.begin(), bytes.end(), bus.bytes().begin() + 0x600);
        Registers regs;
        regs.r[0] = kBase + 0x602;
        regs.r[1] = kBase + 0x700;
        ASSERT_TRUE(call(bus, regs, c.number).ok());
        EXPECT_EQ(std::string(bus.bytes().begin() + 0x700, bus.bytes().begin() + 0x704),
                  std::string(c.out) + '\0')
            << c.number;
    }
}

TEST(BiosCalls, UnimplementedCallsNameThemselves) {
    FlatBus bus;
    Registers regs;
    // Known numbers name the call in the error, while an unknown number gets a generic message.
    EXPECT_EQ(call(bus, regs, 0x13).error(), "BIOS call HuffUnComp is not implemented");
    EXPECT_EQ(call(bus, regs, 0x00).error(), "BIOS call SoftReset is not implemented");
    EXPECT_EQ(call(bus, regs, 0x42).error(), "BIOS call with an unknown number is not implemented");
    regs.r[0] = 7;
    // Call 0x0F succeeds and sets r0 to zero.
    ASSERT_TRUE(call(bus, regs, 0x0F).ok());
    EXPECT_EQ(regs.r[0], 0u);
}

}  // namespace
}  // namespace orvane::nds
