/*
 * Checks the stereo resampler from each input rate to 48000 Hz: its cut-off, its kernel rows, the
 * order-zero Bessel function, a sine fed in uneven pieces, the input count input_needed promises,
 * and exact pass-through at equal rates. Frames go in with push as interleaved stereo floats.
 * resample appends up to the asked number of frames to a vector and returns how many it made.
 */
#include "audio/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace orvane::audio {
namespace {

TEST(Resampler, CutOffFollowsTheLowerRate) {
    struct Case {
        double in;
        double out;
        double cutoff;
        bool pass_through;
    };
    // The cut-off is 0.95 × min(1, out / in): 96000 to 48000 gives 0.95 × 0.5 = 0.475, and any
    // upsampling keeps 0.95.
    const Case cases[] = {
        {32728, 48000, 0.95, false},
        {44100, 48000, 0.95, false},
        {96000, 48000, 0.5 * 0.95, false},
        {48000, 48000, 0.95, true},
    };
    for (const Case& c : cases) {
        Resampler resampler(c.in, c.out);
        EXPECT_DOUBLE_EQ(resampler.cutoff(), c.cutoff) << c.in;
        EXPECT_EQ(resampler.passes_through(), c.pass_through) << c.in;
    }
}

TEST(Resampler, EveryKernelRowSumsToOneAndPeaksAtItsFraction) {
    Resampler resampler(32728, 48000);
    // There are phases + 1 rows, so both end fractions, 0 and 1, have a row.
    for (std::size_t i = 0; i <= Resampler::phases; ++i) {
        auto row = resampler.row(i);
        double sum = 0;
        for (float tap : row) sum += tap;
        EXPECT_NEAR(sum, 1.0, 1e-6) << i;
        std::size_t peak = std::max_element(row.begin(), row.end()) - row.begin();
        // The peak sits at tap 15 for fractions up to half a frame and at tap 16 past it, the tap
        // nearer the fraction.
        EXPECT_EQ(peak, i <= Resampler::phases / 2 ? 15u : 16u) << i;
    }
    // Only the outermost tap of row 0 stands at the window's edge, where it is 0.
    EXPECT_EQ(resampler.row(0)[31], 0.0f);
}

TEST(Resampler, BesselFunctionOfOrderZero) {
    // Checked against known values of I0 at 0, 1 and 8.6.
    EXPECT_DOUBLE_EQ(bessel_i0(0), 1.0);
    EXPECT_NEAR(bessel_i0(1), 1.2660658777520082, 1e-15);
    EXPECT_NEAR(bessel_i0(8.6), 750.4611595631661, 1e-9);
}

TEST(Resampler, ASineKeepsItsShapeAtTheNewRate) {
    const double in_rate = 32728;
    const double out_rate = 48000;
    const double hz = 1000;
    Resampler resampler(in_rate, out_rate);
    std::vector<float> input;
    for (int n = 0; n < 4000; ++n) {
        float v = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * n / in_rate));
        input.push_back(v);
        input.push_back(-v);
    }
    std::vector<float> output;
    // In pieces of uneven size, as frames come.
    for (std::size_t at = 0; at < input.size(); at += 2 * 547) {
        std::size_t end = std::min(input.size(), at + 2 * 547);
        resampler.push(std::span<const float>(input.data() + at, end - at));
        // SIZE_MAX takes every output frame the input so far allows.
        resampler.resample(SIZE_MAX, output);
    }
    // 4000 frames at 32728 Hz give about 4000 × 48000 / 32728 ≈ 5866 output frames.
    ASSERT_GT(output.size(), 2u * 5000);
    // Output frame m stands at input frame m * step: the 15 frames of silence in front make up
    // for the kernel's reach before the position.
    for (std::size_t m = 40; m < 5000; ++m) {
        double expected = 0.5 * std::sin(2 * std::numbers::pi * hz * m / out_rate);
        EXPECT_NEAR(output[2 * m], expected, 2e-4) << m;
        EXPECT_NEAR(output[2 * m + 1], -expected, 2e-4) << m;
    }
}

TEST(Resampler, InputNeededIsEnough) {
    for (double in_rate : {32728.0, 48000.0, 96000.0}) {
        Resampler resampler(in_rate, 48000);
        std::vector<float> output;
        // The same resampler serves all three wants, so input left over from earlier rounds counts
        // toward what input_needed reports.
        for (std::size_t want : {1u, 7u, 100u}) {
            std::size_t needed = resampler.input_needed(want);
            ASSERT_GT(needed, 0u);
            std::vector<float> frames(2 * needed, 0.25f);
            // One frame short of what was asked for falls short; the last one completes it.
            resampler.push(std::span<const float>(frames.data(), frames.size() - 2));
            std::size_t made = resampler.resample(want, output);
            EXPECT_LT(made, want) << in_rate << " " << want;
            resampler.push(std::span<const float>(frames.data() + frames.size() - 2, 2));
            EXPECT_EQ(made + resampler.resample(want - made, output), want) << in_rate;
        }
        // No output needs no input.
        EXPECT_EQ(resampler.input_needed(0), 0u);
    }
}

TEST(Resampler, PassThroughMovesFramesUnchanged) {
    Resampler resampler(48000, 48000);
    const float frames[] = {0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f};
    resampler.push(frames);
    std::vector<float> output;
    EXPECT_EQ(resampler.resample(2, output), 2u);
    // Only one of the three frames remains, so a request for 5 gets 1.
    EXPECT_EQ(resampler.resample(5, output), 1u);
    EXPECT_EQ(output, std::vector<float>(std::begin(frames), std::end(frames)));
    // At equal rates with nothing buffered, four frames out need exactly four in.
    EXPECT_EQ(resampler.input_needed(4), 4u);
}

}  // namespace
}  // namespace orvane::audio
