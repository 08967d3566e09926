// SSE2 integer and bitwise operations on XMM registers, and the quadword operations on MMX
// registers. Each reads both operands whole before it writes, so source and destination may be
// one register.

#include "emulation/cpu/common/simd.h"
#include "emulation/cpu/common/sse2.h"

using namespace simd;

namespace {

template <simde__m128i (*Shift)(simde__m128i, U64)>
inline void xmmShift(CPU* cpu, U32 d, U64 count) {
    setXmmInt(cpu, d, Shift(xmmInt(cpu, d), count));
}

// PSLLDQ, PSRLDQ: whole bytes; a count above 15 clears the register.
XMM shiftBytesLeft(const XMM& x, U8 count) {
    XMM r{};
    for (U32 i = count; i < 16; i++) {
        r.ub[i] = x.ub[i - count];
    }
    return r;
}

XMM shiftBytesRight(const XMM& x, U8 count) {
    XMM r{};
    for (U32 i = count; i < 16; i++) {
        r.ub[i - count] = x.ub[i];
    }
    return r;
}

}  // namespace

#define SSE2_DEFINE_LANES(stem, op)                                                              \
    void common_##stem##XmmXmm(CPU* cpu, U32 d, U32 s) { xmmLanes<op>(cpu, d, xmmInt(cpu, s)); } \
    void common_##stem##XmmE128(CPU* cpu, U32 d, U32 address) {                                 \
        xmmLanes<op>(cpu, d, readInt128(cpu, address));                                         \
    }
SIMD_INTEGER_COMMON_LIST(SSE2_DEFINE_LANES)
SIMD_INTEGER_SSE_LIST(SSE2_DEFINE_LANES)
SIMD_INTEGER_QUAD_LIST(SSE2_DEFINE_LANES)
SIMD_BITWISE_DOUBLE_LIST(SSE2_DEFINE_LANES)
SIMD_REARRANGE_LIST(SSE2_DEFINE_LANES)

void common_porXmmXmm(CPU* cpu, U32 d, U32 s) { xmmLanes<simde_mm_or_si128>(cpu, d, xmmInt(cpu, s)); }
void common_porXmmXmmE128(CPU* cpu, U32 d, U32 address) {
    xmmLanes<simde_mm_or_si128>(cpu, d, readInt128(cpu, address));
}

// PADDQ and PSUBQ read 8 bytes; PMULUDQ only the low doubleword it uses.
void common_paddqMmxMmx(CPU* cpu, U32 d, U32 s) { mmxLanes<simde_mm_add_epi64>(cpu, d, mmx(cpu, s)); }
void common_paddqMmxE64(CPU* cpu, U32 d, U32 address) {
    mmxLanes<simde_mm_add_epi64>(cpu, d, cpu->memory->readq(address));
}
void common_psubqMmxMmx(CPU* cpu, U32 d, U32 s) { mmxLanes<simde_mm_sub_epi64>(cpu, d, mmx(cpu, s)); }
void common_psubqMmxE64(CPU* cpu, U32 d, U32 address) {
    mmxLanes<simde_mm_sub_epi64>(cpu, d, cpu->memory->readq(address));
}
void common_pmuludqMmxMmx(CPU* cpu, U32 d, U32 s) { mmxLanes<simde_mm_mul_epu32>(cpu, d, mmx(cpu, s)); }
void common_pmuludqMmxE64(CPU* cpu, U32 d, U32 address) {
    mmxLanes<simde_mm_mul_epu32>(cpu, d, cpu->memory->readd(address));
}

// Element shifts: the count is the source's low quadword (the high one is read and ignored) or
// the immediate.
#define SSE2_DEFINE_SHIFT(stem, shift)                                                               \
    void common_##stem##XmmXmm(CPU* cpu, U32 d, U32 s) { xmmShift<shift>(cpu, d, cpu->xmm[s].uq[0]); } \
    void common_##stem##XmmE128(CPU* cpu, U32 d, U32 address) {                                     \
        xmmShift<shift>(cpu, d, readXmm(cpu, address).uq[0]);                                       \
    }                                                                                               \
    void common_##stem##Xmm(CPU* cpu, U32 d, U32, U8 count) { xmmShift<shift>(cpu, d, count); }
SIMD_SHIFT_LIST(SSE2_DEFINE_SHIFT)

void common_pslldqXmm(CPU* cpu, U32 d, U32, U8 count) { cpu->xmm[d] = shiftBytesLeft(cpu->xmm[d], count); }
void common_psrldqXmm(CPU* cpu, U32 d, U32, U8 count) { cpu->xmm[d] = shiftBytesRight(cpu->xmm[d], count); }
