#ifndef ZEMBREL_CPU_NORMAL_NORMAL_SIMD_H
#define ZEMBREL_CPU_NORMAL_NORMAL_SIMD_H

// Handler shapes of the MMX, SSE and SSE2 families: each passes the decoded operands to the helper
// of the same name less its prefix. The plain shape advances EIP and chains; the SSE shape first
// checks that the helper left EIP where it was, since DIVPS and DIVSS may have moved it to the
// guest's SIGFPE handler, and otherwise leaves the chain for the run loop.

#include "emulation/cpu/normal/normal.h"

// The handler of common_name, which gets the arguments that follow the name.
#define NORMAL_SIMD_PLAIN(name, ...)     \
    NORMAL_HANDLER(name) {               \
        common_##name(__VA_ARGS__);      \
        NORMAL_NEXT();                   \
    }

#define NORMAL_SIMD_CHECKED(name, ...)   \
    NORMAL_HANDLER(name) {               \
        U32 startEip = cpu->eip;         \
        common_##name(__VA_ARGS__);      \
        if (cpu->eip == startEip) {      \
            NORMAL_NEXT();               \
        }                                \
        NORMAL_LEAVE();                  \
    }

// Argument shapes.
#define NORMAL_SIMD_REGS cpu, op->reg, op->rm
#define NORMAL_SIMD_MEM cpu, op->reg, eaa(cpu, op)
#define NORMAL_SIMD_REGS_IMM cpu, op->reg, op->rm, static_cast<U8>(op->imm)
#define NORMAL_SIMD_MEM_IMM cpu, op->reg, eaa(cpu, op), static_cast<U8>(op->imm)
#define NORMAL_SIMD_REG_IMM cpu, op->reg, static_cast<U8>(op->imm)
// MASKMOVQ and MASKMOVDQU store at the op's segment base plus the full EDI in every address size.
#define NORMAL_SIMD_MASKED_STORE cpu, op->reg, op->rm, cpu->seg[op->base].address + cpu->reg[7]

#endif
