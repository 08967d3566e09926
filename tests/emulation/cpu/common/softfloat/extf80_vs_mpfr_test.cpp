// Division and square root against MPFR at 64-bit precision with the extended format's
// exponent range and gradual underflow: an oracle independent of the host's x87 unit.
// Only finite, non-NaN operands: NaN selection is an x87 rule MPFR does not model.

#include <gtest/gtest.h>
#include <mpfr.h>

#include "operands.h"

using namespace extf80_test;

namespace {

// Indexed by the two-bit x87 rounding control: nearest even, down, up, toward zero. modeForRc gets
// the same index, so both sides round alike.
const mpfr_rnd_t MPFR_MODES[4] = {MPFR_RNDN, MPFR_RNDD, MPFR_RNDU, MPFR_RNDZ};

// MPFR keeps its exponent range as library-wide state, so this guard narrows it for one test and
// puts the old limits back on scope exit.
class ExtendedRange {
public:
    ExtendedRange() : savedMin_(mpfr_get_emin()), savedMax_(mpfr_get_emax()) {
        // MPFR exponents count from a significand in [1/2, 1): the largest finite value is
        // just below 2^16384 and the smallest denormal is 2^-16445.
        mpfr_set_emax(16384);
        // 2^-16445 is 1/2 times 2^-16444, hence this limit. mpfr_subnormalize uses it to decide
        // how many bits a tiny result may keep.
        mpfr_set_emin(-16444);
    }
    ~ExtendedRange() {
        mpfr_set_emin(savedMin_);
        mpfr_set_emax(savedMax_);
    }

private:
    mpfr_exp_t savedMin_, savedMax_;
};

void toMpfr(mpfr_t out, extFloat80_t a) {
    int exp = a.signExp & 0x7FFF;
    // Denormals use the scale of exponent 1, without an implied bit.
    if (exp == 0)
        exp = 1;
    // The significand is an integer with its top bit worth 2^63. For 1.0 the exponent is 16383,
    // giving 2^63 times 2^-63.
    mpfr_set_uj_2exp(out, a.signif, exp - 16383 - 63, MPFR_RNDN);  // exact: 64 bits
    if (a.signExp & 0x8000)
        mpfr_neg(out, out, MPFR_RNDN);
}

extFloat80_t fromMpfr(mpfr_t x) {
    bool sign = mpfr_signbit(x);
    // Infinity and zero leave early because they have no exponent for mpfr_get_exp to return.
    if (mpfr_inf_p(x))
        return make(sign, 0x7FFF, 0x8000000000000000ull);
    if (mpfr_zero_p(x))
        return make(sign, 0, 0);
    mpfr_t magnitude;
    mpfr_init2(magnitude, 64);
    mpfr_abs(magnitude, x, MPFR_RNDN);
    long exp2 = mpfr_get_exp(magnitude);  // value in [2^(exp2-1), 2^exp2)
    // For 1.0, exp2 is 1, so biased is 16383 and shift is 63.
    int biased = static_cast<int>(exp2 - 1 + 16383);
    int shift = 63 - static_cast<int>(exp2 - 1);
    if (biased < 1) {  // denormal: the significand is scaled as for exponent 1
        // The sum is 16445, so the smallest denormal, 2^-16445, becomes the integer 1.
        shift = 63 + 16382;
        biased = 0;
    }
    mpfr_mul_2si(magnitude, magnitude, shift, MPFR_RNDN);
    // Exact as long as the caller has run mpfr_subnormalize; otherwise a denormal would be rounded
    // again here.
    uintmax_t signif = mpfr_get_uj(magnitude, MPFR_RNDN);
    mpfr_clear(magnitude);
    return make(sign, static_cast<uint16_t>(biased), signif);
}

std::string show(extFloat80_t a) {
    char text[40];
    std::snprintf(text, sizeof text, "%04X:%016llX", a.signExp,
                  static_cast<unsigned long long>(a.signif));
    return text;
}

// Draws until an operand fits. A nonzero exponent needs the explicit integer bit set, while
// exponent 0 is accepted with or without it.
extFloat80_t finiteOperand(OperandSource& source, bool allowZero) {
    for (;;) {
        extFloat80_t a = source.any();
        int exp = a.signExp & 0x7FFF;
        bool supported = exp == 0 || (a.signif >> 63);
        if (exp != 0x7FFF && supported && (allowZero || a.signif != 0))
            return a;
    }
}

TEST(ExtF80VsMpfr, DivisionRoundsLikeMpfr) {
    ExtendedRange range;
    OperandSource source(0x5EED0101);
    mpfr_t x, y, q;
    mpfr_inits2(64, x, y, q, static_cast<mpfr_ptr>(nullptr));
    int failures = 0;
    // The limit is tested between operand pairs, so four failing modes can carry the count from 9
    // to 13.
    for (int i = 0; i < 20000 && failures < 10; ++i) {
        extFloat80_t a = finiteOperand(source, true);
        extFloat80_t b = finiteOperand(source, false);
        // Odd rounds keep the divisor's exponent within 0x3FFF to 0x4006, so the quotient stays
        // near the scale of a.
        if (i % 2)
            b = make(source.bits() & 1, static_cast<uint16_t>(0x3FFF + source.bits() % 8),
                     source.significand());
        toMpfr(x, a);
        toMpfr(y, b);
        for (int rc = 0; rc < 4; ++rc) {
            // The returned sign tells on which side of the true quotient q lies; mpfr_subnormalize
            // needs it to avoid double rounding.
            int inexact = mpfr_div(q, x, y, MPFR_MODES[rc]);
            mpfr_subnormalize(q, inexact, MPFR_MODES[rc]);
            // A global setting, so it is restored after the loop.
            softfloat_roundingMode = modeForRc(rc);
            extFloat80_t got = extF80_div(a, b);
            extFloat80_t want = fromMpfr(q);
            if (!sameBits(got, want)) {
                ADD_FAILURE() << "div rc " << rc << " " << show(a) << " / " << show(b) << ": got "
                              << show(got) << " mpfr " << show(want);
                ++failures;
            }
        }
    }
    softfloat_roundingMode = softfloat_round_near_even;
    mpfr_clears(x, y, q, static_cast<mpfr_ptr>(nullptr));
}

TEST(ExtF80VsMpfr, SquareRootRoundsLikeMpfr) {
    ExtendedRange range;
    OperandSource source(0x5EED0102);
    mpfr_t x, r;
    mpfr_inits2(64, x, r, static_cast<mpfr_ptr>(nullptr));
    int failures = 0;
    for (int i = 0; i < 20000 && failures < 10; ++i) {
        extFloat80_t a = finiteOperand(source, true);
        // Clears the sign, since the root of a negative number is NaN.
        a.signExp &= 0x7FFF;
        toMpfr(x, a);
        for (int rc = 0; rc < 4; ++rc) {
            int inexact = mpfr_sqrt(r, x, MPFR_MODES[rc]);
            // Leaves the value alone in practice: even the smallest denormal has a root near
            // 2^-8222, well inside the normal range.
            mpfr_subnormalize(r, inexact, MPFR_MODES[rc]);
            softfloat_roundingMode = modeForRc(rc);
            extFloat80_t got = extF80_sqrt(a);
            extFloat80_t want = fromMpfr(r);
            if (!sameBits(got, want)) {
                ADD_FAILURE() << "sqrt rc " << rc << " " << show(a) << ": got " << show(got)
                              << " mpfr " << show(want);
                ++failures;
            }
        }
    }
    softfloat_roundingMode = softfloat_round_near_even;
    mpfr_clears(x, r, static_cast<mpfr_ptr>(nullptr));
}

}  // namespace
