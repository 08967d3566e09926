#pragma once

// A freshly initialised x87 unit with helpers that push values in either form and read ST(i).

#include <gtest/gtest.h>

#include <cstring>

#include "emulation/cpu/common/fpu.h"
#include "emulation/cpu/common/fpu_bits.h"

// Repeats FPREM (or FPREM1) while C2 reports a partial reduction, as compiled fmod does.
inline void remainderLoop(FPU& fpu, bool nearest) {
    for (int i = 0; i < 1000; ++i) {
        if (nearest)
            fpu.FPREM1();
        else
            fpu.FPREM(softfloat_round_minMag);
        if (!(fpu.SW() & FPU::SW_C2))
            return;
    }
}

// Physical register p as a long double, whatever its form (the host's long double is the x87
// extended format; only its 10 value bytes are used).
inline long double registerValue(const FPU& fpu, U32 p) {
    extFloat80_t value = fpu.extended(p);
    long double result = 0;
    std::memcpy(&result, &value.signif, 8);
    std::memcpy(reinterpret_cast<char*>(&result) + 8, &value.signExp, 2);
    return result;
}

class FpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        fpu.reset();
        fpu.FINIT();
        softfloat_roundingMode = softfloat_round_near_even;
    }

    static U64 bitsOf(double value) { return fpu_bits::doubleBits(value); }
    static double fromBits(U64 bits) { return fpu_bits::doubleFromBits(bits); }

    void pushDouble(double value) {
        fpu.PREP_PUSH();
        fpu.FLD_F64(bitsOf(value), fpu.STV(0));
    }

    // The host's long double is the x87 extended format; only its 10 value bytes are used.
    void pushExtended(long double value) {
        U64 significand;
        U16 signExp;
        std::memcpy(&significand, &value, 8);
        std::memcpy(&signExp, reinterpret_cast<const char*>(&value) + 8, 2);
        fpu.PREP_PUSH();
        fpu.FLD_F80(significand, signExp);
    }

    void pushRaw(U64 significand, U16 signExp) {
        fpu.PREP_PUSH();
        fpu.FLD_F80(significand, signExp);
    }

    void setRoundingControl(U32 rc) { fpu.SetCW(static_cast<U16>((fpu.cw & ~0xC00u) | (rc << 10))); }

    bool isDouble(U32 i) { return fpu.isDouble[fpu.STV(i)] != 0; }

    // ST(i) as a long double, whatever its form.
    long double st(U32 i) { return registerValue(fpu, fpu.STV(i)); }

    // ST(i) rounded to a double as a store to nearest would (NaN payloads included), whatever its
    // form: at Linux's default 64-bit precision, arithmetic leaves extended results.
    double stDouble(U32 i) { return static_cast<double>(st(i)); }
    U64 doubleBitsOf(U32 i) { return bitsOf(stDouble(i)); }

    U32 conditionCodes() { return fpu.SW() & (FPU::SW_C3 | FPU::SW_C2 | FPU::SW_C1 | FPU::SW_C0); }

    FPU fpu;
};
