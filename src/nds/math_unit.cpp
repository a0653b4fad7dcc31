/*
 * Models the divider and the square-root unit as ARM9 registers. Each write to DIVCNT, the
 * numerator or the denominator recomputes quotient and remainder at once. Each write to SQRTCNT or
 * the square-root parameter recomputes the root. The 64-bit operands and results each appear as
 * two 32-bit registers, so a write to either half triggers a recompute with the other half
 * unchanged.
 */
#include "nds/math_unit.h"

#include <functional>
#include <limits>

#include "nds/arm9_io.h"

namespace orvane::nds {
namespace {

// A 64-bit value seen as two 32-bit registers, low word first. A write changes only the bytes
// it covers and then calls the recompute step; without one the pair is read-only.
template <class T>
void add_register_pair(Arm9Io& io, std::uint32_t address, T& value,
                       std::function<void()> recompute) {
    // Each half is a separate register 4 bytes apart. Shift 0 is the low word and shift 32 the
    // high word.
    for (unsigned half = 0; half < 2; ++half) {
        const unsigned shift = 32 * half;
        RegisterHandler::Write write;
        if (recompute) {
            // The lambdas keep a reference to value, so the referenced member must live as long as
            // the registers.
            write = [&value, shift, recompute](std::uint32_t bits, std::uint32_t mask) {
                const auto whole = static_cast<std::uint64_t>(value);
                const std::uint64_t word =
                    merge_masked(static_cast<std::uint32_t>(whole >> shift), bits, mask);
                // Only this half's 32 bits change. For example, writing 0x12345678 to the high
                // half of 0x0000000100000002 gives 0x1234567800000002.
                value = static_cast<T>((whole & ~(std::uint64_t{0xFFFFFFFF} << shift)) |
                                       (word << shift));
                recompute();
            };
        }
        io.add_register(
            address + 4 * half, 4,
            [&value, shift] {
                return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) >> shift);
            },
            std::move(write));
    }
}

}  // namespace

MathUnit::Division MathUnit::divide(unsigned mode, std::int64_t numerator,
                                    std::int64_t denominator) {
    // Mode 0 divides 32 bits by 32 bits: both operands are truncated to their low words.
    if ((mode & 3) == 0) {
        const auto n = static_cast<std::int32_t>(numerator);
        const auto d = static_cast<std::int32_t>(denominator);
        if (d == 0) {
            // Low word -1 or +1 with a high word that is not its sign extension.
            const std::int64_t quotient =
                n >= 0 ? std::int64_t{0xFFFFFFFF} : static_cast<std::int64_t>(0xFFFFFFFF00000001);
            // The remainder is the numerator itself. For example, 5 / 0 gives quotient
            // 0x00000000FFFFFFFF and remainder 5.
            return {quotient, n};
        }
        // INT32_MIN / -1 does not fit in 32 bits, so it is answered as +2^31 in 64 bits with
        // remainder 0, never computed with the / operator.
        if (n == std::numeric_limits<std::int32_t>::min() && d == -1) return {0x80000000, 0};
        return {n / d, n % d};
    }
    // Mode 2 uses the full 64-bit denominator. Modes 1 and 3 sign-extend its low word.
    const std::int64_t d = mode == 2 ? denominator : static_cast<std::int32_t>(denominator);
    // Division by zero gives quotient -1 for non-negative numerators and +1 for negative ones,
    // with the numerator as remainder.
    if (d == 0) return {numerator < 0 ? 1 : -1, numerator};
    // INT64_MIN / -1 would overflow, so the quotient stays INT64_MIN with remainder 0.
    if (numerator == std::numeric_limits<std::int64_t>::min() && d == -1) return {numerator, 0};
    return {numerator / d, numerator % d};
}

std::uint32_t MathUnit::square_root(std::uint64_t parameter) {
    // Builds the root from bit 31 down, keeping each bit whose square stays within the parameter.
    // For example, with 10, trials 4 and above fail, 2 gives 4 and is kept, and 3 gives 9 and is
    // kept, so the result is 3. Trials stay below 2^32, so trial * trial cannot overflow.
    std::uint64_t root = 0;
    for (int bit = 31; bit >= 0; --bit) {
        const std::uint64_t trial = root | (std::uint64_t{1} << bit);
        if (trial * trial <= parameter) root = trial;
    }
    return static_cast<std::uint32_t>(root);
}

void MathUnit::recompute_division() {
    const Division result = divide(divcnt_ & 3, numerator_, denominator_);
    quotient_ = result.quotient;
    remainder_ = result.remainder;
    // DIVCNT keeps only the mode bits plus the by-zero flag. That flag tests the full 64-bit
    // denominator even in the 32-bit modes.
    divcnt_ = (divcnt_ & 3) | (denominator_ == 0 ? division_by_zero : 0);
}

void MathUnit::recompute_square_root() {
    // SQRTCNT bit 0 selects a 64-bit parameter. Otherwise only the low 32 bits count.
    const std::uint64_t parameter = (sqrtcnt_ & 1) ? sqrt_parameter_ : sqrt_parameter_ & 0xFFFFFFFF;
    sqrt_result_ = square_root(parameter);
}

void MathUnit::attach(Arm9Io& io) {
    io.add_register(
        divcnt_address, 4, [this] { return divcnt_; },
        [this](std::uint32_t value, std::uint32_t mask) {
            // Only the two mode bits are writable. The rest of DIVCNT is rebuilt by
            // recompute_division.
            divcnt_ = merge_masked(divcnt_, value, mask & 3);
            recompute_division();
        });
    io.add_register(
        sqrtcnt_address, 4, [this] { return sqrtcnt_; },
        [this](std::uint32_t value, std::uint32_t mask) {
            // Only bit 0 of SQRTCNT is writable.
            sqrtcnt_ = merge_masked(sqrtcnt_, value, mask & 1);
            recompute_square_root();
        });
    io.add_register(
        sqrt_result_address, 4, [this] { return sqrt_result_; }, nullptr);

    add_register_pair(io, numerator_address, numerator_, [this] { recompute_division(); });
    add_register_pair(io, denominator_address, denominator_, [this] { recompute_division(); });
    // Quotient and remainder get no recompute step, so their pairs have no write handler and are
    // read-only.
    add_register_pair(io, quotient_address, quotient_, nullptr);
    add_register_pair(io, remainder_address, remainder_, nullptr);
    add_register_pair(io, sqrt_parameter_address, sqrt_parameter_,
                      [this] { recompute_square_root(); });
}

}  // namespace orvane::nds
