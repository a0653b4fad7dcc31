#pragma once

#include <cstdint>

#include "nds/gpu3d/geometry_engine.h"

// Fixed-point helpers of the geometry engine: 20.12 matrices and vectors, products in 64 bits
// shifted right by 12.
namespace orvane::nds::gx {

using Matrix = GeometryEngine::Matrix;

inline constexpr std::int32_t one = 4096;

// Products of two arbitrary 32-bit values, summed: a game's matrices may hold anything, and the
// sums wrap as the hardware's do rather than overflow.
__extension__ typedef __int128 Wide;

constexpr std::int32_t sign_extend(std::uint32_t value, unsigned bits) {
    const std::uint32_t m = 1u << (bits - 1);
    value &= (1u << bits) - 1;
    return static_cast<std::int32_t>((value ^ m) - m);
}

// A 15-bit DS colour in the 18-bit layout, so that 31 becomes 63.
constexpr std::uint32_t color18(std::uint32_t c15) {
    std::uint32_t out = 0;
    for (unsigned channel = 0; channel < 3; ++channel) {
        const std::uint32_t c5 = (c15 >> (5 * channel)) & 31;
        out |= (2 * c5 + (c5 != 0 ? 1 : 0)) << (6 * channel);
    }
    return out;
}

constexpr std::uint32_t channel(std::uint32_t color, unsigned n) {
    return (color >> (6 * n)) & 63;
}

inline Matrix identity() {
    Matrix m{};
    for (unsigned i = 0; i < 4; ++i) m[i][i] = one;
    return m;
}

// a × b with row vectors.
inline Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix r{};
    for (unsigned i = 0; i < 4; ++i) {
        for (unsigned j = 0; j < 4; ++j) {
            Wide sum = 0;
            for (unsigned k = 0; k < 4; ++k) sum += Wide{a[i][k]} * b[k][j];
            r[i][j] = static_cast<std::int32_t>(sum >> 12);
        }
    }
    return r;
}

// (x, y, z, w) × m.
inline void transform(const Matrix& m, const std::int64_t (&v)[4], std::int32_t (&out)[4]) {
    for (unsigned j = 0; j < 4; ++j) {
        const std::int64_t sum = v[0] * m[0][j] + v[1] * m[1][j] + v[2] * m[2][j] + v[3] * m[3][j];
        out[j] = static_cast<std::int32_t>(sum >> 12);
    }
}

// (x, y, z) × the 3×3 part of m.
inline void transform3(const Matrix& m, const std::int64_t (&v)[3], std::int32_t (&out)[3]) {
    for (unsigned j = 0; j < 3; ++j) {
        const std::int64_t sum = v[0] * m[0][j] + v[1] * m[1][j] + v[2] * m[2][j];
        out[j] = static_cast<std::int32_t>(sum >> 12);
    }
}

}  // namespace orvane::nds::gx
