#ifndef ZEMBREL_CPU_SIMD_LISTS_H
#define ZEMBREL_CPU_SIMD_LISTS_H

// The integer lane operations that several operand forms share, as lists of X(stem, operation).
// The operation is a function over two 128-bit SIMDe vectors (destination first); a 64-bit MMX
// form runs it on zero-extended operands. Each helper family and the interpreter's handler
// families expand these lists with their own name suffixes, so an operation is named once.

// On MMX registers (forms Mmx, E64) and XMM registers (XmmXmm, XmmE128).
#define SIMD_INTEGER_COMMON_LIST(X)                                                          \
    X(pand, simde_mm_and_si128) X(pandn, simd::andNot) X(pxor, simde_mm_xor_si128)           \
    X(paddb, simde_mm_add_epi8) X(paddw, simde_mm_add_epi16) X(paddd, simde_mm_add_epi32)    \
    X(psubb, simde_mm_sub_epi8) X(psubw, simde_mm_sub_epi16) X(psubd, simde_mm_sub_epi32)    \
    X(paddsb, simde_mm_adds_epi8) X(paddsw, simde_mm_adds_epi16)                             \
    X(paddusb, simde_mm_adds_epu8) X(paddusw, simde_mm_adds_epu16)                           \
    X(psubsb, simde_mm_subs_epi8) X(psubsw, simde_mm_subs_epi16)                             \
    X(psubusb, simde_mm_subs_epu8) X(psubusw, simde_mm_subs_epu16)                           \
    X(pmullw, simde_mm_mullo_epi16) X(pmulhw, simde_mm_mulhi_epi16)                          \
    X(pmaddwd, simde_mm_madd_epi16) X(pcmpeqb, simde_mm_cmpeq_epi8)                          \
    X(pcmpeqw, simde_mm_cmpeq_epi16) X(pcmpeqd, simde_mm_cmpeq_epi32)                        \
    X(pcmpgtb, simde_mm_cmpgt_epi8) X(pcmpgtw, simde_mm_cmpgt_epi16)                         \
    X(pcmpgtd, simde_mm_cmpgt_epi32)

// POR is apart: its XMM memory form has a name of its own.
#define SIMD_INTEGER_OR_LIST(X) X(por, simde_mm_or_si128)

// The integer operations SSE added on MMX registers (forms MmxMmx, MmxE64), also on XMM.
#define SIMD_INTEGER_SSE_LIST(X)                                                             \
    X(pavgb, simde_mm_avg_epu8) X(pavgw, simde_mm_avg_epu16) X(psadbw, simde_mm_sad_epu8)    \
    X(pmaxsw, simde_mm_max_epi16) X(pmaxub, simde_mm_max_epu8) X(pminsw, simde_mm_min_epi16) \
    X(pminub, simde_mm_min_epu8) X(pmulhuw, simde_mm_mulhi_epu16)

// SSE2's quadword operations, on MMX (MmxMmx, MmxE64) and XMM registers.
#define SIMD_INTEGER_QUAD_LIST(X) \
    X(paddq, simde_mm_add_epi64) X(psubq, simde_mm_sub_epi64) X(pmuludq, simde_mm_mul_epu32)

// Bitwise operations on doubles, XMM forms only.
#define SIMD_BITWISE_DOUBLE_LIST(X)                                                          \
    X(andpd, simde_mm_and_si128) X(andnpd, simd::andNot) X(orpd, simde_mm_or_si128)          \
    X(xorpd, simde_mm_xor_si128)

// Element shifts by a count (a register, memory or an immediate): X(stem, simd::stem).
#define SIMD_SHIFT_LIST(X)                                                                   \
    X(psllw, simd::psllw) X(pslld, simd::pslld) X(psllq, simd::psllq) X(psrlw, simd::psrlw)  \
    X(psrld, simd::psrld) X(psrlq, simd::psrlq) X(psraw, simd::psraw) X(psrad, simd::psrad)

// Packs and unpacks on MMX registers (Mmx, E64) and XMM registers (XmmXmm, XmmE128); the MMX
// forms rearrange their two quadwords separately (mmx.cpp).
#define SIMD_REARRANGE_LIST(X)                                                               \
    X(packsswb, simde_mm_packs_epi16) X(packssdw, simde_mm_packs_epi32)                      \
    X(packuswb, simde_mm_packus_epi16) X(punpcklbw, simde_mm_unpacklo_epi8)                  \
    X(punpcklwd, simde_mm_unpacklo_epi16) X(punpckldq, simde_mm_unpacklo_epi32)              \
    X(punpckhbw, simde_mm_unpackhi_epi8) X(punpckhwd, simde_mm_unpackhi_epi16)               \
    X(punpckhdq, simde_mm_unpackhi_epi32)

#endif
