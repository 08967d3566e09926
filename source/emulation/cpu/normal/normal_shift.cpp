// ROL, ROR, RCL, RCR, SHL, SHR and SAR on bytes, words and dwords, by a decoder-fixed count or
// by CL. Rotates set CF and OF directly over the previous instruction's other flags; shifts keep
// every flag lazy. A memory form changes the flags only after its write.

#include "emulation/cpu/normal/normal_shift.h"

using namespace normal_shift;

#define NORMAL_SHIFT_FORMS(name, O, T, bits)                                          \
    NORMAL_FAST_HANDLER(name##bits##_reg_op) {                                             \
        shiftFixed<O, T, false>(cpu, op, op->reg, op->imm);                               \
        NORMAL_NEXT();                                                                \
    }                                                                                 \
    NORMAL_FAST_HANDLER(name##bits##_mem_op) {                                             \
        shiftFixed<O, T, true>(cpu, op, eaa(cpu, op), op->imm);                           \
        NORMAL_NEXT();                                                                \
    }                                                                                 \
    NORMAL_FAST_HANDLER(name##bits##cl_reg_op) {                                           \
        shiftByCL<O, T, false>(cpu, op, op->reg, cpu->reg[1] & 0xFF);                     \
        NORMAL_NEXT();                                                                \
    }                                                                                 \
    NORMAL_FAST_HANDLER(name##bits##cl_mem_op) {                                           \
        shiftByCL<O, T, true>(cpu, op, eaa(cpu, op), cpu->reg[1] & 0xFF);                 \
        NORMAL_NEXT();                                                                \
    }

#define NORMAL_SHIFT(name, O)                 \
    NORMAL_SHIFT_FORMS(name, O, U8, 8)        \
    NORMAL_SHIFT_FORMS(name, O, U16, 16)      \
    NORMAL_SHIFT_FORMS(name, O, U32, 32)

NORMAL_SHIFT(rol, Shift::Rol)
NORMAL_SHIFT(ror, Shift::Ror)
NORMAL_SHIFT(rcl, Shift::Rcl)
NORMAL_SHIFT(rcr, Shift::Rcr)
NORMAL_SHIFT(shl, Shift::Shl)
NORMAL_SHIFT(shr, Shift::Shr)
NORMAL_SHIFT(sar, Shift::Sar)
