#ifndef ZEMBREL_CPU_SSE2_H
#define ZEMBREL_CPU_SSE2_H

// The SSE2 helpers: double-precision arithmetic and compares (sse2_double.cpp), integer and
// bitwise operations (sse2_integer.cpp), conversions (sse2_convert.cpp), and moves, shuffles
// and memory ordering (sse2_move.cpp). None of them raises a SIMD floating-point exception or
// sets an MXCSR flag; only the rounding conversions read MXCSR (its rounding control).

#include "emulation/cpu/common/simd_lists.h"
#include "util/types.h"

class CPU;

// The named forms, by the operands their handlers pass: (first operand, second register),
// (register, guest address), those with the immediate byte, and the CPU only. The lane
// operations of simd_lists.h add their XmmXmm and XmmE128 forms (the quadword ones their MmxMmx
// and MmxE64 forms too).
#define SSE2_FORMS_REG_REG(X)                                                                   \
    X(addpdXmmXmm) X(addsdXmmXmm) X(subpdXmmXmm) X(subsdXmmXmm) X(mulpdXmmXmm) X(mulsdXmmXmm)   \
    X(divpdXmmXmm) X(divsdXmmXmm) X(maxpdXmmXmm) X(maxsdXmmXmm) X(minpdXmmXmm) X(minsdXmmXmm)   \
    X(sqrtpdXmmXmm) X(sqrtsdXmmXmm) X(porXmmXmm)              \
    X(cvtdq2pdXmmXmm) X(cvtdq2psXmmXmm) X(cvtpd2dqXmmXmm) X(cvtpd2psXmmXmm) X(cvtps2dqXmmXmm)  \
    X(cvttpd2dqXmmXmm) X(cvttps2dqXmmXmm) X(cvtps2pdXmmXmm) X(cvtsd2ssXmmXmm)                  \
    X(cvtss2sdXmmXmm) X(cvtsi2sdXmmR32) X(cvtsd2siR32Xmm) X(cvttsd2siR32Xmm)                   \
    X(cvtpd2piMmxXmm) X(cvttpd2piMmxXmm) X(cvtpi2pdXmmMmx) X(movapdXmmXmm) X(movupdXmmXmm)     \
    X(movdqaXmmXmm) X(movdquXmmXmm) X(movqXmmXmm) X(movsdXmmXmm) X(movdXmmR32) X(movdR32Xmm)   \
    X(movmskpdR32Xmm) X(pmovmskbR32Xmm) X(movdq2qMmxXmm) X(movq2dqXmmMmx) X(unpckhpdXmmXmm)    \
    X(unpcklpdXmmXmm) X(punpckhqdqXmmXmm) X(punpcklqdqXmmXmm)

#define SSE2_FORMS_REG_MEM(X)                                                                   \
    X(addpdXmmE128) X(addsdXmmE64) X(subpdXmmE128) X(subsdXmmE64) X(mulpdXmmE128)               \
    X(mulsdXmmE64) X(divpdXmmE128) X(divsdXmmE64) X(maxpdXmmE128) X(maxsdXmmE64)                \
    X(minpdXmmE128) X(minsdXmmE64) X(sqrtpdXmmE128) X(sqrtsdXmmE64)                              \
    X(porXmmXmmE128) X(cvtdq2pdXmmE128) X(cvtdq2psXmmE128) X(cvtpd2dqXmmE128)  \
    X(cvtpd2psXmmE128) X(cvtps2dqXmmE128) X(cvttpd2dqXmmE128) X(cvttps2dqXmmE128)              \
    X(cvtps2pdXmmE64) X(cvtsd2ssXmmE64) X(cvtss2sdXmmE32) X(cvtsi2sdXmmE32) X(cvtsd2siR32E64)  \
    X(cvttsd2siR32E64) X(cvtpd2piMmxE128) X(cvttpd2piMmE128) X(cvtpi2pdXmmE64)                 \
    X(movapdXmmE128) X(movapdE128Xmm) X(movupdXmmE128) X(movupdE128Xmm) X(movdqaXmmE128)        \
    X(movdqaE128Xmm) X(movdquXmmE128) X(movdquE128Xmm) X(movqXmmE64) X(movqE64Xmm)              \
    X(movsdXmmE64) X(movsdE64Xmm) X(movhpdXmmE64) X(movhpdE64Xmm) X(movlpdXmmE64)               \
    X(movlpdE64Xmm) X(movdXmmE32) X(movdE32Xmm) X(movntpdE128Xmm) X(movntdqE128Xmm)             \
    X(movntiE32R32) X(unpckhpdXmmE128) X(unpcklpdXmmE128) X(punpckhqdqXmmE128)                  \
    X(punpcklqdqXmmE128)

// The compares that write EFLAGS, register and memory forms.
#define SSE2_FORMS_FLAGS_REG_REG(X) X(comisdXmmXmm) X(ucomisdXmmXmm)
#define SSE2_FORMS_FLAGS_REG_MEM(X) X(comisdXmmE64) X(ucomisdXmmE64)

#define SSE2_FORMS_REG_REG_IMM(X)                                                               \
    X(cmppdXmmXmm) X(cmpsdXmmXmm) X(pshufdXmmXmm) X(pshufhwXmmXmm) X(pshuflwXmmXmm)             \
    X(shufpdXmmXmm) X(pextrwR32Xmm) X(pinsrwXmmR32)

#define SSE2_FORMS_REG_MEM_IMM(X)                                                               \
    X(cmppdXmmE128) X(cmpsdXmmE64) X(pshufdXmmE128) X(pshufhwXmmE128) X(pshuflwXmmE128)         \
    X(shufpdXmmE128) X(pextrwE16Xmm) X(pinsrwXmmE16)

// Shifts by an immediate: (register, a second number that is ignored, count).
#define SSE2_FORMS_SHIFT_IMM(X)                                                                 \
    X(psllwXmm) X(pslldXmm) X(psllqXmm) X(psrlwXmm) X(psrldXmm) X(psrlqXmm) X(psrawXmm)         \
    X(psradXmm) X(pslldqXmm) X(psrldqXmm)

#define SSE2_FORMS_NONE(X) X(lfence) X(mfence) X(pause)

// Lane operations whose XMM forms are named stem + XmmXmm and stem + XmmE128.
#define SSE2_LANE_LIST(X)                                                                       \
    SIMD_INTEGER_COMMON_LIST(X) SIMD_INTEGER_SSE_LIST(X) SIMD_INTEGER_QUAD_LIST(X)              \
    SIMD_BITWISE_DOUBLE_LIST(X) SIMD_SHIFT_LIST(X) SIMD_REARRANGE_LIST(X)

#define SSE2_DECLARE_2(name) void common_##name(CPU* cpu, U32 first, U32 second);
#define SSE2_DECLARE_3(name) void common_##name(CPU* cpu, U32 first, U32 second, U8 imm);
#define SSE2_DECLARE_0(name) void common_##name(CPU* cpu);
#define SSE2_DECLARE_LANES(stem, op) SSE2_DECLARE_2(stem##XmmXmm) SSE2_DECLARE_2(stem##XmmE128)
#define SSE2_DECLARE_MMX_LANES(stem, op) SSE2_DECLARE_2(stem##MmxMmx) SSE2_DECLARE_2(stem##MmxE64)
SSE2_FORMS_REG_REG(SSE2_DECLARE_2)
SSE2_FORMS_REG_MEM(SSE2_DECLARE_2)
SSE2_FORMS_FLAGS_REG_REG(SSE2_DECLARE_2)
SSE2_FORMS_FLAGS_REG_MEM(SSE2_DECLARE_2)
SSE2_FORMS_REG_REG_IMM(SSE2_DECLARE_3)
SSE2_FORMS_REG_MEM_IMM(SSE2_DECLARE_3)
SSE2_FORMS_SHIFT_IMM(SSE2_DECLARE_3)
SSE2_FORMS_NONE(SSE2_DECLARE_0)
SSE2_LANE_LIST(SSE2_DECLARE_LANES)
SIMD_INTEGER_QUAD_LIST(SSE2_DECLARE_MMX_LANES)
#undef SSE2_DECLARE_2
#undef SSE2_DECLARE_3
#undef SSE2_DECLARE_0
#undef SSE2_DECLARE_LANES
#undef SSE2_DECLARE_MMX_LANES

// Byte-masked store of the data register at the address (the op's segment base plus EDI).
void common_maskmovdquE128XmmXmm(CPU* cpu, U32 data, U32 mask, U32 address);
// Does nothing: the address is not accessed.
void common_clflush(CPU* cpu, U32 address);

// The integer a rounding conversion stores: MXCSR's rounding control applied to x; 0x80000000
// for a NaN, an infinity or a result out of range.
U32 commonSse2RoundToI32(U32 mxcsr, double x);

#endif
