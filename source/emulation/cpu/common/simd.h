#ifndef ZEMBREL_CPU_SIMD_H
#define ZEMBREL_CPU_SIMD_H

// What the MMX, SSE and SSE2 helper families share: register and memory access in SIMDe's
// vector types, and the integer lane operations that the 64-bit MMX forms and the 128-bit XMM
// forms have in common.
//
// The 64-bit forms run the same 128-bit operation on zero-extended operands and keep the low
// half, so the host's own MMX registers (which alias its x87 stack) are never touched.
// SIMDe's immediate-operand intrinsics need constants, so shuffles and byte shifts are lane code,
// and element shifts go through the count-register forms with the count clamped here first
// (SIMDe's portable paths shift by the raw count, which is undefined beyond the lane width).

#include <simde/x86/sse2.h>

#include <cstring>
#include <type_traits>

#include "emulation/cpu/common/cpu.h"
#include "emulation/cpu/common/fpu_bits.h"
#include "emulation/cpu/common/simd_lists.h"
#include "kernel/kmemory/kmemory.h"

namespace simd {

// Linux si_codes and the trap number of the SIMD floating-point exception.
constexpr U32 FPE_FLTDIV = 3;
constexpr U32 FPE_FLTINV = 7;
constexpr U32 TRAP_SIMD_FLOATING_POINT = 19;

// The integer indefinite: what a conversion gives for a NaN, an infinity or a value out of range.
constexpr U32 INTEGER_INDEFINITE = 0x80000000u;

inline simde__m128i fromXmm(const XMM& x) {
    return simde_mm_loadu_si128(reinterpret_cast<const simde__m128i*>(&x));
}
inline XMM toXmm(simde__m128i v) {
    XMM x;
    simde_mm_storeu_si128(reinterpret_cast<simde__m128i*>(&x), v);
    return x;
}
inline simde__m128i fromU64(U64 low, U64 high = 0) {
    XMM x;
    x.uq[0] = low;
    x.uq[1] = high;
    return fromXmm(x);
}
inline U64 low64(simde__m128i v) { return toXmm(v).uq[0]; }
inline U64 high64(simde__m128i v) { return toXmm(v).uq[1]; }

inline simde__m128i xmmInt(CPU* cpu, U32 r) { return fromXmm(cpu->xmm[r]); }
inline void setXmmInt(CPU* cpu, U32 r, simde__m128i v) { cpu->xmm[r] = toXmm(v); }
inline simde__m128 xmmPs(CPU* cpu, U32 r) { return simde_mm_loadu_ps(cpu->xmm[r].f32); }
inline void setXmmPs(CPU* cpu, U32 r, simde__m128 v) { simde_mm_storeu_ps(cpu->xmm[r].f32, v); }
inline simde__m128d xmmPd(CPU* cpu, U32 r) { return simde_mm_loadu_pd(cpu->xmm[r].f64); }
inline void setXmmPd(CPU* cpu, U32 r, simde__m128d v) { simde_mm_storeu_pd(cpu->xmm[r].f64, v); }

// 16-byte memory operands: the low quadword, then the high one at the address plus 8 (wrapping).
inline XMM readXmm(CPU* cpu, U32 address) {
    XMM x;
    x.uq[0] = cpu->memory->readq(address);
    x.uq[1] = cpu->memory->readq(address + 8);
    return x;
}
inline simde__m128i readInt128(CPU* cpu, U32 address) { return fromXmm(readXmm(cpu, address)); }
inline simde__m128 readPs128(CPU* cpu, U32 address) { return simde_mm_castsi128_ps(readInt128(cpu, address)); }
inline simde__m128d readPd128(CPU* cpu, U32 address) { return simde_mm_castsi128_pd(readInt128(cpu, address)); }
inline void writeXmm(CPU* cpu, U32 address, const XMM& x) {
    cpu->memory->writeq(address, x.uq[0]);
    cpu->memory->writeq(address + 8, x.uq[1]);
}

// 16-byte loads into a register commit the low quadword before the second read, so a fault on
// the next page leaves it loaded.
inline void loadXmmInHalves(CPU* cpu, U32 r, U32 address) {
    cpu->xmm[r].uq[0] = cpu->memory->readq(address);
    cpu->xmm[r].uq[1] = cpu->memory->readq(address + 8);
}

// MASKMOVQ and MASKMOVDQU: all n bytes are read and written back, also where the mask is clear,
// and not atomically. Single accesses instead of block copies, so a page that cannot be both
// read and written raises the guest's SIGSEGV before any byte is stored.
inline void maskedStore(CPU* cpu, U32 address, const U8* data, const U8* mask, U32 n) {
    U8 bytes[16];
    for (U32 i = 0; i < n; i += 8) {
        U64 q = cpu->memory->readq(address + i);
        std::memcpy(bytes + i, &q, 8);
    }
    cpu->memory->preflightWrite(address, n);
    for (U32 i = 0; i < n; i++) {
        if (mask[i] & 0x80) {
            bytes[i] = data[i];
        }
    }
    for (U32 i = 0; i < n; i += 8) {
        U64 q;
        std::memcpy(&q, bytes + i, 8);
        cpu->memory->writeq(address + i, q);
    }
}

// MMX register n is the significand of physical x87 register n; the sign and exponent word and
// the storage form stay as they are.
inline U64 mmx(CPU* cpu, U32 r) { return cpu->fpu.regs80[r].significand; }
inline void setMmx(CPU* cpu, U32 r, U64 value) { cpu->fpu.regs80[r].significand = value; }

// The register as either floating-point vector type, for lane code written once for both.
inline void setXmm(CPU* cpu, U32 r, simde__m128 v) { setXmmPs(cpu, r, v); }
inline void setXmm(CPU* cpu, U32 r, simde__m128d v) { setXmmPd(cpu, r, v); }
template <typename Vector>
inline Vector xmmAs(CPU* cpu, U32 r) {
    if constexpr (std::is_same_v<Vector, simde__m128>) {
        return xmmPs(cpu, r);
    } else {
        return xmmPd(cpu, r);
    }
}

// A floating-point lane operation, destination = Op(destination, source); the scalar operations
// keep the destination's other lanes themselves.
template <typename Vector, Vector (*Op)(Vector, Vector)>
inline void floatLanes(CPU* cpu, U32 d, Vector source) {
    setXmm(cpu, d, Op(xmmAs<Vector>(cpu, d), source));
}

// The four forms of a single- or double-precision operation: packed and scalar, each from a
// register and from memory (readPacked and readScalar give the memory operand as a vector).
#define SIMD_DEFINE_FLOAT_FORMS(packedReg, packedMem, scalarReg, scalarMem, Vector, packedOp, scalarOp,  \
                                readPacked, readScalar)                                                 \
    void common_##packedReg(CPU* cpu, U32 d, U32 s) {                                                   \
        floatLanes<Vector, packedOp>(cpu, d, xmmAs<Vector>(cpu, s));                                   \
    }                                                                                                   \
    void common_##packedMem(CPU* cpu, U32 d, U32 address) {                                             \
        floatLanes<Vector, packedOp>(cpu, d, readPacked(cpu, address));                                \
    }                                                                                                   \
    void common_##scalarReg(CPU* cpu, U32 d, U32 s) {                                                   \
        floatLanes<Vector, scalarOp>(cpu, d, xmmAs<Vector>(cpu, s));                                   \
    }                                                                                                   \
    void common_##scalarMem(CPU* cpu, U32 d, U32 address) {                                             \
        floatLanes<Vector, scalarOp>(cpu, d, readScalar(cpu, address));                                \
    }

// A lane operation on an XMM destination, or on an MMX destination through the low quadword.
template <simde__m128i (*Op)(simde__m128i, simde__m128i)>
inline void xmmLanes(CPU* cpu, U32 d, simde__m128i source) {
    setXmmInt(cpu, d, Op(xmmInt(cpu, d), source));
}

template <simde__m128i (*Op)(simde__m128i, simde__m128i)>
inline void mmxLanes(CPU* cpu, U32 d, U64 source) {
    setMmx(cpu, d, low64(Op(fromU64(mmx(cpu, d)), fromU64(source))));
}

inline float f32FromBits(U32 bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
inline U32 f32Bits(float f) {
    U32 bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}
using fpu_bits::doubleFromBits;

// Conversions to a 32-bit integer: rounding as MXCSR's rounding control says, or toward zero.
// NaNs, infinities and results out of range give the integer indefinite.
U32 roundToI32(U32 mxcsr, double x);
U32 truncateToI32(double x);

// COMISS, UCOMISS, COMISD, UCOMISD: the flags are materialised and the six arithmetic flags
// cleared before a memory operand is read; the compare then sets ZF, PF and CF.
inline void clearCompareFlags(CPU* cpu) {
    cpu->fillFlags();
    cpu->flags &= ~ARITHMETIC_FLAGS;
}
inline void setCompareFlags(CPU* cpu, double d, double s) {
    if (d != d || s != s) {
        cpu->flags |= ZF | PF | CF;
    } else if (d == s) {
        cpu->flags |= ZF;
    } else if (d < s) {
        cpu->flags |= CF;
    }
}

// CMPPS, CMPSS, CMPPD, CMPSD: the predicate is the immediate's low three bits; each lane becomes
// all ones when it holds. The negated predicates are the complements of the ordered ones, so they
// hold for NaNs (SIMDe's own NLT and NLE are GE and GT, which do not).
#define SIMD_DEFINE_COMPARE(suffix, Vector, castFromInt)                                  \
    inline Vector not_##suffix(Vector v) {                                                \
        return simde_mm_xor_##suffix(v, castFromInt(simde_mm_set1_epi32(-1)));            \
    }                                                                                     \
    inline Vector compare_##suffix(Vector d, Vector s, U8 imm) {                         \
        switch (imm & 7) {                                                                \
            case 0: return simde_mm_cmpeq_##suffix(d, s);                                 \
            case 1: return simde_mm_cmplt_##suffix(d, s);                                 \
            case 2: return simde_mm_cmple_##suffix(d, s);                                 \
            case 3: return simde_mm_cmpunord_##suffix(d, s);                              \
            case 4: return not_##suffix(simde_mm_cmpeq_##suffix(d, s));                   \
            case 5: return not_##suffix(simde_mm_cmplt_##suffix(d, s));                   \
            case 6: return not_##suffix(simde_mm_cmple_##suffix(d, s));                   \
            default: return simde_mm_cmpord_##suffix(d, s);                               \
        }                                                                                 \
    }
SIMD_DEFINE_COMPARE(ps, simde__m128, simde_mm_castsi128_ps)
SIMD_DEFINE_COMPARE(pd, simde__m128d, simde_mm_castsi128_pd)
#undef SIMD_DEFINE_COMPARE

// Element shifts by a 64-bit unsigned count.
inline simde__m128i countVector(U64 count) { return fromU64(count); }

template <simde__m128i (*Shift)(simde__m128i, simde__m128i), unsigned Width>
inline simde__m128i shiftLogical(simde__m128i value, U64 count) {
    if (count >= Width) {
        return simde_mm_setzero_si128();
    }
    return Shift(value, countVector(count));
}

template <simde__m128i (*Shift)(simde__m128i, simde__m128i), unsigned Width>
inline simde__m128i shiftArithmetic(simde__m128i value, U64 count) {
    return Shift(value, countVector(count >= Width ? Width - 1 : count));
}

inline simde__m128i psllw(simde__m128i v, U64 n) { return shiftLogical<simde_mm_sll_epi16, 16>(v, n); }
inline simde__m128i pslld(simde__m128i v, U64 n) { return shiftLogical<simde_mm_sll_epi32, 32>(v, n); }
inline simde__m128i psllq(simde__m128i v, U64 n) { return shiftLogical<simde_mm_sll_epi64, 64>(v, n); }
inline simde__m128i psrlw(simde__m128i v, U64 n) { return shiftLogical<simde_mm_srl_epi16, 16>(v, n); }
inline simde__m128i psrld(simde__m128i v, U64 n) { return shiftLogical<simde_mm_srl_epi32, 32>(v, n); }
inline simde__m128i psrlq(simde__m128i v, U64 n) { return shiftLogical<simde_mm_srl_epi64, 64>(v, n); }
inline simde__m128i psraw(simde__m128i v, U64 n) { return shiftArithmetic<simde_mm_sra_epi16, 16>(v, n); }
inline simde__m128i psrad(simde__m128i v, U64 n) { return shiftArithmetic<simde_mm_sra_epi32, 32>(v, n); }

// PANDN and ANDNPD: (NOT destination) AND source.
inline simde__m128i andNot(simde__m128i d, simde__m128i s) { return simde_mm_andnot_si128(d, s); }

}  // namespace simd

#endif
