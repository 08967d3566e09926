#ifndef ZEMBREL_CPU_SSE_H
#define ZEMBREL_CPU_SSE_H

// The SSE helpers on single-precision values and 128-bit registers. Arithmetic runs in the
// host's default IEEE-754 mode; MXCSR's rounding control matters only to the rounding
// conversions, and its invalid and divide-by-zero masks only to DIVPS and DIVSS, the one place
// that raises the SIMD floating-point exception. The lists group the helpers by the operands
// their handlers pass.

#include "util/types.h"

class CPU;

// (destination, source register).
#define SSE_FORMS_REG_REG(X)                                                                     \
    X(addpsXmm) X(addssXmm) X(subpsXmm) X(subssXmm) X(mulpsXmm) X(mulssXmm) X(divpsXmm)           \
    X(divssXmm) X(rcppsXmm) X(rcpssXmm) X(sqrtpsXmm) X(sqrtssXmm) X(rsqrtpsXmm) X(rsqrtssXmm)     \
    X(maxpsXmm) X(maxssXmm) X(minpsXmm) X(minssXmm) X(andnpsXmmXmm) X(andpsXmmXmm)               \
    X(orpsXmmXmm) X(xorpsXmmXmm) X(cvtpi2psXmmMmx) X(cvtps2piMmxXmm) X(cvtsi2ssXmmR32)           \
    X(cvtss2siR32Xmm) X(cvttps2piMmxXmm) X(cvttss2siR32Xmm) X(movapsXmmXmm) X(movhlpsXmmXmm)     \
    X(movlhpsXmmXmm) X(movmskpsR32Xmm) X(movssXmmXmm) X(movupsXmmXmm) X(unpckhpsXmmXmm)          \
    X(unpcklpsXmmXmm) X(comissXmmXmm) X(ucomissXmmXmm)

// (register, guest address).
#define SSE_FORMS_REG_MEM(X)                                                                     \
    X(addpsE128) X(addssE32) X(subpsE128) X(subssE32) X(mulpsE128) X(mulssE32) X(divpsE128)      \
    X(divssE32) X(rcppsE128) X(rcpssE32) X(sqrtpsE128) X(sqrtssE32) X(rsqrtpsE128) X(rsqrtssE32) \
    X(maxpsE128) X(maxssE32) X(minpsE128) X(minssE32) X(andnpsXmmE128) X(andpsXmmE128)          \
    X(orpsXmmE128) X(xorpsXmmE128) X(cvtpi2psXmmE64) X(cvtps2piMmxE64) X(cvtsi2ssXmmE32)        \
    X(cvtss2siR32E32) X(cvttps2piMmxE64) X(cvttss2siR32E32) X(movapsXmmE128) X(movapsE128Xmm)   \
    X(movhpsXmmE64) X(movhpsE64Xmm) X(movlpsXmmE64) X(movlpsE64Xmm) X(movssXmmE32)              \
    X(movssE32Xmm) X(movupsXmmE128) X(movupsE128Xmm) X(movntpsE128Xmm) X(unpckhpsXmmE128)       \
    X(unpcklpsXmmE128) X(comissXmmE32) X(ucomissXmmE32)

// (destination, source register or guest address, immediate byte).
#define SSE_FORMS_REG_REG_IMM(X) X(shufpsXmmXmm) X(cmppsXmmXmm) X(cmpssXmmXmm)
#define SSE_FORMS_REG_MEM_IMM(X) X(shufpsXmmE128) X(cmppsXmmE128) X(cmpssXmmE32)

// The CPU only.
#define SSE_FORMS_NONE(X) X(prefetchT0) X(prefetchT1) X(prefetchT2) X(prefetchNTA) X(sfence)

#define SSE_DECLARE_2(name) void common_##name(CPU* cpu, U32 first, U32 second);
#define SSE_DECLARE_3(name) void common_##name(CPU* cpu, U32 first, U32 second, U8 imm);
#define SSE_DECLARE_0(name) void common_##name(CPU* cpu);
SSE_FORMS_REG_REG(SSE_DECLARE_2)
SSE_FORMS_REG_MEM(SSE_DECLARE_2)
SSE_FORMS_REG_REG_IMM(SSE_DECLARE_3)
SSE_FORMS_REG_MEM_IMM(SSE_DECLARE_3)
SSE_FORMS_NONE(SSE_DECLARE_0)
#undef SSE_DECLARE_2
#undef SSE_DECLARE_3
#undef SSE_DECLARE_0

// The register argument is ignored.
void common_ldmxcsr(CPU* cpu, U32 reg, U32 address);
void common_stmxcsr(CPU* cpu, U32 reg, U32 address);

// Checks DIVPS (lanes 4) or DIVSS (lanes 1) before dividing: sets IE or ZE in MXCSR and, when
// that exception is unmasked, raises SIGFPE and answers true (the destination must stay as it is).
bool common_sse_check_div_exception(CPU* cpu, const float* dividend, const float* divisor, U32 lanes);
// CVTPS2PI and CVTSS2SI: the single's bits rounded as MXCSR's rounding control says;
// 0x80000000 for a NaN, an infinity or a result out of range.
U32 commonSseRoundF32ToI32(U32 bits, U32 mxcsr);

#endif
