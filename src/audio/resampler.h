#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace orvane::audio {

// Changes the rate of interleaved stereo float frames with a Kaiser-windowed sinc of 32 taps,
// whose cut-off sits below the lower of the two rates' Nyquist frequencies.
class Resampler {
public:
    static constexpr int taps = 32;
    static constexpr int phases = 512;
    // Taps reach 15 frames before and 16 after the position.
    static constexpr int before = 15;

    Resampler(double input_rate, double output_rate);

    // Appends interleaved left, right frames.
    void push(std::span<const float> frames);
    // Appends at most count output frames to output; answers how many were made.
    std::size_t resample(std::size_t count, std::vector<float>& output);
    // Input frames still needed before count more output frames can be made.
    std::size_t input_needed(std::size_t count) const;

    bool passes_through() const { return pass_through_; }
    // The filter's cut-off as a fraction of the input rate's Nyquist frequency.
    double cutoff() const { return cutoff_; }
    std::size_t frames_available() const { return input_.size() / 2; }
    double position() const { return position_; }
    // The weights of table row i (fraction i / 512), for taps at offsets -15 ... 16.
    std::span<const float, taps> row(std::size_t i) const {
        return std::span<const float, taps>(table_.data() + i * taps, taps);
    }

private:
    double step_;
    bool pass_through_;
    double cutoff_;
    std::vector<float> table_;
    std::vector<float> input_;
    double position_ = 0;
};

// The modified Bessel function of the first kind, order 0.
double bessel_i0(double x);

}  // namespace orvane::audio
