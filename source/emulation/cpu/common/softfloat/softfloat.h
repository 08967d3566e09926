#ifndef ZEMBREL_CPU_SOFTFLOAT_H
#define ZEMBREL_CPU_SOFTFLOAT_H

// 80-bit extended-precision arithmetic in portable integer code.
//
// The x87 unit needs IEEE rounding to a 64-bit significand on hosts whose `long double` is a
// plain double, so nothing here uses host floating point: values travel as bit patterns and
// every operation rounds with the thread's own mode. The operation names and the NaN rules
// follow the x86 (8086-SSE) conventions: NaNs are quieted, the NaN with the larger
// significand propagates, the default NaN is negative, and integer conversions of NaNs and
// out-of-range values give the integer indefinite.

#include <cstdint>

struct extFloat80_t {
    uint64_t signif;   // explicit integer bit in bit 63
    uint16_t signExp;  // sign in bit 15, biased exponent (bias 16383) in bits 0-14
};

struct float32_t {
    uint32_t v;
};

struct float64_t {
    uint64_t v;
};

enum : uint8_t {
    softfloat_round_near_even = 0,
    softfloat_round_minMag = 1,
    softfloat_round_min = 2,
    softfloat_round_max = 3,
    softfloat_round_near_maxMag = 4,
};

enum : uint8_t {
    softfloat_tininess_beforeRounding = 0,
    softfloat_tininess_afterRounding = 1,
};

enum : uint8_t {
    softfloat_flag_inexact = 1,
    softfloat_flag_underflow = 2,
    softfloat_flag_overflow = 4,
    softfloat_flag_infinite = 8,
    softfloat_flag_invalid = 16,
};

// Per host thread, so guest threads never disturb each other's rounding.
extern thread_local uint8_t softfloat_roundingMode;      // initially near-even
extern thread_local uint8_t softfloat_detectTininess;    // initially after rounding
extern thread_local uint8_t softfloat_exceptionFlags;    // sticky, initially 0
extern thread_local uint8_t extF80_roundingPrecision;    // 32, 64 or 80 (initially 80)

extFloat80_t f32_to_extF80(float32_t a);
extFloat80_t f64_to_extF80(float64_t a);
extFloat80_t i32_to_extF80(int32_t a);
extFloat80_t i64_to_extF80(int64_t a);

float32_t extF80_to_f32(extFloat80_t a);
float64_t extF80_to_f64(extFloat80_t a);
int32_t extF80_to_i32(extFloat80_t a, uint8_t roundingMode, bool exact);
int64_t extF80_to_i64(extFloat80_t a, uint8_t roundingMode, bool exact);
int32_t extF80_to_i32_r_minMag(extFloat80_t a, bool exact);
int64_t extF80_to_i64_r_minMag(extFloat80_t a, bool exact);

extFloat80_t extF80_roundToInt(extFloat80_t a, uint8_t roundingMode, bool exact);
extFloat80_t extF80_add(extFloat80_t a, extFloat80_t b);
extFloat80_t extF80_sub(extFloat80_t a, extFloat80_t b);
extFloat80_t extF80_mul(extFloat80_t a, extFloat80_t b);
extFloat80_t extF80_div(extFloat80_t a, extFloat80_t b);
extFloat80_t extF80_sqrt(extFloat80_t a);

// Unordered operands compare false. eq raises invalid only for a signalling NaN, lt for any NaN
// (the IEEE quiet equality and signalling ordering predicates).
bool extF80_eq(extFloat80_t a, extFloat80_t b);
bool extF80_lt(extFloat80_t a, extFloat80_t b);

#endif
