// SSE handlers, including the SSE integer instructions on MMX registers. Every one checks EIP
// after its helper (see normal_simd.h), also where the helper cannot raise anything.

#include "emulation/cpu/common/mmx.h"
#include "emulation/cpu/common/sse.h"
#include "emulation/cpu/normal/normal_simd.h"

#define NORMAL_SSE_REGS(name) NORMAL_SIMD_CHECKED(name, NORMAL_SIMD_REGS)
#define NORMAL_SSE_MEM(name) NORMAL_SIMD_CHECKED(name, NORMAL_SIMD_MEM)
#define NORMAL_SSE_REGS_IMM(name) NORMAL_SIMD_CHECKED(name, NORMAL_SIMD_REGS_IMM)
#define NORMAL_SSE_MEM_IMM(name) NORMAL_SIMD_CHECKED(name, NORMAL_SIMD_MEM_IMM)
#define NORMAL_SSE_MMX_LANES(stem, op) NORMAL_SSE_REGS(stem##MmxMmx) NORMAL_SSE_MEM(stem##MmxE64)

SSE_FORMS_REG_REG(NORMAL_SSE_REGS)
SSE_FORMS_REG_MEM(NORMAL_SSE_MEM)
SSE_FORMS_REG_REG_IMM(NORMAL_SSE_REGS_IMM)
SSE_FORMS_REG_MEM_IMM(NORMAL_SSE_MEM_IMM)
MMX_SSE_FORMS_REG_REG(NORMAL_SSE_REGS)
MMX_SSE_FORMS_REG_MEM(NORMAL_SSE_MEM)
MMX_SSE_FORMS_REG_REG_IMM(NORMAL_SSE_REGS_IMM)
MMX_SSE_FORMS_REG_MEM_IMM(NORMAL_SSE_MEM_IMM)
SIMD_INTEGER_SSE_LIST(NORMAL_SSE_MMX_LANES)

#define NORMAL_SSE_CPU(name) NORMAL_SIMD_CHECKED(name, cpu)
SSE_FORMS_NONE(NORMAL_SSE_CPU)

NORMAL_SIMD_CHECKED(maskmovqEDIMmxMmx, NORMAL_SIMD_MASKED_STORE)
NORMAL_SIMD_CHECKED(ldmxcsr, cpu, 0, eaa(cpu, op))
NORMAL_SIMD_CHECKED(stmxcsr, cpu, 0, eaa(cpu, op))
