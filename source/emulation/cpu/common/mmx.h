#ifndef ZEMBREL_CPU_MMX_H
#define ZEMBREL_CPU_MMX_H

// The MMX helpers and the SSE integer helpers on MMX registers. MMX register n is the 64-bit
// significand of physical x87 register n. Memory sources are read before any register changes;
// memory destinations are written last.

#include "emulation/cpu/common/simd_lists.h"
#include "util/types.h"

class CPU;

// The named forms, by the operands their handlers pass: (destination, source register),
// (register, guest address), those with an immediate selector. The lane operations of
// simd_lists.h add their forms with the suffixes Mmx and E64, the SSE additions MmxMmx and
// MmxE64, and the shifts a form by an 8-bit count named by the stem alone.
#define MMX_FORMS_REG_REG(X) X(movPqR32) X(movR32Pq) X(movPqMmx) X(movMmxPq)
#define MMX_FORMS_REG_MEM(X) X(movPqE32) X(movE32Pq) X(movPqE64) X(movE64Pq)
#define MMX_SSE_FORMS_REG_REG(X) X(pmovmskbR32Mmx)
#define MMX_SSE_FORMS_REG_MEM(X) X(movntqE64Mmx)
#define MMX_SSE_FORMS_REG_REG_IMM(X) X(pextrwR32Mmx) X(pinsrwMmxR32) X(pshufwMmxMmx)
#define MMX_SSE_FORMS_REG_MEM_IMM(X) X(pextrwE16Mmx) X(pinsrwMmxE16) X(pshufwMmxE64)

// Lane operations whose MMX forms are named stem + Mmx and stem + E64.
#define MMX_LANE_LIST(X) \
    SIMD_INTEGER_COMMON_LIST(X) SIMD_INTEGER_OR_LIST(X) SIMD_SHIFT_LIST(X) SIMD_REARRANGE_LIST(X)

#define MMX_DECLARE_2(name) void common_##name(CPU* cpu, U32 first, U32 second);
#define MMX_DECLARE_3(name) void common_##name(CPU* cpu, U32 first, U32 second, U8 imm);
#define MMX_DECLARE_LANES(stem, op) MMX_DECLARE_2(stem##Mmx) MMX_DECLARE_2(stem##E64)
#define MMX_DECLARE_SSE_LANES(stem, op) MMX_DECLARE_2(stem##MmxMmx) MMX_DECLARE_2(stem##MmxE64)
#define MMX_DECLARE_SHIFT_IMM(stem, op) void common_##stem(CPU* cpu, U32 reg, U8 count);
MMX_FORMS_REG_REG(MMX_DECLARE_2)
MMX_FORMS_REG_MEM(MMX_DECLARE_2)
MMX_SSE_FORMS_REG_REG(MMX_DECLARE_2)
MMX_SSE_FORMS_REG_MEM(MMX_DECLARE_2)
MMX_SSE_FORMS_REG_REG_IMM(MMX_DECLARE_3)
MMX_SSE_FORMS_REG_MEM_IMM(MMX_DECLARE_3)
MMX_LANE_LIST(MMX_DECLARE_LANES)
SIMD_INTEGER_SSE_LIST(MMX_DECLARE_SSE_LANES)
SIMD_SHIFT_LIST(MMX_DECLARE_SHIFT_IMM)
#undef MMX_DECLARE_2
#undef MMX_DECLARE_3
#undef MMX_DECLARE_LANES
#undef MMX_DECLARE_SSE_LANES
#undef MMX_DECLARE_SHIFT_IMM

void common_emms(CPU* cpu);
// Byte-masked store of the data register at the address (the op's segment base plus EDI).
void common_maskmovqEDIMmxMmx(CPU* cpu, U32 data, U32 mask, U32 address);

#endif
