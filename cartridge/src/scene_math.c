/* The math unit: division in its three widths and square roots in both, against software. */
#include "cart.h"
#include "mathref.h"

typedef struct DivCase {
    u32 mode;
    u64 numerator;
    u64 denominator;
} DivCase;

#define NEG64(x) ((u64)0 - (u64)(x))
/* Negates in 32 bits and zero-extends, so the high word stays 0: NEG32(7) is 0xFFFFFFF9. */
#define NEG32(x) (u64)(u32)(0u - (u32)(x))

static const DivCase div_cases[] = {
    {0, 100, 7},
    {0, NEG32(100), 7},
    {0, 100, NEG32(7)},
    {0, 0x80000000u, 0xFFFFFFFFu},          /* overflow: quotient 0x80000000, not extended */
    {0, 5, 0},                              /* by zero */
    {0, NEG32(5), 0},
    {0, 0x123456789ABCDEF0ull, 1ull << 32}, /* only the low words count: by zero, bit 14 clear */
    {1, 0x123456789ABCDEF0ull, 0x12345},
    {1, NEG64(1000000000000000ull), 7},
    {1, 0x8000000000000000ull, 0xFFFFFFFFu}, /* -2^63 / -1 */
    {1, 42, 0},
    {1, NEG64(42), 0},
    {3, 0x7FFFFFFFFFFFFFFFull, 0x80000000u},
    {2, 0x7FFFFFFFFFFFFFFFull, 0x100000001ull},
    {2, 0x8000000000000000ull, NEG64(1)},
    {2, 123, 0},
    {2, NEG64(1ull << 40), (1ull << 33) + 5},
    {2, NEG64(9), 1ull << 32},
};

/* full_width is written to REG_SQRTCNT as the mode; 0 takes only the parameter's low word. */
typedef struct SqrtCase {
    u32 full_width;
    u64 parameter;
} SqrtCase;

static const SqrtCase sqrt_cases[] = {
    {0, 0},
    {0, 1},
    {0, 15},
    {0, 16},
    {0, 0xFFFFFFFFu},
    {0, 0x123456789ull}, /* 32-bit mode takes the low word only */
    {1, 0xFFFFFFFFFFFFFFFFull},
    {1, 1ull << 62},
    {1, 0x0010000000000001ull},
    {1, 999999999999ull},
    {1, 0x123456789ull},
};

/* Reads the control register up to 1000 times and returns 1 as soon as MATH_BUSY is clear, or 0 if
   it never clears. */
static int wait_ready(volatile u32* control) {
    for (u32 polls = 0; polls < 1000; ++polls) {
        if (!(*control & MATH_BUSY)) return 1;
    }
    return 0;
}

void scene_math(Check* check) {
    /* Each case writes the mode and both 64-bit operands as low and high words, waits, then
       compares all four result words with ds_divide's software answer. */
    for (u32 i = 0; i < sizeof div_cases / sizeof div_cases[0]; ++i) {
        const DivCase* c = &div_cases[i];
        REG_DIVCNT = c->mode;
        REG_DIV_NUMER_LOW = (u32)c->numerator;
        REG_DIV_NUMER_HIGH = (u32)(c->numerator >> 32);
        REG_DIV_DENOM_LOW = (u32)c->denominator;
        REG_DIV_DENOM_HIGH = (u32)(c->denominator >> 32);
        /* The results are only read after this wait, whatever it reports. */
        check_true(check, wait_ready(&REG_DIVCNT));
        DivResult want = ds_divide(c->mode, c->numerator, c->denominator);
        check_word(check, REG_DIV_QUOT_LOW, (u32)want.quotient);
        check_word(check, REG_DIV_QUOT_HIGH, (u32)(want.quotient >> 32));
        check_word(check, REG_DIV_REM_LOW, (u32)want.remainder);
        check_word(check, REG_DIV_REM_HIGH, (u32)(want.remainder >> 32));
        /* Masks DIVCNT to the by-zero flag and the two mode bits: the mode must read back as
           written, with DIV_BY_ZERO set exactly when the software result reports by_zero. */
        check_word(check, REG_DIVCNT & (DIV_BY_ZERO | 3), (want.by_zero ? DIV_BY_ZERO : 0) | c->mode);
    }
    for (u32 i = 0; i < sizeof sqrt_cases / sizeof sqrt_cases[0]; ++i) {
        const SqrtCase* c = &sqrt_cases[i];
        REG_SQRTCNT = c->full_width;
        REG_SQRT_PARAM_LOW = (u32)c->parameter;
        REG_SQRT_PARAM_HIGH = (u32)(c->parameter >> 32);
        check_true(check, wait_ready(&REG_SQRTCNT));
        /* The root is one word in both modes, compared with ds_square_root. */
        check_word(check, REG_SQRT_RESULT, ds_square_root(c->full_width, c->parameter));
    }
}
