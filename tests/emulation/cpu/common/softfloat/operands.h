#pragma once

// Operand generator for the extended-float tests: edge encodings (zeros, denormals,
// pseudo-denormals, unnormals, infinities, NaNs, boundary exponents, halfway significands)
// mixed with random values, from a fixed seed so that every run sees the same cases.

#include <cstdint>
#include <random>
#include <vector>

#include "emulation/cpu/common/softfloat/softfloat.h"

namespace extf80_test {

inline extFloat80_t make(bool sign, uint16_t exp, uint64_t signif) {
    return {signif, static_cast<uint16_t>((sign ? 0x8000 : 0) | exp)};
}

inline bool sameBits(extFloat80_t a, extFloat80_t b) {
    return a.signif == b.signif && a.signExp == b.signExp;
}

class OperandSource {
public:
    explicit OperandSource(uint64_t seed) : random_(seed) {}

    uint64_t bits() { return random_(); }

    // A significand with runs of ones and zeros, so that carries and exact halfway cases
    // happen often.
    uint64_t significand() {
        switch (random_() % 6) {
        case 0: return 0x8000000000000000ull;
        case 1: return 0xFFFFFFFFFFFFFFFFull;
        case 2: return 0x8000000000000000ull | (random_() << (random_() % 64));
        case 3: return 0x8000000000000000ull | (random_() >> (random_() % 64));
        case 4: return 0xFFFFFFFFFFFFFFFFull << (random_() % 64);
        default: return random_() | 0x8000000000000000ull;
        }
    }

    uint16_t exponent() {
        static const uint16_t edges[] = {1, 2, 3, 62, 63, 64, 65, 0x3FFE, 0x3FFF, 0x4000, 0x403D,
                                         0x403E, 0x403F, 0x4040, 0x7FFD, 0x7FFE};
        switch (random_() % 4) {
        case 0: return edges[random_() % (sizeof edges / sizeof edges[0])];
        case 1: return static_cast<uint16_t>(1 + random_() % 0x7FFE);
        default: return static_cast<uint16_t>(0x3FFF - 80 + random_() % 160);
        }
    }

    extFloat80_t special() {
        bool sign = random_() & 1;
        switch (random_() % 10) {
        case 0: return make(sign, 0, 0);                                     // zero
        case 1: return make(sign, 0, significand() >> (1 + random_() % 63)); // denormal
        case 2: return make(sign, 0, significand());                         // pseudo-denormal
        case 3: return make(sign, 0x7FFF, 0x8000000000000000ull);             // infinity
        case 4: return make(sign, 0x7FFF, 0xC000000000000000ull | (random_() >> 2)); // quiet NaN
        case 5: return make(sign, 0x7FFF, 0x8000000000000000ull | (random_() >> 2) | 1); // signalling
        case 6: return make(sign, exponent(), significand() >> 1);           // unnormal
        case 7: return make(sign, 0x7FFF, random_() >> 1);                   // pseudo-NaN/infinity
        case 8: return make(sign, 0, 1);
        default: return make(sign, 0x7FFE, 0xFFFFFFFFFFFFFFFFull);
        }
    }

    extFloat80_t finite() { return make(random_() & 1, exponent(), significand()); }

    extFloat80_t any() { return random_() % 5 == 0 ? special() : finite(); }

    // A second operand near the first one in magnitude, for cancellation and alignment.
    extFloat80_t near(extFloat80_t a) {
        if (random_() % 4 == 0)
            return any();
        int exp = (a.signExp & 0x7FFF) + static_cast<int>(random_() % 141) - 70;
        if (exp < 0)
            exp = 0;
        if (exp > 0x7FFE)
            exp = 0x7FFE;
        uint64_t signif = random_() % 3 == 0 ? a.signif ^ (random_() >> (random_() % 64))
                                             : significand();
        if (exp != 0)
            signif |= 0x8000000000000000ull;
        return make(random_() & 1, static_cast<uint16_t>(exp), signif);
    }

    std::mt19937_64& engine() { return random_; }

private:
    std::mt19937_64 random_;
};

// The SoftFloat rounding mode for x87 rounding-control value rc.
inline uint8_t modeForRc(int rc) {
    static const uint8_t modes[4] = {softfloat_round_near_even, softfloat_round_min,
                                     softfloat_round_max, softfloat_round_minMag};
    return modes[rc];
}

}  // namespace extf80_test
