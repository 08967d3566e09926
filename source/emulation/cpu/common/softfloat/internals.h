#ifndef ZEMBREL_CPU_SOFTFLOAT_INTERNALS_H
#define ZEMBREL_CPU_SOFTFLOAT_INTERNALS_H

// Shared pieces of the extended-float module: unpacking, the one rounding routine and the
// x87 NaN rules. Significands are carried as 128-bit fixed-point values so that every
// operation can keep enough guard bits for one correct rounding.

#include <cstdint>

#include "emulation/cpu/common/softfloat/softfloat.h"

namespace softfloat_detail {

using u128 = unsigned __int128;

constexpr uint16_t EXP_MAX = 0x7FFF;
constexpr int32_t BIAS = 16383;
constexpr uint64_t INT_BIT = 0x8000000000000000ull;
constexpr uint64_t QUIET_BIT = 0x4000000000000000ull;

inline uint16_t expOf(extFloat80_t a) { return a.signExp & 0x7FFF; }
inline bool signOf(extFloat80_t a) { return (a.signExp >> 15) != 0; }
inline extFloat80_t pack(bool sign, int32_t exp, uint64_t signif) {
    return {signif, static_cast<uint16_t>((sign ? 0x8000 : 0) | exp)};
}

// Unnormals, pseudo-infinities and pseudo-NaNs: encodings the x87 rejects as invalid operands.
inline bool isUnsupported(extFloat80_t a) {
    uint16_t exp = expOf(a);
    return exp != 0 && !(a.signif & INT_BIT);
}
inline bool isNaN(extFloat80_t a) { return expOf(a) == EXP_MAX && (a.signif << 1) != 0; }
inline bool isSignalingNaN(extFloat80_t a) { return isNaN(a) && !(a.signif & QUIET_BIT); }
inline bool isInf(extFloat80_t a) { return expOf(a) == EXP_MAX && (a.signif << 1) == 0; }
inline bool isZero(extFloat80_t a) { return expOf(a) == 0 && a.signif == 0; }

inline extFloat80_t defaultNaN() { return {0xC000000000000000ull, 0xFFFF}; }
inline extFloat80_t infinity(bool sign) { return pack(sign, EXP_MAX, INT_BIT); }
inline extFloat80_t zero(bool sign) { return pack(sign, 0, 0); }

inline void raise(uint8_t flags) { softfloat_exceptionFlags |= flags; }

inline int clz64(uint64_t v) { return v ? __builtin_clzll(v) : 64; }
inline int clz128(u128 v) {
    uint64_t high = static_cast<uint64_t>(v >> 64);
    return high ? clz64(high) : 64 + clz64(static_cast<uint64_t>(v));
}

// Shift right, ORing every bit shifted out into bit 0 so that rounding still sees it.
inline u128 shiftRightJam(u128 v, int32_t count) {
    if (count <= 0)
        return v;
    if (count >= 128)
        return v != 0 ? 1 : 0;
    u128 lost = v & ((static_cast<u128>(1) << count) - 1);
    return (v >> count) | (lost != 0 ? 1 : 0);
}

// A finite, non-zero operand as exponent and significand with the integer bit at bit 63:
// value = signif * 2^(exp - BIAS - 63). Denormals are normalised (exp may go below 1).
struct Unpacked {
    bool sign;
    int32_t exp;
    uint64_t signif;
};
inline Unpacked unpackNormalized(extFloat80_t a) {
    int32_t exp = expOf(a);
    if (exp == 0)
        exp = 1;
    int shift = clz64(a.signif);
    return {signOf(a), exp - shift, a.signif << shift};
}

// Result of an invalid operation with these operands: the propagated NaN when one of them is
// a NaN, otherwise the default NaN.
extFloat80_t propagateNaN(extFloat80_t a, extFloat80_t b);
extFloat80_t propagateNaN(extFloat80_t a);

// The default NaN of an invalid operation.
inline extFloat80_t invalidResult() {
    raise(softfloat_flag_invalid);
    return defaultNaN();
}

// Rounds value = signif * 2^(exp - BIAS - 127) to a target format and reports overflow by
// mode. `dropBits` is how many low bits of signif do not fit the target significand; `maxExp`
// is the target's infinity exponent. On return signif holds the kept bits in place (integer
// bit at 127, or below for a denormal result, whose exp is then 0).
void roundSignificand(bool sign, int32_t& exp, u128& signif, int dropBits, int32_t maxExp);

// Normalises a non-zero fixed-point significand, rounds with the thread's mode and precision
// and packs the extended result.
extFloat80_t normRoundPackExtF80(bool sign, int32_t exp, u128 signif);

}  // namespace softfloat_detail

#endif
