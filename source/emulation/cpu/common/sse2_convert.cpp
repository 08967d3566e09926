// SSE2 conversions between doubles, singles and 32-bit integers, and the integer conversions that
// SSE shares. Conversions to integers are explicit lane code: they round by the guest's MXCSR
// (not the host's) and check the range themselves. Conversions to floating point round to
// nearest-even whatever MXCSR says. None sets an MXCSR flag.

#include <cmath>

#include "emulation/cpu/common/simd.h"
#include "emulation/cpu/common/sse2.h"

using namespace simd;

namespace simd {

// Applies the rounding control in bits 13 and 14 of mxcsr: 0 nearest-even, 1 down, 2 up, 3 towards
// zero. The work is done with floor and ceil, so the host's rounding mode does not choose the
// direction.
U32 roundToI32(U32 mxcsr, double x) {
    if (!(std::fabs(x) <= 1.7976931348623157e308)) {  // NaN or infinity
        return INTEGER_INDEFINITE;
    }
    double f = std::floor(x);
    double r;
    switch ((mxcsr >> 13) & 3) {
        case 0: {
            double fraction = x - f;  // exact
            // Rounds up past the half, or at the half when the floor is odd: 2.5 has floor 2 and
            // stays 2, 3.5 becomes 4, and -2.5 has floor -3 and becomes -2.
            if (fraction > 0.5 || (fraction == 0.5 && std::fmod(f, 2.0) != 0.0)) {
                r = f + 1.0;
            } else {
                r = f;
            }
            break;
        }
        case 1: r = f; break;
        case 2: r = std::ceil(x); break;
        default: r = x < 0 ? std::ceil(x) : f; break;
    }
    // The range is tested after rounding because rounding can cross it either way. In nearest mode
    // 2147483647.5 becomes 2147483648 and is rejected, while -2147483648.5 becomes -2147483648 and
    // fits.
    if (r > 2147483647.0 || r < -2147483648.0) {
        return INTEGER_INDEFINITE;
    }
    return static_cast<U32>(static_cast<S32>(r));
}

U32 truncateToI32(double x) {
    // The bounds are exclusive and one beyond the integer range because truncation pulls values
    // inwards: -2147483648.9 still gives -2147483648. The positive form of the test, negated, is
    // what makes a NaN fail.
    if (!(x > -2147483649.0 && x < 2147483648.0)) {  // also every NaN
        return INTEGER_INDEFINITE;
    }
    return static_cast<U32>(static_cast<S32>(x));
}

}  // namespace simd

// Exposes the rounding rule outside the simd namespace under the name that sse2.h declares.
U32 commonSse2RoundToI32(U32 mxcsr, double x) { return roundToI32(mxcsr, x); }

namespace {

U32 roundDouble(CPU* cpu, double x) { return roundToI32(cpu->mxcsr, x); }
// The unused CPU pointer matches roundDouble, so either function can be the Convert argument of
// the templates below.
U32 truncateDouble(CPU*, double x) { return truncateToI32(x); }

template <U32 (*Convert)(CPU*, double)>
inline U64 doublesToIntegers(CPU* cpu, const XMM& source) {
    // Both lanes are converted before anything is stored, so callers may write the result over the
    // source register. Results of -1 and 2 pack to 0x00000002FFFFFFFF.
    U64 low = Convert(cpu, source.f64[0]);
    U64 high = Convert(cpu, source.f64[1]);
    return low | (high << 32);
}

// CVTPD2DQ, CVTTPD2DQ: the high quadword becomes 0.
template <U32 (*Convert)(CPU*, double)>
inline void doublesToDwords(CPU* cpu, U32 d, const XMM& source) {
    cpu->xmm[d].uq[0] = doublesToIntegers<Convert>(cpu, source);
    cpu->xmm[d].uq[1] = 0;
}

// CVTPD2PI, CVTTPD2PI: the MMX register, then MMX mode.
template <U32 (*Convert)(CPU*, double)>
inline void doublesToMmx(CPU* cpu, U32 mm, const XMM& source) {
    setMmx(cpu, mm, doublesToIntegers<Convert>(cpu, source));
    cpu->fpu.startMMX();
}

// CVTPS2DQ, CVTTPS2DQ: each single widened exactly.
template <U32 (*Convert)(CPU*, double)>
inline void singlesToDwords(CPU* cpu, U32 d, const XMM& source) {
    for (U32 i = 0; i < 4; i++) {
        // Source may be the destination register itself. That works because lane i is read before
        // it is written and no other lane is touched.
        cpu->xmm[d].ud[i] = Convert(cpu, source.f32[i]);
    }
}

// The pair comes by value because the first double written covers both source integers when the
// registers are the same. Every 32-bit integer is exact in a double.
void dwordsToDoubles(CPU* cpu, U32 d, U64 pair) {
    cpu->xmm[d].f64[0] = static_cast<S32>(pair);
    cpu->xmm[d].f64[1] = static_cast<S32>(pair >> 32);
}

void doublesToSingles(CPU* cpu, U32 d, const XMM& source) {
    // The order matters when source is the destination register: both singles land within the
    // first double, which has been read by then, and the second double is cleared only after its
    // conversion.
    cpu->xmm[d].f32[0] = static_cast<float>(source.f64[0]);
    cpu->xmm[d].f32[1] = static_cast<float>(source.f64[1]);
    cpu->xmm[d].uq[1] = 0;
}

void singlesToDoubles(CPU* cpu, U32 d, U64 pair) {
    // The local copy keeps both singles readable, since writing the first double would overwrite
    // them in a shared register.
    XMM source;
    source.uq[0] = pair;
    cpu->xmm[d].f64[0] = source.f32[0];
    cpu->xmm[d].f64[1] = source.f32[1];
}

}  // namespace

void common_cvtdq2pdXmmXmm(CPU* cpu, U32 d, U32 s) { dwordsToDoubles(cpu, d, cpu->xmm[s].uq[0]); }
// Named for 16 bytes, but reads only the 8 it converts.
void common_cvtdq2pdXmmE128(CPU* cpu, U32 d, U32 address) { dwordsToDoubles(cpu, d, cpu->memory->readq(address)); }
void common_cvtpi2pdXmmMmx(CPU* cpu, U32 d, U32 mm) { dwordsToDoubles(cpu, d, mmx(cpu, mm)); }
void common_cvtpi2pdXmmE64(CPU* cpu, U32 d, U32 address) { dwordsToDoubles(cpu, d, cpu->memory->readq(address)); }

// Unlike the integer-to-double conversions this one can round, as a single holds 24 significant
// bits.
void common_cvtdq2psXmmXmm(CPU* cpu, U32 d, U32 s) { setXmmPs(cpu, d, simde_mm_cvtepi32_ps(xmmInt(cpu, s))); }
void common_cvtdq2psXmmE128(CPU* cpu, U32 d, U32 address) {
    setXmmPs(cpu, d, simde_mm_cvtepi32_ps(readInt128(cpu, address)));
}

void common_cvtpd2dqXmmXmm(CPU* cpu, U32 d, U32 s) { doublesToDwords<roundDouble>(cpu, d, cpu->xmm[s]); }
void common_cvtpd2dqXmmE128(CPU* cpu, U32 d, U32 address) {
    doublesToDwords<roundDouble>(cpu, d, readXmm(cpu, address));
}
void common_cvttpd2dqXmmXmm(CPU* cpu, U32 d, U32 s) { doublesToDwords<truncateDouble>(cpu, d, cpu->xmm[s]); }
void common_cvttpd2dqXmmE128(CPU* cpu, U32 d, U32 address) {
    doublesToDwords<truncateDouble>(cpu, d, readXmm(cpu, address));
}

void common_cvtpd2piMmxXmm(CPU* cpu, U32 mm, U32 s) { doublesToMmx<roundDouble>(cpu, mm, cpu->xmm[s]); }
void common_cvtpd2piMmxE128(CPU* cpu, U32 mm, U32 address) {
    doublesToMmx<roundDouble>(cpu, mm, readXmm(cpu, address));
}
void common_cvttpd2piMmxXmm(CPU* cpu, U32 mm, U32 s) { doublesToMmx<truncateDouble>(cpu, mm, cpu->xmm[s]); }
// The name has Mm where its siblings have Mmx; sse2.h lists the same spelling, so the two must
// change together.
void common_cvttpd2piMmE128(CPU* cpu, U32 mm, U32 address) {
    doublesToMmx<truncateDouble>(cpu, mm, readXmm(cpu, address));
}

void common_cvtps2dqXmmXmm(CPU* cpu, U32 d, U32 s) { singlesToDwords<roundDouble>(cpu, d, cpu->xmm[s]); }
void common_cvtps2dqXmmE128(CPU* cpu, U32 d, U32 address) {
    singlesToDwords<roundDouble>(cpu, d, readXmm(cpu, address));
}
void common_cvttps2dqXmmXmm(CPU* cpu, U32 d, U32 s) { singlesToDwords<truncateDouble>(cpu, d, cpu->xmm[s]); }
void common_cvttps2dqXmmE128(CPU* cpu, U32 d, U32 address) {
    singlesToDwords<truncateDouble>(cpu, d, readXmm(cpu, address));
}

void common_cvtpd2psXmmXmm(CPU* cpu, U32 d, U32 s) { doublesToSingles(cpu, d, cpu->xmm[s]); }
void common_cvtpd2psXmmE128(CPU* cpu, U32 d, U32 address) { doublesToSingles(cpu, d, readXmm(cpu, address)); }

void common_cvtps2pdXmmXmm(CPU* cpu, U32 d, U32 s) { singlesToDoubles(cpu, d, cpu->xmm[s].uq[0]); }
// Two singles fill the register, so the memory form reads 8 bytes rather than 16.
void common_cvtps2pdXmmE64(CPU* cpu, U32 d, U32 address) { singlesToDoubles(cpu, d, cpu->memory->readq(address)); }

void common_cvtsd2siR32Xmm(CPU* cpu, U32 r32, U32 s) { cpu->reg[r32] = roundDouble(cpu, cpu->xmm[s].f64[0]); }
void common_cvtsd2siR32E64(CPU* cpu, U32 r32, U32 address) {
    cpu->reg[r32] = roundDouble(cpu, doubleFromBits(cpu->memory->readq(address)));
}
// Calls the truncation directly, since it depends on no CPU state; MXCSR's rounding control has no
// effect here.
void common_cvttsd2siR32Xmm(CPU* cpu, U32 r32, U32 s) { cpu->reg[r32] = truncateToI32(cpu->xmm[s].f64[0]); }
void common_cvttsd2siR32E64(CPU* cpu, U32 r32, U32 address) {
    cpu->reg[r32] = truncateToI32(doubleFromBits(cpu->memory->readq(address)));
}

// Only lane 0 is written; lanes 1 to 3 survive, whereas the packed form above clears the upper
// half.
void common_cvtsd2ssXmmXmm(CPU* cpu, U32 d, U32 s) { cpu->xmm[d].f32[0] = static_cast<float>(cpu->xmm[s].f64[0]); }
void common_cvtsd2ssXmmE64(CPU* cpu, U32 d, U32 address) {
    cpu->xmm[d].f32[0] = static_cast<float>(doubleFromBits(cpu->memory->readq(address)));
}
// The widening is exact and fills the low quadword, so the old lane 1 is overwritten while the
// high quadword stays.
void common_cvtss2sdXmmXmm(CPU* cpu, U32 d, U32 s) { cpu->xmm[d].f64[0] = cpu->xmm[s].f32[0]; }
void common_cvtss2sdXmmE32(CPU* cpu, U32 d, U32 address) {
    cpu->xmm[d].f64[0] = f32FromBits(cpu->memory->readd(address));
}
// The cast to S32 makes a register value of 0xFFFFFFFF convert to -1.0 rather than 4294967295.0.
// The high double is kept.
void common_cvtsi2sdXmmR32(CPU* cpu, U32 d, U32 r32) { cpu->xmm[d].f64[0] = static_cast<S32>(cpu->reg[r32]); }
void common_cvtsi2sdXmmE32(CPU* cpu, U32 d, U32 address) {
    cpu->xmm[d].f64[0] = static_cast<S32>(cpu->memory->readd(address));
}
