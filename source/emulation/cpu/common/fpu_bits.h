#ifndef ZEMBREL_CPU_FPU_BITS_H
#define ZEMBREL_CPU_FPU_BITS_H

// Small helpers shared by the x87 family files: bit views of host doubles, the rounding
// control's SoftFloat mode and explicit float-to-integer conversions.

#include <cfloat>
#include <cstring>

#include "emulation/cpu/common/softfloat/softfloat.h"
#include "util/types.h"

namespace fpu_bits {

inline U64 doubleBits(double value) {
    U64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline double doubleFromBits(U64 bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline bool isNaN(double value) {
    return (doubleBits(value) & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull;
}

// The x87 rounding control (0 nearest, 1 down, 2 up, 3 chop) as a SoftFloat rounding mode.
inline U8 softfloatMode(U32 roundingControl) {
    static constexpr U8 modes[4] = {softfloat_round_near_even, softfloat_round_min,
                                    softfloat_round_max, softfloat_round_minMag};
    return modes[roundingControl & 3];
}

// Truncating conversion to a signed integer of `bits` bits with saturation and 0 for a NaN.
// Written out because a C++ cast of an out-of-range value is undefined and hosts disagree.
inline S64 saturatingConvert(double value, int bits) {
    const double limit = bits == 64 ? 9223372036854775808.0 : 2147483648.0;
    const S64 largest = bits == 64 ? 0x7FFFFFFFFFFFFFFFll : 0x7FFFFFFFll;
    if (isNaN(value))
        return 0;
    if (value >= limit)
        return largest;
    if (value <= -limit)
        return -largest - 1;
    return static_cast<S64>(value);
}

#if LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384
// The host's long double is the x87 format itself: values cross bit for bit, and its arithmetic
// and library compute with the same 64-bit significand and exponent range.
constexpr bool HOST_EXTENDED = true;
using Real = long double;

inline Real toReal(extFloat80_t a) {
    Real value = 0;
    std::memcpy(&value, &a.signif, sizeof a.signif);
    std::memcpy(reinterpret_cast<char*>(&value) + sizeof a.signif, &a.signExp, sizeof a.signExp);
    return value;
}

inline extFloat80_t fromReal(Real value) {
    extFloat80_t a;
    std::memcpy(&a.signif, &value, sizeof a.signif);
    std::memcpy(&a.signExp, reinterpret_cast<char*>(&value) + sizeof a.signif, sizeof a.signExp);
    return a;
}
#else
// Elsewhere the transcendental results come from the host's double functions, and arithmetic
// stays with SoftFloat.
constexpr bool HOST_EXTENDED = false;
using Real = double;

inline Real toReal(extFloat80_t a) {
    return doubleFromBits(extF80_to_f64(a).v);
}

inline extFloat80_t fromReal(Real value) {
    return f64_to_extF80({doubleBits(value)});
}
#endif

}  // namespace fpu_bits

#endif
