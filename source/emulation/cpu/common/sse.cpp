// SSE helpers on single-precision values and 128-bit registers.

#include "emulation/cpu/common/sse.h"

#include <atomic>
#include <cfloat>
#include <cmath>

#include "emulation/cpu/common/simd.h"

using namespace simd;

namespace {

// Each mask bit sits seven places above its status flag: 0x0001 << 7 is 0x0080 and 0x0004 << 7 is
// 0x0200. A set mask bit suppresses the exception, but the status flag is still recorded.
constexpr U32 MXCSR_IE = 0x0001;
constexpr U32 MXCSR_ZE = 0x0004;
constexpr U32 MXCSR_IM = 0x0080;
constexpr U32 MXCSR_ZM = 0x0200;

// A 32-bit scalar operand in lane 0; the scalar operations take only that lane of their source.
simde__m128 readScalar(CPU* cpu, U32 address) {
    // Reads four bytes, so an operand at the end of a mapped page does not touch the next one. The
    // integer move zeroes lanes 1 to 3.
    return simde_mm_castsi128_ps(simde_mm_cvtsi32_si128(static_cast<int>(cpu->memory->readd(address))));
}

template <simde__m128 (*Op)(simde__m128, simde__m128)>
inline void lanes(CPU* cpu, U32 d, simde__m128 source) {
    floatLanes<simde__m128, Op>(cpu, d, source);
}

// DIVPS and DIVSS check the lanes they divide first; a raised exception leaves the destination.
template <simde__m128 (*Op)(simde__m128, simde__m128), U32 Lanes>
inline void divide(CPU* cpu, U32 d, simde__m128 source) {
    float divisor[4];
    simde_mm_storeu_ps(divisor, source);
    // The destination register still holds the dividend here, so the check must come before the
    // division overwrites it. Lanes limits the check to what is divided: with DIVSS the upper
    // lanes of the source may hold zeros, which must not count as zero divisors.
    if (common_sse_check_div_exception(cpu, cpu->xmm[d].f32, divisor, Lanes)) {
        return;
    }
    lanes<Op>(cpu, d, source);
}

// The square root intrinsic takes its upper lanes from s, but SQRTSS must keep those of the
// destination, so only lane 0 of the root is moved into d.
simde__m128 sqrtScalar(simde__m128 d, simde__m128 s) { return simde_mm_move_ss(d, simde_mm_sqrt_ss(s)); }
// The unused first operand gives this the two-operand shape that the Op template parameter
// requires.
simde__m128 sqrtPacked(simde__m128, simde__m128 s) { return simde_mm_sqrt_ps(s); }

// The approximations are computed exactly and rounded once: well inside the processor's
// documented relative error of 1.5 * 2^-12, so Newton refinement in guest code converges. As on
// the processor, denormal inputs count as zeros of their sign and tiny results become zeros, so
// zeros and infinities come out exact.
float flushDenormal(float x) { return std::fabs(x) < FLT_MIN ? std::copysign(0.0f, x) : x; }
// Both ends need flushing. A denormal x becomes a signed zero and gives a signed infinity, while x
// = 2^127 gives 2^-127, which is below FLT_MIN and becomes zero. A NaN fails the comparison in
// flushDenormal and passes through.
float reciprocal(float x) { return flushDenormal(1.0f / flushDenormal(x)); }
// Root and quotient are computed in double and narrowed at the end. The result needs no flush:
// even the largest finite single gives about 2^-64, far above FLT_MIN. Negative nonzero inputs
// that are not flushed give a NaN, and -0 gives minus infinity.
float reciprocalSqrt(float x) {
    return static_cast<float>(1.0 / std::sqrt(static_cast<double>(flushDenormal(x))));
}

template <float (*F)(float)>
inline void approximatePacked(CPU* cpu, U32 d, XMM source) {
    // The source is a copy, so writing the lanes one by one is correct even when source and
    // destination are the same register.
    for (U32 i = 0; i < 4; i++) {
        cpu->xmm[d].f32[i] = F(source.f32[i]);
    }
}

template <float (*F)(float)>
inline void approximateScalar(CPU* cpu, U32 d, float source) {
    // Lanes 1 to 3 of the destination keep their values, for the register and the memory form
    // alike.
    cpu->xmm[d].f32[0] = F(source);
}

// Converts two packed signed integers into lanes 0 and 1 and leaves lanes 2 and 3 alone. The S32
// casts matter: a half of 0xFFFFFFFF must become -1.0, not 4294967296.0.
void integersToSingles(CPU* cpu, U32 d, U64 pair) {
    cpu->xmm[d].f32[0] = static_cast<float>(static_cast<S32>(pair));
    cpu->xmm[d].f32[1] = static_cast<float>(static_cast<S32>(pair >> 32));
}

U32 roundSingle(CPU* cpu, U32 bits) { return commonSseRoundF32ToI32(bits, cpu->mxcsr); }
// Needs no CPU state, but takes the pointer so that it fits the same Convert parameter as
// roundSingle.
U32 truncateSingle(CPU*, U32 bits) { return truncateToI32(f32FromBits(bits)); }

// CVTPS2PI, CVTTPS2PI: lanes 0 and 1 into the MMX register, then MMX mode.
template <U32 (*Convert)(CPU*, U32)>
inline void singlesToMmx(CPU* cpu, U32 mm, U64 pair) {
    // Convert returns an unsigned 32-bit value, so a negative result is zero-extended and cannot
    // spill into the upper half when the two are joined.
    U64 low = Convert(cpu, static_cast<U32>(pair));
    U64 high = Convert(cpu, static_cast<U32>(pair >> 32));
    setMmx(cpu, mm, low | (high << 32));
    cpu->fpu.startMMX();
}

void compareSingle(CPU* cpu, U32 d, float s) { setCompareFlags(cpu, cpu->xmm[d].f32[0], s); }

// Selects two lanes of d for the low half and two of s for the high half, two immediate bits each.
// For imm 0x1B the fields are 3, 2, 1, 0, giving d[3], d[2], s[1], s[0]; with d and s the same
// register that reverses the lanes. The result is built in r because d and s may be the register
// that the caller then assigns.
XMM shuffleSingles(const XMM& d, const XMM& s, U8 imm) {
    XMM r;
    r.ud[0] = d.ud[imm & 3];
    r.ud[1] = d.ud[(imm >> 2) & 3];
    r.ud[2] = s.ud[(imm >> 4) & 3];
    r.ud[3] = s.ud[(imm >> 6) & 3];
    return r;
}

}  // namespace

// Each stem yields four helpers: add gives addpsXmm, addpsE128, addssXmm and addssE32. The packed
// memory form reads 16 bytes through readPs128, the scalar one four bytes through readScalar.
#define SSE_DEFINE_ARITHMETIC(stem, packedOp, scalarOp)                                           \
    SIMD_DEFINE_FLOAT_FORMS(stem##psXmm, stem##psE128, stem##ssXmm, stem##ssE32, simde__m128, packedOp, \
                            scalarOp, readPs128, readScalar)
SSE_DEFINE_ARITHMETIC(add, simde_mm_add_ps, simde_mm_add_ss)
SSE_DEFINE_ARITHMETIC(sub, simde_mm_sub_ps, simde_mm_sub_ss)
SSE_DEFINE_ARITHMETIC(mul, simde_mm_mul_ps, simde_mm_mul_ss)
SSE_DEFINE_ARITHMETIC(max, simde_mm_max_ps, simde_mm_max_ss)
SSE_DEFINE_ARITHMETIC(min, simde_mm_min_ps, simde_mm_min_ss)
SSE_DEFINE_ARITHMETIC(sqrt, sqrtPacked, sqrtScalar)

void common_divpsXmm(CPU* cpu, U32 d, U32 s) { divide<simde_mm_div_ps, 4>(cpu, d, xmmPs(cpu, s)); }
void common_divpsE128(CPU* cpu, U32 d, U32 address) { divide<simde_mm_div_ps, 4>(cpu, d, readPs128(cpu, address)); }
// The whole source register is passed, but the lane count of 1 keeps its upper lanes out of the
// exception check.
void common_divssXmm(CPU* cpu, U32 d, U32 s) { divide<simde_mm_div_ss, 1>(cpu, d, xmmPs(cpu, s)); }
void common_divssE32(CPU* cpu, U32 d, U32 address) { divide<simde_mm_div_ss, 1>(cpu, d, readScalar(cpu, address)); }

// Generates the same four operand forms for a function of one float. These bypass the vector path:
// each lane goes through f, and the scalar forms hand over just one value.
#define SSE_DEFINE_APPROXIMATION(stem, f)                                                              \
    void common_##stem##psXmm(CPU* cpu, U32 d, U32 s) { approximatePacked<f>(cpu, d, cpu->xmm[s]); }  \
    void common_##stem##psE128(CPU* cpu, U32 d, U32 address) {                                        \
        approximatePacked<f>(cpu, d, readXmm(cpu, address));                                           \
    }                                                                                                  \
    void common_##stem##ssXmm(CPU* cpu, U32 d, U32 s) { approximateScalar<f>(cpu, d, cpu->xmm[s].f32[0]); } \
    void common_##stem##ssE32(CPU* cpu, U32 d, U32 address) {                                         \
        approximateScalar<f>(cpu, d, f32FromBits(cpu->memory->readd(address)));                        \
    }
SSE_DEFINE_APPROXIMATION(rcp, reciprocal)
SSE_DEFINE_APPROXIMATION(rsqrt, reciprocalSqrt)

#define SSE_DEFINE_LOGIC(stem, op)                                                                       \
    void common_##stem##XmmXmm(CPU* cpu, U32 d, U32 s) { lanes<op>(cpu, d, xmmPs(cpu, s)); }             \
    void common_##stem##XmmE128(CPU* cpu, U32 d, U32 address) { lanes<op>(cpu, d, readPs128(cpu, address)); }
SSE_DEFINE_LOGIC(andps, simde_mm_and_ps)
SSE_DEFINE_LOGIC(andnps, simde_mm_andnot_ps)
SSE_DEFINE_LOGIC(orps, simde_mm_or_ps)
SSE_DEFINE_LOGIC(xorps, simde_mm_xor_ps)
SSE_DEFINE_LOGIC(unpcklps, simde_mm_unpacklo_ps)
SSE_DEFINE_LOGIC(unpckhps, simde_mm_unpackhi_ps)

bool common_sse_check_div_exception(CPU* cpu, const float* dividend, const float* divisor, U32 count) {
    bool invalid = false;
    bool divideByZero = false;
    for (U32 i = 0; i < count; i++) {
        // Dropping the sign bit lets one comparison cover both signs: a divisor of -0.0 is
        // 0x80000000 and becomes 0. Above 0x7F800000 lies a NaN, and a clear bit 22 marks it as
        // signalling.
        U32 a = f32Bits(dividend[i]) & 0x7FFFFFFF;
        U32 b = f32Bits(divisor[i]) & 0x7FFFFFFF;
        bool aSignalling = a > 0x7F800000 && !(a & 0x00400000);
        bool bSignalling = b > 0x7F800000 && !(b & 0x00400000);
        // Signalling NaNs, 0/0 and infinity/infinity are invalid. A quiet NaN in either operand
        // raises nothing here and simply propagates through the division.
        if (aSignalling || bSignalling || (a == 0 && b == 0) || (a == 0x7F800000 && b == 0x7F800000)) {
            invalid = true;
        } else if (b == 0 && a != 0 && a < 0x7F800000) {
            divideByZero = true;
        }
    }
    // The flags are collected over all checked lanes first. A masked invalid falls through, so a
    // zero divisor in another lane is still recorded and can still raise its own exception.
    if (invalid) {
        cpu->mxcsr |= MXCSR_IE;
        if (!(cpu->mxcsr & MXCSR_IM)) {
            cpu->prepareFpuException(FPE_FLTINV, TRAP_SIMD_FLOATING_POINT, 0);
            return true;
        }
    }
    if (divideByZero) {
        cpu->mxcsr |= MXCSR_ZE;
        if (!(cpu->mxcsr & MXCSR_ZM)) {
            cpu->prepareFpuException(FPE_FLTDIV, TRAP_SIMD_FLOATING_POINT, 0);
            return true;
        }
    }
    return false;
}

// Widening a single to double is exact, so the double routine rounds just once and SSE and SSE2
// share one set of rounding and range rules.
U32 commonSseRoundF32ToI32(U32 bits, U32 mxcsr) { return roundToI32(mxcsr, f32FromBits(bits)); }

void common_cmppsXmmXmm(CPU* cpu, U32 d, U32 s, U8 imm) {
    setXmmPs(cpu, d, compare_ps(xmmPs(cpu, d), xmmPs(cpu, s), imm));
}
void common_cmppsXmmE128(CPU* cpu, U32 d, U32 address, U8 imm) {
    simde__m128 source = readPs128(cpu, address);
    setXmmPs(cpu, d, compare_ps(xmmPs(cpu, d), source, imm));
}
void common_cmpssXmmXmm(CPU* cpu, U32 d, U32 s, U8 imm) {
    simde__m128 dest = xmmPs(cpu, d);
    // The comparison yields a mask in all four lanes; the move takes lane 0 of it and keeps lanes
    // 1 to 3 of the old destination.
    setXmmPs(cpu, d, simde_mm_move_ss(dest, compare_ps(dest, xmmPs(cpu, s), imm)));
}
void common_cmpssXmmE32(CPU* cpu, U32 d, U32 address, U8 imm) {
    // The unused upper lanes of source are zero and get compared too, but the move below discards
    // those results.
    simde__m128 source = readScalar(cpu, address);
    simde__m128 dest = xmmPs(cpu, d);
    setXmmPs(cpu, d, simde_mm_move_ss(dest, compare_ps(dest, source, imm)));
}

void common_comissXmmXmm(CPU* cpu, U32 d, U32 s) {
    clearCompareFlags(cpu);
    compareSingle(cpu, d, cpu->xmm[s].f32[0]);
}
void common_comissXmmE32(CPU* cpu, U32 d, U32 address) {
    clearCompareFlags(cpu);
    compareSingle(cpu, d, f32FromBits(cpu->memory->readd(address)));
}
// On the processor the two instructions differ in whether a quiet NaN signals invalid. No such
// exception is raised here, so one body serves both.
void common_ucomissXmmXmm(CPU* cpu, U32 d, U32 s) { common_comissXmmXmm(cpu, d, s); }
void common_ucomissXmmE32(CPU* cpu, U32 d, U32 address) { common_comissXmmE32(cpu, d, address); }

// Conversions from integers round to nearest-even whatever MXCSR says.
void common_cvtpi2psXmmMmx(CPU* cpu, U32 d, U32 mm) { integersToSingles(cpu, d, mmx(cpu, mm)); }
void common_cvtpi2psXmmE64(CPU* cpu, U32 d, U32 address) { integersToSingles(cpu, d, cpu->memory->readq(address)); }
// The register is read as signed. Integers beyond 24 significant bits may be rounded: 16777217
// becomes 16777216.
void common_cvtsi2ssXmmR32(CPU* cpu, U32 d, U32 r32) {
    cpu->xmm[d].f32[0] = static_cast<float>(static_cast<S32>(cpu->reg[r32]));
}
void common_cvtsi2ssXmmE32(CPU* cpu, U32 d, U32 address) {
    cpu->xmm[d].f32[0] = static_cast<float>(static_cast<S32>(cpu->memory->readd(address)));
}

// The low quadword holds lanes 0 and 1, with lane 0 in its lower half, which is the order
// singlesToMmx unpacks.
void common_cvtps2piMmxXmm(CPU* cpu, U32 mm, U32 s) { singlesToMmx<roundSingle>(cpu, mm, cpu->xmm[s].uq[0]); }
void common_cvtps2piMmxE64(CPU* cpu, U32 mm, U32 address) {
    singlesToMmx<roundSingle>(cpu, mm, cpu->memory->readq(address));
}
void common_cvttps2piMmxXmm(CPU* cpu, U32 mm, U32 s) { singlesToMmx<truncateSingle>(cpu, mm, cpu->xmm[s].uq[0]); }
void common_cvttps2piMmxE64(CPU* cpu, U32 mm, U32 address) {
    singlesToMmx<truncateSingle>(cpu, mm, cpu->memory->readq(address));
}
void common_cvtss2siR32Xmm(CPU* cpu, U32 r32, U32 s) { cpu->reg[r32] = roundSingle(cpu, cpu->xmm[s].ud[0]); }
void common_cvtss2siR32E32(CPU* cpu, U32 r32, U32 address) {
    cpu->reg[r32] = roundSingle(cpu, cpu->memory->readd(address));
}
void common_cvttss2siR32Xmm(CPU* cpu, U32 r32, U32 s) { cpu->reg[r32] = truncateSingle(cpu, cpu->xmm[s].ud[0]); }
void common_cvttss2siR32E32(CPU* cpu, U32 r32, U32 address) {
    cpu->reg[r32] = truncateSingle(cpu, cpu->memory->readd(address));
}

// Moves. MOVAPS needs no alignment: it is MOVUPS under a second name.
void common_movupsXmmXmm(CPU* cpu, U32 d, U32 s) { cpu->xmm[d] = cpu->xmm[s]; }
void common_movupsXmmE128(CPU* cpu, U32 d, U32 address) { loadXmmInHalves(cpu, d, address); }
void common_movupsE128Xmm(CPU* cpu, U32 s, U32 address) { writeXmm(cpu, address, cpu->xmm[s]); }
void common_movapsXmmXmm(CPU* cpu, U32 d, U32 s) { common_movupsXmmXmm(cpu, d, s); }
void common_movapsXmmE128(CPU* cpu, U32 d, U32 address) { common_movupsXmmE128(cpu, d, address); }
void common_movapsE128Xmm(CPU* cpu, U32 s, U32 address) { common_movupsE128Xmm(cpu, s, address); }
void common_movntpsE128Xmm(CPU* cpu, U32 s, U32 address) { common_movupsE128Xmm(cpu, s, address); }

// This and the next five helpers move a single quadword; a load or register move leaves the
// destination's other half as it was.
void common_movhlpsXmmXmm(CPU* cpu, U32 d, U32 s) { cpu->xmm[d].uq[0] = cpu->xmm[s].uq[1]; }
void common_movlhpsXmmXmm(CPU* cpu, U32 d, U32 s) { cpu->xmm[d].uq[1] = cpu->xmm[s].uq[0]; }
void common_movhpsXmmE64(CPU* cpu, U32 d, U32 address) { cpu->xmm[d].uq[1] = cpu->memory->readq(address); }
void common_movhpsE64Xmm(CPU* cpu, U32 s, U32 address) { cpu->memory->writeq(address, cpu->xmm[s].uq[1]); }
void common_movlpsXmmE64(CPU* cpu, U32 d, U32 address) { cpu->xmm[d].uq[0] = cpu->memory->readq(address); }
void common_movlpsE64Xmm(CPU* cpu, U32 s, U32 address) { cpu->memory->writeq(address, cpu->xmm[s].uq[0]); }

// Bit i of the result is the sign bit of lane i, and the rest of the register becomes zero. Lanes
// of -1, 2, -0 and 3 give 5, since a negative zero counts too.
void common_movmskpsR32Xmm(CPU* cpu, U32 r32, U32 s) {
    cpu->reg[r32] = static_cast<U32>(simde_mm_movemask_ps(xmmPs(cpu, s)));
}

// The register form replaces lane 0 and keeps the others, unlike the load below, which clears
// lanes 1 to 3.
void common_movssXmmXmm(CPU* cpu, U32 d, U32 s) { cpu->xmm[d].ud[0] = cpu->xmm[s].ud[0]; }
void common_movssXmmE32(CPU* cpu, U32 d, U32 address) {
    U32 value = cpu->memory->readd(address);
    cpu->xmm[d].uq[0] = value;
    cpu->xmm[d].uq[1] = 0;
}
void common_movssE32Xmm(CPU* cpu, U32 s, U32 address) { cpu->memory->writed(address, cpu->xmm[s].ud[0]); }

void common_shufpsXmmXmm(CPU* cpu, U32 d, U32 s, U8 imm) {
    cpu->xmm[d] = shuffleSingles(cpu->xmm[d], cpu->xmm[s], imm);
}
void common_shufpsXmmE128(CPU* cpu, U32 d, U32 address, U8 imm) {
    cpu->xmm[d] = shuffleSingles(cpu->xmm[d], readXmm(cpu, address), imm);
}

void common_ldmxcsr(CPU* cpu, U32, U32 address) { cpu->setMxcsr(cpu->memory->readd(address)); }
// Stores the live field, so the guest also sees the IE and ZE flags that the division check has
// accumulated.
void common_stmxcsr(CPU* cpu, U32, U32 address) { cpu->memory->writed(address, cpu->mxcsr); }

// Prefetches are hints and touch no memory, so they cannot fault.
void common_prefetchT0(CPU*) {}
void common_prefetchT1(CPU*) {}
void common_prefetchT2(CPU*) {}
void common_prefetchNTA(CPU*) {}

// A sequentially consistent fence orders loads as well as stores, which is stronger than SFENCE
// requires.
void common_sfence(CPU*) { std::atomic_thread_fence(std::memory_order_seq_cst); }
