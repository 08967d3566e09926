/*
 * Converts between the 80-bit extended format and single, double, and 32- and 64-bit integers, and
 * rounds extended values to integral ones. Widening and integer loads are exact, so they just
 * realign bits. Narrowing goes through roundSignificand and the thread's rounding mode, while the
 * integer conversions and extF80_roundToInt take their mode as an argument and share
 * roundToMagnitude. Exceptions accumulate in the flags that raise() sets; the caller still gets a
 * result.
 */
#include "emulation/cpu/common/softfloat/internals.h"

using namespace softfloat_detail;

namespace {

// Widens an IEEE binary format exactly. Signalling NaNs are quieted (raising invalid) and the
// payload moves to the top of the fraction.
extFloat80_t widen(bool sign, uint32_t exp, uint64_t fraction, int fractionBits, uint32_t maxExp,
                   int32_t bias) {
    if (exp == maxExp) {
        if (fraction == 0)
            return infinity(sign);
        // For both source widths the top fraction bit lands on bit 62, the quiet bit, so the test
        // below works on the widened form.
        uint64_t signif = INT_BIT | (fraction << (63 - fractionBits));
        if (!(signif & QUIET_BIT))
            raise(softfloat_flag_invalid);
        return pack(sign, EXP_MAX, signif | QUIET_BIT);
    }
    if (exp == 0) {
        if (fraction == 0)
            return zero(sign);
        // Brings the leading one up to the integer-bit position and lowers the exponent to match.
        // The smallest single, fraction 1, shifts by 23 and gets exponent 1 - 127 + 16383 - 23 =
        // 16234, that is 2^-149.
        int shift = clz64(fraction) - (63 - fractionBits);
        fraction <<= shift;
        return pack(sign, 1 - bias + BIAS - shift, fraction << (63 - fractionBits));
    }
    return pack(sign, static_cast<int32_t>(exp) - bias + BIAS,
                INT_BIT | (fraction << (63 - fractionBits)));
}

// Narrows to an IEEE binary format with the thread's rounding mode.
uint64_t narrow(extFloat80_t a, int fractionBits, int exponentBits) {
    const uint32_t maxExp = (1u << exponentBits) - 1;
    const int32_t bias = static_cast<int32_t>(maxExp >> 1);
    const uint64_t signBit = static_cast<uint64_t>(signOf(a)) << (fractionBits + exponentBits);
    const uint64_t fractionMask = (static_cast<uint64_t>(1) << fractionBits) - 1;
    if (isUnsupported(a))
        a = propagateNaN(a);
    if (isNaN(a)) {
        if (isSignalingNaN(a))
            raise(softfloat_flag_invalid);
        uint64_t fraction = (a.signif >> (63 - fractionBits)) & fractionMask;
        // Besides quieting, this keeps the fraction non-zero when the payload sat entirely in the
        // dropped bits; a zero fraction would read as infinity.
        fraction |= static_cast<uint64_t>(1) << (fractionBits - 1);
        // The sign is taken again because propagateNaN may have replaced the operand after signBit
        // was computed.
        return (static_cast<uint64_t>(signOf(a)) << (fractionBits + exponentBits)) |
               (static_cast<uint64_t>(maxExp) << fractionBits) | fraction;
    }
    if (isInf(a))
        return signBit | (static_cast<uint64_t>(maxExp) << fractionBits);
    if (a.signif == 0)
        return signBit;
    Unpacked u = unpackNormalized(a);
    int32_t exp = u.exp - BIAS + bias;
    u128 signif = static_cast<u128>(u.signif) << 64;
    // The integer bit is kept along with the fraction, so a single drops 104 of 128 bits. 1.5
    // leaves 0xC00000 in `kept`; the mask removes the integer bit, and exponent 127 completes
    // 0x3FC00000.
    roundSignificand(u.sign, exp, signif, 127 - fractionBits, static_cast<int32_t>(maxExp));
    uint64_t kept = static_cast<uint64_t>(signif >> (127 - fractionBits));
    return signBit | (static_cast<uint64_t>(exp) << fractionBits) | (kept & fractionMask);
}

// Rounds to an integer magnitude; sets `inexact` when a fraction was discarded. The value
// must be finite with |a| < 2^64.
uint64_t roundToMagnitude(extFloat80_t a, uint8_t mode, bool& inexact) {
    bool sign = signOf(a);
    int32_t exp = expOf(a) ? expOf(a) : 1;
    // 64.64 fixed point: 2.5 becomes integer 2 and fraction 2^63, exactly one half. Bits pushed
    // out below are jammed into bit 0, so even a tiny value still counts as inexact and can round
    // away from zero in the directed modes.
    u128 fixed = shiftRightJam(static_cast<u128>(a.signif) << 64, BIAS + 63 - exp);
    uint64_t integer = static_cast<uint64_t>(fixed >> 64);
    uint64_t fraction = static_cast<uint64_t>(fixed);
    inexact = fraction != 0;
    bool up = false;
    switch (mode) {
    case softfloat_round_near_even:
        // A tie goes to the even neighbour: 2.5 gives 2, 3.5 gives 4.
        up = fraction > INT_BIT || (fraction == INT_BIT && (integer & 1));
        break;
    case softfloat_round_near_maxMag:
        up = fraction >= INT_BIT;
        break;
    case softfloat_round_min:
        // The magnitude grows for negatives when rounding down: -2.5 becomes 3, later negated.
        up = sign && fraction;
        break;
    case softfloat_round_max:
        up = !sign && fraction;
        break;
    default:
        break;
    }
    return integer + (up ? 1 : 0);
}

// Integer conversion with the integer indefinite (the most negative value) for NaNs,
// infinities, unsupported encodings and values outside [min, max].
int64_t toInteger(extFloat80_t a, uint8_t mode, bool exact, uint64_t maxMagnitude) {
    // The negative side reaches one further than maxMagnitude: 0x7FFFFFFF gives -2^31, which is
    // also a valid result for an operand of that value.
    const int64_t indefinite = -static_cast<int64_t>(maxMagnitude) - 1;
    // An exponent of BIAS + 64 means at least 2^64, beyond what roundToMagnitude accepts.
    if (isUnsupported(a) || expOf(a) == EXP_MAX || expOf(a) >= BIAS + 64) {
        raise(softfloat_flag_invalid);
        return indefinite;
    }
    bool inexact;
    uint64_t magnitude = roundToMagnitude(a, mode, inexact);
    bool sign = signOf(a);
    // Beyond the range the result is indefinite; also when the increment wrapped to 2^64.
    bool tooLarge = sign ? magnitude > maxMagnitude + 1 : magnitude > maxMagnitude;
    if (tooLarge || (magnitude == 0 && a.signif >> 63 && expOf(a) >= BIAS + 63)) {
        raise(softfloat_flag_invalid);
        return indefinite;
    }
    // Comes after the range check, so an out-of-range value raises invalid without inexact.
    if (inexact && exact)
        raise(softfloat_flag_inexact);
    if (sign)
        return static_cast<int64_t>(0 - magnitude);
    return static_cast<int64_t>(magnitude);
}

}  // namespace

extFloat80_t f32_to_extF80(float32_t a) {
    return widen(a.v >> 31, (a.v >> 23) & 0xFF, a.v & 0x7FFFFF, 23, 0xFF, 127);
}

extFloat80_t f64_to_extF80(float64_t a) {
    return widen(a.v >> 63, (a.v >> 52) & 0x7FF, a.v & 0xFFFFFFFFFFFFFull, 52, 0x7FF, 1023);
}

extFloat80_t i32_to_extF80(int32_t a) {
    return i64_to_extF80(a);
}

extFloat80_t i64_to_extF80(int64_t a) {
    if (a == 0)
        return zero(false);
    bool sign = a < 0;
    // Negating as unsigned avoids signed overflow for the most negative value, whose magnitude is
    // 2^63.
    uint64_t magnitude = sign ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
    int shift = clz64(magnitude);
    return pack(sign, BIAS + 63 - shift, magnitude << shift);
}

float32_t extF80_to_f32(extFloat80_t a) {
    return {static_cast<uint32_t>(narrow(a, 23, 8))};
}

float64_t extF80_to_f64(extFloat80_t a) {
    return {narrow(a, 52, 11)};
}

int32_t extF80_to_i32(extFloat80_t a, uint8_t roundingMode, bool exact) {
    return static_cast<int32_t>(toInteger(a, roundingMode, exact, 0x7FFFFFFF));
}

int64_t extF80_to_i64(extFloat80_t a, uint8_t roundingMode, bool exact) {
    return toInteger(a, roundingMode, exact, 0x7FFFFFFFFFFFFFFFull);
}

int32_t extF80_to_i32_r_minMag(extFloat80_t a, bool exact) {
    return extF80_to_i32(a, softfloat_round_minMag, exact);
}

int64_t extF80_to_i64_r_minMag(extFloat80_t a, bool exact) {
    return extF80_to_i64(a, softfloat_round_minMag, exact);
}

extFloat80_t extF80_roundToInt(extFloat80_t a, uint8_t roundingMode, bool exact) {
    if (isUnsupported(a) || isNaN(a))
        return propagateNaN(a);
    int32_t exp = expOf(a);
    // From 2^63 upwards all 64 significand bits are integer bits, so nothing is left to round.
    // Infinities and zeros also return unchanged, sign included.
    if (exp == EXP_MAX || exp >= BIAS + 63 || a.signif == 0)
        return a;
    bool sign = signOf(a);
    bool inexact;
    uint64_t magnitude = roundToMagnitude(a, roundingMode, inexact);
    if (inexact && exact)
        raise(softfloat_flag_inexact);
    // A value rounded away entirely keeps its sign: -0.25 to nearest gives -0.
    if (magnitude == 0)
        return zero(sign);
    int shift = clz64(magnitude);
    return pack(sign, BIAS + 63 - shift, magnitude << shift);
}
