// SSE2 handlers: the plain shape. No SSE2 instruction raises the SIMD floating-point exception or
// checks alignment; a memory fault leaves the chain by its throw before EIP moves.

#include "emulation/cpu/common/sse2.h"
#include "emulation/cpu/normal/normal_simd.h"

#define NORMAL_SSE2_REGS(name) NORMAL_SIMD_PLAIN(name, NORMAL_SIMD_REGS)
#define NORMAL_SSE2_MEM(name) NORMAL_SIMD_PLAIN(name, NORMAL_SIMD_MEM)
#define NORMAL_SSE2_REGS_IMM(name) NORMAL_SIMD_PLAIN(name, NORMAL_SIMD_REGS_IMM)
#define NORMAL_SSE2_MEM_IMM(name) NORMAL_SIMD_PLAIN(name, NORMAL_SIMD_MEM_IMM)
#define NORMAL_SSE2_CPU(name) NORMAL_SIMD_PLAIN(name, cpu)
#define NORMAL_SSE2_LANES(stem, op) NORMAL_SSE2_REGS(stem##XmmXmm) NORMAL_SSE2_MEM(stem##XmmE128)
#define NORMAL_SSE2_MMX_LANES(stem, op) NORMAL_SSE2_REGS(stem##MmxMmx) NORMAL_SSE2_MEM(stem##MmxE64)

// The COMISD forms materialise the lazy flags first; so does the helper, which then sets ZF, PF
// and CF itself.
#define NORMAL_SSE2_COMPARE_FLAGS(name, ...) \
    NORMAL_HANDLER(name) {                   \
        cpu->fillFlags();                    \
        common_##name(__VA_ARGS__);          \
        NORMAL_NEXT();                       \
    }
#define NORMAL_SSE2_FLAGS_REGS(name) NORMAL_SSE2_COMPARE_FLAGS(name, NORMAL_SIMD_REGS)
#define NORMAL_SSE2_FLAGS_MEM(name) NORMAL_SSE2_COMPARE_FLAGS(name, NORMAL_SIMD_MEM)

SSE2_FORMS_REG_REG(NORMAL_SSE2_REGS)
SSE2_FORMS_REG_MEM(NORMAL_SSE2_MEM)
SSE2_FORMS_FLAGS_REG_REG(NORMAL_SSE2_FLAGS_REGS)
SSE2_FORMS_FLAGS_REG_MEM(NORMAL_SSE2_FLAGS_MEM)
SSE2_FORMS_REG_REG_IMM(NORMAL_SSE2_REGS_IMM)
SSE2_FORMS_REG_MEM_IMM(NORMAL_SSE2_MEM_IMM)
SSE2_FORMS_SHIFT_IMM(NORMAL_SSE2_REGS_IMM)
SSE2_FORMS_NONE(NORMAL_SSE2_CPU)
SSE2_LANE_LIST(NORMAL_SSE2_LANES)
SIMD_INTEGER_QUAD_LIST(NORMAL_SSE2_MMX_LANES)

NORMAL_SIMD_PLAIN(maskmovdquE128XmmXmm, NORMAL_SIMD_MASKED_STORE)
NORMAL_SIMD_PLAIN(clflush, cpu, eaa(cpu, op))
