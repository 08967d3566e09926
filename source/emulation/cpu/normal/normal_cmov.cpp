// CMOVcc and SETcc. Conditions are read through the lazy flags, which stay lazy; a false CMOVcc
// never touches its memory operand, so it cannot fault.

#include "emulation/cpu/normal/normal.h"

namespace {

// Builds the handlers for conditional moves and byte sets, one group per condition. The two
// templates hold the CMOVcc work for a register or a memory source, and the macro below wraps them
// for words and dwords and adds the SETcc pair. Each handler tests its condition, does its write
// and passes control on through NORMAL_NEXT.
template <typename T>
inline void cmovReg(CPU* cpu, DecodedOp* op, U32 code) {
    if (condition(cpu, code)) {
        Operand<T>::setReg(cpu, op->reg, Operand<T>::reg(cpu, op->rm));
    }
}

template <typename T>
inline void cmovMem(CPU* cpu, DecodedOp* op, U32 code) {
    if (condition(cpu, code)) {
        // The read is an argument of setReg, so it finishes first and a fault in it leaves the
        // destination register unchanged.
        Operand<T>::setReg(cpu, op->reg, Operand<T>::read(cpu, op, eaa(cpu, op)));
    }
}

}  // namespace

// Unlike CMOVcc, SETcc stores in both cases, 1 when the condition holds and 0 when not, so its
// memory form can fault even on a false condition.
#define NORMAL_CMOV_SET(name, code)                                          \
    NORMAL_FAST_HANDLER(cmov##name##_16_reg) {                                    \
        cmovReg<U16>(cpu, op, code);                                         \
        NORMAL_NEXT();                                                       \
    }                                                                        \
    NORMAL_FAST_HANDLER(cmov##name##_16_mem) {                                    \
        cmovMem<U16>(cpu, op, code);                                         \
        NORMAL_NEXT();                                                       \
    }                                                                        \
    NORMAL_FAST_HANDLER(cmov##name##_32_reg) {                                    \
        cmovReg<U32>(cpu, op, code);                                         \
        NORMAL_NEXT();                                                       \
    }                                                                        \
    NORMAL_FAST_HANDLER(cmov##name##_32_mem) {                                    \
        cmovMem<U32>(cpu, op, code);                                         \
        NORMAL_NEXT();                                                       \
    }                                                                        \
    NORMAL_FAST_HANDLER(set##name##_reg) {                                        \
        *cpu->reg8[op->reg] = condition(cpu, code) ? 1 : 0;                  \
        NORMAL_NEXT();                                                       \
    }                                                                        \
    NORMAL_FAST_HANDLER(set##name##_mem) {                                        \
        Operand<U8>::write(cpu, op, eaa(cpu, op), condition(cpu, code) ? 1 : 0);     \
        NORMAL_NEXT();                                                       \
    }

// The same list generates the conditional jumps in normal_control.cpp, so a changed name or code
// there alters both families.
NORMAL_CONDITIONS(NORMAL_CMOV_SET)
