// SSE2 double-precision arithmetic and compares, in the host's default IEEE-754 mode: no MXCSR
// bit has an effect here, no flag is set and nothing is raised (a division by zero gives the
// signed infinity). Scalar forms leave the destination's high lane as it was.

#include "emulation/cpu/common/simd.h"
#include "emulation/cpu/common/sse2.h"

using namespace simd;

namespace {

// Only the operand's 8 bytes are read, so a scalar at the very end of a page does not touch the
// page after it.
simde__m128d readScalar(CPU* cpu, U32 address) { return simde_mm_castsi128_pd(fromU64(cpu->memory->readq(address))); }

// The unused first operand gives the packed root the two-operand shape the macro expects. The
// scalar intrinsic needs no wrapper, since it already takes its high lane from the first operand.
simde__m128d sqrtPacked(simde__m128d, simde__m128d s) { return simde_mm_sqrt_pd(s); }

// Each lane becomes a mask, all ones where the predicate in imm holds and zero elsewhere:
// less-than on {1.0, 5.0} against {2.0, 3.0} gives ones in the low lane and zero in the high.
inline void compareLanes(CPU* cpu, U32 d, simde__m128d source, U8 imm) {
    setXmmPd(cpu, d, compare_pd(xmmPd(cpu, d), source, imm));
}

inline void compareScalar(CPU* cpu, U32 d, simde__m128d source, U8 imm) {
    simde__m128d dest = xmmPd(cpu, d);
    // The compare yields a mask in both lanes; the move keeps only the low one and restores the
    // destination's high lane.
    setXmmPd(cpu, d, simde_mm_move_sd(dest, compare_pd(dest, source, imm)));
}

}  // namespace

#define SSE2_DEFINE_ARITHMETIC(stem, packedOp, scalarOp)                                                \
    SIMD_DEFINE_FLOAT_FORMS(stem##pdXmmXmm, stem##pdXmmE128, stem##sdXmmXmm, stem##sdXmmE64, simde__m128d, \
                            packedOp, scalarOp, readPd128, readScalar)
SSE2_DEFINE_ARITHMETIC(add, simde_mm_add_pd, simde_mm_add_sd)
SSE2_DEFINE_ARITHMETIC(sub, simde_mm_sub_pd, simde_mm_sub_sd)
SSE2_DEFINE_ARITHMETIC(mul, simde_mm_mul_pd, simde_mm_mul_sd)
SSE2_DEFINE_ARITHMETIC(div, simde_mm_div_pd, simde_mm_div_sd)
SSE2_DEFINE_ARITHMETIC(max, simde_mm_max_pd, simde_mm_max_sd)
SSE2_DEFINE_ARITHMETIC(min, simde_mm_min_pd, simde_mm_min_sd)
SSE2_DEFINE_ARITHMETIC(sqrt, sqrtPacked, simde_mm_sqrt_sd)

void common_cmppdXmmXmm(CPU* cpu, U32 d, U32 s, U8 imm) { compareLanes(cpu, d, xmmPd(cpu, s), imm); }
void common_cmppdXmmE128(CPU* cpu, U32 d, U32 address, U8 imm) { compareLanes(cpu, d, readPd128(cpu, address), imm); }
void common_cmpsdXmmXmm(CPU* cpu, U32 d, U32 s, U8 imm) { compareScalar(cpu, d, xmmPd(cpu, s), imm); }
void common_cmpsdXmmE64(CPU* cpu, U32 d, U32 address, U8 imm) { compareScalar(cpu, d, readScalar(cpu, address), imm); }

void common_comisdXmmXmm(CPU* cpu, U32 d, U32 s) {
    clearCompareFlags(cpu);
    setCompareFlags(cpu, cpu->xmm[d].f64[0], cpu->xmm[s].f64[0]);
}
// The quadword is reinterpreted as a double, not converted: 0x3FF0000000000000 compares as 1.0.
void common_comisdXmmE64(CPU* cpu, U32 d, U32 address) {
    clearCompareFlags(cpu);
    setCompareFlags(cpu, cpu->xmm[d].f64[0], doubleFromBits(cpu->memory->readq(address)));
}
// UCOMISD differs from COMISD only in which NaNs raise the invalid exception; as nothing is raised
// here, one implementation serves both.
void common_ucomisdXmmXmm(CPU* cpu, U32 d, U32 s) { common_comisdXmmXmm(cpu, d, s); }
void common_ucomisdXmmE64(CPU* cpu, U32 d, U32 address) { common_comisdXmmE64(cpu, d, address); }
