#include <utility>

#include "emulation/cpu/common/softfloat/internals.h"

using namespace softfloat_detail;

namespace {

// A NaN or an encoding the x87 rejects: the result is chosen by the NaN rules.
bool notOrdinary(extFloat80_t a, extFloat80_t b) {
    return isNaN(a) || isNaN(b) || isUnsupported(a) || isUnsupported(b);
}

// Exact zero from a cancelling sum: +0 except when rounding toward minus infinity.
extFloat80_t cancelledZero() {
    return zero(softfloat_roundingMode == softfloat_round_min);
}

extFloat80_t addSigned(extFloat80_t a, extFloat80_t b, bool negateB) {
    if (notOrdinary(a, b))
        return propagateNaN(a, b);
    bool signA = signOf(a);
    bool signB = signOf(b) != negateB;
    if (isInf(a)) {
        if (isInf(b) && signA != signB)
            return invalidResult();
        return infinity(signA);
    }
    if (isInf(b))
        return infinity(signB);
    if (isZero(a) && isZero(b))
        return signA == signB ? zero(signA) : cancelledZero();

    // Value = signif * 2^(exp - BIAS - 63) for normals and denormals alike; two spare bits
    // above and 62 guard bits below keep the sum exact until the final rounding.
    int32_t expA = expOf(a) ? expOf(a) : 1;
    int32_t expB = expOf(b) ? expOf(b) : 1;
    u128 sigA = static_cast<u128>(a.signif) << 62;
    u128 sigB = static_cast<u128>(b.signif) << 62;
    if (expA < expB || (expA == expB && sigA < sigB)) {
        std::swap(expA, expB);
        std::swap(sigA, sigB);
        std::swap(signA, signB);
    }
    sigB = shiftRightJam(sigB, expA - expB);
    u128 sum;
    if (signA == signB) {
        sum = sigA + sigB;
    } else {
        sum = sigA - sigB;
        if (sum == 0)
            return cancelledZero();
    }
    // The integer bit sits at bit 125, two below the rounding routine's reference bit 127.
    return normRoundPackExtF80(signA, expA + 2, sum);
}

}  // namespace

extFloat80_t extF80_add(extFloat80_t a, extFloat80_t b) {
    return addSigned(a, b, false);
}

extFloat80_t extF80_sub(extFloat80_t a, extFloat80_t b) {
    return addSigned(a, b, true);
}

extFloat80_t extF80_mul(extFloat80_t a, extFloat80_t b) {
    if (notOrdinary(a, b))
        return propagateNaN(a, b);
    bool sign = signOf(a) != signOf(b);
    if (isInf(a) || isInf(b)) {
        if (isZero(a) || isZero(b))
            return invalidResult();
        return infinity(sign);
    }
    if (isZero(a) || isZero(b))
        return zero(sign);
    Unpacked ua = unpackNormalized(a);
    Unpacked ub = unpackNormalized(b);
    u128 product = static_cast<u128>(ua.signif) * ub.signif;
    // product = signifA * signifB, value = product * 2^(expA + expB - 2 BIAS - 126).
    return normRoundPackExtF80(sign, ua.exp + ub.exp - BIAS + 1, product);
}

extFloat80_t extF80_div(extFloat80_t a, extFloat80_t b) {
    if (notOrdinary(a, b))
        return propagateNaN(a, b);
    bool sign = signOf(a) != signOf(b);
    if (isInf(a)) {
        if (isInf(b))
            return invalidResult();
        return infinity(sign);
    }
    if (isInf(b))
        return zero(sign);
    if (isZero(b)) {
        if (isZero(a))
            return invalidResult();
        raise(softfloat_flag_infinite);
        return infinity(sign);
    }
    if (isZero(a))
        return zero(sign);
    Unpacked ua = unpackNormalized(a);
    Unpacked ub = unpackNormalized(b);
    // Two long-division steps give a 128-bit quotient whose top bit is set; the remainder
    // becomes the sticky bit.
    int32_t exp = ua.exp - ub.exp + BIAS;
    u128 numerator;
    if (ua.signif < ub.signif) {
        numerator = static_cast<u128>(ua.signif) << 64;
        --exp;
    } else {
        numerator = static_cast<u128>(ua.signif) << 63;
    }
    uint64_t high = static_cast<uint64_t>(numerator / ub.signif);
    u128 remainder = numerator % ub.signif;
    u128 next = remainder << 64;
    uint64_t low = static_cast<uint64_t>(next / ub.signif);
    bool sticky = next % ub.signif != 0;
    u128 quotient = (static_cast<u128>(high) << 64) | low | (sticky ? 1 : 0);
    return normRoundPackExtF80(sign, exp, quotient);
}

namespace {

// floor(sqrt(value)) for value in [2^126, 2^128), with the remainder value - root^2: the
// digit-by-digit root of the high half gives 32 bits, one Newton step from there lands a few
// units above the root, and a short downward correction makes it exact.
uint64_t squareRoot(u128 value, u128& remainder) {
    uint64_t high = static_cast<uint64_t>(value >> 64);
    uint64_t rest = high;
    uint64_t halfRoot = 0;
    for (uint64_t bit = 1ull << 62; bit; bit >>= 2) {
        if (rest >= halfRoot + bit) {
            rest -= halfRoot + bit;
            halfRoot = (halfRoot >> 1) + bit;
        } else {
            halfRoot >>= 1;
        }
    }
    u128 estimate = static_cast<u128>(halfRoot) << 32;
    u128 root = (estimate + value / estimate) >> 1;  // never below the true root
    while ((root >> 64) != 0 || root * root > value)
        --root;
    remainder = value - root * root;
    return static_cast<uint64_t>(root);
}

}  // namespace

extFloat80_t extF80_sqrt(extFloat80_t a) {
    if (isUnsupported(a))
        return invalidResult();
    if (isNaN(a))
        return propagateNaN(a);
    if (isZero(a))
        return a;
    if (signOf(a))
        return invalidResult();
    if (isInf(a))
        return a;
    Unpacked ua = unpackNormalized(a);
    int32_t unbiased = ua.exp - BIAS;
    // An even exponent keeps the radicand in [2^126, 2^127), an odd one doubles it; either
    // way the root has exactly 64 bits.
    u128 radicand = static_cast<u128>(ua.signif) << ((unbiased & 1) ? 64 : 63);
    u128 remainder;
    uint64_t root = squareRoot(radicand, remainder);
    // The fraction of the true root is >= 1/2 exactly when remainder > root, and never 1/2.
    u128 signif = static_cast<u128>(root) << 64;
    if (remainder > root)
        signif |= static_cast<u128>(1) << 63;
    if (remainder != 0)
        signif |= 1;
    return normRoundPackExtF80(false, (unbiased >> 1) + BIAS, signif);
}
