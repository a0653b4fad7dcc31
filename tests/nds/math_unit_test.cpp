/*
 * Tests MathUnit's divider and square-root unit through Arm9Io. Each operand write recomputes the
 * result at once, so results can be read right after the write. The tables pin the signed modes
 * and the division-by-zero and overflow results, and they show how each mode uses only part of its
 * operands. The helpers split 64-bit values into two word accesses.
 */
#include "nds/math_unit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "nds/arm9_io.h"

namespace orvane::nds {
namespace {

constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

struct MathUnitTest : ::testing::Test {
    MathUnitTest() { math.attach(io); }

    // Low word first, then high. Each write recomputes, so the result reflects both halves only
    // after the second write.
    void write64(std::uint32_t address, std::uint64_t value) {
        io.write(address, 4, static_cast<std::uint32_t>(value));
        io.write(address + 4, 4, static_cast<std::uint32_t>(value >> 32));
    }
    std::uint64_t read64(std::uint32_t address) {
        return io.read(address, 4) | std::uint64_t{io.read(address + 4, 4)} << 32;
    }

    Arm9Io io;
    MathUnit math;
};

TEST_F(MathUnitTest, DividesWithTheHardwaresSpecialResults) {
    struct Case {
        unsigned mode;
        std::uint64_t numerator, denominator;
        std::uint64_t quotient, remainder;
    } cases[] = {
        // 32 / 32: only the low words count, as signed values.
        {0, 100, 7, 14, 2},
        {0, static_cast<std::uint32_t>(-7), 2, static_cast<std::uint64_t>(-3),
         static_cast<std::uint64_t>(-1)},
        {0, 0xFFFFFFFF00000009, 0x1000000003, 3, 0},
        {0, 5, 0, 0x00000000FFFFFFFF, 5},
        {0, 0, 0, 0x00000000FFFFFFFF, 0},
        {0, static_cast<std::uint32_t>(-5), 0, 0xFFFFFFFF00000001, static_cast<std::uint64_t>(-5)},
        {0, 0x80000000, 0xFFFFFFFF, 0x0000000080000000, 0},
        // 64 / 32: the denominator's low word, sign-extended.
        {1, 1ull << 40, 0xFFFFFFFF, static_cast<std::uint64_t>(-(1ll << 40)), 0},
        {3, 1ull << 40, 0x100000002, 1ull << 39, 0},
        {1, 1ull << 40, 0x100000000, static_cast<std::uint64_t>(-1), 1ull << 40},
        // 64 / 64.
        {2, 1ull << 40, 0x100000000, 1ull << 8, 0},
        {2, static_cast<std::uint64_t>(-9), 0, 1, static_cast<std::uint64_t>(-9)},
        {2, 9, 0, static_cast<std::uint64_t>(-1), 9},
        {2, static_cast<std::uint64_t>(int64_min), static_cast<std::uint64_t>(-1),
         static_cast<std::uint64_t>(int64_min), 0},
        {2, static_cast<std::uint64_t>(-1000000000000ll), 7,
         static_cast<std::uint64_t>(-142857142857ll), static_cast<std::uint64_t>(-1)},
    };
    for (const Case& c : cases) {
        io.write(MathUnit::divcnt_address, 4, c.mode);
        write64(MathUnit::numerator_address, c.numerator);
        write64(MathUnit::denominator_address, c.denominator);
        EXPECT_EQ(read64(MathUnit::quotient_address), c.quotient)
            << c.mode << " " << c.numerator << " / " << c.denominator;
        EXPECT_EQ(read64(MathUnit::remainder_address), c.remainder)
            << c.mode << " " << c.numerator << " / " << c.denominator;
        // Bit 14 looks at the whole denominator, whatever the mode.
        EXPECT_EQ((io.read(MathUnit::divcnt_address, 4) & MathUnit::division_by_zero) != 0,
                  c.denominator == 0);
    }
}

TEST_F(MathUnitTest, EveryWriteRecomputesAndDivcntKeepsOnlyTheMode) {
    write64(MathUnit::numerator_address, 100);
    write64(MathUnit::denominator_address, 10);
    EXPECT_EQ(io.read(MathUnit::quotient_address, 4), 10u);
    // A byte write replaces only the low byte of the denominator, turning 10 into 20, so the
    // quotient becomes 100 / 20 = 5.
    io.write(MathUnit::denominator_address, 1, 20);  // a byte write
    EXPECT_EQ(io.read(MathUnit::quotient_address, 4), 5u);
    io.write(MathUnit::numerator_address + 4, 4, 1);  // the high word: mode 0 ignores it
    EXPECT_EQ(io.read(MathUnit::quotient_address, 4), 5u);
    // Only bits 0-1 stick, giving mode 3, which divides like mode 1. The numerator 2^32 + 100, now
    // taken whole, is divided by 20.
    io.write(MathUnit::divcnt_address, 4, 0xFFFFFFFF);
    EXPECT_EQ(io.read(MathUnit::divcnt_address, 4), 3u) << "busy reads 0, no division by zero";
    EXPECT_EQ(read64(MathUnit::quotient_address), ((1ull << 32) + 100) / 20);
    EXPECT_EQ(read64(MathUnit::numerator_address), (1ull << 32) + 100);
    // Results are read-only.
    io.write(MathUnit::quotient_address, 4, 0);
    EXPECT_EQ(read64(MathUnit::quotient_address), ((1ull << 32) + 100) / 20);
}

TEST_F(MathUnitTest, SquareRootOfThirtyTwoOrSixtyFourBits) {
    struct Case {
        bool wide;
        std::uint64_t parameter;
        std::uint32_t root;
    } cases[] = {
        {false, 0, 0},
        {false, 15, 3},
        {false, 16, 4},
        {false, 0xFFFFFFFF, 0xFFFF},
        {false, 0xFFFFFFFFFFFFFFFF, 0xFFFF},  // only the low word counts
        {false, 0x1000000000000010, 4},
        {true, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF},
        {true, 0xFFFFFFFE00000001, 0xFFFFFFFF},  // (2^32 - 1)^2 exactly
        {true, 0xFFFFFFFE00000000, 0xFFFFFFFE},
        {true, 1ull << 40, 1u << 20},
    };
    for (const Case& c : cases) {
        // Only bit 0 of SQRTCNT sticks, which is why all ones reads back as 1.
        io.write(MathUnit::sqrtcnt_address, 4, c.wide ? 0xFFFFFFFF : 0);
        write64(MathUnit::sqrt_parameter_address, c.parameter);
        EXPECT_EQ(io.read(MathUnit::sqrt_result_address, 4), c.root)
            << c.wide << " " << c.parameter;
        EXPECT_EQ(io.read(MathUnit::sqrtcnt_address, 4), c.wide ? 1u : 0u);
    }
    // Switching the width alone recomputes.
    io.write(MathUnit::sqrtcnt_address, 4, 0);
    // The parameter is still 2^40 from the last case; in 32-bit mode only its low word, 0, is
    // used.
    EXPECT_EQ(io.read(MathUnit::sqrt_result_address, 4), 0u);  // low word of 2^40 is 0
}

}  // namespace
}  // namespace orvane::nds
