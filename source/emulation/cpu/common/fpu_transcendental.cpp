// x87 rounding, partial remainder, scaling, exponent extraction, classification, square root
// and the transcendental instructions. The transcendental results come from the host's C
// math library, in extended precision where the host's long double is the x87 format.

#include <cfloat>
#include <cmath>
#include <cstring>

#include "emulation/cpu/common/fpu.h"
#include "emulation/cpu/common/fpu_bits.h"

using namespace fpu_bits;

namespace {

constexpr FPUReg80 DEFAULT_NAN = {0xC000000000000000ull, 0x7FFF};
constexpr FPUReg80 INDEFINITE = {0xC000000000000000ull, 0xFFFF};  // the processor's default NaN
constexpr U64 HOST_NAN = 0x7FF8000000000000ull;
constexpr U64 INDEFINITE_DOUBLE = 0xFFF8000000000000ull;
constexpr int BIAS = 16383;

bool isExtendedNaN(extFloat80_t a) {
    return (a.signExp & 0x7FFF) == 0x7FFF && (a.signif << 1) != 0;
}

bool isExtendedInfinity(extFloat80_t a) {
    return (a.signExp & 0x7FFF) == 0x7FFF && (a.signif << 1) == 0;
}

// A finite value as sign, exponent and significand with the integer bit at bit 63:
// value = significand * 2^(exponent - BIAS - 63). Denormals and unnormals are normalised.
struct Parts {
    bool sign;
    int exponent;
    U64 significand;
};

Parts split(extFloat80_t a) {
    int exponent = a.signExp & 0x7FFF;
    if (exponent == 0)
        exponent = 1;
    int shift = a.signif ? __builtin_clzll(a.signif) : 0;
    return {(a.signExp & 0x8000) != 0, exponent - shift, a.signif << shift};
}

// The exact extended value of sign * magnitude * 2^(exponent - BIAS - 63). Remainders are
// always representable, so no rounding happens here.
extFloat80_t join(bool sign, int exponent, unsigned __int128 magnitude) {
    U16 signBit = sign ? 0x8000 : 0;
    if (magnitude == 0)
        return {0, signBit};
    while (magnitude >> 64) {
        magnitude >>= 1;
        ++exponent;
    }
    U64 significand = static_cast<U64>(magnitude);
    int shift = __builtin_clzll(significand);
    significand <<= shift;
    exponent -= shift;
    if (exponent < 1) {
        significand >>= 1 - exponent;
        exponent = 0;
    }
    return {significand, static_cast<U16>(signBit | exponent)};
}

struct Remainder {
    extFloat80_t value;
    U64 quotient;  // low bits of the quotient; meaningful when complete
    bool complete;
};

// Partial remainder by exact integer division of the significands. When the exponents differ
// by 64 or more only part of the quotient is developed (truncating) and the caller repeats
// while C2 is set, as with the processor's own protocol; otherwise the reduction completes
// with `mode` (toward zero for FPREM, nearest-even for FPREM1).
Remainder partialRemainder(extFloat80_t dividend, extFloat80_t divisor, U8 mode) {
    Parts x = split(dividend);
    Parts y = split(divisor);
    if (x.significand == 0)
        return {dividend, 0, true};
    int difference = x.exponent - y.exponent;
    bool complete = difference < 64;
    // A partial step develops 33 to 64 quotient bits and reduces the exponent difference by a
    // multiple of 32, so the low quotient bits of the final step are those of the whole
    // quotient (remquo reads them after the loop).
    int steps = complete ? difference : 32 + difference % 32;
    int divisorExponent = x.exponent - steps;
    using u128 = unsigned __int128;
    u128 rest = x.significand;
    u128 divisorSignificand = y.significand;
    U64 quotient = 0;
    int resultExponent = x.exponent;
    if (difference >= 0) {
        // steps <= 63 and both significands have bit 63 set, so the shifted dividend fits in
        // 128 bits and the quotient in 64.
        u128 shifted = rest << steps;
        quotient = static_cast<U64>(shifted / divisorSignificand);
        rest = shifted % divisorSignificand;
        resultExponent = divisorExponent;
    }
    bool sign = x.sign;
    if (complete && mode == softfloat_round_near_even) {
        // Compare twice the remainder with the divisor, both at the remainder's exponent.
        int gap = divisorExponent - resultExponent;
        if (gap <= 1) {
            u128 scaledDivisor = divisorSignificand << gap;
            u128 twice = rest << 1;
            if (twice > scaledDivisor || (twice == scaledDivisor && (quotient & 1))) {
                rest = scaledDivisor - rest;
                ++quotient;
                sign = !sign;
            }
        }
    }
    return {join(sign, resultExponent, rest), quotient, complete};
}

}  // namespace

void FPU::FRNDINT() {
    U32 p = STV(0);
    if (!isDouble[p]) {
        setExtended(p, extF80_roundToInt(extended(p), softfloatMode(roundMode), false));
        return;
    }
    double x = regs[p];
    // Values of 2^52 or more are integers already; infinities and NaNs pass through too.
    if (!(std::fabs(x) < 4503599627370496.0))
        return;
    double r = (roundMode & 3) == 3 ? std::trunc(x) : FROUND(x);
    if (r == 0 && std::signbit(x))
        r = -0.0;
    setDouble(p, r);
}

void FPU::FPREM(U8 mode) {
    U32 st0 = STV(0);
    U32 st1 = STV(1);
    bool doublePath = isDouble[st0] && isDouble[st1];
    if (!doublePath) {
        toExtended(st0);
        toExtended(st1);
    }
    extFloat80_t x = extended(st0);
    extFloat80_t y = extended(st1);
    // Every case that ends here ends the reduction: a C2 left over from an earlier instruction
    // (FXAM of an infinity sets it) would keep the C library's remainder loop going for ever.
    if (isExtendedNaN(x) || isExtendedInfinity(x) || isExtendedNaN(y)) {
        sw &= ~SW_C2;
        if (doublePath)
            setDouble(st0, doubleFromBits(HOST_NAN));
        else
            LD80(st0, DEFAULT_NAN.significand, DEFAULT_NAN.signExp);
        return;
    }
    // An infinite divisor keeps ST(0); a zero divisor is an invalid operation, which gives the
    // negative default NaN as on the processor.
    if (isExtendedInfinity(y)) {
        sw &= ~SW_C2;
        return;
    }
    if (y.signif == 0) {
        sw &= ~SW_C2;
        recordException(SW_IE);
        if (doublePath)
            setDouble(st0, doubleFromBits(INDEFINITE_DOUBLE));
        else
            LD80(st0, INDEFINITE.significand, INDEFINITE.signExp);
        return;
    }
    Remainder r = partialRemainder(x, y, mode);
    if (doublePath)
        setDouble(st0, doubleFromBits(extF80_to_f64(r.value).v));
    else
        setExtended(st0, r.value);
    if (!r.complete) {
        sw |= SW_C2;
        return;
    }
    sw &= ~(SW_C3 | SW_C2 | SW_C1 | SW_C0);
    if (r.quotient & 1)
        sw |= SW_C1;
    if (r.quotient & 2)
        sw |= SW_C3;
    if (r.quotient & 4)
        sw |= SW_C0;
}

void FPU::FPREM1() {
    FPREM(softfloat_round_near_even);
}

void FPU::FSCALE() {
    U32 st0 = STV(0);
    U32 st1 = STV(1);
    toExtended(st0);
    toExtended(st1);
    extFloat80_t x = extended(st0);
    extFloat80_t n = extended(st1);
    bool scaleNegative = (n.signExp & 0x8000) != 0;
    bool xZero = (x.signExp & 0x7FFF) == 0 && x.signif == 0;
    const extFloat80_t positiveZero = {0, 0};
    if (isExtendedInfinity(n)) {
        if (!scaleNegative) {
            if (isExtendedInfinity(x))
                return;
            if (xZero || isExtendedNaN(x)) {
                LD80(st0, DEFAULT_NAN.significand, DEFAULT_NAN.signExp);
                return;
            }
            bool negative = extF80_lt(x, positiveZero);
            LD80(st0, 0x8000000000000000ull, negative ? 0xFFFF : 0x7FFF);
            return;
        }
        if (isExtendedInfinity(x) || isExtendedNaN(x)) {
            LD80(st0, DEFAULT_NAN.significand, DEFAULT_NAN.signExp);
            return;
        }
        LD80(st0, 0, extF80_lt(x, positiveZero) ? 0x8000 : 0);
        return;
    }
    if (isExtendedNaN(n)) {
        LD80(st0, DEFAULT_NAN.significand, DEFAULT_NAN.signExp);
        return;
    }
    // The scale is ST(1) chopped to an integer. Powers of two the format holds multiply in
    // steps, so that a product within the extended range (beyond the double range included)
    // rounds only once.
    softfloat_roundingMode = softfloat_round_near_even;
    extFloat80_t whole = extF80_roundToInt(n, softfloat_round_minMag, false);
    S64 scale = saturatingConvert(doubleFromBits(extF80_to_f64(whole).v), 64);
    int remaining = scale > 100000 ? 100000 : scale < -100000 ? -100000 : static_cast<int>(scale);
    softfloat_roundingMode = softfloatMode(roundMode);
    while (remaining != 0) {
        int step = remaining > BIAS ? BIAS : remaining < 1 - BIAS ? 1 - BIAS : remaining;
        x = extF80_mul(x, {0x8000000000000000ull, static_cast<U16>(BIAS + step)});
        remaining -= step;
    }
    setExtended(st0, x);
}

void FPU::FXTRACT() {
    U32 p = STV(0);
    toExtended(p);
    FPUReg80 value = regs80[p];
    if ((value.signExp & 0x7FFF) == 0 && value.significand == 0) {
        LD80(p, 0x8000000000000000ull, 0xFFFF);
        PREP_PUSH();
        LD80(STV(0), 0, 0);
        return;
    }
    if ((value.signExp & 0x7FFF) == 0x7FFF) {
        // An infinity's exponent is +infinity and its significand the infinity itself; a NaN,
        // made quiet, goes to both.
        bool nan = (value.significand << 1) != 0;
        U64 significand = nan ? value.significand | 0x4000000000000000ull : value.significand;
        if (nan)
            LD80(p, significand, value.signExp);
        else
            LD80(p, 0x8000000000000000ull, 0x7FFF);
        PREP_PUSH();
        LD80(STV(0), significand, value.signExp);
        return;
    }
    setExtended(p, i32_to_extF80(static_cast<S32>(value.signExp & 0x7FFF) - BIAS));
    PREP_PUSH();
    LD80(STV(0), value.significand, static_cast<U16>((value.signExp & 0x8000) | 0x3FFF));
}

void FPU::FXAM() {
    U32 p = STV(0);
    bool sign;
    U32 codes;  // C3, C2 and C0
    if (isDouble[p]) {
        U64 bits = doubleBits(regs[p]);
        U64 magnitude = bits & 0x7FFFFFFFFFFFFFFFull;
        sign = bits >> 63;
        if (magnitude > 0x7FF0000000000000ull)
            codes = SW_C0;
        else if (magnitude == 0x7FF0000000000000ull)
            codes = SW_C2 | SW_C0;
        else if (magnitude == 0)
            codes = SW_C3;
        else
            codes = SW_C2;
    } else {
        const FPUReg80& r = regs80[p];
        U32 exponent = r.signExp & 0x7FFF;
        sign = r.signExp >> 15;
        if (exponent == 0x7FFF)
            codes = (r.significand << 1) ? SW_C0 : SW_C2 | SW_C0;
        else if (exponent == 0 && r.significand == 0)
            codes = SW_C3;
        else
            codes = SW_C2;
    }
    if (tags[p] == TAG_Empty)
        codes = SW_C3 | SW_C0;
    sw = (sw & ~(SW_C3 | SW_C2 | SW_C1 | SW_C0)) | codes | (sign ? SW_C1 : 0);
}

void FPU::FSQRT() {
    U32 p = STV(0);
    if (!isDouble[p]) {
        setExtended(p, extF80_sqrt(extended(p)));
        return;
    }
    double x = regs[p];
    // A negative operand gives the x87's negative default NaN on every host.
    setDouble(p, x < 0 ? doubleFromBits(INDEFINITE_DOUBLE) : std::sqrt(x));
}

namespace {

constexpr Real LN2 = 0.693147180559945309417232121458176568L;

// A NaN result follows the x87's rules rather than the host library's: a NaN operand
// propagates quieted (of two, the one with the larger significand), and an operand outside the
// domain (the logarithm of a negative number, the sine of an infinity) gives the negative
// default NaN and records an invalid operation.
extFloat80_t resultByX87Rules(FPU* fpu, Real result, extFloat80_t x, extFloat80_t y) {
    extFloat80_t value = fromReal(result);
    if (!isExtendedNaN(value))
        return value;
    if (isExtendedNaN(x) || isExtendedNaN(y))
        return extF80_add(x, y);
    fpu->recordException(FPU::SW_IE);
    return {INDEFINITE.significand, INDEFINITE.signExp};
}

// One-operand instructions: the result replaces ST(p) in the extended form.
template <class Function>
void unary(FPU* fpu, U32 p, Function function) {
    extFloat80_t x = fpu->extended(p);
    fpu->setExtended(p, resultByX87Rules(fpu, function(toReal(x)), x, x));
}

// FYL2X, FYL2XP1 and FPATAN: the result replaces ST(1), then the stack pops.
template <class Function>
void binary(FPU* fpu, Function function) {
    U32 st0 = fpu->STV(0);
    U32 st1 = fpu->STV(1);
    extFloat80_t x = fpu->extended(st0);
    extFloat80_t y = fpu->extended(st1);
    fpu->setExtended(st1, resultByX87Rules(fpu, function(toReal(x), toReal(y)), x, y));
    fpu->FPOP();
}

// FSIN, FCOS, FSINCOS and FPTAN leave an operand of 2^63 or more in magnitude as it is and set
// C2, so that the caller reduces it first (with FPREM1).
bool outOfTrigonometricRange(FPU* fpu, U32 p) {
    extFloat80_t x = fpu->extended(p);
    U32 exponent = x.signExp & 0x7FFF;
    if (exponent >= BIAS + 63 && exponent != 0x7FFF) {
        fpu->sw |= FPU::SW_C2;
        return true;
    }
    fpu->sw &= ~FPU::SW_C2;
    return false;
}

}  // namespace

// expm1 keeps full precision over the instruction's range, where exp2(x) - 1 would cancel
// (to 0 for tiny arguments).
void FPU::F2XM1() {
    unary(this, STV(0), [](Real x) {
        return std::fabs(x) <= 1 ? std::expm1(x * LN2) : std::exp2(x) - 1;
    });
}

void FPU::FYL2X() {
    binary(this, [](Real x, Real y) { return y * std::log2(x); });
}

void FPU::FYL2XP1() {
    binary(this, [](Real x, Real y) { return y * (std::log1p(x) / LN2); });
}

void FPU::FPATAN() {
    binary(this, [](Real x, Real y) { return std::atan2(y, x); });
}

void FPU::FPTAN() {
    if (outOfTrigonometricRange(this, STV(0)))
        return;
    unary(this, STV(0), [](Real x) { return std::tan(x); });
    PREP_PUSH();
    setDouble(STV(0), 1.0);
}

void FPU::FSIN() {
    if (!outOfTrigonometricRange(this, STV(0)))
        unary(this, STV(0), [](Real x) { return std::sin(x); });
}

void FPU::FCOS() {
    if (!outOfTrigonometricRange(this, STV(0)))
        unary(this, STV(0), [](Real x) { return std::cos(x); });
}

void FPU::FSINCOS() {
    U32 p = STV(0);
    if (outOfTrigonometricRange(this, p))
        return;
    extFloat80_t x = extended(p);
    setExtended(p, resultByX87Rules(this, std::sin(toReal(x)), x, x));
    PREP_PUSH();
    setExtended(STV(0), resultByX87Rules(this, std::cos(toReal(x)), x, x));
}
