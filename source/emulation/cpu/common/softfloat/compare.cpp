/*
 * Compares extended-precision values for equality and less-than. Operands without an order compare
 * false; the rest are decided by sign, then by magnitude. Equality raises invalid for signalling
 * NaNs and unsupported encodings, less-than for quiet NaNs too.
 */
#include "emulation/cpu/common/softfloat/internals.h"

using namespace softfloat_detail;

namespace {

bool unordered(extFloat80_t a, extFloat80_t b) {
    return isNaN(a) || isNaN(b) || isUnsupported(a) || isUnsupported(b);
}

// Orders magnitudes by value, so that a pseudo-denormal equals the normal it stands for.
int compareMagnitudes(extFloat80_t a, extFloat80_t b) {
    // A zero has no leading bit for unpackNormalized to find.
    if (a.signif == 0 || b.signif == 0)
        return (a.signif != 0) - (b.signif != 0);
    if (isInf(a) || isInf(b))
        return isInf(a) - isInf(b);
    Unpacked ua = unpackNormalized(a);
    Unpacked ub = unpackNormalized(b);
    if (ua.exp != ub.exp)
        return ua.exp < ub.exp ? -1 : 1;
    if (ua.signif != ub.signif)
        return ua.signif < ub.signif ? -1 : 1;
    return 0;
}

}  // namespace

bool extF80_eq(extFloat80_t a, extFloat80_t b) {
    if (unordered(a, b)) {
        if (isSignalingNaN(a) || isSignalingNaN(b) || isUnsupported(a) || isUnsupported(b))
            raise(softfloat_flag_invalid);
        return false;
    }
    if (a.signif == 0 && b.signif == 0)
        return true;
    return signOf(a) == signOf(b) && compareMagnitudes(a, b) == 0;
}

bool extF80_lt(extFloat80_t a, extFloat80_t b) {
    if (unordered(a, b)) {
        raise(softfloat_flag_invalid);
        return false;
    }
    // Must precede the sign test, or -0 would count as less than +0.
    if (a.signif == 0 && b.signif == 0)
        return false;
    bool signA = signOf(a);
    bool signB = signOf(b);
    if (signA != signB)
        return signA;
    int order = compareMagnitudes(a, b);
    // Between negatives the larger magnitude is the lesser value: for -2 < -1 the order is 1.
    return signA ? order > 0 : order < 0;
}
