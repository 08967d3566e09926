/*
 * Rounds wide intermediate results to the selected precision and picks the NaN that an operation
 * returns. A 128-bit significand and a wide exponent enter normRoundPackExtF80, which normalises
 * them, derives the number of dropped bits from the precision setting, and has roundSignificand
 * apply the rounding mode and exponent limits before packing. Mode, precision and tininess are
 * per-thread state read during the call, so they must be set before the operation.
 */
#include "emulation/cpu/common/softfloat/internals.h"

thread_local uint8_t softfloat_roundingMode = softfloat_round_near_even;
thread_local uint8_t softfloat_detectTininess = softfloat_tininess_afterRounding;
thread_local uint8_t softfloat_exceptionFlags = 0;
thread_local uint8_t extF80_roundingPrecision = 80;

namespace softfloat_detail {

static extFloat80_t quieted(extFloat80_t a) {
    return {a.signif | QUIET_BIT, a.signExp};
}

extFloat80_t propagateNaN(extFloat80_t a) {
    if (isUnsupported(a) || !isNaN(a))
        return invalidResult();
    if (isSignalingNaN(a))
        raise(softfloat_flag_invalid);
    return quieted(a);
}

// The x87 choice between two NaNs: a quiet NaN beats a signalling one, otherwise the larger
// significand wins and equal significands give the positive NaN.
extFloat80_t propagateNaN(extFloat80_t a, extFloat80_t b) {
    if (isUnsupported(a) || isUnsupported(b))
        return invalidResult();
    bool nanA = isNaN(a);
    bool nanB = isNaN(b);
    if (!nanA && !nanB)
        return invalidResult();
    // Raised before the choice below, so a signalling NaN sets the flag even when the other
    // operand is returned.
    if (isSignalingNaN(a) || isSignalingNaN(b))
        raise(softfloat_flag_invalid);
    if (!nanB)
        return quieted(a);
    if (!nanA)
        return quieted(b);
    bool quietA = !isSignalingNaN(a);
    bool quietB = !isSignalingNaN(b);
    if (quietA != quietB)
        return quietA ? a : b;
    uint64_t magA = a.signif & ~INT_BIT;
    uint64_t magB = b.signif & ~INT_BIT;
    if (magA != magB)
        return quieted(magA > magB ? a : b);
    return quieted(signOf(a) ? b : a);
}

// Rounds signif in place by adding an increment and clearing the low dropBits bits. It relies on
// bit 127 being the leading one, so that a wrapped addition means a carry into the next exponent.
void roundSignificand(bool sign, int32_t& exp, u128& signif, int dropBits, int32_t maxExp) {
    const u128 dropMask = (static_cast<u128>(1) << dropBits) - 1;
    const u128 half = static_cast<u128>(1) << (dropBits - 1);
    const uint8_t mode = softfloat_roundingMode;
    u128 increment = 0;
    switch (mode) {
    case softfloat_round_near_even:
    case softfloat_round_near_maxMag:
        increment = half;
        break;
    case softfloat_round_min:
        increment = sign ? dropMask : 0;
        break;
    case softfloat_round_max:
        increment = sign ? 0 : dropMask;
        break;
    default:
        break;
    }

    if (exp <= 0) {
        // Tiny before rounding; after rounding only if the unbounded-exponent result stays
        // below the smallest normal.
        bool carries = signif + increment < signif;
        bool tiny = softfloat_detectTininess == softfloat_tininess_beforeRounding || exp < 0 ||
                    !carries;
        // Subnormals share one exponent, so the value is shifted down to it: exp 0 shifts by 1,
        // exp -3 by 4.
        signif = shiftRightJam(signif, 1 - exp);
        exp = 0;
        u128 lost = signif & dropMask;
        if (lost) {
            raise(softfloat_flag_inexact);
            if (tiny)
                raise(softfloat_flag_underflow);
        }
        signif = (signif + increment) & ~dropMask;
        // The addition has just rounded an exact tie up. Clearing the lowest kept bit makes it
        // even: kept bits of 5 became 6 and stay, while 4 became 5 and returns to 4.
        if (mode == softfloat_round_near_even && lost == half)
            signif &= ~(static_cast<u128>(1) << dropBits);
        // Rounding up can set the integer bit again; the result is then the smallest normal, whose
        // exponent is 1.
        if (signif >> 127)
            exp = 1;
        return;
    }

    u128 lost = signif & dropMask;
    if (lost)
        raise(softfloat_flag_inexact);
    u128 sum = signif + increment;
    if (sum < signif) {
        // Carried out of the top: the kept bits are all zero, so the value is 2^128.
        signif = static_cast<u128>(1) << 127;
        ++exp;
    } else {
        signif = sum & ~dropMask;
        if (mode == softfloat_round_near_even && lost == half)
            signif &= ~(static_cast<u128>(1) << dropBits);
    }
    if (exp >= maxExp) {
        raise(softfloat_flag_overflow | softfloat_flag_inexact);
        bool toInfinity = mode == softfloat_round_near_even || mode == softfloat_round_near_maxMag ||
                          (mode == softfloat_round_min && sign) ||
                          (mode == softfloat_round_max && !sign);
        if (toInfinity) {
            exp = maxExp;
            signif = static_cast<u128>(1) << 127;
        } else {
            exp = maxExp - 1;
            signif = ~dropMask;
        }
    }
}

extFloat80_t normRoundPackExtF80(bool sign, int32_t exp, u128 signif) {
    int shift = clz128(signif);
    signif <<= shift;
    exp -= shift;
    // The kept widths are 128 minus these: 24, 53 or 64 bits. A setting other than 32 or 64 counts
    // as 80.
    int dropBits = extF80_roundingPrecision == 32 ? 104 : extF80_roundingPrecision == 64 ? 75 : 64;
    roundSignificand(sign, exp, signif, dropBits, EXP_MAX);
    return pack(sign, exp, static_cast<uint64_t>(signif >> 64));
}

}  // namespace softfloat_detail
