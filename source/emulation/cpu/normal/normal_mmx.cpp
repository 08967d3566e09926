// MMX handlers: the plainest shape, since no MMX helper raises anything; a memory fault leaves
// the chain by its throw before EIP moves.

#include "emulation/cpu/common/mmx.h"
#include "emulation/cpu/normal/normal_simd.h"

#define NORMAL_MMX_REGS(name) NORMAL_SIMD_PLAIN(name, NORMAL_SIMD_REGS)
#define NORMAL_MMX_MEM(name) NORMAL_SIMD_PLAIN(name, NORMAL_SIMD_MEM)
#define NORMAL_MMX_LANES(stem, op) NORMAL_MMX_REGS(stem##Mmx) NORMAL_MMX_MEM(stem##E64)
#define NORMAL_MMX_SHIFT_IMM(stem, op) NORMAL_SIMD_PLAIN(stem, NORMAL_SIMD_REG_IMM)

MMX_FORMS_REG_REG(NORMAL_MMX_REGS)
MMX_FORMS_REG_MEM(NORMAL_MMX_MEM)
MMX_LANE_LIST(NORMAL_MMX_LANES)
SIMD_SHIFT_LIST(NORMAL_MMX_SHIFT_IMM)

NORMAL_SIMD_PLAIN(emms, cpu)
