#pragma once

#include <cstdint>

namespace orvane::nds {

class Arm9Io;

// The divider and the square-root unit. Results are ready at once: the busy bits read 0.
class MathUnit {
public:
    static constexpr std::uint32_t divcnt_address = 0x04000280;
    static constexpr std::uint32_t numerator_address = 0x04000290;
    static constexpr std::uint32_t denominator_address = 0x04000298;
    static constexpr std::uint32_t quotient_address = 0x040002A0;
    static constexpr std::uint32_t remainder_address = 0x040002A8;
    static constexpr std::uint32_t sqrtcnt_address = 0x040002B0;
    static constexpr std::uint32_t sqrt_result_address = 0x040002B4;
    static constexpr std::uint32_t sqrt_parameter_address = 0x040002B8;

    static constexpr std::uint32_t division_by_zero = 1u << 14;  // DIVCNT

    struct Division {
        std::int64_t quotient;
        std::int64_t remainder;
    };

    // The divider's answer for DIVCNT mode 0-3, with the hardware's results for division by
    // zero and for the one overflowing quotient.
    static Division divide(unsigned mode, std::int64_t numerator, std::int64_t denominator);
    // The largest r below 2^32 with r * r <= the parameter.
    static std::uint32_t square_root(std::uint64_t parameter);

    void attach(Arm9Io& io);

    std::uint32_t divcnt() const { return divcnt_; }
    std::uint32_t sqrtcnt() const { return sqrtcnt_; }
    std::int64_t quotient() const { return quotient_; }
    std::int64_t remainder() const { return remainder_; }
    std::uint32_t sqrt_result() const { return sqrt_result_; }

private:
    void recompute_division();
    void recompute_square_root();

    std::uint32_t divcnt_ = 0;
    std::uint32_t sqrtcnt_ = 0;
    std::int64_t numerator_ = 0;
    std::int64_t denominator_ = 0;
    std::int64_t quotient_ = 0;
    std::int64_t remainder_ = 0;
    std::uint64_t sqrt_parameter_ = 0;
    std::uint32_t sqrt_result_ = 0;
};

}  // namespace orvane::nds
