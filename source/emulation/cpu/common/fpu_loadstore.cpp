// x87 loads into registers and the values that stores of ST(0) write. The memory side of
// these instructions is in fpu_memory.cpp; everything here works on values.

#include <cmath>

#include "emulation/cpu/common/fpu.h"
#include "emulation/cpu/common/fpu_bits.h"

using namespace fpu_bits;

namespace {

// The float widened to a double. NaNs go through the extended module so that their payload
// and quieting do not depend on the host's conversion instruction.
double widenFloat(U32 bits) {
    if ((bits & 0x7FFFFFFF) > 0x7F800000)
        return doubleFromBits(extF80_to_f64(f32_to_extF80({bits})).v);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

void FPU::FLD_F32(U32 bits, U32 p) {
    setDouble(p, widenFloat(bits));
}

void FPU::FLD_F64(U64 bits, U32 p) {
    setDouble(p, doubleFromBits(bits));
}

void FPU::FLD_I16(S16 value, U32 p) {
    setDouble(p, value);
}

void FPU::FLD_I32(S32 value, U32 p) {
    setDouble(p, value);
}

void FPU::FLD_I64(S64 value, U32 p) {
    setExtended(p, i64_to_extF80(value));
}

void FPU::FLD_F80(U64 significand, U16 signExp) {
    LD80(STV(0), significand, signExp);
}

// Nibbles above 9 are accepted with their value; the sum wraps in unsigned 64-bit arithmetic.
void FPU::FBLD(const U8 bytes[10], U32 p) {
    U64 value = 0;
    for (int i = 9; i >= 0; --i) {
        U32 high = i == 9 ? 0 : bytes[i] >> 4;
        value = value * 100 + (bytes[i] & 0x0F) + 10 * high;
    }
    if (bytes[9] & 0x80)
        value = 0 - value;
    setExtended(p, i64_to_extF80(static_cast<S64>(value)));
}

double FPU::FROUND(double x) const {
    switch (roundMode & 3) {
    case 0: {
        double down = std::floor(x);
        double fraction = x - down;
        if (fraction > 0.5)
            return down + 1;
        if (fraction < 0.5)
            return down;
        return std::fmod(down, 2.0) == 0 ? down : down + 1;
    }
    case 1:
        return std::floor(x);
    case 2:
        return std::ceil(x);
    default:
        return x;  // the truncating conversion that follows chops
    }
}

U32 FPU::storeValueF32() {
    U32 p = STV(0);
    if (isDouble[p]) {
        // Host rounding to nearest, done exactly through the extended module so that values
        // beyond the float range and NaN payloads behave the same on every host.
        U8 saved = softfloat_roundingMode;
        softfloat_roundingMode = softfloat_round_near_even;
        U32 bits = extF80_to_f32(extended(p)).v;
        softfloat_roundingMode = saved;
        return bits;
    }
    // Rounding to nearest, the host's x87 narrows as the processor does (NaN payloads included).
    if (HOST_EXTENDED && roundMode == 0) {
        float narrowed = static_cast<float>(real(p));
        U32 bits;
        std::memcpy(&bits, &narrowed, sizeof bits);
        return bits;
    }
    softfloat_roundingMode = softfloatMode(roundMode);
    return extF80_to_f32(extended(p)).v;
}

U64 FPU::storeValueF64() {
    U32 p = STV(0);
    if (isDouble[p])
        return doubleBits(regs[p]);
    if (HOST_EXTENDED && roundMode == 0)
        return doubleBits(static_cast<double>(real(p)));
    softfloat_roundingMode = softfloatMode(roundMode);
    return extF80_to_f64(extended(p)).v;
}

S64 FPU::storeValueInteger(U32 bits, bool truncate) {
    const S64 indefinite = static_cast<S64>(~0ull << (bits - 1));
    U32 p = STV(0);
    if (isDouble[p]) {
        double integral = std::trunc(truncate ? regs[p] : FROUND(regs[p]));
        double limit = std::ldexp(1.0, static_cast<int>(bits) - 1);
        if (!(integral >= -limit && integral < limit))  // also every NaN
            return indefinite;
        return static_cast<S64>(integral);
    }
    U8 mode = truncate ? softfloat_round_minMag : softfloatMode(roundMode);
    S64 value = extF80_to_i64(extended(p), mode, false);
    return value >= indefinite && value <= ~indefinite ? value : indefinite;
}

// Only the 18 least significant digits are stored; nothing is recorded for larger values.
void FPU::storeValueBCD(U8 bytes[10]) {
    S64 value = storeValueInteger(64, false);
    U64 magnitude = value < 0 ? 0 - static_cast<U64>(value) : static_cast<U64>(value);
    for (int i = 0; i < 9; ++i) {
        bytes[i] = static_cast<U8>((magnitude % 10) + 16 * ((magnitude / 10) % 10));
        magnitude /= 100;
    }
    bytes[9] = value < 0 ? 0x80 : 0;
}
