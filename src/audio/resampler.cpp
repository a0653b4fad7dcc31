/*
 * Resamples stereo frames with a table of 513 rows of 32 weights, each row a Kaiser-windowed sinc
 * for a fraction of a frame, normalised to sum to 1. resample reads the kernel at a fractional
 * input position, interpolating between two neighbouring rows, then advances the position by the
 * rate ratio and drops input no later output can reach. With equal rates the frames pass through
 * unchanged.
 */
#include "audio/resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvane::audio {

namespace {

constexpr double kBeta = 8.6;
// The window is zero wherever a tap lies 16 or more frames from the position.
constexpr double kHalfWidth = 16.0;

double sinc(double y) {
    if (y == 0) return 1.0;
    double a = std::numbers::pi * y;
    return std::sin(a) / a;
}

}  // namespace

// Sums ((x/2)^m / m!)^2, stopping when a term falls below 1e-17 of the sum or after 63 terms.
double bessel_i0(double x) {
    double sum = 0;
    double power = 1;  // (x/2)^m / m!
    for (int m = 0; m < 63; ++m) {
        if (m > 0) power *= (x / 2) / m;
        double term = power * power;
        sum += term;
        if (term < 1e-17 * sum) break;
    }
    return sum;
}

Resampler::Resampler(double input_rate, double output_rate)
    : step_(input_rate / output_rate),
      pass_through_(input_rate == output_rate),
      cutoff_(std::min(output_rate / input_rate, 1.0) * 0.95) {
    if (pass_through_) return;
    // One row more than phases, so interpolating from row 511 can read row 512 (fraction 1).
    table_.resize((phases + 1) * taps);
    const double window_scale = bessel_i0(kBeta);
    for (int i = 0; i <= phases; ++i) {
        const double f = static_cast<double>(i) / phases;
        double raw[taps];
        double sum = 0;
        for (int k = 0; k < taps; ++k) {
            // Tap k sits at k - 15 - f frames from the position.
            double x = (k - before) - f;
            double ratio = x / kHalfWidth;
            double w = std::abs(ratio) < 1
                           ? bessel_i0(kBeta * std::sqrt(1 - ratio * ratio)) / window_scale
                           : 0.0;
            // The sinc scaled by the cut-off is the low-pass; dividing by the row's sum below
            // gives a gain of 1 for constant input.
            raw[k] = sinc(cutoff_ * x) * cutoff_ * w;
            sum += raw[k];
        }
        for (int k = 0; k < taps; ++k) table_[i * taps + k] = static_cast<float>(raw[k] / sum);
    }
    // Silence before the first frame lets the first outputs use a whole kernel.
    input_.assign(2 * before, 0.0f);
    position_ = before;
}

void Resampler::push(std::span<const float> frames) {
    input_.insert(input_.end(), frames.begin(), frames.end());
}

std::size_t Resampler::resample(std::size_t count, std::vector<float>& output) {
    const std::size_t available = frames_available();
    if (pass_through_) {
        std::size_t moved = std::min(available, count);
        output.insert(output.end(), input_.begin(), input_.begin() + 2 * moved);
        input_.erase(input_.begin(), input_.begin() + 2 * moved);
        return moved;
    }
    std::size_t made = 0;
    while (made < count) {
        const double whole = std::floor(position_);
        const auto e = static_cast<std::size_t>(whole);
        // The kernel reads frames e - 15 to e + 16, so frame e + 16 must already be here.
        if (e + 16 >= available) break;
        // The fraction picks a row and a blend: 0.3 gives d = 153.6, row 153, t = 0.6.
        const double d = (position_ - whole) * phases;
        const auto g = std::min(static_cast<std::size_t>(d), std::size_t{phases - 1});
        const double t = d - static_cast<double>(g);
        const float* low = table_.data() + g * taps;
        const float* high = low + taps;
        const float* frames = input_.data() + 2 * (e - before);
        double left = 0;
        double right = 0;
        for (int k = 0; k < taps; ++k) {
            double tap = low[k] + (high[k] - low[k]) * t;
            left += tap * frames[2 * k];
            right += tap * frames[2 * k + 1];
        }
        output.push_back(static_cast<float>(left));
        output.push_back(static_cast<float>(right));
        position_ += step_;
        ++made;
    }
    // Keeps 15 frames of history before the next position: at 100.4, 85 frames go and the position
    // becomes 15.4.
    const double r = std::floor(position_) - before;
    if (r > 0 && r <= static_cast<double>(available)) {
        const auto drop = static_cast<std::size_t>(r);
        input_.erase(input_.begin(), input_.begin() + 2 * drop);
        position_ -= r;
    }
    return made;
}

std::size_t Resampler::input_needed(std::size_t count) const {
    const std::size_t available = frames_available();
    if (pass_through_) return count > available ? count - available : 0;
    if (count == 0) return 0;
    // The last output's frame plus 17 input frames are needed: at position 15 with one output,
    // frames 0 to 31, so 32.
    double last = std::floor(static_cast<double>(count - 1) * step_ + position_) + 17;
    double needed = last - static_cast<double>(available);
    return needed > 0 ? static_cast<std::size_t>(needed) : 0;
}

}  // namespace orvane::audio
